// Sensor field texts and the sensor collector's config.xml. Every input is read both ways:
//  - each line (UTF-8) as a field text: the parse and the check agree; a refused text leaves
//    the sensor as it was; a parsed one lies in the grammar's ranges and its text (ToString)
//    parses to the same sensor and is written the same again; blanks added and the letter
//    case of ASCII letters changed give the same result.
//  - the whole input as config.xml of a project: a file that does not load changes no pack; a
//    loaded one holds valid, distinct keys and sensors whose text parses back to them; saved,
//    loaded and saved again it gives the same bytes.

#include "../tests/common/SensorFields.h"
#include "FuzzSupport.h"
#include "core/project/TzProject.h"
#include "core/sensors/TzSensorCollector.h"

#include <QDir>
#include <QFile>
#include <QStringList>

#include <cstddef>
#include <cstdint>
#include <vector>

using testutil::SensorFields;

namespace {

void checkRanges(const TzSensor &s) {
    FUZZ_CHECK(s.DevAddr >= 1 && s.DevAddr <= 247);
    FUZZ_CHECK(s.SensorIndex >= 1 && s.SensorIndex <= 247);
    FUZZ_CHECK(s.SensorType >= stDIN && s.SensorType <= stAOUT);
    if (s.LineByEthernet) {
        FUZZ_CHECK(s.LineEthPort >= 1 && s.LineEthPort <= 65535 && !s.LineEthHost.isEmpty());
    } else {
        FUZZ_CHECK(s.LineComPort >= 1 && s.LineComPort <= 65535);
    }
}

// An enabled sensor's text names it: parsed into another sensor it gives the same fields and
// the same text.
void checkText(const TzSensor &s) {
    const QString text = s.ToString();
    TzSensor back;
    FUZZ_CHECK(TzSensor::ParseFieldForSensor(text, back));
    FUZZ_CHECK(SensorFields(back) == SensorFields(s));
    FUZZ_CHECK(back.ToString() == text);
}

// Blanks after every ASCII character and the case of ASCII letters swapped.
QString respelled(const QString &text) {
    QString out;
    for (QChar c : text) {
        const char16_t u = c.unicode();
        if (u >= u'a' && u <= u'z')
            out += QChar(char16_t(u - 32));
        else if (u >= u'A' && u <= u'Z')
            out += QChar(char16_t(u + 32));
        else
            out += c;
        if (u < 0x80) out += u' ';
    }
    return out;
}

void fieldText(const QString &text) {
    TzSensor s;
    FUZZ_CHECK(TzSensor::ParseFieldForSensor(QStringLiteral("e10.1.2.3:4001, addr_9, aout_7"), s));
    const QString was = SensorFields(s);
    const bool ok = TzSensor::ParseFieldForSensor(text, s);
    FUZZ_CHECK(TzSensor::TryParseField(text) == ok);
    if (!ok) {
        FUZZ_CHECK(SensorFields(s) == was);
        return;
    }
    if (text.trimmed().isEmpty()) {
        FUZZ_CHECK(!s.Enabled);
        return;
    }
    FUZZ_CHECK(s.Enabled);
    checkRanges(s);
    checkText(s);
    TzSensor other;
    FUZZ_CHECK(TzSensor::ParseFieldForSensor(respelled(text), other));
    FUZZ_CHECK(SensorFields(other) == SensorFields(s));
}

// The packs as one comparable text: keys and enabled sensors with their slots.
QString packsText(const TzSensorCollector &c) {
    QStringList out;
    for (const auto &p : c.PackList()) {
        out << p->ApiKey;
        for (int id = 1; id <= TzSensorPack::SlotCount; ++id)
            if (p->Slot(id).Enabled) out << QString::number(id) + u':' + SensorFields(p->Slot(id));
    }
    return out.join(u'\n');
}

void configFile(const QByteArray &input) {
    static TzProject project;
    static TzSensorCollector collector;
    static const QString file = [] {
        project.Path = fuzzsupport::ScratchDir() + QStringLiteral("/project");
        QDir().mkpath(project.Path + u'/' + TzSensorCollector::FolderName);
        collector.SetProject(&project);
        return collector.SensorsFolder() + u'/' + TzSensorCollector::ConfigFileName;
    }();
    {
        QFile f(file);
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) fuzzsupport::Fail("scratch file");
        f.write(input);
    }
    const QString before = packsText(collector);
    std::vector<const TzSensorPack *> packs;
    for (const auto &p : collector.PackList())
        packs.push_back(p.get());
    if (!collector.LoadConfig()) {
        FUZZ_CHECK(packsText(collector) == before);
        FUZZ_CHECK(collector.PackList().size() == packs.size());
        for (size_t i = 0; i < packs.size(); ++i)
            FUZZ_CHECK(collector.PackList()[i].get() == packs[i]);
        return;
    }
    QStringList keys;
    for (const auto &p : collector.PackList()) {
        FUZZ_CHECK(TzSensorPack::IsValidApiKey(p->ApiKey));
        FUZZ_CHECK(!keys.contains(p->ApiKey));
        keys << p->ApiKey;
        for (int id = 1; id <= TzSensorPack::SlotCount; ++id) {
            const TzSensor &s = p->Slot(id);
            if (!s.Enabled) continue;
            FUZZ_CHECK(s.ID == id);
            checkRanges(s);
            checkText(s);
        }
    }
    const QString loaded = packsText(collector);
    FUZZ_CHECK(collector.SaveConfig());
    const QByteArray once = fuzzsupport::FileBytes(file);
    FUZZ_CHECK(collector.LoadConfig());
    FUZZ_CHECK(packsText(collector) == loaded);
    FUZZ_CHECK(collector.SaveConfig());
    FUZZ_CHECK(fuzzsupport::FileBytes(file) == once);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    fuzzsupport::Init();
    const QByteArray input(reinterpret_cast<const char *>(data), qsizetype(size));
    const QStringList lines = QString::fromUtf8(input).split(u'\n');
    for (qsizetype i = 0; i < lines.size() && i < 64; ++i)
        fieldText(lines[i]);
    configFile(input);
    return 0;
}
