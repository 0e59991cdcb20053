/*
 * Drives the twenty-output relay module. Binding adds each output's state, PWM and safe-state
 * tags. The full read first asks for the two PWM blocks and the two safe-state words, and each
 * poll cycle asks for the supply and the two output-state words. parse sends each good answer to
 * the supply, state or PWM parser, which fill the per-device state and mark a group ready only
 * once both of its halves have arrived.
 */
#include "core/devices/t340rz/TzT340Rz0010Controller.h"

#include "core/devices/iomodule/IoModuleParsers.h"
#include "core/model/TzDevice.h"

namespace {
// One day in ms: CalcShim gives no time for a closed or open time this long or longer.
constexpr qint64 DayMs = 24LL * 3600 * 1000;
} // namespace

TzT340Rz0010Controller::TzT340Rz0010Controller()
    : TzT340RzController(QStringLiteral("TfrT340_RZ_0010"), TypeCodeValue) {}

TzT340_RZ_0010_AltObject *TzT340Rz0010Controller::State(TzDevice *device) const {
    return device ? dynamic_cast<TzT340_RZ_0010_AltObject *>(device->AltObject.get()) : nullptr;
}

void TzT340Rz0010Controller::DoDeviceBinding(TzDevice *aDevice) {
    if (!aDevice || aDevice->IsBinded) return;
    // Each output's tags sit at fixed offsets from its base, so output 2 (B = 4224) uses 4224,
    // 4227..4229 and 4232.
    for (int n = 1; n <= Outputs; ++n) {
        const int b = IoReg::OutputBase(n);
        takeTag(aDevice, b, QStringLiteral("Реле #%1").arg(n), TzCoilShape)->CanSave = true;
        takeTag(aDevice, b + 3, QStringLiteral("DOUT Shim Scale #%1").arg(n), TzHoldingWordShape);
        takeTag(aDevice, b + 4, QStringLiteral("DOUT Shim Period #%1").arg(n), TzHoldingWordShape);
        takeTag(aDevice, b + 5, QStringLiteral("DOUT Shim Koef #%1").arg(n), TzHoldingWordShape);
        takeTag(aDevice, b + 8, QStringLiteral("DOUT State Safe #%1").arg(n), TzCoilShape)->CanSave = false;
        // takeTag has just found or made each of these IDs, so the lookup always finds the tag;
        // all five get read and write priority 1.
        for (int off : {0, 3, 4, 5, 8}) {
            TzTag *t = aDevice->GetTagByID(b + off);
            t->ReadPriority = 1;
            t->WritePriority = 1;
        }
    }
    aDevice->DO_Count = Outputs;
    aDevice->DI_Count = aDevice->AI_Count = aDevice->AO_Count = 0;
    aDevice->DOs = QList<TzInOutValue>(Outputs);
    aDevice->DIs.clear();
    aDevice->AIs.clear();
    aDevice->AOs.clear();
    BindModule(aDevice, std::make_unique<TzT340_RZ_0010_AltObject>());
    // The descriptions, and the device element's other children written back as read.
    aDevice->OnExtendedSave = [this](TzDevice *d, pugi::xml_node node) {
        SaveDoutHints(d, node);
        pugi::xml_document kept;
        for (const pugi::xml_node &child : d->SavedElement(kept).children()) {
            const std::string_view name = child.name();
            if (child.type() == pugi::node_element && name != "tag" && name != "dout")
                node.append_copy(child);
        }
    };
}

TzIoGroups TzT340Rz0010Controller::BusyGroups() const {
    TzIoGroups g;
    for (TzIoGroup x : {igMac, igDevice, igDouts, igShim, igPower})
        g.set(x);
    return g;
}

void TzT340Rz0010Controller::ResetState(TzIoModuleState &base) {
    TzIoModuleController::ResetState(base);
    // The outputs and the PWM settings stay ready until the next reads arrive.
    auto &s = static_cast<TzT340_RZ_0010_AltObject &>(base);
    // Clearing the half flags means igShim and igDouts are set again only once both halves have
    // been read anew; StatusLastID 0 leaves no pending status read to unlock the device.
    s.CurrShimIndx = 1;
    s.Shim_1_16_Ready = s.Shim_17_20_Ready = false;
    s.Dout_Status_1_16_Ready = s.Dout_Status_17_20_Ready = false;
    s.Power = 0;
    s.PowerStr = QStringLiteral("...");
    s.Ready.reset(igPower);
    s.StatusLastID = 0;
}

QList<int> TzT340Rz0010Controller::statusReads() const {
    // StateLowID is last, so its answer ends the cycle's lock when every read could be queued.
    return {SupplyID, PowerStatusID, StateHighID, StateLowID};
}

QList<int> TzT340Rz0010Controller::firstReads() const {
    return {Shim1ID, Shim2ID, SafeHighID, SafeLowID};
}

bool TzT340Rz0010Controller::parse(TzTag *tag, TzT340RzState &state) {
    auto &s = static_cast<TzT340_RZ_0010_AltObject &>(state);
    switch (tag->ID()) {
    case SupplyID:
        // The register holds millivolts: 24350 becomes 24.35 V.
        s.Power = tag->Value() / 1000.0f;
        s.PowerStr = FixedText(s.Power);
        s.SetReady(igPower);
        emit Updated(tag->Device, igPower);
        return true;
    case SafeHighID:
    case SafeLowID:
    case StateHighID:
    case StateLowID:
        parseStates(tag, s);
        return true;
    case Shim1ID:
    case Shim2ID:
        parseShim(tag, s);
        return true;
    default:
        return false;
    }
}

void TzT340Rz0010Controller::parseStates(TzTag *tag, TzT340_RZ_0010_AltObject &s) {
    TzDevice *device = tag->Device;
    // Low words cover outputs 1..16 and high words 17..20, with bit k being output first + k, so a
    // high word 0b0101 sets outputs 17 and 19.
    const bool low = tag->ID() == SafeLowID || tag->ID() == StateLowID;
    const int first = low ? 1 : 17, count = low ? 16 : 4;
    const int word = int(tag->Value());
    // Safe-state words set both StatusSafe and ShimSafe, and they return before the ready flags,
    // so they never make igDouts ready.
    if (tag->ID() == SafeLowID || tag->ID() == SafeHighID) {
        for (int k = 0; k < count; ++k) {
            T340RZ0010::TzDiscretOutParams &o = s.DOUTs[size_t(first - 1 + k)];
            const bool on = (word >> k) & 1;
            o.StatusSafe = on ? dosON : dosOFF;
            o.ShimSafe = on ? 1 : 0;
        }
        emit Updated(device, igShim);
        return;
    }
    ParseOutputsWord(device, s, word, first, count);
    (low ? s.Dout_Status_1_16_Ready : s.Dout_Status_17_20_Ready) = true;
    if (s.Dout_Status_1_16_Ready && s.Dout_Status_17_20_Ready) s.SetReady(igDouts);
    emit Updated(device, igDouts);
}

void TzT340Rz0010Controller::parseShim(TzTag *tag, TzT340_RZ_0010_AltObject &s) {
    // Ten outputs of three words each (unit, period, duty); when BlockPart gives no 60-byte block,
    // nothing changes.
    const auto block = BlockPart(tag->Data(), 0, 60);
    if (!block) return;
    const int first = tag->ID() == Shim1ID ? 1 : 11;
    for (int k = 0; k < 10; ++k) {
        T340RZ0010::TzDiscretOutParams &o = s.DOUTs[size_t(first - 1 + k)];
        o.ShimScale = BlockWord(*block, 3 * k);
        o.ShimPeriod = BlockWord(*block, 3 * k + 1);
        o.ShimKoef = BlockWord(*block, 3 * k + 2);
    }
    (tag->ID() == Shim1ID ? s.Shim_17_20_Ready : s.Shim_1_16_Ready) = true;
    if (s.Shim_1_16_Ready && s.Shim_17_20_Ready) s.SetReady(igShim);
    emit Updated(tag->Device, igShim);
}

// --- command server ----------------------------------------------------------------------

QStringList TzT340Rz0010Controller::GetParamArray(TzDevice *aDevice, const QString &aParam) {
    const TzT340_RZ_0010_AltObject *s = State(aDevice);
    if (!s) return {};
    QStringList out;
    if (aParam == u"get_dout") {
        for (const T340RZ0010::TzDiscretOutParams &o : s->DOUTs)
            out << OutStatusText(o.Status);
    } else if (aParam == u"get_power") {
        out << FixedText(s->Power);
    }
    return out;
}

// --- operator actions --------------------------------------------------------------------

bool TzT340Rz0010Controller::ApplyShim(TzDevice *device, int n, int scale, int period, int koef,
                                       bool safeClosed) {
    TzT340_RZ_0010_AltObject *s = State(device);
    // Every check runs before any field changes, so a refused call leaves the state as it was.
    if (!s || n < 1 || n > Outputs || !device->Line || !device->Line->IsConnected()) return false;
    if (scale < 1 || scale > 240 || period < 50 || period > 36000 || koef < 0 || koef > 1000) return false;
    T340RZ0010::TzDiscretOutParams &o = s->DOUTs[size_t(n - 1)];
    o.ShimScale = scale;
    o.ShimPeriod = period;
    o.ShimKoef = koef;
    o.ShimSafe = safeClosed ? 1 : 0;
    const int b = IoReg::OutputBase(n);
    // Each &= still makes its call, so all four writes are tried even after one fails, and the
    // result is true only if all four were queued.
    bool queued = device->SetRegByID(b + 3, scale, true);
    queued &= device->SetRegByID(b + 4, period, true);
    queued &= device->SetRegByID(b + 5, koef, true);
    queued &= device->SetRegByID(b + 8, o.ShimSafe, true);
    // The shown state follows the new duty at once, without waiting for the module: duty 0 shows
    // off, any other duty shows PWM.
    o.Status = koef < 1 ? dosOFF : dosShim;
    emit Updated(device, igDouts);
    return queued;
}

TzT340Rz0010Controller::ShimTimes TzT340Rz0010Controller::CalcShim(int scale, int period, int koef) {
    if (koef <= 0) return {0, 0};
    if (scale < 1 || scale > 240 || period < 50 || period > 36000 || koef > 1000) return {};
    const qint64 unit = qint64(scale) * 10;
    // The duty is cut to whole count units before scaling: scale 1, period 100 and duty 333 give
    // 33300 / 1000 = 33 units, so 330 ms closed and 1000 - 330 = 670 ms open.
    const qint64 closed = qint64(koef) * period / 1000 * unit;
    const qint64 open = qint64(period) * unit - closed;
    if (closed >= DayMs) return {};
    return {closed, open < DayMs ? std::optional<qint64>(open) : std::nullopt};
}
