/*
 * Turns a decoded event into the text the web senders receive. fillCommon and then fill131 or
 * fill200 put each field's value under its key in a TzEventPlaceholders. GetReplacedEvent then
 * swaps the template's keys for those values, wrapped in the prefix and postfix of the key's row,
 * and drops the lines left blank. The template and the user and section names come from the source
 * registered by SetEventOptionsSource, or else from built-in defaults. Small shared helpers format
 * the dates, times and answer bytes, which the decoder uses as well.
 */
#include "core/events/TzEventMessage.h"

#include "core/events/EventCodeText.h"
#include "core/events/TzEvent.h"

#include <QLocale>

#include <QRegularExpression>
#include <QStringList>

#include <algorithm>

namespace {

// Not owned: a registered source must stay alive while in use. Null means EventOptions falls back
// to its defaults.
const TzEventOptionsSource *gSource = nullptr;

const char *const Keys[] = {"SYS_DATE",   "SYS_TIME",   "ADDR_MODBUS", "ANSWER",     "EVENT_NUM",
                            "EVENT_CODE", "EVENT_TEXT", "ADDR_ARDAN",  "USER_ID",    "USER_NAME",
                            "ZONA",       "RELE_NUM",   "RELE_STATUS", "EVENT_TIME", "RAZDEL_ID",
                            "RAZDEL_NUM", "RAZDEL_HINT"};

} // namespace

// Every key starts out present with an empty value, so a key a record does not fill is replaced by
// nothing rather than left as literal text. This is why the default template's ADDR_ARDAN line
// vanishes for a 1.31 record.
TzEventPlaceholders::TzEventPlaceholders() {
    for (const char *k : Keys)
        fItems.append({QString::fromLatin1(k), QString()});
}

// An existing key is updated in place, keeping its position; an unknown key is appended.
void TzEventPlaceholders::Set(const QString &key, const QString &value) {
    for (auto &item : fItems)
        if (item.first == key) {
            item.second = value;
            return;
        }
    fItems.append({key, value});
}

// A key that is absent and a key never filled both give an empty string.
QString TzEventPlaceholders::Value(const QString &key) const {
    for (const auto &item : fItems)
        if (item.first == key) return item.second;
    return {};
}

// The text lays out the message with keys as plain words. Each row gives one key its prefix and
// postfix; GetReplacedEvent does not read a row's first field.
TzEventTemplate DefaultEventTemplate() {
    TzEventTemplate t;
    t.Text =
        QStringList{QStringLiteral("[SYS_DATE SYS_TIME]:"),
                    QStringLiteral("Адрес GW: ADDR_MODBUS"),
                    QStringLiteral("ADDR_ARDAN  "),
                    QStringLiteral("Событие #EVENT_NUM:EVENT_CODE EVENT_TEXT"),
                    QStringLiteral("Данные: RAZDEL_ID RAZDEL_NUM RAZDEL_HINT USER_ID USER_NAME ZONA RELE_NUM "
                                   "RELE_STATUS EVENT_TIME"),
                    QStringLiteral("Полный ответ: [ANSWER]")}
            .join(QStringLiteral("\r\n"));
    t.Rows = {
        {QStringLiteral("Адрес Modbus*"), QStringLiteral("ADDR_MODBUS"), {}, {}},
        {QStringLiteral("Адрес Ardan"), QStringLiteral("ADDR_ARDAN"), QStringLiteral("Адрес Ардан: "), {}},
        {QStringLiteral("ID Пользователя"), QStringLiteral("USER_ID"), QStringLiteral("[ID Пользователя: "),
         QStringLiteral("]")},
        {QStringLiteral("Имя Пользователя"), QStringLiteral("USER_NAME"), QStringLiteral("[Пользователь: "),
         QStringLiteral("]")},
        {QStringLiteral("Раздел"), QStringLiteral("RAZDEL_NUM"), QStringLiteral("[Раздел: "),
         QStringLiteral("]")},
        {QStringLiteral("Зона"), QStringLiteral("ZONA"), QStringLiteral("[Зона: "), QStringLiteral("]")},
        {QStringLiteral("Реле"), QStringLiteral("RELE_NUM"), QStringLiteral("[Реле: "), QStringLiteral("]")},
        {QStringLiteral("Состояние реле"), QStringLiteral("RELE_STATUS"), QStringLiteral("[Состояние реле: "),
         QStringLiteral("]")},
        {QStringLiteral("Время события"), QStringLiteral("EVENT_TIME"), QStringLiteral("[Дата/Время: "),
         QStringLiteral("]")},
        {QStringLiteral("ID Раздела"), QStringLiteral("RAZDEL_ID"), QStringLiteral("[ID Раздела: "),
         QStringLiteral("]")},
        {QStringLiteral("Название Раздела"), QStringLiteral("RAZDEL_HINT"), QStringLiteral("["),
         QStringLiteral("]")},
        {QStringLiteral("Событие (номер)"), QStringLiteral("EVENT_NUM"), {}, {}},
        {QStringLiteral("Событие (код)"), QStringLiteral("EVENT_CODE"), QStringLiteral(" (Код: "),
         QStringLiteral(")")},
        {QStringLiteral("Событие (текст)"), QStringLiteral("EVENT_TEXT"), {}, {}},
        {QStringLiteral("Текущая дата*"), QStringLiteral("SYS_DATE"), {}, {}},
        {QStringLiteral("Текущее время*"), QStringLiteral("SYS_TIME"), {}, {}},
        {QStringLiteral("Полный ответ*"), QStringLiteral("ANSWER"), {}, {}},
    };
    return t;
}

// These are the answers used when no source is registered: the default template whatever forSend
// is, and no names.
TzEventTemplate TzEventOptionsSource::Template(bool) const {
    return DefaultEventTemplate();
}

QString TzEventOptionsSource::UserName(int) const {
    return {};
}

QString TzEventOptionsSource::RazdelHint(int) const {
    return {};
}

void SetEventOptionsSource(const TzEventOptionsSource *source) {
    gSource = source;
}

// A function-local static, built on first use. The registered source is used whenever one is set.
const TzEventOptionsSource &EventOptions() {
    static const TzEventOptionsSource defaults;
    return gSource ? *gSource : defaults;
}

// forSend selects which template the source gives; EventMessageOf passes true.
QString GetReplacedEvent(const TzEventPlaceholders &assoc, bool forSend) {
    return GetReplacedEvent(assoc, EventOptions().Template(forSend));
}

QString GetReplacedEvent(const TzEventPlaceholders &assoc, const TzEventTemplate &tmpl) {
    // What each key of the template's table stands for. The template is read once, left to
    // right: a value put in is not read again, so a name or a prefix holding a key word
    // ("Склад ZONA") stays as it is.
    struct Replacement {
        QString Key;
        QString With;
    };
    QList<Replacement> replacements;
    // Only keys that have a row in the template are replaced. A word in the text with no row, or
    // with an empty key, stays as written.
    for (const auto &[key, value] : assoc.Items()) {
        if (key.isEmpty()) continue;
        // clang 14 (the fuzz build) cannot capture a structured binding.
        const auto row = std::find_if(tmpl.Rows.begin(), tmpl.Rows.end(),
                                      [&k = key](const TzEventReplaceRow &r) { return r.Key == k; });
        if (row == tmpl.Rows.end()) continue;
        // A blank value, spaces only included, goes in unchanged and without prefix or postfix, so
        // an unset field leaves no label behind. A value of 12 for USER_ID becomes its row's
        // prefix, 12 and "]".
        replacements.append({key, value.trimmed().isEmpty() ? value : row->Prefix + value + row->Postfix});
    }
    const QStringView source(tmpl.Text);
    QString text;
    text.reserve(source.size());
    // At each position the longest key that starts there wins, so of two keys where one begins the
    // other, the longer one is replaced whole.
    for (qsizetype i = 0; i < source.size();) {
        const Replacement *hit = nullptr;
        for (const Replacement &r : replacements)
            if (source.sliced(i).startsWith(r.Key) && (!hit || r.Key.size() > hit->Key.size())) hit = &r;
        if (hit) {
            text += hit->With;
            i += hit->Key.size();
        } else {
            text += source[i++];
        }
    }
    QString message;
    // The text is split at CR LF, a lone CR or a lone LF. Lines that are empty or only spaces are
    // dropped, and every kept line, the last one included, ends with CR LF.
    for (const QString &line : text.split(QRegularExpression(QStringLiteral("\r\n|\r|\n"))))
        if (!line.trimmed().isEmpty()) message += line + QStringLiteral("\r\n");
    return message;
}

// Each byte becomes unsigned decimal, joined by dots: 0x01, 0xFF gives "1.255". Empty input gives
// an empty string.
QString AnswerToDottedText(const QByteArray &bytes) {
    QStringList parts;
    for (char b : bytes)
        parts << QString::number(uint8_t(b));
    return parts.join(u'.');
}

// Pads to at least two digits: 7 gives "07", while 123 stays "123".
QString TwoDigits(int value) {
    return QString::number(value).rightJustified(2, u'0');
}

// Gives day first and the year as stored: 5, 3, 24 gives "05.03.24".
QString DeviceDateText(int day, int month, int year) {
    return TwoDigits(day) + u'.' + TwoDigits(month) + u'.' + TwoDigits(year);
}

QString DeviceTimeText(int hour, int minute, int second) {
    return TwoDigits(hour) + u':' + TwoDigits(minute) + u':' + TwoDigits(second);
}

// Gives two upper-case hex digits per byte: 0x0A, 0xFF with separator ":" gives "0A:FF".
QString BytesToHexText(const QByteArray &bytes, const QString &separator) {
    QStringList parts;
    for (char b : bytes)
        parts << QString::number(uint8_t(b), 16).rightJustified(2, u'0').toUpper();
    return parts.join(separator);
}

QString EventTimestampText(const QDateTime &timestamp) {
    return timestamp.toString(QStringLiteral("dd:MM:yyyy HH:mm:ss"));
}

namespace {

// The placeholders every record has: the local date and time, the answer and the number.
void fillCommon(TzEventPlaceholders &assoc, const TzEvent &e) {
    // This is the current local time at formatting, not the reader's Timestamp. The date uses the
    // system locale's short format.
    const QDateTime now = QDateTime::currentDateTime();
    assoc.Set(QStringLiteral("SYS_DATE"), QLocale::system().toString(now.date(), QLocale::ShortFormat));
    assoc.Set(QStringLiteral("SYS_TIME"), now.time().toString(QStringLiteral("HH:mm:ss")));
    assoc.Set(QStringLiteral("ADDR_MODBUS"), QString::number(e.Addr));
    assoc.Set(QStringLiteral("ANSWER"), AnswerToDottedText(e.DataFull));
    assoc.Set(QStringLiteral("EVENT_NUM"), QString::number(e.Index));
    // A code of 0 or below leaves both keys empty, so they vanish from the message.
    if (e.Code > 0) {
        assoc.Set(QStringLiteral("EVENT_CODE"), QString::number(e.Code));
        assoc.Set(QStringLiteral("EVENT_TEXT"), EventCodeToText(e.Code));
    }
}

// A 1.31 record shows the elements it carried, its user and section named by the options.
void fill131(TzEventPlaceholders &assoc, TzEvent &e) {
    // Each key is filled only when its element bit is set.
    if (e.Elements & TzEvent::HasUser) {
        assoc.Set(QStringLiteral("USER_ID"), QString::number(e.User_ID));
        // The options source's name is written back into the event, and it goes into the message
        // only when not blank.
        e.User_name = EventOptions().UserName(e.User_ID);
        if (!e.User_name.trimmed().isEmpty()) assoc.Set(QStringLiteral("USER_NAME"), e.User_name);
    }
    if (e.Elements & TzEvent::HasRazdelNum)
        assoc.Set(QStringLiteral("RAZDEL_NUM"), QString::number(e.Razdel_Num));
    if (e.Elements & TzEvent::HasZone) assoc.Set(QStringLiteral("ZONA"), QString::number(e.Zone));
    if (e.Elements & TzEvent::HasRelayNum) assoc.Set(QStringLiteral("RELE_NUM"), QString::number(e.RelayNum));
    if (e.Elements & TzEvent::HasRelayStatus)
        assoc.Set(QStringLiteral("RELE_STATUS"), QString::number(e.RelayStatus));
    if (e.Elements & TzEvent::HasTime) assoc.Set(QStringLiteral("EVENT_TIME"), e.DateTimeStr);
    if (e.Elements & TzEvent::HasRazdelId) {
        assoc.Set(QStringLiteral("RAZDEL_ID"), QString::number(e.Razdel_ID));
        e.Razdel_Hint = EventOptions().RazdelHint(e.Razdel_ID);
        if (!e.Razdel_Hint.isEmpty()) assoc.Set(QStringLiteral("RAZDEL_HINT"), e.Razdel_Hint);
    }
}

// A 2.00 record shows what is set (above 0); its user and section are their numbers.
void fill200(TzEventPlaceholders &assoc, TzEvent &e) {
    // No names are looked up: the hint and user name become the IDs' decimal text, so User_ID 4
    // shows under both USER_ID and USER_NAME.
    if (e.Razdel_ID > 0) e.Razdel_Hint = QString::number(e.Razdel_ID);
    if (e.User_ID > 0) e.User_name = QString::number(e.User_ID);
    if (e.AddrArdan > 0) assoc.Set(QStringLiteral("ADDR_ARDAN"), QString::number(e.AddrArdan));
    if (e.User_ID > 0) assoc.Set(QStringLiteral("USER_ID"), QString::number(e.User_ID));
    if (!e.User_name.isEmpty()) assoc.Set(QStringLiteral("USER_NAME"), e.User_name);
    if (e.Zone > 0) assoc.Set(QStringLiteral("ZONA"), QString::number(e.Zone));
    if (e.RelayNum > 0) assoc.Set(QStringLiteral("RELE_NUM"), QString::number(e.RelayNum));
    if (e.RelayStatus > 0) assoc.Set(QStringLiteral("RELE_STATUS"), QString::number(e.RelayStatus));
    if (!e.DateTimeStr.isEmpty()) assoc.Set(QStringLiteral("EVENT_TIME"), e.DateTimeStr);
    if (e.Razdel_ID > 0) assoc.Set(QStringLiteral("RAZDEL_ID"), QString::number(e.Razdel_ID));
    if (!e.Razdel_Hint.isEmpty()) assoc.Set(QStringLiteral("RAZDEL_HINT"), e.Razdel_Hint);
}

} // namespace

TzEventAdv EventMessageOf(TzEvent &e) {
    TzEventPlaceholders assoc;
    fillCommon(assoc, e);
    // Any Format other than 200, a record that was never decoded included, takes the 1.31 path.
    if (e.Format == 200)
        fill200(assoc, e);
    else
        fill131(assoc, e);
    // The user and section names filled above stay in the event. Protocol is always eptArdan here.
    TzEventAdv adv;
    adv.Code = e.Code;
    adv.Razdel_ID = e.Razdel_ID;
    adv.Protocol = eptArdan;
    adv.Msg = GetReplacedEvent(assoc, true);
    return adv;
}
