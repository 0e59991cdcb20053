/*
 * Drives the twelve-input, six-output relay module. Binding makes the counters block regular, adds
 * each input's reset and filter coils and sets up the template's output coils. Each poll cycle
 * reads outputs, inputs, the clock, filters and counters, and parse passes each answer to the
 * shared parsers. The answer of the last logic tag makes the controller gather every output's PWM
 * and logic settings from the tags the full read has already filled.
 */
#include "core/devices/t340rz/TzT340Rz1020Controller.h"

#include "core/devices/iomodule/IoModuleParsers.h"
#include "core/model/TzDevice.h"

TzT340Rz1020Controller::TzT340Rz1020Controller()
    : TzT340RzController(QStringLiteral("TfrT340_RZ_1020"), TypeCodeValue) {}

TzT340_RZ_1020_AltObject *TzT340Rz1020Controller::State(TzDevice *device) const {
    return device ? dynamic_cast<TzT340_RZ_1020_AltObject *>(device->AltObject.get()) : nullptr;
}

void TzT340Rz1020Controller::DoDeviceBinding(TzDevice *aDevice) {
    if (!aDevice || aDevice->IsBinded) return;
    // Only the counters block becomes a regular poll; the template's other tags are left as they
    // are.
    if (TzTag *counters = aDevice->GetTagByID(CountersID)) counters->Regular = true;
    for (int n = 1; n <= Inputs; ++n) {
        TzTag *reset = takeTag(aDevice, IoReg::CounterResetCoil(n),
                               QStringLiteral("Сброс счётчика импульсов DIN #%1").arg(n), TzCoilShape);
        TzTag *filter =
            takeTag(aDevice, IoReg::FilterCoil(n),
                    QStringLiteral("Тип фильтрации дребезга контактов DIN #%1").arg(n), TzCoilShape);
        // Both coils stay out of the project file and get read priority 0 and write priority 1.
        for (TzTag *t : {reset, filter}) {
            t->CanSave = false;
            t->ReadPriority = 0;
            t->WritePriority = 1;
        }
    }
    // Output coils the template holds are forced and given priority 1; a missing one is skipped,
    // not created.
    for (int n = 1; n <= Outputs; ++n)
        if (TzTag *t = aDevice->GetTagByID(IoReg::OutputBase(n))) {
            t->Force = true;
            t->ReadPriority = 1;
            t->WritePriority = 1;
        }
    aDevice->DI_Count = Inputs;
    aDevice->DO_Count = Outputs;
    aDevice->AI_Count = aDevice->AO_Count = 0;
    aDevice->DIs = QList<TzInOutValue>(Inputs);
    aDevice->DOs = QList<TzInOutValue>(Outputs);
    aDevice->AIs.clear();
    aDevice->AOs.clear();
    BindModule(aDevice, std::make_unique<TzT340_RZ_1020_AltObject>());
}

TzIoGroups TzT340Rz1020Controller::BusyGroups() const {
    TzIoGroups g;
    for (TzIoGroup x :
         {igMac, igDevice, igFilter, igImpulse, igLogic, igSystem, igDouts, igDins, igDate, igTime})
        g.set(x);
    return g;
}

void TzT340Rz1020Controller::ResetState(TzIoModuleState &base) {
    TzIoModuleController::ResetState(base);
    // The outputs and inputs stay ready until the next reads arrive.
    auto &s = static_cast<TzT340_RZ_1020_AltObject &>(base);
    // Clearing the clock and StatusLastID drops the old time and any pending lock release; the
    // filter, impulse, logic and system groups must be read again.
    s.CurrDoutIndx = s.CurrAinIndx = 1;
    for (TzIoGroup g : {igFilter, igImpulse, igLogic, igSystem})
        s.Ready.reset(g);
    s.Clock = TzIoClock();
    s.StatusLastID = 0;
}

QList<int> TzT340Rz1020Controller::statusReads() const {
    QList<int> ids{OutputsID, InputsID};
    // The clock registers run from year to seconds, and counters come last, so their answer ends
    // the cycle's lock.
    for (int id = IoReg::ClockYear; id <= IoReg::ClockSec; ++id)
        ids << id;
    return ids << FiltersID << CountersID;
}

bool TzT340Rz1020Controller::parse(TzTag *tag, TzT340RzState &state) {
    auto &s = static_cast<TzT340_RZ_1020_AltObject &>(state);
    TzDevice *device = tag->Device;
    switch (tag->ID()) {
    case OutputsID:
        ParseOutputsWord(device, s, int(tag->Value()), 1, Outputs);
        s.SetReady(igDouts);
        emit Updated(device, igDouts);
        return true;
    case InputsID:
        ParseInputsWord(device, s, int(tag->Value()));
        return true;
    case FiltersID:
        ParseFilterWord(device, s, int(tag->Value()));
        return true;
    case CountersID:
        // A longer block fills only the twelve counters.
        ParseCounters(device, s, tag->Data());
        return true;
    case LastLogicID:
        // This tag is answered after the other logic tags, so by now their values are present and
        // can be gathered.
        parseLogic(device, s);
        return true;
    default:
        return false;
    }
}

void TzT340Rz1020Controller::parseLogic(TzDevice *device, TzT340_RZ_1020_AltObject &s) {
    for (int n = 1; n <= Outputs; ++n) {
        TzLogicOutParams &o = s.DOUTs[size_t(n - 1)];
        const int b = IoReg::OutputBase(n);
        const std::pair<int, int *> fields[] = {
            {b + 5, &o.ShimKoef},  {b + 8, &o.ShimPeriod},   {b + 9, &o.ShimKoefSecure},
            {b + 16, &o.LogicInv}, {b + 1016, &o.LogicFunc}, {b + 17, &o.LogicX},
            {b + 18, &o.LogicY},   {b + 19, &o.LogicType},   {b + 20, &o.LogicLag}};
        for (const auto &[id, field] : fields)
            if (const TzTag *t = device->GetTagByID(id); t && t->Quality() == tqGood)
                *field = int(t->Value());
        // An output can be edited only while no logic function is set (LogicFunc 0).
        o.CanModify = o.LogicFunc == 0;
    }
    s.SetReady(igLogic);
    emit Updated(device, igLogic);
}

// --- command server ----------------------------------------------------------------------

QStringList TzT340Rz1020Controller::GetParamArray(TzDevice *aDevice, const QString &aParam) {
    const TzT340_RZ_1020_AltObject *s = State(aDevice);
    // A device without this module's state, or any parameter other than the two, gives an empty
    // list.
    if (!s) return {};
    QStringList out;
    if (aParam == u"get_din") {
        for (bool on : s->DINs)
            out << (on ? QStringLiteral("on") : QStringLiteral("off"));
    } else if (aParam == u"get_dout") {
        for (const TzLogicOutParams &o : s->DOUTs)
            out << OutStatusText(o.Status);
    }
    return out;
}
