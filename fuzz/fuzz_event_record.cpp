// Event records of the converter: any answer, as the controller hands it to a record, decoded
// in both record formats and formatted into its message with the default templates.
// Input: the answer bytes, checksum included.
//
// Checked: a record decodes exactly when its format allows it; the decoded fields lie in the
// ranges their bytes give; the message is valid text whose lines are none of them blank, each
// ending in CR LF, with the whole answer and the names the options give written into it as
// they are (a name that happens to hold a placeholder word stays the name).

#include "FuzzSupport.h"
#include "core/events/TzEvent.h"
#include "core/events/TzEventMessage.h"

#include <QRegularExpression>
#include <QStringList>

#include <cstddef>
#include <cstdint>

namespace {

// Names as an options file could hold them: each holds placeholder words of the templates.
class NamesWithKeys : public TzEventOptionsSource {
public:
    QString UserName(int id) const override { return QStringLiteral("U%1 ZONA EVENT_TIME").arg(id); }
    QString RazdelHint(int id) const override { return QStringLiteral("R%1 ANSWER").arg(id); }
};

void checkMessage(const TzEvent &e, const TzEventAdv &adv) {
    FUZZ_CHECK(adv.Code == e.Code);
    FUZZ_CHECK(adv.Razdel_ID == e.Razdel_ID);
    FUZZ_CHECK(adv.Protocol == eptArdan);
    const QString &msg = adv.Msg;
    FUZZ_CHECK(QStringView(msg).isValidUtf16());
    FUZZ_CHECK(msg.endsWith(QStringLiteral("\r\n")));
    QStringList lines = msg.split(QStringLiteral("\r\n"));
    lines.removeLast();
    for (const QString &line : lines) {
        FUZZ_CHECK(!line.trimmed().isEmpty());
        FUZZ_CHECK(!line.contains(u'\r') && !line.contains(u'\n'));
    }
    FUZZ_CHECK(lines.contains(QStringLiteral("Адрес GW: %1").arg(e.Addr)));
    FUZZ_CHECK(lines.contains(QStringLiteral("Полный ответ: [%1]").arg(AnswerToDottedText(e.DataFull))));
    if (!e.User_name.trimmed().isEmpty())
        FUZZ_CHECK(msg.contains(QStringLiteral("[Пользователь: ") + e.User_name + u']'));
    if (!e.Razdel_Hint.isEmpty()) FUZZ_CHECK(msg.contains(u'[' + e.Razdel_Hint + u']'));
}

bool inWord(int v) {
    return v >= 0 && v <= 0xFFFF;
}

void decode(const QByteArray &answer, int format) {
    TzEvent e;
    e.DataFull = answer;
    const bool ok = e.Decode(format);
    FUZZ_CHECK(e.BadData == !ok);
    if (!ok) return;
    const auto b = [&](int i) { return int(uint8_t(answer[i])); };
    FUZZ_CHECK(e.Addr == b(0) && e.Func == b(1));
    if (format == 200) {
        FUZZ_CHECK(answer.size() >= 35);
        FUZZ_CHECK(e.Code >= 1 && e.Code <= 0xFFFF);
        FUZZ_CHECK(inWord(e.Index) && inWord(e.Zone) && inWord(e.Razdel_ID) && inWord(e.User_ID));
        FUZZ_CHECK(e.Razdel_Num == -1);
        static const QRegularExpression key(QStringLiteral("^[0-9A-F]{16}$"));
        FUZZ_CHECK(key.match(e.Key).hasMatch());
        static const QRegularExpression dateTime(QStringLiteral("^\\d{2,3}\\.\\d{2,3}\\.\\d{2,3} - "
                                                                "\\d{2,3}:\\d{2,3}:\\d{2,3}$"));
        FUZZ_CHECK(dateTime.match(e.DateTimeStr).hasMatch());
    } else {
        FUZZ_CHECK(answer.size() >= 7);
        FUZZ_CHECK(e.Index >= 1 && e.Index <= 0xFFFF);
        FUZZ_CHECK(e.Code == b(6));
        FUZZ_CHECK(e.Hour <= 63);
        FUZZ_CHECK(e.Razdel_Num == -1 || inWord(e.Razdel_Num));
        FUZZ_CHECK(e.Razdel_ID == -1 || inWord(e.Razdel_ID));
        FUZZ_CHECK(inWord(e.User_ID) && inWord(e.Zone) && inWord(e.RelayNum) && inWord(e.RelayStatus));
    }
    const TzEventAdv adv = EventMessageOf(e);
    checkMessage(e, adv);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    fuzzsupport::Init();
    // The answer in a buffer of its own size (with Qt's terminating zero): a read beyond that
    // is a fault the address sanitizer reports.
    const QByteArray answer(reinterpret_cast<const char *>(data), qsizetype(size));
    decode(answer, 200);
    decode(answer, 131);
    static const NamesWithKeys names;
    SetEventOptionsSource(&names);
    decode(answer, 131);
    decode(answer, 200);
    SetEventOptionsSource(nullptr);
    return 0;
}
