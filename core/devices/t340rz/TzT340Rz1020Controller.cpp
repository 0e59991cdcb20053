#include "core/devices/t340rz/TzT340Rz1020Controller.h"

#include "core/model/TzDevice.h"

#include <cmath>

namespace {
constexpr int TypeCode1020 = 74;

int truncated(const TzTag *t) {
    return int(std::trunc(t->Value()));
}

// A good answer of the device's tag `id`, truncated; nullopt without one.
std::optional<int> goodValue(const TzDevice *device, int id) {
    const TzTag *t = device->GetTagByID(id);
    if (!t || t->Quality() != tqGood) return std::nullopt;
    return truncated(t);
}
} // namespace

TzT340Rz1020Controller::TzT340Rz1020Controller()
    : TzT340RzController(QStringLiteral("TfrT340_RZ_1020"), TypeCode1020) {}

TzT340_RZ_1020_AltObject *TzT340Rz1020Controller::State(TzDevice *device) const {
    return device ? dynamic_cast<TzT340_RZ_1020_AltObject *>(device->AltObject.get()) : nullptr;
}

std::unique_ptr<TzT340RzState> TzT340Rz1020Controller::createState() const {
    return std::make_unique<TzT340_RZ_1020_AltObject>();
}

void TzT340Rz1020Controller::resetOwn(TzT340RzState &state) const {
    // The output and input readiness stay as they were until the next reads arrive.
    auto &s = static_cast<TzT340_RZ_1020_AltObject &>(state);
    s.CurrDoutIndx = s.CurrAinIndx = 1;
    s.PanFilterReady = s.PanImpulseReady = s.PanLogicReady = s.PanSystemReady = false;
    s.BadDate = s.BadTime = true;
    s.Year = s.Month = s.Day = s.Hour = s.Minute = s.Sec = TzT340RzState::Unknown;
    s.Date = s.Time = QStringLiteral("...");
}

void TzT340Rz1020Controller::bindOwn(TzDevice *device) {
    if (TzTag *counters = device->GetTagByID(CountersID)) counters->Regular = true;
    for (int n = 1; n <= Inputs; ++n) {
        TzTag *reset = takeTag(device, 128 * n - 127,
                               QStringLiteral("Сброс счётчика импульсов DIN #%1").arg(n), CoilShape);
        TzTag *filter =
            takeTag(device, 128 * n - 126, QStringLiteral("Тип фильтрации дребезга контактов DIN #%1").arg(n),
                    CoilShape);
        for (TzTag *t : {reset, filter}) {
            t->CanSave = false;
            t->ReadPriority = 0;
            t->WritePriority = 1;
        }
    }
    for (int n = 1; n <= Outputs; ++n)
        if (TzTag *t = device->GetTagByID(OutBase(n))) {
            t->Force = true;
            t->ReadPriority = 1;
            t->WritePriority = 1;
        }
    device->DI_Count = Inputs;
    device->DO_Count = Outputs;
    device->AI_Count = device->AO_Count = 0;
    device->DIs = QList<TzInOutValue>(Inputs);
    device->DOs = QList<TzInOutValue>(Outputs);
    device->AIs.clear();
    device->AOs.clear();
}

QList<int> TzT340Rz1020Controller::statusReads() const {
    QList<int> ids{OutputsID, InputsID};
    for (int id = ClockFirstID; id <= ClockLastID; ++id)
        ids << id;
    return ids << FiltersID << CountersID;
}

bool TzT340Rz1020Controller::parse(TzTag *tag, TzT340RzState &state) {
    auto &s = static_cast<TzT340_RZ_1020_AltObject &>(state);
    TzDevice *device = tag->Device;
    const int id = tag->ID;
    if (id >= ClockFirstID && id <= ClockLastID) {
        parseClockPart(tag, s);
    } else if (id == OutputsID) {
        const int bits = truncated(tag);
        for (int n = 1; n <= Outputs; ++n) {
            const bool on = (bits >> (n - 1)) & 1;
            TzDiscretOutStatus &status = s.DOUTs[size_t(n - 1)].Status;
            if (status != dosShim) status = on ? dosON : dosOFF;
            device->DOs[n - 1].Value = on ? 1 : 0;
            device->DOs[n - 1].IsNull = false;
        }
        s.PanDoutsReady = true;
    } else if (id == InputsID) {
        const int bits = truncated(tag);
        for (int n = 1; n <= Inputs; ++n) {
            const bool on = (bits >> (n - 1)) & 1;
            s.DINs[size_t(n - 1)] = on;
            device->DIs[n - 1].Value = on ? 1 : 0;
            device->DIs[n - 1].IsNull = false;
        }
        s.PanDinsReady = true;
    } else if (id == FiltersID) {
        const int bits = truncated(tag);
        for (int n = 1; n <= TzT340_RZ_1020_AltObject::FilterInputs; ++n)
            s.Filters[size_t(n - 1)] = uint8_t((bits >> (n - 1)) & 1);
        s.PanFilterReady = true;
    } else if (id == CountersID) {
        // A longer block fills only the twelve counters.
        const int words = std::min(int(tag->Data.size() / 2), Inputs);
        for (int n = 1; n <= words; ++n)
            s.ImpCounts[size_t(n - 1)] = BlockWord(tag->Data, n - 1);
        s.PanImpulseReady = true;
    } else if (id == LastLogicID) {
        parseLogic(device, s);
    } else {
        return false;
    }
    return true;
}

void TzT340Rz1020Controller::parseClockPart(TzTag *tag, TzT340_RZ_1020_AltObject &s) {
    int *parts[6] = {&s.Year, &s.Month, &s.Day, &s.Hour, &s.Minute, &s.Sec};
    const int k = tag->ID - ClockFirstID;
    *parts[k] = truncated(tag);
    const auto known = [](int v) { return v != TzT340RzState::Unknown; };
    if (k < 3 && known(s.Year) && known(s.Month) && known(s.Day)) {
        const QDate d(s.Year, s.Month, s.Day);
        s.BadDate = !d.isValid();
        s.Date = s.BadDate ? QStringLiteral("...") : d.toString(QStringLiteral("dd.MM.yyyy"));
    }
    if (k >= 3 && known(s.Hour) && known(s.Minute) && known(s.Sec)) {
        const QTime t(s.Hour, s.Minute, s.Sec);
        s.BadTime = !t.isValid();
        s.Time = s.BadTime ? QStringLiteral("...") : t.toString(QStringLiteral("hh:mm:ss"));
    }
    if (tag->ID == ClockLastID) s.PanSystemReady = true;
}

void TzT340Rz1020Controller::parseLogic(TzDevice *device, TzT340_RZ_1020_AltObject &s) {
    for (int n = 1; n <= Outputs; ++n) {
        TzDiscretOutParams1020 &o = s.DOUTs[size_t(n - 1)];
        const int b = OutBase(n);
        const std::pair<int, int *> fields[] = {
            {b + 5, &o.ShimKoef},  {b + 8, &o.ShimPeriod},   {b + 9, &o.ShimKoefSecure},
            {b + 16, &o.LogicInv}, {b + 1016, &o.LogicFunc}, {b + 17, &o.LogicX},
            {b + 18, &o.LogicY},   {b + 19, &o.LogicType},   {b + 20, &o.LogicLag}};
        for (const auto &[id, field] : fields)
            if (const auto v = goodValue(device, id)) *field = *v;
        o.CanModify = o.LogicFunc == 0;
    }
    s.PanLogicReady = true;
    emit SettingsRead(device);
}

// --- command server ----------------------------------------------------------------------

QStringList TzT340Rz1020Controller::GetParamArray(TzDevice *aDevice, const QString &aParam) {
    const TzT340_RZ_1020_AltObject *s = State(aDevice);
    if (!s) return {};
    QStringList out;
    if (aParam == u"get_din") {
        for (bool on : s->DINs)
            out << (on ? QStringLiteral("on") : QStringLiteral("off"));
    } else if (aParam == u"get_dout") {
        for (const TzDiscretOutParams1020 &o : s->DOUTs)
            out << OutStatusText(o.Status);
    }
    return out;
}

// --- operator actions --------------------------------------------------------------------

bool TzT340Rz1020Controller::ToggleOutput(TzDevice *device, int n) {
    TzT340_RZ_1020_AltObject *s = State(device);
    if (!s || n < 1 || n > Outputs) return false;
    TzDiscretOutStatus &status = s->DOUTs[size_t(n - 1)].Status;
    if (status == dosWait) return false;
    if (!write(device, OutBase(n), status == dosOFF ? 1 : 0)) return false;
    status = dosWait;
    emit StateChanged(device);
    return true;
}

TzT340Rz1020Controller::LogicResult TzT340Rz1020Controller::ApplyLogic(TzDevice *device, int n,
                                                                       const LogicFields &f) {
    TzT340_RZ_1020_AltObject *s = State(device);
    if (!s || n < 1 || n > Outputs || !lineConnected(device)) return LogicResult::NotSent;
    TzDiscretOutParams1020 &o = s->DOUTs[size_t(n - 1)];
    const int b = OutBase(n);
    o.ShimPeriod = f.Period;
    o.ShimKoef = f.Duty;
    o.ShimKoefSecure = f.SafeDuty;
    o.LogicLag = f.Delay;
    write(device, b + 5, f.Duty);
    write(device, b + 8, f.Period);
    write(device, b + 9, f.SafeDuty);
    LogicResult result = LogicResult::FunctionRefused;
    if (f.Func == 0 || o.CanModify) {
        o.LogicFunc = f.Func;
        o.LogicType = f.DelayType;
        o.LogicX = f.X;
        o.LogicY = f.Y;
        o.LogicInv = f.Inv;
        o.CanModify = f.Func == 0;
        write(device, b + 16, f.Inv);
        write(device, b + 17, f.X);
        write(device, b + 18, f.Y);
        write(device, b + 19, f.DelayType);
        write(device, b + 20, f.Delay);
        // The function register goes at the end of the queue, after the values it uses.
        if (TzTag *func = device->GetTagByID(b + 1016)) device->Line->SetModbusRegRTU(func, f.Func);
        o.Status = f.Duty < 1 ? dosOFF : dosShim;
        result = LogicResult::Applied;
    }
    emit StateChanged(device);
    return result;
}

bool TzT340Rz1020Controller::SetFilter(TzDevice *device, int n, bool slow) {
    TzT340_RZ_1020_AltObject *s = State(device);
    if (!s || n < 1 || n > TzT340_RZ_1020_AltObject::FilterInputs) return false;
    if (!write(device, 128 * n - 126, slow ? 1 : 0)) return false;
    s->Filters[size_t(n - 1)] = slow ? 3 : 2;
    emit StateChanged(device);
    return true;
}

bool TzT340Rz1020Controller::ResetCounter(TzDevice *device, int n) {
    TzT340_RZ_1020_AltObject *s = State(device);
    if (!s || n < 1 || n > Inputs) return false;
    if (!write(device, 128 * n - 127, 1)) return false;
    s->PanImpulseReady = false; // busy until the counters are read again
    emit StateChanged(device);
    return true;
}

bool TzT340Rz1020Controller::ApplyClock(TzDevice *device, const QDate &date, const QTime &time) {
    TzT340_RZ_1020_AltObject *s = State(device);
    if (!s || !date.isValid() || !time.isValid() || !lineConnected(device)) return false;
    const int values[6] = {date.year(), date.month(), date.day(), time.hour(), time.minute(), time.second()};
    bool queued = true;
    for (int k = 0; k < 6; ++k)
        queued = write(device, ClockFirstID + k, values[k]) && queued;
    return queued;
}

std::pair<qint64, qint64> TzT340Rz1020Controller::ShimTimes(qint64 period, qint64 duty) {
    if (duty <= 0) return {0, 0};
    return {duty * period * 100 / 1000, (1000 - duty) * period * 100 / 1000};
}

std::optional<std::pair<int, int>> TzT340Rz1020Controller::ShimFromTimes(qint64 closedMs, qint64 openMs) {
    const qint64 total = closedMs + openMs;
    if (closedMs < 0 || openMs < 0 || total < 100 || total > 6553500) return std::nullopt;
    return std::pair<int, int>{int(total / 100), int(closedMs * 1000 / total)};
}
