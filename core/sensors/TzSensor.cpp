/*
 * Converts a sensor slot between its field text, its XML element and its stored value texts.
 * ParseFieldForSensor and LoadConfig both fill a copy and assign it only after every part is
 * checked, so a refused input never leaves a half-changed slot; LoadConfig also disables the slot
 * first. Both clear the fields of the line kind not used. ToString and SaveConfig write the forms
 * these two read back, taking the type names from the same Kinds table.
 */
#include "core/sensors/TzSensor.h"

#include "core/util/Ipv4Address.h"
#include "core/util/NumberText.h"
#include "core/util/XmlUtils.h"

#include <QStringList>

#include <arpa/inet.h>

#include <cmath>

namespace {

// Kinds is searched by type when writing and by text when reading.
struct KindName {
    TzSensorType Type;
    const char *Text; // the field text's prefix without "_", and the file's "type"
};
// The order a field's value part is tested in.
constexpr KindName Kinds[] = {{stAIN, "ain"}, {stDIN, "din"}, {stAOUT, "aout"}, {stDOUT, "dout"}};

const char *kindText(TzSensorType type) {
    for (const KindName &k : Kinds)
        if (k.Type == type) return k.Text;
    // An unknown type gives an empty text, which neither the parser nor LoadConfig accepts back.
    return "";
}

// The whole text as a number min..max, decimal digits only: no sign, no blank, no tail.
bool digitsInRange(QStringView text, int &value, int min, int max) {
    // More than ten characters is refused before conversion; ReadIntInRange gets the min..max
    // bounds, so "0" for 1..247 fails.
    if (text.isEmpty() || text.size() > 10) return false;
    for (QChar c : text)
        if (c < u'0' || c > u'9') return false;
    return ReadIntInRange(text.toString(), value, min, max);
}

// A converter host as the sensors accept it: a dotted IPv4 address whose first number is
// not 0.
bool validHost(const QString &host) {
    uint32_t addr = 0;
    return ParseDottedIPv4(host, addr) && (ntohl(addr) >> 24) != 0;
}

bool validSensor(const TzSensor &s) {
    if (s.DevAddr < 1 || s.DevAddr > 247 || s.SensorIndex < 1 || s.SensorIndex > 247) return false;
    if (s.LineByEthernet) return validHost(s.LineEthHost) && s.LineEthPort >= 1 && s.LineEthPort <= 65535;
    return s.LineComPort >= 1 && s.LineComPort <= 65535;
}

} // namespace

void TzSensor::SetValue(float value) {
    fValue = value;
    // Truncated towards zero: 3.9 gives "3", -3.9 gives "-3". Infinities and NaN cannot be cast to
    // an integer, so they keep the double's own text.
    fIntValue = std::isfinite(value) ? QString::number(static_cast<qlonglong>(std::trunc(double(value))))
                                     : QString::number(double(value));
    // Two fixed decimals: 2.5 gives "2.50".
    fFloatValue = QString::number(double(value), 'f', 2);
}

bool TzSensor::ParseFieldForSensor(const QString &field, TzSensor &sensor) {
    QString text = field.trimmed().toLower();
    // A blank text changes only Enabled; line, address and index stay.
    if (text.isEmpty()) {
        sensor.Enabled = false;
        return true;
    }
    // Only spaces are removed: "com 3" becomes "com3".
    text.remove(u' ');
    const QStringList parts = text.split(u',');
    // A trailing comma makes an empty fourth part and is refused.
    if (parts.size() != 3) return false;

    TzSensor s = sensor;
    const QString &line = parts[0];
    if (line.startsWith(QLatin1String("com"))) {
        s.LineByEthernet = false;
        // "com3" leaves "3". The Ethernet fields are cleared so that ToString writes the COM form.
        if (!digitsInRange(QStringView(line).mid(3), s.LineComPort, 1, 65535)) return false;
        s.LineEthHost.clear();
        s.LineEthPort = 0;
    } else if (line.startsWith(u'e')) {
        const qsizetype colon = line.indexOf(u':');
        if (colon < 0) return false;
        s.LineByEthernet = true;
        s.LineEthHost = line.mid(1, colon - 1);
        if (!validHost(s.LineEthHost)) return false;
        if (!digitsInRange(QStringView(line).mid(colon + 1), s.LineEthPort, 1, 65535)) return false;
        s.LineComPort = 0;
    } else {
        return false;
    }

    if (!parts[1].startsWith(QLatin1String("addr_")) ||
        !digitsInRange(QStringView(parts[1]).mid(5), s.DevAddr, 1, 247))
        return false;

    const QString &value = parts[2];
    bool known = false;
    for (const KindName &k : Kinds) {
        const QString prefix = QLatin1String(k.Text) + u'_';
        if (!value.startsWith(prefix)) continue;
        // A matching prefix with a bad number fails at once; the other kinds are not tried.
        if (!digitsInRange(QStringView(value).mid(prefix.size()), s.SensorIndex, 1, 247)) return false;
        s.SensorType = k.Type;
        known = true;
        break;
    }
    if (!known) return false;
    s.Enabled = true;
    sensor = s;
    return true;
}

bool TzSensor::TryParseField(const QString &field) {
    // Takes the result and is dropped, so no real slot changes.
    TzSensor scratch;
    return ParseFieldForSensor(field, scratch);
}

QString TzSensor::ToString() const {
    // The empty text parses back as a disabled slot.
    if (!Enabled) return {};
    const QString line = LineByEthernet ? QStringLiteral("e%1:%2").arg(LineEthHost).arg(LineEthPort)
                                        : QStringLiteral("com%1").arg(LineComPort);
    return QStringLiteral("%1, addr_%2, %3_%4")
        .arg(line)
        .arg(DevAddr)
        .arg(QLatin1String(kindText(SensorType)))
        .arg(SensorIndex);
}

void TzSensor::SaveConfig(pugi::xml_node parent, int aID) const {
    pugi::xml_node n = parent.append_child("sensor");
    // The slot number comes from aID, not from the ID field.
    WriteAttr(n, "id", aID);
    // Only the attributes of the line kind in use are written; LoadConfig picks the kind by
    // whether "com" is present.
    if (LineByEthernet) {
        WriteAttr(n, "host", LineEthHost);
        WriteAttr(n, "port", LineEthPort);
    } else {
        WriteAttr(n, "com", LineComPort);
    }
    WriteAttr(n, "addr", DevAddr);
    WriteAttr(n, "type", QString::fromLatin1(kindText(SensorType)));
    WriteAttr(n, "index", SensorIndex);
}

bool TzSensor::LoadConfig(const pugi::xml_node &node) {
    // Set before anything can fail, so every false return leaves the slot disabled with its other
    // fields as they were.
    Enabled = false;
    TzSensor s = *this;
    QString type;
    if (!ReadAttrInt(node, "id", s.ID) || !ReadAttrInt(node, "addr", s.DevAddr) ||
        !ReadAttrStr(node, "type", type) || !ReadAttrInt(node, "index", s.SensorIndex))
        return false;
    // The line of the other kind is cleared, as a parsed field text clears it: a slot loaded
    // over one that held a sensor of that kind keeps nothing of it.
    if (ReadAttrInt(node, "com", s.LineComPort)) {
        s.LineByEthernet = false;
        s.LineEthHost.clear();
        s.LineEthPort = 0;
    } else if (ReadAttrStr(node, "host", s.LineEthHost) && ReadAttrInt(node, "port", s.LineEthPort)) {
        s.LineByEthernet = true;
        s.LineEthHost = s.LineEthHost.trimmed();
        s.LineComPort = 0;
    } else {
        return false;
    }
    bool known = false;
    for (const KindName &k : Kinds)
        if (type.trimmed() == QLatin1String(k.Text)) {
            s.SensorType = k.Type;
            known = true;
        }
    // validSensor applies the field grammar's ranges, so a hand-edited file cannot load values the
    // field text refuses.
    if (!known || !validSensor(s)) return false;
    s.Enabled = true;
    *this = s;
    return true;
}
