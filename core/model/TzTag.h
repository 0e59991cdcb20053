#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QSharedData>
#include <QString>
#include <pugixml.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

class TzDevice;

// One history entry: a published value, or a reading that closes or resumes a stretch of
// readings around a break (see TzTag::SetValue).
struct TzTagValue {
    QDateTime Timestamp; // local time of the reading
    float Value = 0;
    // No data came between the entry before and this one (a read of the tag failed, its
    // device's link changed state): a chart must not join the two.
    bool AfterGap = false;
};

// The last request/answer exchanged for one tag, as the port observer shows it.
struct TzPortObsRec {
    QString Port;  // COM number as text, or "host:port" for a converter line
    int Index = 0; // request UID in its port queue
    int DevAddr = 0;
    int Func = 0;
    int Reg = 0;
    QString Value; // published value, or "ErrCode: " + the exception code text
    QString Name;
    uint32_t Timeout = 0; // exchange duration measured by the port worker, ms
    int ErrCode = 0;      // transport result code
    QByteArray Cmd;
    QByteArray Request;
    QByteArray Answer;
    // Exchange times in UTC; shown in local time.
    QDateTime RequestTime;
    QDateTime AnswerTime;
    bool HasAnswer = false;
    QByteArray LastRequest;
    QByteArray LastAnswer;
    QDateTime LastRequestTime;
    QDateTime LastAnswerTime;
};

// Tag qualities, OPC DA numbering.
enum : uint16_t {
    tqBad = 0,          // transport error, or the device answered with a Modbus exception
    tqDecodeError = 16, // an answer arrived but could not be decoded for this tag
    tqWaiting = 32,     // no value yet
    tqGood = 192,
};

// Why a value could not be coded for a write.
enum class TzEncodeResult {
    Ok,
    NotCodable, // the value type has no write coding ("range check error")
    BadOrder,   // Order does not place every value byte once inside the value size
    BadValue,   // NaN, infinite, or outside what the coding can carry
};

// What a tag is, apart from what it reads: identity, register layout, coding, Modbus
// functions and limits. Every device of a type takes its template's definitions shared, not
// copied; a tag whose definition changes takes a copy of its own first (TzTag::EditDef), so
// the other tags sharing it keep theirs.
struct TzTagDef : QSharedData {
    QString GUID;
    QString OPCName;
    QString Hint;
    int ID = 0;
    int Reg = 0;
    int RegType = 0;
    int ValType = 0;
    int ReadCmd = 0;
    int WriteCmd = 0;
    int Offset = 0;
    int SegSize = 0;
    int BitPos = -1;
    int DataSize = 0;
    int DataType = 0;
    bool CanRead = true;
    bool CanWrite = true;
    double Radius = 2147483647.0;
    double MinValue = -2147483647.0;
    double MaxValue = 2147483647.0;

    const QString &Order() const { return fOrder; }
    const QByteArray &OrderMas() const { return fOrderMas; }
    // Stores the byte-order notation and rebuilds OrderMas (a non-digit gives 0).
    void SetOrder(const QString &order);

private:
    QString fOrder;
    QByteArray fOrderMas;
};

// One Modbus data point of a device. Lives on the main thread; owned by its device.
class TzTag {
public:
    TzTag();
    ~TzTag();
    TzTag(const TzTag &) = delete;
    TzTag &operator=(const TzTag &) = delete;

    float Value() const { return fValue; }
    // Publication step: clamps into [MinValue, MaxValue], sets quality 192, and
    // publishes the unclamped value when it left the dead band.
    //
    // The history is kept in stretches of readings without a break. A break comes with any
    // quality but good (SetQuality: a failed read, an answer that did not decode), or shows
    // itself at a reading when the device's link changed state since the tag's previous
    // reading (the device was lost, or its polling stopped and started again: a lost device's
    // reads are withdrawn without a result, so only the link tells). At a break the last
    // reading is appended unless it is the last entry already, so the stretch runs to where
    // the data ended. The first reading after a break, and the tag's first reading ever, is
    // appended even inside the dead band (without publishing it: no OnChange), marked
    // AfterGap when an entry comes before it, so a steady value, a 0 included, shows where
    // its data resumed.
    void SetValue(float x);
    float OPCValue() const { return fOPCValue; }
    uint16_t Quality() const { return fQuality; }
    void SetQuality(uint16_t q);

    // The definition, shared with the other tags made from the same template row.
    const TzTagDef &Def() const { return *fDef; }
    // The definition to change: made this tag's own first when it is shared.
    TzTagDef &EditDef();
    // Takes the definition of `from` (shared, not copied) and the flags a device template
    // gives a tag (Enabled, Regular).
    void CopyDefinition(const TzTag &from);

    const QString &GUID() const { return fDef->GUID; }
    const QString &OPCName() const { return fDef->OPCName; }
    const QString &Hint() const { return fDef->Hint; }
    int ID() const { return fDef->ID; }
    int Reg() const { return fDef->Reg; }
    int RegType() const { return fDef->RegType; }
    int ValType() const { return fDef->ValType; }
    int ReadCmd() const { return fDef->ReadCmd; }
    int WriteCmd() const { return fDef->WriteCmd; }
    int Offset() const { return fDef->Offset; }
    int SegSize() const { return fDef->SegSize; }
    int BitPos() const { return fDef->BitPos; }
    int DataSize() const { return fDef->DataSize; }
    int DataType() const { return fDef->DataType; }
    bool CanRead() const { return fDef->CanRead; }
    bool CanWrite() const { return fDef->CanWrite; }
    double Radius() const { return fDef->Radius; }
    double MinValue() const { return fDef->MinValue; }
    double MaxValue() const { return fDef->MaxValue; }
    const QString &Order() const { return fDef->Order(); }
    const QByteArray &OrderMas() const { return fDef->OrderMas(); }
    // Stores the byte-order notation and rebuilds OrderMas (a non-digit gives 0).
    void SetOrder(const QString &order) { EditDef().SetOrder(order); }

    // Decodes a register payload (the bytes after the byte count of a function 3/4
    // answer) by ValType and OrderMas. Returns false when the payload does not fit
    // the coding; true with an empty `value` when the coding carries no value
    // (a bit tag with negative BitPos).
    bool DecodeRegisters(QByteArrayView payload, std::optional<double> &value) const;
    // Codes `value` into the payload of a function 6/16 write.
    TzEncodeResult EncodeRegisters(double value, QByteArray &payload) const;
    // Payload of a function 5 write: FF 00 when the low 16 bits of the truncated
    // value are non-zero, else 00 00.
    static TzEncodeResult EncodeCoil(double value, QByteArray &payload);

    // What the last answers left. Most tags of a large project never get an answer with a
    // payload or an exception, so these are kept apart and made on first use; an empty
    // value makes nothing.
    const QByteArray &Data() const;     // raw payload of the last valtype 24 answer
    const QByteArray &DataFull() const; // whole last valtype 24 or exception answer
    const QString &ModbusErrorCodeStr() const;
    void SetData(const QByteArray &data);
    void SetDataFull(const QByteArray &data);
    void SetModbusErrorCodeStr(const QString &text);
    // Called (main thread) when SetValue publishes a value; set by few, so kept apart too.
    void SetOnChange(std::function<void(TzTag *)> onChange);

    TzDevice *Device = nullptr;  // owning device, not owned
    QList<TzTagValue> ValueList; // the history (see SetValue), oldest first, at most 1001
    QString ValueStr;
    // The last request and answer exchanged for the tag, as the port observer shows it: an
    // empty record until the tag's first request. Most tags of a large project are never
    // polled, so the record (about 250 bytes) is made only then.
    const TzPortObsRec &ReqAns() const;
    // The record to fill, made on first use.
    TzPortObsRec &ReqAnsRec();
    std::function<void(TzTag *)> OnResponse;
    int ModbusErrorCode = 0;
    int16_t ReadPriority = 0;
    int16_t WritePriority = 0;
    bool Enabled = false;
    bool Regular = false;
    bool InChart = false;
    bool CanSave = false;
    bool IsLast = false;
    bool ModbusError = false;
    bool TimeoutError = false;
    bool Force = false;
    bool ForceOnce = false;

    static constexpr int MaxHistory = 1001;

    // The project-file form: appends a `tag` element when CanSave is set.
    bool SaveToXML(pugi::xml_node parent) const;
    // Reads a `tag` element; false when the element is not a complete tag (fields read
    // so far stay set; the device then discards the tag).
    bool LoadFromXML(const pugi::xml_node &node);

private:
    struct Rare;
    Rare &rare();

    // Value size in bytes of the numeric codings (2, 4 or 8), 0 for the others.
    int codedSize() const;
    // True when OrderMas places every value byte exactly once within `size` bytes.
    bool orderFits(int size) const;
    // The readings stop here: see SetValue.
    void breakHistory();
    // Whether the device's link changed state after `ms` (UTC ms since the epoch).
    bool linkChangedAfter(qint64 ms) const;
    // Appends an entry stamped `ms` (UTC ms since the epoch), dropping the oldest beyond
    // MaxHistory. AfterGap only when an entry comes before it.
    void appendHistory(qint64 ms, float value, bool afterGap);

    // In this order the members leave no padding (a project holds hundreds of thousands of tags).
    bool fHistoryBroken = true; // the next reading starts a stretch of the history
    uint16_t fQuality = tqWaiting;
    float fValue = 0;
    QExplicitlySharedDataPointer<TzTagDef> fDef;
    std::unique_ptr<TzPortObsRec> fReqAns;
    std::unique_ptr<Rare> fRare;
    qint64 fLastReadMs = 0; // of the last reading, UTC ms since the epoch
    float fOPCValue = 0;
    float fLastRead = 0; // the last reading, unclamped
};

// Shortest general decimal text of a published value ("150", "0.5", "1e+20").
QString FormatTagValue(float x);
