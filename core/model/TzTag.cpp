/*
 * Holds one tag's reading and the coding of its Modbus payloads. A tag's definition is shared
 * until EditDef copies it, and the fields most tags never set live in a block made on first use.
 * SetValue clamps a reading, reports it only when it leaves a band around the last reported value,
 * and keeps a bounded history. When the device's link changes state or the quality goes bad, the
 * history marks a gap. DecodeRegisters and EncodeRegisters map payload bytes through the order
 * digits, and the tag is also read from and written to the project file.
 */
#include "core/model/TzTag.h"

#include "core/model/TzDevice.h"
#include "core/util/XmlUtils.h"

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>
#include <string_view>

namespace {

// Equality with an automatic epsilon: relative 1e-12, at least 1e-12 absolute.
bool sameValue(double a, double b) {
    // Example: 1000000 and 1000000.0000001 give eps 1e-6, so they count as the same.
    const double eps = std::max(std::min(std::abs(a), std::abs(b)) * 1e-12, 1e-12);
    return std::abs(a - b) <= eps;
}

template <typename T> T fromValueBytes(const std::array<uint8_t, sizeof(T)> &bytes) {
    // The byte images are taken in native layout, so the build is refused on big-endian hosts.
    static_assert(std::endian::native == std::endian::little);
    T v;
    std::memcpy(&v, bytes.data(), sizeof(T));
    return v;
}

template <typename T> void toValueBytes(T v, uint8_t *out) {
    static_assert(std::endian::native == std::endian::little);
    std::memcpy(out, &v, sizeof(T));
}

// The integer whose low 16/32 bits an integer write carries: the value truncated
// toward zero, taken through a 64-bit integer so that -1 gives all ones.
std::optional<uint64_t> truncatedBits(double value) {
    if (!std::isfinite(value)) return std::nullopt;
    const double t = std::trunc(value);
    constexpr double two63 = 9223372036854775808.0;
    if (t >= 0) {
        // Non-negative values from 2^64 up do not fit and give no value.
        if (t >= 2 * two63) return std::nullopt;
        return uint64_t(t);
    }
    if (t < -two63) return std::nullopt;
    // Negative values go through int64_t. Example: -1 gives 0xFFFFFFFFFFFFFFFF, whose low 16 bits
    // are 0xFFFF.
    return uint64_t(int64_t(t));
}

} // namespace

QString FormatTagValue(float x) {
    // Shortest digits that read back as the same float; fixed notation for
    // exponents -4..14, else "1.5E20" / "1E-5". A float register may carry an infinity or
    // a NaN; they have no digits to place.
    if (std::isnan(x)) return QStringLiteral("NAN");
    if (std::isinf(x)) return x < 0 ? QStringLiteral("-INF") : QStringLiteral("INF");
    char buf[64];
    const auto res = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::scientific);
    const std::string_view sci(buf, size_t(res.ptr - buf));
    const auto epos = sci.find('e');
    int exp = 0;
    // The exponent follows 'e' and a '+' is skipped; from_chars reads a '-' sign itself.
    std::from_chars(sci.data() + epos + (sci[epos + 1] == '+' ? 2 : 1), sci.data() + sci.size(), exp);
    const std::string_view mantissa = sci.substr(0, epos);
    // Example: 1e20 gives "1e+20", exp 20, and so "1E20".
    if (exp < -4 || exp >= 15)
        return QString::fromLatin1(mantissa.data(), qsizetype(mantissa.size())) + u'E' + QString::number(exp);

    const bool negative = mantissa.front() == '-';
    QString digits;
    for (char c : mantissa.substr(negative ? 1 : 0))
        if (c != '.') digits += QLatin1Char(c);
    QString text;
    if (exp < 0) {
        // Example: 0.001 gives digits "1", exp -3, and so "0." + "00" + "1".
        text = QStringLiteral("0.") + QString(-exp - 1, u'0') + digits;
    } else if (digits.size() <= exp + 1) {
        // Example: 1500 gives digits "15", exp 3, and so "15" + "00".
        text = digits + QString(exp + 1 - digits.size(), u'0');
    } else {
        // Example: 1234.5 gives digits "12345", exp 3, and so "1234.5".
        text = digits.left(exp + 1) + u'.' + digits.mid(exp + 1);
    }
    return negative ? u'-' + text : text;
}

// Fields most tags never set; the block is allocated only when one is set to something non-empty.
struct TzTag::Rare {
    QByteArray Data;
    QByteArray DataFull;
    QString ModbusErrorCodeStr;
    std::function<void(TzTag *)> OnChange;
};

namespace {

// The definition of a tag made bare: one for all of them, never freed (tags may outlive
// any other static).
const QExplicitlySharedDataPointer<TzTagDef> &bareDef() {
    static const auto *def = new QExplicitlySharedDataPointer<TzTagDef>(new TzTagDef);
    return *def;
}

} // namespace

// Each new tag shares the bare definition until EditDef or CopyDefinition.
TzTag::TzTag() : fDef(bareDef()) {}

TzTagDef &TzTag::EditDef() {
    // detach copies the definition only when it is shared, so edits never reach other tags.
    fDef.detach();
    return *fDef;
}

void TzTag::CopyDefinition(const TzTag &from) {
    // Shares the definition without copying it; only Enabled and Regular are per tag.
    fDef = from.fDef;
    Enabled = from.Enabled;
    Regular = from.Regular;
}

TzTag::Rare &TzTag::rare() {
    if (!fRare) fRare = std::make_unique<Rare>();
    return *fRare;
}

const QByteArray &TzTag::Data() const {
    static const QByteArray none;
    // Without the block, a shared static empty value is returned.
    return fRare ? fRare->Data : none;
}

const QByteArray &TzTag::DataFull() const {
    static const QByteArray none;
    return fRare ? fRare->DataFull : none;
}

const QString &TzTag::ModbusErrorCodeStr() const {
    static const QString none;
    return fRare ? fRare->ModbusErrorCodeStr : none;
}

void TzTag::SetData(const QByteArray &data) {
    // Setting an empty value on a tag without the block allocates nothing; the same holds for the
    // setters below.
    if (fRare || !data.isEmpty()) rare().Data = data;
}

void TzTag::SetDataFull(const QByteArray &data) {
    if (fRare || !data.isEmpty()) rare().DataFull = data;
}

void TzTag::SetModbusErrorCodeStr(const QString &text) {
    if (fRare || !text.isEmpty()) rare().ModbusErrorCodeStr = text;
}

void TzTag::SetOnChange(std::function<void(TzTag *)> onChange) {
    if (fRare || onChange) rare().OnChange = std::move(onChange);
}

const TzPortObsRec &TzTag::ReqAns() const {
    static const TzPortObsRec none;
    return fReqAns ? *fReqAns : none;
}

TzPortObsRec &TzTag::ReqAnsRec() {
    // Allocated on first write access; ReqAns never allocates.
    if (!fReqAns) fReqAns = std::make_unique<TzPortObsRec>();
    return *fReqAns;
}

TzTag::~TzTag() {
    OnResponse = nullptr;
    if (fRare) fRare->OnChange = nullptr;
}

void TzTag::SetValue(float x) {
    // NaN only clears the text: value, quality and history are left as they were.
    if (std::isnan(x)) {
        ValueStr.clear();
        return;
    }
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    // A link change after the last reading means readings were missed, so the history is broken
    // before this one is added.
    if (!fHistoryBroken && linkChangedAfter(fLastReadMs)) breakHistory();
    const bool resumes = fHistoryBroken;
    fHistoryBroken = false;
    fLastReadMs = now;
    fLastRead = x;

    float v = x;
    // Only fValue is clamped to MinValue..MaxValue; fLastRead, fOPCValue, the text and the history
    // keep the raw reading.
    v = std::max(v, float(fDef->MinValue));
    v = std::min(v, float(fDef->MaxValue));
    fValue = v;
    fQuality = tqGood;

    // A Radius of 2147483647 is replaced by a band of 0.0001. Example: last reported 10 with band
    // 0.5; 10.3 is inside, so no text update and no OnChange.
    const double band = sameValue(fDef->Radius, 2147483647.0) ? 0.0001 : fDef->Radius;
    if (std::abs(double(x) - double(fOPCValue)) < band) {
        // After a gap, a reading inside the band still enters the history as the first point after
        // it.
        if (resumes) appendHistory(now, x, true);
        return;
    }

    fOPCValue = x;
    ValueStr = FormatTagValue(x);
    appendHistory(now, x, resumes);
    if (fRare && fRare->OnChange) fRare->OnChange(this);
}

void TzTag::SetQuality(uint16_t q) {
    fQuality = q;
    // Any quality but good ends the current run of the history.
    if (q != tqGood) breakHistory();
}

void TzTag::breakHistory() {
    // Only one break until the next reading clears the flag.
    if (fHistoryBroken) return;
    fHistoryBroken = true;
    // An emptied history ("clear the charts") stays empty until new readings come.
    if (!ValueList.isEmpty() && ValueList.last().Timestamp.toMSecsSinceEpoch() < fLastReadMs)
        appendHistory(fLastReadMs, fLastRead, false);
}

bool TzTag::linkChangedAfter(qint64 ms) const {
    if (!Device) return false;
    const QDateTime since = Device->Link.Since();
    // False for a tag with no device and while the link is unknown, since Since() is then invalid.
    return since.isValid() && since.toMSecsSinceEpoch() > ms;
}

void TzTag::appendHistory(qint64 ms, float value, bool afterGap) {
    // Bounded to MaxHistory points by dropping the oldest.
    if (ValueList.size() >= MaxHistory) ValueList.removeFirst();
    // A gap needs a point before it, so the first point is never marked.
    const bool gap = afterGap && !ValueList.isEmpty();
    ValueList.append({QDateTime::fromMSecsSinceEpoch(ms), value, gap});
}

void TzTagDef::SetOrder(const QString &order) {
    fOrder = order;
    fOrderMas.resize(order.size());
    for (qsizetype i = 0; i < order.size(); ++i) {
        const QChar c = order.at(i);
        // Each character becomes its digit and any other character 0, which orderFits rejects.
        // Example: "2143" gives {2, 1, 4, 3}.
        fOrderMas[i] = char(c >= u'0' && c <= u'9' ? c.unicode() - u'0' : 0);
    }
}

// The number of payload bytes each coded value type takes; 0 means EncodeRegisters cannot code it.
int TzTag::codedSize() const {
    switch (ValType()) {
    case 0:
    case 3:
    case 5:
        return 4;
    case 1:
    case 24:
        return 8;
    case 2:
    case 4:
        return 2;
    default:
        return 0;
    }
}

// The digits must be a permutation of 1..size. Example: "1123" fails on the repeated 1, and "125"
// fails for size 2.
bool TzTag::orderFits(int size) const {
    if (OrderMas().size() != size) return false;
    uint32_t seen = 0;
    for (char d : OrderMas()) {
        if (d < 1 || d > size || (seen & (1u << d))) return false;
        seen |= 1u << d;
    }
    return true;
}

bool TzTag::DecodeRegisters(QByteArrayView payload, std::optional<double> &value) const {
    value.reset();
    const auto c = payload.size();
    // Positions are 1-based, as the order digits are.
    auto byte = [&](int pos) { return uint8_t(payload[pos - 1]); };

    switch (ValType()) {
    case 6:
    case 7:
        if (c != 2) return false;
        // One byte of a two-byte payload: type 6 takes the second byte, type 7 the first.
        value = ValType() == 6 ? byte(2) : byte(1);
        return true;
    case 0:
    case 1:
    case 2:
    case 3:
    case 4:
    case 5: {
        const int size = codedSize();
        if (c != size || !orderFits(size)) return false;
        std::array<uint8_t, 8> b{};
        // Example: order "2143" for four bytes gives b = {p2, p1, p4, p3}, then read as a
        // little-endian value.
        for (int i = 0; i < size; ++i)
            b[size_t(i)] = byte(OrderMas()[i]);
        switch (ValType()) {
        case 0:
            value = fromValueBytes<float>({b[0], b[1], b[2], b[3]});
            break;
        case 1:
            // The double is narrowed to float precision before it is stored.
            value = double(float(fromValueBytes<double>(b)));
            break;
        case 2:
            value = fromValueBytes<uint16_t>({b[0], b[1]});
            break;
        case 3:
            value = fromValueBytes<uint32_t>({b[0], b[1], b[2], b[3]});
            break;
        case 4:
            value = fromValueBytes<int16_t>({b[0], b[1]});
            break;
        default:
            value = fromValueBytes<int32_t>({b[0], b[1], b[2], b[3]});
            break;
        }
        return true;
    }
    case 24:
        return false; // raw blocks are taken whole by the answer decoder
    default:
        // A negative BitPos succeeds with no value.
        if (BitPos() < 0) return true;
        if (c != 2 || BitPos() > 15) return false;
        // Byte 1 is the low half of the word. Example: bytes 0x01 0x80 with BitPos 15 give 0x8001
        // >> 15, which is 1.
        value = ((byte(1) | (byte(2) << 8)) >> BitPos()) & 1;
        return true;
    }
}

TzEncodeResult TzTag::EncodeRegisters(double value, QByteArray &payload) const {
    const int size = codedSize();
    if (size == 0) return TzEncodeResult::NotCodable;
    if (!orderFits(size)) return TzEncodeResult::BadOrder;
    if (!std::isfinite(value)) return TzEncodeResult::BadValue;

    uint8_t img[8] = {};
    switch (ValType()) {
    case 0: {
        const float f = float(value);
        // Doubles beyond float range become infinite here and are refused.
        if (!std::isfinite(f)) return TzEncodeResult::BadValue;
        toValueBytes(f, img);
        break;
    }
    case 1:
    case 24:
        toValueBytes(value, img);
        break;
    default: {
        const auto bits = truncatedBits(value);
        if (!bits) return TzEncodeResult::BadValue;
        toValueBytes(*bits, img); // low 2 or 4 bytes are taken below
        break;
    }
    }
    payload = QByteArray(size, '\0');
    for (int i = 0; i < size; ++i)
        payload[OrderMas()[i] - 1] = char(img[i]);
    return TzEncodeResult::Ok;
}

TzEncodeResult TzTag::EncodeCoil(double value, QByteArray &payload) {
    const auto bits = truncatedBits(value);
    if (!bits) return TzEncodeResult::BadValue;
    // Any nonzero low 16 bits give FF 00, else 00 00. Example: 0.7 truncates to 0 and gives off,
    // while -1 gives on.
    payload = (*bits & 0xFFFF) ? QByteArray("\xFF\x00", 2) : QByteArray(2, '\0');
    return TzEncodeResult::Ok;
}

bool TzTag::SaveToXML(pugi::xml_node parent) const {
    if (!CanSave || !parent) return false;
    const TzTagDef &d = *fDef;
    pugi::xml_node n = parent.append_child("tag");
    WriteAttr(n, "id", d.ID);
    WriteAttr(n, "reg", d.Reg);
    WriteAttr(n, "name", d.OPCName);
    // regular and chart are written only when set, and hint only when it is not blank.
    if (Regular) WriteAttr(n, "regular", 1);
    if (InChart) WriteAttr(n, "chart", 1);
    WriteAttr(n, "regtype", d.RegType);
    WriteAttr(n, "valtype", d.ValType);
    WriteAttr(n, "order", d.Order());
    WriteAttr(n, "segsize", d.SegSize);
    WriteAttr(n, "offset", d.Offset);
    WriteAttr(n, "datasize", d.DataSize);
    WriteAttr(n, "datatype", d.DataType);
    WriteAttr(n, "read", d.ReadCmd);
    // Always written (0 when the tag is not written), as `read` is: a reader that requires
    // every attribute must find this tag too.
    WriteAttr(n, "write", d.CanWrite ? d.WriteCmd : 0);
    if (!d.Hint.trimmed().isEmpty()) WriteAttr(n, "hint", d.Hint);
    return true;
}

bool TzTag::LoadFromXML(const pugi::xml_node &node) {
    if (QString::fromUtf8(node.name()).toLower() != u"tag") return false;
    TzTagDef &d = EditDef();
    QString order;
    // Eleven attributes are required; on failure the fields already read stay in this tag's
    // definition, and its order string is left unset.
    if (!ReadAttrInt(node, "id", d.ID) || !ReadAttrInt(node, "reg", d.Reg) ||
        !ReadAttrStr(node, "name", d.OPCName) || !ReadAttrInt(node, "regtype", d.RegType) ||
        !ReadAttrInt(node, "valtype", d.ValType) || !ReadAttrStr(node, "order", order) ||
        !ReadAttrInt(node, "segsize", d.SegSize) || !ReadAttrInt(node, "offset", d.Offset) ||
        !ReadAttrInt(node, "datasize", d.DataSize) || !ReadAttrInt(node, "datatype", d.DataType) ||
        !ReadAttrInt(node, "read", d.ReadCmd))
        return false;
    // "0" is a tag that is not written. A tag saved without the attribute (older files) must
    // load again, or every save would lose it.
    d.CanWrite = ReadAttrInt(node, "write", d.WriteCmd) && d.WriteCmd != 0;
    // A missing or zero write attribute gives a tag that is not written, with WriteCmd 0.
    if (!d.CanWrite) d.WriteCmd = 0;
    int flag = 0;
    // Here a flag must be exactly 1, unlike the device's enabled, which takes any nonzero value.
    Regular = ReadAttrInt(node, "regular", flag) && flag == 1;
    InChart = ReadAttrInt(node, "chart", flag) && flag == 1;
    ReadAttrStr(node, "hint", d.Hint);
    // The order is applied last, after every required attribute has been read.
    d.SetOrder(order);
    return true;
}
