#include "core/devices/t240x4/TzT240X4Controller.h"

#include "core/devices/iomodule/IoModuleParsers.h"
#include "core/model/TzDevice.h"

#include <cmath>

using namespace T240X4;

namespace {

// Register blocks (tag IDs) and the registers they start at.
constexpr int ComboID = 600000;     // 91 holding registers from 60001, read once
constexpr int AnalogSetID = 600050; // 26 from 60050
constexpr int Status1ID = 600070;   // 14 from 60007, polled
constexpr int Status2ID = 600780;   // 15 from 60078, polled
constexpr int AnalogID = 600930;    // 41 input registers from 60093, polled
constexpr int FilterWordID = 60020, OutputsWordReg = 60082, InputsWordID = 60088, CountersID = 60089;

// Analog input n's registers start at A = 8192 + 128 (n-1); its voltage settings and flags
// have tag IDs of the form (A + k) x 10 (+ 1).
constexpr int analogBase(int n) {
    return 8192 + 128 * (n - 1);
}
constexpr int hysteresisID(int n) {
    return (analogBase(n) + 2) * 10 + 1;
}
constexpr int minimumID(int n) {
    return (analogBase(n) + 4) * 10 + 1;
}
constexpr int maximumID(int n) {
    return (analogBase(n) + 6) * 10 + 1;
}
constexpr int lowFlagID(int n) {
    return (analogBase(n) + 4) * 10;
}
constexpr int highFlagID(int n) {
    return (analogBase(n) + 6) * 10;
}
constexpr int safeDutyID(int n) {
    return IoReg::OutputBase(n) + 9;
}

int signedWord(QByteArrayView block, int k) {
    return int16_t(uint16_t(BlockWord(block, k)));
}

} // namespace

TzT240X4Controller::TzT240X4Controller()
    : TzIoModuleController(QStringLiteral("TfrT240_X4"), TypeCodeValue) {}

TzT240_X4_AltObject *TzT240X4Controller::State(TzDevice *device) const {
    return device ? dynamic_cast<TzT240_X4_AltObject *>(device->AltObject.get()) : nullptr;
}

void TzT240X4Controller::DoDeviceBinding(TzDevice *aDevice) {
    if (!aDevice || aDevice->IsBinded) return;
    aDevice->AI_Count = AnalogInputs;
    aDevice->DI_Count = Inputs;
    aDevice->DO_Count = Outputs;
    aDevice->AO_Count = 0;
    aDevice->AIs = QList<TzInOutValue>(AnalogInputs);
    aDevice->DIs = QList<TzInOutValue>(Inputs);
    aDevice->DOs = QList<TzInOutValue>(Outputs);
    aDevice->AOs.clear();
    BindModule(aDevice, std::make_unique<TzT240_X4_AltObject>());
    for (int n = 1; n <= Outputs; ++n)
        if (TzTag *t = aDevice->GetTagByID(IoReg::OutputBase(n))) {
            t->ReadPriority = 1;
            t->WritePriority = 1;
            t->Force = true;
        }
}

TzIoGroups TzT240X4Controller::BusyGroups() const {
    TzIoGroups g;
    for (TzIoGroup x : {igMac, igDevice, igFilter, igImpulse, igLogic, igAinConf, igSystem, igDins, igAins,
                        igDouts, igDate, igTime})
        g.set(x);
    return g;
}

void TzT240X4Controller::ResetState(TzIoModuleState &base) {
    TzIoModuleController::ResetState(base);
    auto &s = static_cast<TzT240_X4_AltObject &>(base);
    s.CurrDoutIndx = s.CurrAinIndx = s.CurrShimIndx = 1;
    // The analog settings stay ready: they do not change by a restart.
    for (TzIoGroup g : {igFilter, igImpulse, igLogic, igSystem, igDouts, igDins, igAins})
        s.Ready.reset(g);
    s.Clock = TzIoClock();
    s.BoxOpen = false;
    s.OpenCount = 0;
    s.PowerStatus = 0;
    s.DINs.assign(Inputs, false);
    s.Powers.fill(0);
}

// The full read: each input's voltage limits, the outputs' safe duties (the block carries
// none), then the block of every setting; the device unlocks with the block's answer.
int TzT240X4Controller::QueueFullRead(TzDevice *device) {
    QList<int> ids;
    for (int n = 1; n <= AnalogInputs; ++n)
        ids << minimumID(n) << maximumID(n) << hysteresisID(n);
    for (int n = 1; n <= Outputs; ++n)
        ids << safeDutyID(n);
    device->GetRegListByID(ids);
    if (TzTag *combo = device->GetRegByID(ComboID, false)) combo->IsLast = true;
    return ComboID;
}

// --- command server ----------------------------------------------------------------------

QStringList TzT240X4Controller::GetParamArray(TzDevice *aDevice, const QString &aParam) {
    const TzT240_X4_AltObject *s = State(aDevice);
    QStringList out;
    if (!s) return out;
    if (aParam == u"get_din") {
        for (bool on : s->DINs)
            out << (on ? QStringLiteral("on") : QStringLiteral("off"));
    } else if (aParam == u"get_dout") {
        for (const TzDiscretOutParams &o : s->DOUTs)
            out << OutStatusText(o.Status);
    } else if (aParam == u"get_ain") {
        for (const TzAnalogInParams &a : s->AINs)
            out << FixedText(double(a.Value));
    } else if (aParam == u"get_power") {
        for (float p : s->Powers)
            out << FixedText(double(p));
    }
    return out;
}

int TzT240X4Controller::OutputsWordID() const {
    return OutputsWordReg;
}

// --- settings ----------------------------------------------------------------------------

bool TzT240X4Controller::ApplyAnalog(TzDevice *device, int input, const TzAnalogInParams &p) {
    TzT240_X4_AltObject *s = State(device);
    if (!s || input < 1 || input > AnalogInputs || !device->Line || !device->Line->IsConnected())
        return false;
    TzAnalogInParams &a = s->AINs[size_t(input - 1)];
    a.Period = p.Period;
    a.MiddleCount = p.MiddleCount;
    a.Filter_50hz = p.Filter_50hz;
    a.Filter_MinMax = p.Filter_MinMax;
    a.MinU = p.MinU;
    a.MaxU = p.MaxU;
    a.Gister = p.Gister;
    a.Val0 = p.Val0;
    a.Val10 = p.Val10;
    a.DotPos = p.DotPos;
    const int b = analogBase(input);
    const std::pair<int, int> writes[] = {{b + 14, a.Period},
                                          {(b + 24) * 10, a.MiddleCount},
                                          {b + 24, a.Filter_50hz},
                                          {b + 25, a.Filter_MinMax},
                                          {minimumID(input), a.MinU},
                                          {maximumID(input), a.MaxU},
                                          {hysteresisID(input), a.Gister},
                                          {b + 10, a.Val0},
                                          {b + 12, a.Val10},
                                          {b + 13, a.DotPos}};
    bool queued = true;
    for (const auto &[id, value] : writes)
        queued &= device->SetRegByID(id, value, true);
    emit Updated(device, igAinConf);
    return queued;
}

// --- answers -----------------------------------------------------------------------------

void TzT240X4Controller::TagCallback(TzTag *tag) {
    TzT240_X4_AltObject *s = tag ? State(tag->Device) : nullptr;
    if (!s || !IoGoodAnswer(tag)) return;
    TzDevice *d = tag->Device;
    if (ParseCommonTag(tag, *s) || parseAnalogTag(tag, *s)) return;
    switch (tag->ID()) {
    case FilterWordID:
        ParseFilterWord(d, *s, int(tag->Value()));
        break;
    case CountersID:
        if (const auto part = BlockPart(tag->Data(), 0, 8)) ParseCounters(d, *s, *part);
        break;
    case OutputsWordReg:
        parseOutputs(d, *s, int(tag->Value()));
        break;
    case InputsWordID:
        ParseInputsWord(d, *s, int(tag->Value()));
        break;
    case ComboID:
        parseCombo(d, *s, tag->Data());
        break;
    case AnalogSetID:
        if (const auto part = BlockPart(tag->Data(), 0, 52)) parseAnalogSettings(d, *s, *part);
        break;
    case Status1ID:
        parseStatus1(d, *s, tag->Data());
        break;
    case Status2ID:
        parseStatus2(d, *s, tag->Data());
        break;
    case AnalogID:
        parseAnalogValues(d, *s, tag->Data());
        break;
    default:
        break;
    }
}

bool TzT240X4Controller::parseAnalogTag(TzTag *tag, TzT240_X4_AltObject &s) {
    const int id = tag->ID();
    const int value = int(std::trunc(tag->Value()));
    for (int n = 1; n <= AnalogInputs; ++n) {
        TzAnalogInParams &a = s.AINs[size_t(n - 1)];
        int *field = id == hysteresisID(n) ? &a.Gister
                     : id == minimumID(n)  ? &a.MinU
                     : id == maximumID(n)  ? &a.MaxU
                     : id == lowFlagID(n)  ? &a.FlagMinU
                     : id == highFlagID(n) ? &a.FlagMaxU
                                           : nullptr;
        if (field) {
            *field = value;
            // The flags are polled values; the voltage settings are read once.
            const bool flag = field == &a.FlagMinU || field == &a.FlagMaxU;
            emit Updated(tag->Device, flag ? igAins : igAinConf);
            return true;
        }
        if (id == safeDutyID(n)) {
            s.DOUTs[size_t(n - 1)].ShimKoefSecure = value;
            emit Updated(tag->Device, igLogic);
            return true;
        }
    }
    return false;
}

void TzT240X4Controller::parseOutputs(TzDevice *d, TzT240_X4_AltObject &s, int word) {
    ParseOutputsWord(d, s, word, 1, Outputs);
    s.SetReady(igDouts);
    emit Updated(d, igDouts);
}

// Registers 60001..60091. Each part is parsed only when the answer holds it whole; the
// first part missing ends the block (the counters, 60089..60092, never fit in it).
void TzT240X4Controller::parseCombo(TzDevice *d, TzT240_X4_AltObject &s, QByteArrayView data) {
    if (const auto fw = BlockPart(data, 2, 2)) {
        const int word = BlockWord(*fw, 0);
        ParseFirmware(d, s, word, word > 99);
    } else {
        return;
    }
    const auto mac = BlockPart(data, 6, 6);
    if (!mac) return;
    for (int i = 0; i < 3; ++i)
        ParseIdentifierWord(d, s, i, BlockWord(*mac, i));
    const auto clock = BlockPart(data, 18, 12);
    if (!clock) return;
    ParseClockBlock(d, s, *clock);
    const auto rs485 = BlockPart(data, 30, 8);
    if (!rs485) return;
    ParseTimeout(d, s, BlockWord(*rs485, 3));
    const auto filters = BlockPart(data, 38, 2);
    if (!filters) return;
    ParseFilterWord(d, s, BlockWord(*filters, 0));
    const auto logic = BlockPart(data, 40, 58);
    if (!logic) return;
    parseLogic(d, s, *logic);
    const auto analog = BlockPart(data, 98, 52);
    if (!analog) return;
    parseAnalogSettings(d, s, *analog);
    if (const auto counters = BlockPart(data, 176, 8)) ParseCounters(d, s, *counters);
}

// 7 words per output from byte 14 (n-1): period, duty, function, X, Y, delay type, delay;
// then the inversion word in bytes 56-57, byte 57 its high byte, bit n for output n
// (bits 1 to 4).
void TzT240X4Controller::parseLogic(TzDevice *d, TzT240_X4_AltObject &s, QByteArrayView block) {
    const int inversion = uint8_t(block[57]) << 8 | uint8_t(block[56]);
    for (int n = 1; n <= Outputs; ++n) {
        TzDiscretOutParams &o = s.DOUTs[size_t(n - 1)];
        const int w = 7 * (n - 1);
        o.ShimPeriod = BlockWord(block, w);
        o.ShimKoef = BlockWord(block, w + 1);
        o.LogicFunc = BlockWord(block, w + 2);
        o.LogicX = BlockWord(block, w + 3);
        o.LogicY = BlockWord(block, w + 4);
        o.LogicType = BlockWord(block, w + 5);
        o.LogicLag = BlockWord(block, w + 6);
        o.LogicInv = (inversion >> n) & 1;
        o.CanModify = o.LogicFunc == 0;
    }
    s.SetReady(igLogic);
    emit Updated(d, igLogic);
}

// 6 words per input from byte 12 (n-1): Val0, Val10, decimal point, period, (hysteresis,
// read from its own register), averaged samples; word 24 the 50 Hz filters and word 25
// the peak skipping, bit n-1 for input n. Val0, Val10 and the decimal point are signed.
void TzT240X4Controller::parseAnalogSettings(TzDevice *d, TzT240_X4_AltObject &s, QByteArrayView block) {
    for (int n = 1; n <= AnalogInputs; ++n) {
        TzAnalogInParams &a = s.AINs[size_t(n - 1)];
        const int w = 6 * (n - 1);
        a.Val0 = signedWord(block, w);
        a.Val10 = signedWord(block, w + 1);
        a.DotPos = signedWord(block, w + 2);
        a.Period = BlockWord(block, w + 3);
        a.MiddleCount = BlockWord(block, w + 5);
        a.Filter_50hz = (BlockWord(block, 24) >> (n - 1)) & 1;
        a.Filter_MinMax = (BlockWord(block, 25) >> (n - 1)) & 1;
    }
    s.SetReady(igAinConf);
    emit Updated(d, igAinConf);
}

// Registers 60007..60020: case open, case-open count, supply status, the clock, the filters.
void TzT240X4Controller::parseStatus1(TzDevice *d, TzT240_X4_AltObject &s, QByteArrayView data) {
    if (const auto head = BlockPart(data, 0, 6)) {
        s.BoxOpen = BlockWord(*head, 0) != 0;
        s.OpenCount = BlockWord(*head, 1);
        s.PowerStatus = BlockWord(*head, 2);
        emit Updated(d, igPower);
    }
    if (const auto clock = BlockPart(data, 6, 12)) ParseClockBlock(d, s, *clock);
    if (const auto filters = BlockPart(data, 26, 2)) ParseFilterWord(d, s, BlockWord(*filters, 0));
}

// Registers 60078..60092: the outputs word (60082), the inputs word (60088), the counters.
void TzT240X4Controller::parseStatus2(TzDevice *d, TzT240_X4_AltObject &s, QByteArrayView data) {
    if (const auto outputs = BlockPart(data, 8, 2)) parseOutputs(d, s, BlockWord(*outputs, 0));
    if (const auto inputs = BlockPart(data, 20, 2)) ParseInputsWord(d, s, BlockWord(*inputs, 0));
    if (const auto counters = BlockPart(data, 22, 8)) ParseCounters(d, s, *counters);
}

// Input registers 60093..60133: 9 per analog input (its value in volts at the 4th and 5th,
// high word first), then U1 (mV) and U1 in volts low word first, U2 (mV) and U2 likewise.
void TzT240X4Controller::parseAnalogValues(TzDevice *d, TzT240_X4_AltObject &s, QByteArrayView data) {
    if (const auto analog = BlockPart(data, 0, 70)) {
        for (int n = 1; n <= AnalogInputs; ++n) {
            const float v = BlockFloat(*analog, 6 + 18 * (n - 1));
            s.AINs[size_t(n - 1)].Value = v;
            d->AIs[n - 1].Value = double(v);
            d->AIs[n - 1].IsNull = false;
        }
        s.SetReady(igAins);
        emit Updated(d, igAins);
    }
    if (const auto supplies = BlockPart(data, 70, 12)) {
        s.Powers[0] = SplitFloat(*supplies, 4, 2);
        s.Powers[1] = SplitFloat(*supplies, 10, 8);
        s.SetReady(igPower);
        emit Updated(d, igPower);
    }
}
