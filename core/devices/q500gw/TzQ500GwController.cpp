/*
 * Drives the protocol converter for both firmware profiles. DoDeviceBinding must run first: it
 * gives the device the state object that State and every other method depend on, adds the fixed
 * tags and sets OnResponse on the tags whose answers TagCallback routes to the parsers. The
 * parsers update that state and the device's I/O lists, then emit signals. Operator zone and relay
 * lists add and remove tags, and control calls queue writes. Events are read in cycles:
 * EventsRequestProc queues the event read, parseEvent stores the record and queues the mark-read,
 * and parseMarkRead or a deadline ends the cycle.
 */
#include "core/devices/q500gw/TzQ500GwController.h"

#include "core/devices/TzDoutCommand.h"
#include "core/devices/q500gw/TzQ500GwWebTargets.h"
#include "core/engine/TzLine.h"
#include "core/events/EventCodeText.h"
#include "core/events/TzEventHub.h"
#include "core/events/TzEventMessage.h"
#include "core/modbus/ModbusFrame.h"
#include "core/modbus/ModbusPdu.h"
#include "core/model/TzDevice.h"
#include "core/model/TzTagShape.h"
#include "core/util/TzClock.h"
#include "core/util/TzStrToIntBlockParser.h"

#include <QLocale>

#include <algorithm>
#include <cstring>
#include <optional>

namespace {

// Zones are numbered 1..512 and relays 1..255; every tag ID for them is a base plus that number.
constexpr int ZoneCount = 512, RelayCount = 255;
// For example, zone 1's value tag is 30000 and its state tag 40000, and relay 1's tag is 10000.
constexpr int ZoneValueBase = 29999, ZoneStateBase = 39999, RelayBase = 9999; // + zone / relay number
// Each zone's multi-state tag takes 16 IDs: zone n starts at 104096 + (n-1)*16, so zone 512 starts
// at 112272 and its block ends at MultiStateLast.
constexpr int MultiStateBase = 104096, MultiStateLast = 112287;
// Configuration blocks are 64 IDs apart: zone blocks at 0..1984, relay blocks at 2048..2496, the
// sections tag at 2560 and key blocks from 2688. KeyConfigLast bounds which IDs bindTag gives a
// callback.
constexpr int RelayConfigBase = 2048, SectionsID = 2560, KeyConfigBase = 2688, KeyConfigLast = 3200;
// NewestID through UnreadID (46160..46162) form a range that both bindTag and TagCallback test, so
// any tag in it is handled as an event counter.
constexpr int VersionID = 46152, NewestID = 46160, OldestID = 46161, UnreadID = 46162, ClockID = 46165;
// The register ClockFrame writes; it has the same value as ClockID, the tag that parseClock reads.
constexpr int ClockReg = 46165;
// The values ArmZone writes to a zone's state tag.
constexpr int CodeArm = 24, CodeDisarm = 109;
// An event read cycle whose answers got lost is given up after this long (engine clock).
constexpr uint64_t EventCycleTimeoutMs = 10000;

// Zone value IDs run from 30000 to 30511; the base itself is excluded.
bool isZoneValue(int id) {
    return id > ZoneValueBase && id <= ZoneValueBase + ZoneCount;
}
bool isZoneState(int id) {
    return id > ZoneStateBase && id <= ZoneStateBase + ZoneCount;
}
// Relay IDs run from 10000 to 10254, so a relay number r is valid exactly when isRelay(RelayBase +
// r) holds. Callers use that form to range-check r.
bool isRelay(int id) {
    return id > RelayBase && id <= RelayBase + RelayCount;
}

// Register layout and codings of the tags the controller adds.
constexpr TzTagShape BlockShape{.RegType = TzRegType::InputRegister,
                                .ValType = TzValType::Raw,
                                .SegSize = 64,
                                .DataSize = 2,
                                .DataType = 2,
                                .Read = ModbusFunction::ReadInputRegisters,
                                .Write = std::nullopt};
// SegSize 16 matches the 16-ID stride between the zones' multi-state tags, as BlockShape's 64
// matches the stride of the configuration blocks.
constexpr TzTagShape MultiStateShape{.RegType = TzRegType::InputRegister,
                                     .ValType = TzValType::Raw,
                                     .SegSize = 16,
                                     .DataSize = 2,
                                     .DataType = 2,
                                     .Read = ModbusFunction::ReadInputRegisters,
                                     .Write = std::nullopt};
// Zone values are read one holding register at a time and have no write function.
constexpr TzTagShape ZoneValueShape{.RegType = TzRegType::HoldingRegister,
                                    .ValType = TzValType::Raw,
                                    .SegSize = 1,
                                    .DataSize = 2,
                                    .DataType = 2,
                                    .Read = ModbusFunction::ReadHoldingRegisters,
                                    .Write = std::nullopt};

// The run-time settings of an operator's zone or relay tag, also for tags that come back
// from the project file (which keeps only the register layout, "regular" and the hint).
void zoneOrRelaySettings(TzTag *t) {
    // Both kinds are enabled and saved. The ID then decides the rest, and anything that is neither
    // a zone value nor a zone state is set up as a relay, so callers pass only zone or relay tags.
    t->Enabled = true;
    t->CanSave = true;
    if (isZoneValue(t->ID())) {
        // Zone values are polled regularly and plotted.
        t->Regular = true;
        t->InChart = true;
    } else if (isZoneState(t->ID())) {
        // Zone states are polled too, with write priority 1, the priority ArmZone's writes use.
        t->Regular = true;
        t->WritePriority = 1;
    } else {
        // Relays are never read on their own: their on/off state arrives through the profile's
        // relay-states tag in parseRelayStates. They are only written.
        t->Regular = false;
        t->EditDef().CanRead = false;
        t->Force = true;
        t->WritePriority = 1;
        // A relay is switched through its coil. A file that kept the tag without its write
        // function (no attribute, or 0) would leave the relay one that nothing can switch.
        if (!t->CanWrite() || t->WriteCmd() == 0) {
            t->EditDef().CanWrite = true;
            t->EditDef().WriteCmd = int(ModbusFunction::WriteSingleCoil);
        }
    }
}

TzTag *addTag(TzDevice *d, int id, const QString &name, const TzTagShape &s) {
    // The tag is created, given its ID and then shaped. It is not bound here; callers that need
    // its answers call bindTag themselves.
    TzTag *t = d->AddTag();
    t->EditDef().ID = id;
    ShapeTag(*t, name, s);
    return t;
}

// "0" + code + "h": how the zones grid shows an exception code (2 gives "02h").
QString errorCodeText(int code) {
    return QStringLiteral("0%1h").arg(code);
}

QString stateByteText(int b) {
    // A bracketed number followed by its event text; for example, 3 gives "[3] " followed by
    // EventCodeToText(3).
    return QStringLiteral("[%1] ").arg(b) + EventCodeToText(b);
}

int word(const QByteArray &data, int i) {
    // The i-th 16-bit register, which starts at byte 2i, so word(data, 1) reads from byte 2.
    return ModbusWord(data, 2 * i);
}

bool good(const TzTag *t) {
    // An answer counts only if the tag's quality is good and it carries neither a Modbus exception
    // nor a time-out.
    return t->Quality() == tqGood && !t->ModbusError && !t->TimeoutError;
}

bool lineConnected(const TzDevice *d) {
    return d->Line && d->Line->IsConnected();
}

// A read or write on the priority path at `priority`; false when nothing was queued.
bool queueRead(TzTag *t, int priority) {
    // Nothing is queued for a null tag or for a line that is absent or offline. The priority and
    // ForceOnce are set before the call so the line sees them when it queues the request, and the
    // line's result is passed back.
    if (!t || !lineConnected(t->Device)) return false;
    t->ReadPriority = priority;
    t->ForceOnce = true;
    return t->Device->Line->GetModbusRegRTU(t);
}

bool queueWrite(TzTag *t, double value, int priority) {
    if (!t || !lineConnected(t->Device)) return false;
    t->WritePriority = priority;
    t->ForceOnce = true;
    return t->Device->Line->SetModbusRegRTU(t, value);
}

} // namespace

// Maps one event-code byte of a zone state to a condition. Any code not listed, 0 included, is
// Normal. GetParamArray applies this to both bytes of a zone's status.
TzZoneCondition ZoneCondition(int code) {
    switch (code) {
    case 3:   // intrusion
    case 9:   // manual call point
    case 18:  // duress code
    case 27:  // door forced
    case 37:  // fire
    case 40:  // fire 2
    case 44:  // attention
    case 58:  // silent alarm
    case 75:  // level alarm high
    case 77:  // level alarm low
    case 79:  // flood
    case 118: // entry alarm
    case 149: // case opened
        return TzZoneCondition::Alarm;
    case 41:  // equipment fault
    case 45:  // input line broken
    case 46:  // loop line broken
    case 82:  // thermometer fault
    case 121: // output line broken
    case 122: // output short circuit
    case 126: // output lost
    case 155: // actuator failure
    case 165: // input settings error
    case 187: // input lost
    case 194: // supply overload
    case 196: // charger fault
    case 198: // supply fault
    case 202: // battery fault
    case 214: // input short circuit
    case 215: // loop short circuit
        return TzZoneCondition::Fault;
    default:
        return TzZoneCondition::Normal;
    }
}

// Firmware 2.00 uses the profile's default member values. The profile is built once on first call
// and shared by every controller that uses it.
const TzQ500GwProfile &TzQ500GwProfile::Firmware200() {
    static const TzQ500GwProfile p;
    return p;
}

const TzQ500GwProfile &TzQ500GwProfile::Firmware131() {
    // Firmware 1.31 overrides the defaults. Its relay-states, event and mark-read tags use other
    // IDs, marking is a write of the event index, relay states also go into the device DO list,
    // and it has no configuration tables.
    static const TzQ500GwProfile p = [] {
        TzQ500GwProfile q;
        q.DevVer = 131;
        q.RelayStatesID = 10300;
        q.EventTagID = 46264;
        q.EventRecordBytes = 33; // 14 registers
        // The byte offset in DataFull of the event index word that parseEvent compares with
        // EventLastReaded.
        q.EventIndexOffset = 3;
        q.MarkReadID = 46163;
        q.MarkReadByWrite = true;
        q.RelaysIntoDOs = true;
        q.HasConfiguration = false;
        return q;
    }();
    return p;
}

TzQ500GwController::TzQ500GwController(const TzQ500GwProfile &profile, QString frameName)
    : TzDeviceController(std::move(frameName)), fProfile(profile) {}

TzQ500GwState *TzQ500GwController::State(TzDevice *device) const {
    if (!device || !device->AltObject) return nullptr;
    TzDeviceState *s = device->AltObject.get();
    // The cast follows the profile, so before binding, or with the other firmware's state object,
    // the result is null.
    if (fProfile.HasConfiguration) return dynamic_cast<TzQ500Gw200AltObject *>(s);
    return dynamic_cast<TzQ500Gw131AltObject *>(s);
}

const TzEventList *TzQ500GwController::Events(const TzDevice *device) const {
    // Casts to the common base, so it works with either firmware's state object.
    const auto *s = device ? dynamic_cast<const TzQ500GwState *>(device->AltObject.get()) : nullptr;
    return s ? &s->EventList : nullptr;
}

TzQ500Gw200AltObject *TzQ500GwController::State200(TzDevice *device) const {
    // static_cast is enough here: State has already checked the type with dynamic_cast under the
    // same HasConfiguration test. For 1.31 the result is always null.
    return fProfile.HasConfiguration ? static_cast<TzQ500Gw200AltObject *>(State(device)) : nullptr;
}

// --- binding -----------------------------------------------------------------------------

void TzQ500GwController::bindTag(TzTag *tag) {
    // Only tags whose answers TagCallback parses get OnResponse, and relay tags are not among
    // them. The configuration and multi-state ranges count only when the profile has
    // configuration.
    const int id = tag->ID();
    const bool handled =
        isZoneValue(id) || isZoneState(id) || id == VersionID || (id >= NewestID && id <= UnreadID) ||
        id == ClockID || id == fProfile.RelayStatesID || id == fProfile.EventTagID ||
        id == fProfile.MarkReadID ||
        (fProfile.HasConfiguration &&
         ((id >= 0 && id <= KeyConfigLast) || (id >= MultiStateBase && id <= MultiStateLast)));
    // The lambda keeps a pointer to this controller.
    if (handled) tag->OnResponse = [this](TzTag *t) { TagCallback(t); };
}

void TzQ500GwController::DoDeviceBinding(TzDevice *aDevice) {
    // Binding runs once per device. IsBinded is set at the end, so a repeat call changes nothing.
    if (!aDevice || aDevice->IsBinded) return;
    // The 2.00 state also carries device and web configuration, and both are given the device
    // pointer.
    if (fProfile.HasConfiguration) {
        auto state = std::make_unique<TzQ500Gw200AltObject>();
        state->DevConfig.Device = aDevice;
        state->WebConfig.Device = aDevice;
        aDevice->AltObject = std::move(state);
    } else {
        aDevice->AltObject = std::make_unique<TzQ500Gw131AltObject>();
    }
    // The AI list has one slot per zone (index zone-1), and the DO list has 256 slots, indexed
    // relay-1 in parseRelayStates. The DI and AO lists are emptied.
    aDevice->AI_Count = ZoneCount;
    aDevice->DO_Count = 256;
    aDevice->DI_Count = 0;
    aDevice->AO_Count = 0;
    aDevice->AIs = QList<TzInOutValue>(ZoneCount);
    aDevice->DOs = QList<TzInOutValue>(256);
    aDevice->DIs.clear();
    aDevice->AOs.clear();

    // Zone and relay tags already on the device, such as those loaded from a project file, are set
    // up the same way as ones the operator adds.
    for (const auto &t : aDevice->TagList())
        if (isZoneValue(t->ID()) || isZoneState(t->ID()) || isRelay(t->ID())) zoneOrRelaySettings(t.get());

    // The 2.00 profile adds 512 multi-state tags, 32 zone-configuration blocks of 16 zones, 8
    // relay blocks of 32 relays and 4 key blocks of 16 keys.
    if (fProfile.HasConfiguration) {
        for (int n = 1; n <= ZoneCount; ++n)
            addTag(aDevice, MultiStateBase + (n - 1) * 16, QStringLiteral("Мульти-состояние зоны #%1").arg(n),
                   MultiStateShape);
        // Block j covers zones 16j+1..16j+16 at ID 64j; for example, j = 2 names zones 33-48 at ID
        // 128.
        for (int j = 0; j < 32; ++j)
            addTag(aDevice, j * 64,
                   QStringLiteral("Конфигурация зоны #%1-%2").arg(16 * j + 1).arg(16 * j + 16), BlockShape);
        // Relay block j at 2048 + 64j names relays 32j+1..32j+32. The last block, j = 7, names
        // relays 225-256, while parseConfig stops at 255.
        for (int j = 0; j < 8; ++j)
            addTag(aDevice, RelayConfigBase + j * 64,
                   QStringLiteral("Конфигурация реле #%1-%2").arg(32 * j + 1).arg(32 * j + 32), BlockShape);
        for (int j = 0; j < 4; ++j)
            addTag(aDevice, KeyConfigBase + j * 64,
                   QStringLiteral("Конфигурация ключей #%1-%2").arg(16 * j + 1).arg(16 * j + 16), BlockShape);
        // The sections tag is disabled and has read priority 1; RequestConfig asks for it
        // directly.
        if (TzTag *sections = aDevice->GetTagByID(SectionsID)) {
            sections->Enabled = false;
            sections->ReadPriority = 1;
        }
        // Project-file hooks are set only for 2.00, whose state keeps extra XML and the web
        // targets.
        aDevice->OnExtendedSave = [this](TzDevice *d, pugi::xml_node n) { SaveToXMLHook(d, n); };
        aDevice->OnExtendedLoad = [this](TzDevice *d, pugi::xml_node n) { return LoadFromXMLHook(d, n); };
        // A priority request is answered by clearing the trigger without sending anything.
        aDevice->OnNeedPriorityRequest = [](TzDevice *d) { d->PriorityTrigger = false; };
    }
    // Binding runs after all tags are added, so the new configuration and multi-state tags get
    // their callbacks too.
    for (const auto &t : aDevice->TagList())
        bindTag(t.get());
    // Both firmwares read events through EventsRequestProc. Special requests get a no-op handler.
    aDevice->OnNeedEventsRequest = [this](TzDevice *d) { EventsRequestProc(d); };
    aDevice->OnNeedSpecRequest = [](TzDevice *) {};
    aDevice->IsBinded = true;
}

void TzQ500GwController::DoDeviceUnbind(TzDevice *aDevice) {
    // The events hook is cleared after the base unbind, so no further event cycles start for this
    // device.
    TzDeviceController::DoDeviceUnbind(aDevice);
    if (aDevice) aDevice->OnNeedEventsRequest = nullptr;
}

// --- command server ----------------------------------------------------------------------

QStringList TzQ500GwController::GetParamArray(TzDevice *aDevice, const QString &aParam) {
    // Each list has one entry per state slot, in slot order. An unused slot gives an empty string,
    // so each position still matches its relay or zone number.
    const TzQ500GwState *s = State(aDevice);
    if (!s) return {};
    QStringList out;
    if (aParam == u"get_dout") {
        for (const TzDiscretOutParams &o : s->DOUTs)
            out << (!o.IsUsed ? QString() : o.Value ? QStringLiteral("on") : QStringLiteral("off"));
    } else if (aParam == u"get_ain") {
        // Values use the default locale's decimal separator with two decimals; for example, 21.5
        // gives "21.50" or "21,50".
        const QLocale locale;
        for (const TzAnalogInParams &a : s->AINs)
            out << (a.IsUsed ? locale.toString(double(a.Value), 'f', 2) : QString());
    } else if (aParam == u"get_zone_alarm" || aParam == u"get_zone_fault") {
        const TzZoneCondition wanted =
            aParam == u"get_zone_alarm" ? TzZoneCondition::Alarm : TzZoneCondition::Fault;
        for (const TzAnalogInParams &a : s->AINs) {
            // Status holds two event codes, the high byte and the low byte, and the zone shows the
            // wanted condition if either byte does. For example, 0x0329 holds codes 3 and 41, so
            // it is "on" for both alarm and fault. A negative Status, as set after a failed read,
            // gives an empty entry.
            const bool shows = a.Status >= 0 && (ZoneCondition(a.Status >> 8 & 0xFF) == wanted ||
                                                 ZoneCondition(a.Status & 0xFF) == wanted);
            out << (a.Status < 0 ? QString() : shows ? QStringLiteral("on") : QStringLiteral("off"));
        }
    }
    return out;
}

QString TzQ500GwController::DirectControl(TzDevice *aDevice, const QString &aCommands) {
    return RunDoutCommand(*this, aDevice, aCommands);
}

bool TzQ500GwController::TakesControl(TzDevice *aDevice, int aRelay) {
    // A relay is controlled here only if its number is in 1..255 and the operator has added its
    // tag.
    return State(aDevice) && isRelay(RelayBase + aRelay) && aDevice->GetTagByID(RelayBase + aRelay);
}

QString TzQ500GwController::SetRelayState(TzDevice *aDevice, int aIndex, int aState) {
    return SetRelay(aDevice, aIndex, aState != 0) ? QStringLiteral("success")
                                                  : QStringLiteral("bad dout params");
}

QString TzQ500GwController::SetRelayAllState(TzDevice *aDevice, const QString &aStateMask) {
    // The whole mask is checked before anything is sent. An invalid mask, missing state, offline
    // line, or any non-'_' position whose relay has no tag rejects it with nothing queued. Only
    // the first 255 characters count.
    if (!TzDoutCommand::IsValidMask(aStateMask)) return QStringLiteral("bad dout mask");
    if (!State(aDevice) || !lineConnected(aDevice)) return QStringLiteral("bad dout params");
    const QString mask = aStateMask.left(RelayCount);
    for (int k = 0; k < mask.size(); ++k)
        if (mask[k] != u'_' && !TakesControl(aDevice, k + 1)) return QStringLiteral("bad dout params");
    // A write is then queued for each position other than '_', with '1' meaning on. If any write
    // fails to queue the result is failure, but the writes already queued stay queued.
    bool queued = true;
    for (int k = 0; k < mask.size(); ++k)
        if (mask[k] != u'_') queued &= SetRelay(aDevice, k + 1, mask[k] == u'1');
    return queued ? QStringLiteral("success") : QStringLiteral("bad dout params");
}

// --- zone and relay lists ----------------------------------------------------------------

bool TzQ500GwController::CheckIntervalStr(const QString &text) {
    return CheckIntBlocksSyntax(text, false);
}

bool TzQ500GwController::IsEditing(const TzDevice *device) {
    // Editing mode means the device is disabled or its line is absent or offline; tag removal
    // requires it.
    return device && (!device->Enabled() || !device->Line || !device->Line->IsConnected());
}

namespace {

// The numbers of a list the operator typed, or nullopt when the text is rejected.
std::optional<QList<int>> parseList(const QString &text) {
    // Blank text is accepted as an empty list. Text the parser cannot fully read is rejected as a
    // whole.
    if (!TzQ500GwController::CheckIntervalStr(text)) return std::nullopt;
    if (text.trimmed().isEmpty()) return QList<int>();
    int unreadable = 0;
    QList<int> numbers = TzStrToIntBlockParser::Parse(text, &unreadable);
    if (unreadable > 0) return std::nullopt;
    return numbers;
}

} // namespace

bool TzQ500GwController::AddZones(TzDevice *device, const QString &list) {
    // Numbers outside 1..512 and zones already present are skipped. The result is true whenever
    // the list parses, even if nothing was added.
    if (!State(device)) return false;
    const auto numbers = parseList(list);
    if (!numbers) return false;
    bool added = false;
    for (int z : *numbers) {
        if (z < 1 || z > ZoneCount || device->GetTagByID(ZoneValueBase + z)) continue;
        // Each zone gets a value tag and a state tag, both set up and bound so that their answers
        // reach TagCallback. The existence check above looks only at the value tag.
        for (TzTag *t :
             {addTag(device, ZoneValueBase + z, QStringLiteral("Значение зоны #%1").arg(z), ZoneValueShape),
              addTag(device, ZoneStateBase + z, QStringLiteral("Состояние зоны #%1").arg(z),
                     TzHoldingWordShape)}) {
            zoneOrRelaySettings(t);
            bindTag(t);
        }
        added = true;
    }
    if (added) {
        // Tags are sorted by ID and the signal is sent once per call, and only when something was
        // added.
        device->SortTagsByID();
        emit ZonesChanged(device);
    }
    return true;
}

bool TzQ500GwController::AddRelays(TzDevice *device, const QString &list) {
    if (!State(device)) return false;
    const auto numbers = parseList(list);
    if (!numbers) return false;
    bool added = false;
    for (int r : *numbers) {
        if (r < 1 || r > RelayCount || device->GetTagByID(RelayBase + r)) continue;
        // Relay tags are not bound; parseRelayStates reports the state of all relays.
        zoneOrRelaySettings(addTag(device, RelayBase + r, QStringLiteral("Реле #%1").arg(r), TzCoilShape));
        added = true;
    }
    if (added) {
        device->SortTagsByID();
        emit RelaysChanged(device);
    }
    return true;
}

// TzDevice::RemoveTag drops the line's answer records of a tag before freeing it; the
// editing rule keeps the line from being mid-exchange on it at all.
bool TzQ500GwController::removeTags(TzDevice *device, const QList<int> &ids) {
    // Refused unless the device is in editing mode. Every listed ID is passed to RemoveTag.
    if (!State(device) || !IsEditing(device)) return false;
    for (int id : ids)
        device->RemoveTag(id);
    return true;
}

bool TzQ500GwController::RemoveZone(TzDevice *device, int zone) {
    if (!removeTags(device, {ZoneValueBase + zone, ZoneStateBase + zone})) return false;
    // The zone's state slot is reset only for a number in range. An out-of-range zone still
    // returns true and emits the signal.
    if (zone >= 1 && zone <= ZoneCount) State(device)->AINs[size_t(zone - 1)] = {};
    emit ZonesChanged(device);
    return true;
}

bool TzQ500GwController::RemoveAllZones(TzDevice *device) {
    QList<int> ids;
    for (int z = 1; z <= ZoneCount; ++z)
        ids << ZoneValueBase + z << ZoneStateBase + z;
    if (!removeTags(device, ids)) return false;
    // Every zone slot returns to its default.
    State(device)->AINs.fill({});
    emit ZonesChanged(device);
    return true;
}

bool TzQ500GwController::RemoveRelay(TzDevice *device, int relay) {
    if (!removeTags(device, {RelayBase + relay})) return false;
    emit RelaysChanged(device);
    return true;
}

bool TzQ500GwController::RemoveAllRelays(TzDevice *device) {
    QList<int> ids;
    for (int r = 1; r <= RelayCount; ++r)
        ids << RelayBase + r;
    if (!removeTags(device, ids)) return false;
    emit RelaysChanged(device);
    return true;
}

QList<int> TzQ500GwController::Zones(const TzDevice *device) {
    QList<int> out;
    if (device)
        for (const auto &t : device->TagList())
            if (isZoneValue(t->ID())) out << t->ID() - ZoneValueBase;
    // Numbers come back in ascending order whatever the tag order.
    std::sort(out.begin(), out.end());
    return out;
}

QList<int> TzQ500GwController::Relays(const TzDevice *device) {
    QList<int> out;
    if (device)
        for (const auto &t : device->TagList())
            if (isRelay(t->ID())) out << t->ID() - RelayBase;
    std::sort(out.begin(), out.end());
    return out;
}

bool TzQ500GwController::SetRelayDescription(TzDevice *device, int relay, const QString &text) {
    // The relay number is range-checked before the lookup. The description is stored in the tag's
    // hint.
    TzTag *t = isRelay(RelayBase + relay) && device ? device->GetTagByID(RelayBase + relay) : nullptr;
    if (!t) return false;
    t->EditDef().Hint = text;
    return true;
}

QString TzQ500GwController::RelayDescription(const TzDevice *device, int relay) {
    const TzTag *t = isRelay(RelayBase + relay) && device ? device->GetTagByID(RelayBase + relay) : nullptr;
    return t ? t->Hint() : QString();
}

// --- control -----------------------------------------------------------------------------

bool TzQ500GwController::ArmZone(TzDevice *device, int zone, bool arm) {
    // Fails if the zone's state tag is absent. Arming writes CodeArm and disarming writes
    // CodeDisarm to it, at priority 1.
    if (!State(device) || !device->GetTagByID(ZoneStateBase + zone) || !isZoneState(ZoneStateBase + zone))
        return false;
    return queueWrite(device->GetTagByID(ZoneStateBase + zone), arm ? CodeArm : CodeDisarm, 1);
}

bool TzQ500GwController::SetRelay(TzDevice *device, int relay, bool on) {
    TzQ500GwState *s = State(device);
    if (!s || !isRelay(RelayBase + relay) ||
        !queueWrite(device->GetTagByID(RelayBase + relay), on ? 1 : 0, 1))
        return false;
    // After a queued write the status is WAIT until the next relay-states answer overwrites it
    // with ON or OFF. A write that fails to queue leaves the status unchanged.
    s->RelayStatus[size_t(relay - 1)] = grsWAIT;
    emit RelaysChanged(device);
    return true;
}

bool TzQ500GwController::ToggleRelay(TzDevice *device, int relay) {
    const TzQ500GwState *s = State(device);
    if (!s || !isRelay(RelayBase + relay)) return false;
    const TzRelayStatus status = s->RelayStatus[size_t(relay - 1)];
    // A relay still waiting on its last switch is not toggled. Otherwise OFF turns it on, and any
    // other status turns it off.
    return status != grsWAIT && SetRelay(device, relay, status == grsOFF);
}

QByteArray TzQ500GwController::ClockFrame(int addr, std::optional<QDate> date, std::optional<QTime> time) {
    const bool timeOk = time && time->isValid();
    const bool dateOk = date && date->isValid();
    // The hour byte starts with both invalid flags set. A valid time replaces it with the plain
    // hour, which clears both flags, and a missing date then sets bit 6 again. For example, 13:05
    // with no date gives 13 | 64 = 77.
    uint8_t hour = 192; // bit 7: time invalid, bit 6: date invalid
    if (timeOk) hour = uint8_t(time->hour());
    if (!dateOk) hour |= 64;
    // Six bytes make three registers: hour, minute, second, day, month, and the year's last two
    // digits.
    const uint8_t clock[] = {hour,
                             uint8_t(timeOk ? time->minute() : 0),
                             uint8_t(timeOk ? time->second() : 0),
                             uint8_t(dateOk ? date->day() : 0),
                             uint8_t(dateOk ? date->month() : 0),
                             uint8_t(dateOk ? date->year() % 100 : 0)};
    return ModbusWriteMultiple{uint8_t(addr), ModbusFunction::WriteMultipleRegisters, ClockReg, 3,
                               QByteArray(reinterpret_cast<const char *>(clock), sizeof clock)}
        .Pdu();
}

bool TzQ500GwController::SetClock(TzDevice *device, std::optional<QDate> date, std::optional<QTime> time) {
    if (!State(device) || !lineConnected(device)) return false;
    // The frame bypasses the tag queue and goes straight to the port, which needs the line to be a
    // TzLine.
    auto *line = dynamic_cast<TzLine *>(device->Line);
    return line && line->SendMsgToComPort(ClockFrame(device->DevAddr, date, time), 1);
}

bool TzQ500GwController::RequestConfig(TzDevice *device, TzQ500GwTable table) {
    // Works for 2.00 only. Each table's block tags are read directly through the line, with no
    // priority set, and a block whose tag is missing is skipped. The call still returns true.
    if (!State200(device) || !lineConnected(device)) return false;
    QList<int> ids;
    switch (table) {
    case TzQ500GwTable::Zones:
        for (int j = 0; j < 32; ++j)
            ids << j * 64;
        break;
    case TzQ500GwTable::Relays:
        for (int j = 0; j < 8; ++j)
            ids << RelayConfigBase + j * 64;
        break;
    case TzQ500GwTable::Sections:
        ids << SectionsID;
        break;
    }
    for (int id : ids)
        if (TzTag *t = device->GetTagByID(id)) device->Line->GetModbusRegRTU(t);
    return true;
}

// --- answers -----------------------------------------------------------------------------

void TzQ500GwController::TagCallback(TzTag *tag) {
    // Dispatch is by ID, in this order. Only IDs below KeyConfigBase count as configuration, so
    // key blocks and multi-state tags are bound but ignored here.
    if (!tag || !State(tag->Device)) return;
    const int id = tag->ID();
    if (isZoneValue(id))
        parseZoneValue(tag, id - ZoneValueBase);
    else if (isZoneState(id))
        parseZoneState(tag, id - ZoneStateBase);
    else if (id == fProfile.RelayStatesID)
        parseRelayStates(tag);
    else if (id == VersionID)
        parseVersion(tag);
    else if (id == ClockID)
        parseClock(tag);
    else if (id >= NewestID && id <= UnreadID)
        parseCounters(tag);
    else if (id == fProfile.EventTagID)
        parseEvent(tag);
    else if (id == fProfile.MarkReadID)
        parseMarkRead(tag);
    else if (fProfile.HasConfiguration && id >= 0 && id < KeyConfigBase)
        parseConfig(tag);
}

void TzQ500GwController::parseZoneValue(TzTag *tag, int zone) {
    TzDevice *d = tag->Device;
    TzAnalogInParams &a = State(d)->AINs[size_t(zone - 1)];
    TzInOutValue &io = d->AIs[zone - 1];
    if (good(tag) && tag->Data().size() == 2) {
        // The register is signed fixed point with 8 fraction bits: raw 384 gives 1.5, and raw -256
        // gives -1.0.
        const auto raw = int16_t(ModbusWord(tag->Data(), 0));
        tag->SetValue(float(raw) / 256.0f);
        // Only a good two-byte answer updates the value. Otherwise the previous value stays and
        // only the error fields change.
        a.IsUsed = tag->Regular;
        a.Value = tag->Value();
        io.Value = double(a.Value);
        io.IsNull = false;
    }
    a.ValueError = tag->ModbusError;
    a.ValueErrorStr = tag->ModbusError ? ModbusErrorText(tag->ModbusErrorCode) : QString();
    io.ModbusError = tag->ModbusError;
    io.ModbusErrorCode = tag->ModbusErrorCode;
    io.TimeoutError = tag->TimeoutError;
    io.Error = tag->ModbusError || tag->TimeoutError;
    // The displayed text shows a time-out first, then the exception code, then the tag's own value
    // string.
    if (tag->TimeoutError)
        a.ValueText = ZoneTimeoutText();
    else if (tag->ModbusError)
        a.ValueText = errorCodeText(tag->ModbusErrorCode);
    else
        a.ValueText = tag->ValueStr;
    emit ZoneUpdated(d, zone);
}

void TzQ500GwController::parseZoneState(TzTag *tag, int zone) {
    TzDevice *d = tag->Device;
    TzAnalogInParams &a = State(d)->AINs[size_t(zone - 1)];
    TzInOutValue &io = d->AIs[zone - 1];
    const bool ok = good(tag);
    // The state word holds two event-code bytes; for example, s = 805 shows "[3] [37]".
    const int s = int(tag->Value());
    if (ok) tag->ValueStr = QStringLiteral("[%1] [%2]").arg(s / 256 % 256).arg(s % 256);
    // Status keeps the last good word. A Modbus error or time-out sets it to -1, and a non-good
    // quality without either leaves it unchanged.
    if (ok)
        a.Status = s & 0xFFFF;
    else if (tag->ModbusError || tag->TimeoutError)
        a.Status = -1;
    a.StatusError = tag->ModbusError;
    a.StatusErrorStr = tag->ModbusError ? ModbusErrorText(tag->ModbusErrorCode) : QString();
    io.ModbusError = tag->ModbusError;
    io.ModbusErrorCode = tag->ModbusErrorCode;
    io.TimeoutError = tag->TimeoutError;
    io.Error = tag->ModbusError || tag->TimeoutError;
    if (tag->TimeoutError) {
        a.Status1Text = ZoneTimeoutText();
        a.Status2Text.clear();
    } else if (tag->ModbusError) {
        a.Status1Text = errorCodeText(tag->ModbusErrorCode);
        a.Status2Text.clear();
    } else if (ok) {
        a.Status1Text = stateByteText(s / 256 % 256);
        a.Status2Text = stateByteText(s % 256);
    }
    emit ZoneUpdated(d, zone);
}

void TzQ500GwController::parseRelayStates(TzTag *tag) {
    // A bad answer leaves all relay states unchanged.
    if (!good(tag)) return;
    TzDevice *d = tag->Device;
    TzQ500GwState *s = State(d);
    QString text;
    // The value string is the decimal value of each byte run together, with no separators.
    for (char b : tag->Data())
        text += QString::number(uint8_t(b));
    tag->ValueStr = text;
    // Only a 32-byte answer is decoded. Relay bits are packed eight per byte, least significant
    // bit first: relay r is bit (r-1)%8 of byte (r-1)/8, so relay 10 is bit 1 of byte 1.
    if (tag->Data().size() != 32) return;
    for (int r = 1; r <= RelayCount; ++r) {
        const bool on = uint8_t(tag->Data()[(r - 1) / 8]) >> ((r - 1) % 8) & 1;
        s->RelayStatus[size_t(r - 1)] = on ? grsON : grsOFF;
        s->DOUTs[size_t(r - 1)].IsUsed = tag->Regular;
        s->DOUTs[size_t(r - 1)].Value = on;
        // Only the 1.31 profile copies states into the device DO list.
        if (fProfile.RelaysIntoDOs) {
            d->DOs[r - 1].Value = on;
            d->DOs[r - 1].IsNull = false;
        }
    }
    emit RelaysChanged(d);
}

void TzQ500GwController::parseVersion(TzTag *tag) {
    if (!good(tag) || tag->Data().size() != 4) return;
    // The version is the second register of a four-byte answer. A three-digit value gets a dot
    // after its first digit, so 200 shows "2.00" and 131 shows "1.31".
    const int v = word(tag->Data(), 1);
    QString text = QString::number(v);
    if (text.size() == 3) text.insert(1, u'.');
    tag->Device->DevVerPO = v;
    tag->Device->DevVersionStr = text;
    emit HeaderChanged(tag->Device);
}

void TzQ500GwController::parseClock(TzTag *tag) {
    if (!good(tag) || tag->Data().size() < 6) return;
    TzQ500GwState *s = State(tag->Device);
    auto b = [&](int i) { return int(uint8_t(tag->Data()[i])); };
    // Byte 0 holds the hour in its low six bits and the same invalid flags as ClockFrame. Bit 7
    // hides the time and bit 6 the date, each shown as "...".
    s->TimeText = b(0) & 0x80 ? QStringLiteral("...") : DeviceTimeText(b(0) & 0x3F, b(1), b(2));
    s->DateText = b(0) & 0x40 ? QStringLiteral("...") : DeviceDateText(b(3), b(4), b(5));
    emit HeaderChanged(tag->Device);
}

void TzQ500GwController::parseCounters(TzTag *tag) {
    if (!good(tag)) return;
    TzDevice *d = tag->Device;
    TzQ500GwState *s = State(d);
    // One handler serves all three counters. UnreadID sets the device's EventsRemain, which
    // EventsRequestProc checks.
    const int v = int(tag->Value());
    if (tag->ID() == UnreadID)
        d->EventsRemain = v;
    else if (tag->ID() == NewestID)
        s->NewestEvent = v;
    else
        s->OldestEvent = v;
    emit EventCountersChanged(d);
}

void TzQ500GwController::EventsRequestProc(TzDevice *device) {
    TzQ500GwState *s = State(device);
    if (!s || device->EventsRemain <= 0) return;
    const uint64_t now = TzClock::Engine().NowMs();
    // At most one event read is in flight. A new one is queued only when events remain and either
    // no cycle is busy or the busy cycle's deadline has passed. For example, a cycle started at
    // 5000 ms blocks new reads until 15000 ms, unless parseEvent or parseMarkRead ends it first.
    if (s->EventCycleBusy && now < s->EventCycleDeadline) return;
    if (!queueRead(device->GetTagByID(fProfile.EventTagID), 1)) return;
    // Busy is set only once the read is queued, so a failed queue leaves the next call free to try
    // again.
    s->EventCycleBusy = true;
    s->EventCycleDeadline = now + EventCycleTimeoutMs;
}

// Only a whole record in a good answer is an event: a time-out keeps the previous answer's
// bytes in the tag, and they must not come back as a new record.
void TzQ500GwController::parseEvent(TzTag *tag) {
    TzDevice *d = tag->Device;
    TzQ500GwState *s = State(d);
    // A bad or short answer ends the cycle without recording or marking anything.
    if (!good(tag) || tag->DataFull().size() < fProfile.EventRecordBytes) {
        s->EventCycleBusy = false;
        return;
    }
    const int index = ModbusWord(tag->DataFull(), fProfile.EventIndexOffset);
    // The same record again: its mark-as-read got lost, so it is marked again, not kept twice.
    const bool again = index != 0 && index == d->EventLastReaded;
    if (!again) {
        // EventsRemain counts down locally until the counters are read again, and it never goes
        // below zero.
        if (d->EventsRemain > 0) --d->EventsRemain;
        TzEvent &e = s->EventList.AddEvent();
        e.ModbusError = tag->ModbusError;
        e.ModbusErrorCode = tag->ModbusErrorCode;
        e.DataFull = tag->DataFull();
        e.Data = tag->Data();
        e.Timestamp = QDateTime::currentDateTime();
        // The event is stored even if Decode fails; only a decoded event is broadcast as a
        // message. EventLastReaded takes the event's own Index, not the index read above.
        if (e.Decode(fProfile.DevVer)) emit TzEventHub::Instance().EventMessage(EventMessageOf(e));
        d->EventLastReaded = e.Index;
    }
    // Right behind, so that the next record asked for is not this one again.
    TzTag *mark = d->GetTagByID(fProfile.MarkReadID);
    // 1.31 writes the index back to the mark-read tag, while 2.00 reads that tag instead. The
    // cycle stays busy until parseMarkRead sees the answer or the deadline passes.
    const bool marking = fProfile.MarkReadByWrite ? queueWrite(mark, index, 1) : queueRead(mark, 1);
    if (!marking) s->EventCycleBusy = false;
    // EventAdded goes out only for a new record; the counters signal goes out either way.
    if (!again) emit TzEventHub::Instance().EventAdded(d);
    emit EventCountersChanged(d);
}

void TzQ500GwController::parseMarkRead(TzTag *tag) {
    // Any answer from the mark-read tag, good or not, ends the cycle.
    State(tag->Device)->EventCycleBusy = false;
}

void TzQ500GwController::parseConfig(TzTag *tag) {
    // Each configuration answer disables its tag, whatever its outcome.
    tag->Enabled = false;
    TzQ500Gw200AltObject *s = State200(tag->Device);
    if (!s || !good(tag) || tag->Data().size() < 128) return;
    TzQ500GwDevConfig &c = s->DevConfig;
    const QByteArray &data = tag->Data();
    const int id = tag->ID();
    if (id < RelayConfigBase) {
        // Only IDs at a block start are decoded.
        if (id % 64) return;
        // A zone block holds 16 zones of four registers each: zone z = 16*(id/64) + i + 1, so ID
        // 128 with i = 0 is zone 33. A first register of 255 or more marks an empty row.
        for (int i = 0; i < 16; ++i) {
            const int z = id / 64 * 16 + i + 1;
            auto &row = c.ZoneList[size_t(z - 1)];
            const int w0 = word(data, 4 * i);
            if (w0 < 255)
                row = {QString::number(z), QString::number(w0), QString::number(word(data, 4 * i + 1)),
                       QString::number(word(data, 4 * i + 2)), QString::number(word(data, 4 * i + 3))};
            else
                row = {};
        }
    } else if (id < SectionsID) {
        if ((id - RelayConfigBase) % 64) return;
        // A relay block holds 32 relays of two registers each, numbered from 32*((id-2048)/64) +
        // 1. Numbers above 255 are not stored.
        for (int i = 0; i < 32; ++i) {
            const int r = (id - RelayConfigBase) / 64 * 32 + i + 1;
            if (r > RelayCount) break;
            auto &row = c.RelayList[size_t(r - 1)];
            const int w0 = word(data, 2 * i);
            if (w0 < 255)
                row = {QString::number(r), QString::number(w0), QString::number(word(data, 2 * i + 1))};
            else
                row = {};
        }
    } else if (id == SectionsID) {
        // The sections tag holds 64 single-register rows, and a row is empty when its value is 255
        // or more.
        for (int i = 0; i < 64; ++i) {
            const int w = word(data, i);
            auto &row = c.RazdelList[size_t(i)];
            if (w < 255)
                row = {QString::number(i + 1), QString::number(w)};
            else
                row = {};
        }
    } else {
        // IDs from 2561 to 2687 belong to no table, so no signal is sent.
        return;
    }
    emit ConfigChanged(tag->Device);
}

// --- project file ------------------------------------------------------------------------

void TzQ500GwController::SaveToXMLHook(TzDevice *device, pugi::xml_node node) {
    // Writes back the kept XML children in their saved order, replacing the first web_send child
    // with the current targets and dropping any later ones. If none was kept, the targets go at
    // the end. Without targets, kept web_send children are copied unchanged.
    TzQ500Gw200AltObject *s = State200(device);
    if (!s || !node) return;
    const TzQ500GwWebTargets *targets = s->WebConfig.Targets.get();
    bool targetsWritten = false;
    for (const pugi::xml_node &child : s->WebConfig.Saved.document_element().children()) {
        if (targets && std::strcmp(child.name(), "web_send") == 0) {
            if (!targetsWritten) targets->SaveToXML(node);
            targetsWritten = true;
        } else {
            node.append_copy(child);
        }
    }
    if (targets && !targetsWritten) targets->SaveToXML(node);
}

bool TzQ500GwController::LoadFromXMLHook(TzDevice *device, pugi::xml_node node) {
    TzQ500Gw200AltObject *s = State200(device);
    if (!s) return false;
    // With no node given, the device's own saved element is parsed into this local document, which
    // lives until the end of the call.
    pugi::xml_document parsed;
    if (!node) node = device->SavedElement(parsed);
    if (node) {
        pugi::xml_document &saved = s->WebConfig.Saved;
        // Saved is replaced, not merged: it gets one "kept" root holding every element child
        // except tag elements, compared case-insensitively.
        saved.reset();
        pugi::xml_node kept = saved.append_child("kept");
        for (const pugi::xml_node &child : node.children())
            if (child.type() == pugi::node_element && QString::fromUtf8(child.name()).toLower() != u"tag")
                kept.append_copy(child);
    }
    // The targets are made again from what was just read (a device never stored has none),
    // and join the program-wide list at once: events of converters no page shows go out too.
    auto targets = std::make_unique<TzQ500GwWebTargets>(device);
    targets->LoadFromXML(s->WebConfig.Saved.document_element().child("web_send"));
    s->WebConfig.Targets = std::move(targets);
    // The result reports only whether XML was found, not whether the targets loaded.
    return bool(node);
}
