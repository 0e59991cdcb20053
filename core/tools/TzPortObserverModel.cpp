/*
 * Builds the port observer's rows from the tag exchange records of the bound device, one row per
 * (register, function) pair. AddRequest creates or refreshes a row. AddAnswer fills in the answer
 * only when its request id matches the one the row shows. SetDevice and Clear empty the grid;
 * UpdateByDevice then seeds it from the last exchanges, and Refresh replays current exchanges of
 * tags that have an answer. The constructor registers a destroy listener that unbinds a vanishing
 * device, and the destructor removes it again.
 */
#include "core/tools/TzPortObserverModel.h"

#include "core/model/TzDevice.h"
#include "core/util/TzClock.h"

namespace {

const QString TimeFormat = QStringLiteral("dd.MM.yyyy hh:mm:ss");
constexpr uint32_t NoAnswer = 512;

// Upper-case hex zero-padded to at least `digits`, e.g. upperHex(0xEA61, 4) gives "EA61" and
// upperHex(3, 2) gives "03"; wider values are not cut, so callers mask first.
QString upperHex(uint32_t v, int digits) {
    return QString::number(v, 16).rightJustified(digits, u'0').toUpper();
}

} // namespace

const QStringList &TzPortObserverModel::ColumnTitles() {
    static const QStringList titles{
        QStringLiteral("##"),       QStringLiteral("Время"),   QStringLiteral("Регистр"),
        QStringLiteral("Ф-ция"),    QStringLiteral("Таймаут"), QStringLiteral("Значение"),
        QStringLiteral("Название"), QStringLiteral("Запрос"),  QStringLiteral("Ответ")};
    return titles;
}

QString TzPortObserverModel::HexBytes(const QByteArray &b) {
    return QString::fromLatin1(b.toHex('.').toUpper());
}

QString TzPortObserverModel::DecBytes(const QByteArray &b) {
    QStringList parts;
    // The uint8_t cast keeps bytes above 0x7F positive: 0xEA prints as 234, not -22.
    for (char c : b)
        parts << QString::number(uint8_t(c));
    return parts.join(u'.');
}

TzPortObserverModel::TzPortObserverModel() {
    // The listener id is kept for the destructor; Unbind ignores any device other than the bound
    // one.
    fListener = TzDevice::AddDestroyListener([this](TzDevice *d) { Unbind(d); });
}

TzPortObserverModel::~TzPortObserverModel() {
    TzDevice::RemoveDestroyListener(fListener);
}

void TzPortObserverModel::SetDevice(TzDevice *device) {
    if (device == fDevice) return;
    fDevice = device;
    ClearGrid();
    UpdateByDevice();
}

void TzPortObserverModel::UpdateByDevice() {
    if (!fDevice || !fDevice->Enabled() || !fDevice->Ready) return;
    for (const auto &t : fDevice->TagList()) {
        // Tags neither enabled nor regular are left out; the rest show their last exchange even
        // while paused, because lastUpdate is true.
        if (!t->Enabled && !t->Regular) continue;
        const TzPortObsRec &rec = t->ReqAns();
        AddRequest(rec, true);
        AddAnswer(rec, true);
    }
}

void TzPortObserverModel::Refresh() {
    if (!fDevice || !fDevice->Enabled() || !fDevice->Ready) return;
    for (const auto &t : fDevice->TagList()) {
        // Only tags whose current record holds an answer; Clear resets that flag, so cleared tags
        // stay out until it is set again.
        if (!t->ReqAns().HasAnswer) continue;
        const TzPortObsRec &rec = t->ReqAns();
        AddRequest(rec, false);
        AddAnswer(rec, false);
    }
}

void TzPortObserverModel::Clear() {
    // HasAnswer is reset through the writable record so the next Refresh does not bring the old
    // exchanges back.
    if (fDevice)
        for (const auto &t : fDevice->TagList())
            if (t->ReqAns().HasAnswer) t->ReqAnsRec().HasAnswer = false;
    ClearGrid();
}

bool TzPortObserverModel::forThisDevice(const TzPortObsRec &rec) const {
    // Records carry the line's channel name ("host:port" for a converter line), so
    // Ethernet devices are recognised as well as serial ones.
    return fDevice && fDevice->Line && rec.Port == fDevice->Line->ChannelName() &&
           rec.DevAddr == fDevice->DevAddr;
}

// Linear search by the (Reg, Func) key; the returned pointer is valid only until fRows is appended
// to or cleared.
TzRowTick *TzPortObserverModel::findRow(uint32_t reg, uint32_t func) {
    for (TzRowTick &r : fRows)
        if (r.Reg == reg && r.Func == func) return &r;
    return nullptr;
}

const TzRowTick *TzPortObserverModel::FindRowObj(uint32_t reg, uint32_t func) const {
    return const_cast<TzPortObserverModel *>(this)->findRow(reg, func);
}

void TzPortObserverModel::AddRequest(const TzPortObsRec &rec, bool lastUpdate) {
    // Paused drops live requests only; seeding with lastUpdate always passes.
    if ((!lastUpdate && Paused) || !forThisDevice(rec)) return;
    // FuncIndex counts from 0: FuncIndex 2 keeps only function 3.
    if (FilterFunc && FuncIndex + 1 != rec.Func) return;
    if (FilterReg) {
        bool ok = false;
        // RegText is read as a decimal; text that is not a number hides every request while the
        // filter is on.
        const int reg = RegText.trimmed().toInt(&ok);
        if (!ok || reg != rec.Reg) return;
    }
    const QByteArray request = lastUpdate ? rec.LastRequest : rec.Request;
    TzRowTick *row = findRow(uint32_t(rec.Reg), uint32_t(rec.Func));
    if (!row) {
        fRows.append(TzRowTick{});
        row = &fRows.last();
        row->Name = rec.Name;
        row->Reg = uint32_t(rec.Reg);
        row->Func = uint32_t(rec.Func);
    }
    row->Index = uint32_t(rec.Index);
    row->TickCount = TzClock::Engine().NowMs();
    row->RequestHex = HexBytes(request);
    row->RequestDec = DecBytes(request);
    row->Cells[TzRowTick::colIndex] = QString::number(rec.Index);
    // e.g. Reg 60001 shows as "60001 (0xEA61)"; the hex part is masked to 16 bits.
    row->Cells[TzRowTick::colReg] =
        QStringLiteral("%1 (0x%2)").arg(rec.Reg).arg(upperHex(uint32_t(rec.Reg) & 0xFFFF, 4));
    row->Cells[TzRowTick::colName] = rec.Name;
    row->Cells[TzRowTick::colFunc] = upperHex(uint32_t(rec.Func) & 0xFF, 2) + u'h';
    row->Cells[TzRowTick::colRequest] = Hex ? row->RequestHex : row->RequestDec;
    row->Cells[TzRowTick::colTime] =
        (lastUpdate ? rec.LastRequestTime : rec.RequestTime).toLocalTime().toString(TimeFormat);
}

void TzPortObserverModel::AddAnswer(const TzPortObsRec &rec, bool lastUpdate) {
    if (!forThisDevice(rec)) return;
    TzRowTick *row = findRow(uint32_t(rec.Reg), uint32_t(rec.Func));
    // A row shows the answer of the request it shows; a paused row kept an older id.
    if (!row || row->Index != uint32_t(rec.Index)) return;
    const QByteArray answer = lastUpdate ? rec.LastAnswer : rec.Answer;
    // A record whose ErrCode equals NoAnswer shows timeout texts in place of the answer bytes and
    // value.
    const bool timedOut = uint32_t(rec.ErrCode) == NoAnswer;
    row->AnswerHex = timedOut ? QStringLiteral("timeout error") : HexBytes(answer);
    row->AnswerDec = timedOut ? QStringLiteral("timeout error") : DecBytes(answer);
    row->Cells[TzRowTick::colTime] = (lastUpdate ? rec.LastAnswerTime : rec.AnswerTime).toLocalTime().toString(TimeFormat);
    row->Cells[TzRowTick::colTimeout] = QString::number(rec.Timeout) + QStringLiteral(" мс");
    if (timedOut) {
        row->Cells[TzRowTick::colAnswer] = QStringLiteral("Timeout error");
        row->Cells[TzRowTick::colValue] = QStringLiteral("timeout");
    } else {
        row->Cells[TzRowTick::colValue] = rec.Value;
        row->Cells[TzRowTick::colAnswer] = Hex ? row->AnswerHex : row->AnswerDec;
    }
}
