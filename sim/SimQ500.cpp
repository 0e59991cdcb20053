/*
 * Simulates a security-panel converter at one Modbus address: relay coils, per-zone value and
 * state registers, read-only configuration tables, a clock and an event log. The name depends on
 * whether the firmware is 131, yet records in both formats, 131 and 200, are always published. The
 * constructor lays out every register range and logs a restart event. Update, given the current
 * time, emits a scenario event when one is due, refreshes the zone registers and republishes the
 * clock and log. AfterWrite turns relay, zone, mark-read, clear, select and clock writes into
 * state changes and events. AfterRead on the read flag marks the oldest unread event read.
 * publishEvents alone copies the log into registers, so every log change ends with it.
 */
#include "SimQ500.h"

#include <array>
#include <cmath>

namespace {

constexpr SimSpace Coil = SimSpace::Coils;
constexpr SimSpace Input = SimSpace::InputRegisters;
constexpr SimSpace Holding = SimSpace::HoldingRegisters;

constexpr uint16_t RegRelays = 10000; // coils, relay r at 9999 + r
constexpr int Relays = 255;
// Fixed point with 8 fraction bits: 21.5 degrees is stored as 21.5 * 256 = 5504.
constexpr uint16_t RegZoneValue = 30000; // zone z at 29999 + z: signed 8.8 fixed point
// The arm code is in the high byte and the condition in the low byte.
constexpr uint16_t RegZoneState = 40000; // zone z at 39999 + z: arm code, condition
constexpr int Zones = 512;
constexpr uint16_t RegTypeVersion = 46152;
constexpr uint16_t RegNewest = 46160, RegOldest = 46161, RegUnread = 46162;
constexpr uint16_t RegMarkRead = 46163, RegClearLog = 46164, RegClock = 46165, RegSelect = 46178;
// A 131 record is 28 bytes in 14 holding registers; a 200 record is 30 bytes in 15 input
// registers.
constexpr uint16_t RegOldest131 = 46264, RegSelected131 = 46296; // 14 registers each
constexpr uint16_t RegOldest200 = 3584, RegReadFlag = 3600;      // input registers

constexpr uint8_t CodeArm = 24, CodeDisarm = 109, CodeAlarm = 3, CodeAlarmReset = 110;
constexpr uint8_t CodeOutputOn = 113, CodeOutputOff = 114, CodeRestart = 203;

// Zones 1..16 are configured in sections 1..4, relays 1..8, sections 1..4 and keys 1..8;
// every other entry reads FFFF hex, the converter's "not configured".
constexpr int ConfiguredZones = 16, ConfiguredRelays = 8, ConfiguredSections = 4, ConfiguredKeys = 8;

// Zones go in fours and the pattern repeats every 16: ((zone - 1) % 16) / 4 + 1 maps zones 1..4 to
// 1, 5..8 to 2, 13..16 to 4 and zone 17 back to 1.
uint16_t sectionOfZone(int zone) {
    return uint16_t(1 + (zone - 1) % 16 / 4);
}

// The periodic events, in turn: an intrusion alarm and its reset on a zone, a section
// armed and disarmed, mains failure and return, the case opened and closed, an hourly mark.
struct Scenario {
    uint8_t code;
    // Which fields the event carries; nextScenarioEvent fills each set flag from the current
    // round.
    bool zone, section, user;
};
constexpr std::array<Scenario, 9> Scenarios{{{CodeAlarm, true, true, false},
                                             {CodeAlarmReset, true, true, true},
                                             {241, false, true, true},
                                             {242, false, true, true},
                                             {2, false, false, false},
                                             {1, false, false, false},
                                             {149, false, false, false},
                                             {152, false, false, false},
                                             {255, false, false, false}}};

} // namespace

// Odd zones start armed (24) and even zones disarmed (109). These arm codes reach the zone state
// registers only at the first Update.
SimQ500::SimQ500(int address, int firmware, const SimDeviceOptions &options)
    : SimDevice(firmware == 131 ? QStringLiteral("Q500_GW_131") : QStringLiteral("Q500_GW_200"), address,
                options),
      fFirmware(firmware) {
    fRegs.Add(Coil, RegRelays, Relays);
    fRegs.Set(Coil, RegRelays, 1); // relay 1 starts switched on
    fRegs.Add(Holding, RegZoneValue, Zones);
    fRegs.SetReadOnly(Holding, RegZoneValue, Zones);
    fRegs.Add(Holding, RegZoneState, Zones);
    for (int z = 1; z <= Zones; ++z) {
        fZoneArm[z - 1] = z % 2 ? CodeArm : CodeDisarm;
        fZoneCondition[z - 1] = 0;
    }

    // Configuration tables: zones (4 words each), relays (2 words), sections, keys (4 words).
    fRegs.Add(Input, 0, 2048);
    // Zone z fills input registers 4 (z - 1) .. 4 (z - 1) + 3 with section, 1, zone number and 0.
    // Zone 6, for example, gives {2, 1, 6, 0}.
    for (int z = 1; z <= Zones; ++z) {
        const bool used = z <= ConfiguredZones;
        const uint16_t w[4] = {used ? sectionOfZone(z) : uint16_t(0xFFFF), uint16_t(used ? 1 : 0xFFFF),
                               uint16_t(used ? z : 0xFFFF), uint16_t(used ? 0 : 0xFFFF)};
        for (int i = 0; i < 4; ++i)
            fRegs.Set(Input, uint16_t((z - 1) * 4 + i), w[i]);
    }
    fRegs.Add(Input, 2048, 512);
    // Relay r fills 2048 + 2 (r - 1) and the next register: the first word is 1 + (r - 1) / 2, so
    // relays 1 and 2 give 1 and relays 7 and 8 give 4; the second word is 1. 256 relays fill 512
    // registers.
    for (int r = 1; r <= 256; ++r) {
        const bool used = r <= ConfiguredRelays;
        fRegs.Set(Input, uint16_t(2048 + (r - 1) * 2), used ? uint16_t(1 + (r - 1) / 2) : 0xFFFF);
        fRegs.Set(Input, uint16_t(2048 + (r - 1) * 2 + 1), used ? 1 : 0xFFFF);
    }
    fRegs.Add(Input, 2560, 64);
    for (int s = 1; s <= 64; ++s)
        fRegs.Set(Input, uint16_t(2560 + s - 1), s <= ConfiguredSections ? uint16_t(s) : 0xFFFF);
    fRegs.Add(Input, 2688, 256);
    // Key k fills four registers from 2688 + 4 (k - 1): first 1 + (k - 1) % 4, then k * 0x101 + i.
    // Key 3, for example, gives 3, 0x0304, 0x0305, 0x0306.
    for (int k = 1; k <= 64; ++k)
        for (int i = 0; i < 4; ++i)
            fRegs.Set(Input, uint16_t(2688 + (k - 1) * 4 + i),
                      k <= ConfiguredKeys ? uint16_t(i == 0 ? 1 + (k - 1) % 4 : k * 0x101 + i) : 0xFFFF);
    // 2944 = 2688 + 256 reaches the end of the key table, so one call covers all four tables.
    fRegs.SetReadOnly(Input, 0, 2944); // input registers are never written anyway

    fRegs.Add(Holding, 46147, 2);
    fRegs.Set(Holding, 46147, 16);
    fRegs.Set(Holding, 46148, 16);
    fRegs.Add(Holding, RegTypeVersion, 2);
    fRegs.Set(Holding, RegTypeVersion, TypeCode);
    fRegs.Set(Holding, RegTypeVersion + 1, uint16_t(firmware));
    fRegs.Add(Holding, RegNewest, 3);
    fRegs.Add(Holding, RegMarkRead, 2);
    fRegs.Add(Holding, RegClock, 3);
    fRegs.Add(Holding, RegSelect);
    fRegs.Add(Holding, RegOldest131, 14);
    fRegs.Add(Holding, RegSelected131, 14);
    fRegs.Add(Input, RegOldest200, 15);
    fRegs.Add(Input, RegReadFlag);
    // Identity and log pointers are read-only, while mark-read, clear, clock and select stay
    // writable as commands.
    for (uint16_t a : {uint16_t(46147), uint16_t(46148), RegTypeVersion, uint16_t(RegTypeVersion + 1),
                       RegNewest, RegOldest, RegUnread})
        fRegs.SetReadOnly(Holding, a);
    fRegs.SetReadOnly(Holding, RegOldest131, 14);
    fRegs.SetReadOnly(Holding, RegSelected131, 14);

    // A fresh device therefore holds one unread event. The first scenario event is due at
    // EventIntervalMs; with an interval of 0, Update never emits one.
    addEvent(CodeRestart, 0, 0, 0);
    fNextEventAt = options.EventIntervalMs;
}

void SimQ500::Update(int64_t nowMs) {
    const int interval = Options().EventIntervalMs;
    if (interval > 0 && nowMs >= fNextEventAt) {
        nextScenarioEvent();
        // After a long stall (a stopped process) the log gains one event, not a burst.
        fNextEventAt = std::max(fNextEventAt + interval, nowMs + 1);
    }
    for (int z = 1; z <= Zones; ++z) {
        // Temperature-like values around 20..29 degrees, each zone on its own slow wave.
        const double v = SimWave(nowMs, 20 + z % 10, 1.5, 60000 + z * 100, z);
        // The int16 cast keeps negative values as two's complement in the unsigned register.
        fRegs.Set(Holding, uint16_t(RegZoneValue + z - 1), uint16_t(int16_t(std::lround(v * 256))));
        // An armed zone in alarm reads 24 << 8 | 3 = 0x1803.
        fRegs.Set(Holding, uint16_t(RegZoneState + z - 1),
                  uint16_t(fZoneArm[z - 1] << 8 | fZoneCondition[z - 1]));
    }
    publishClock();
    publishEvents();
}

void SimQ500::AfterWrite(SimSpace space, uint16_t addr, uint16_t count) {
    // `last` is inclusive and computed in int, so a range ending at 65535 does not wrap.
    const int last = addr + count - 1;
    auto covers = [&](int reg) { return reg >= addr && reg <= last; };
    if (space == Coil) {
        // The write range is clamped to the relay coils. Every written relay logs an on or off
        // event with its 1-based number and state, whether or not it changed, and coil writes skip
        // the Update below.
        for (int a = std::max<int>(addr, RegRelays); a <= std::min(last, RegRelays + Relays - 1); ++a) {
            const bool on = fRegs.Bit(Coil, uint16_t(a));
            addEvent(on ? CodeOutputOn : CodeOutputOff, 0, 0, 0, uint8_t(a - RegRelays + 1), on ? 1 : 0);
        }
        return;
    }
    if (space != Holding) return;
    for (int a = std::max<int>(addr, RegZoneState); a <= std::min(last, RegZoneState + Zones - 1); ++a) {
        const int z = a - RegZoneState + 1;
        const uint16_t v = fRegs.Get(Holding, uint16_t(a));
        // A value below 256 is a command: it becomes the arm code with the condition kept, and
        // only 24 and 109 log an event. A full word such as 0x1803 sets arm 24 and condition 3
        // without an event. The register itself is rewritten by the Update below.
        if (v < 256) { // a command: arm (24) or disarm (109) the zone
            fZoneArm[z - 1] = uint8_t(v);
            if (v == CodeArm || v == CodeDisarm) addEvent(uint8_t(v), uint16_t(z), sectionOfZone(z), 0);
        } else {
            fZoneArm[z - 1] = uint8_t(v >> 8);
            fZoneCondition[z - 1] = uint8_t(v & 0xFF);
        }
    }
    // Every event whose number equals the written value is marked read; an unknown number changes
    // nothing.
    if (covers(RegMarkRead)) {
        const uint16_t number = fRegs.Get(Holding, RegMarkRead);
        for (Event &e : fLog)
            if (e.Number == number) e.Read = true;
    }
    // The numbering is not reset, so new events continue after the cleared ones.
    if (covers(RegClearLog)) fLog.clear();
    // 0 selects nothing, and the selected record then reads all zeros.
    if (covers(RegSelect)) fSelected = fRegs.Get(Holding, RegSelect);
    // A write to any one clock word applies all three as they now stand.
    if (covers(RegClock) || covers(RegClock + 1) || covers(RegClock + 2)) applyClockWrite();
    // Republishes zone states, clock and log, so a read right after the write sees its effect; a
    // scenario event that has come due is emitted here too.
    Update(Now());
}

void SimQ500::AfterRead(SimSpace space, uint16_t addr, uint16_t count) {
    // Any read whose range includes the flag register acknowledges one event. The data just
    // returned still showed that event; the next read shows the following one.
    if (space != Input || RegReadFlag < addr || RegReadFlag >= addr + count) return;
    if (Event *e = oldestUnread()) e->Read = true;
    publishEvents();
}

void SimQ500::addEvent(uint8_t code, uint16_t zone, uint16_t section, uint16_t user, uint8_t relayNum,
                       uint8_t relayState) {
    Event e;
    e.Number = fNextNumber;
    // Numbers run up to 65535 and then restart at 1, so 0 is never an event number, and the record
    // and pointer registers can use 0 for none.
    fNextNumber = fNextNumber == 0xFFFF ? 1 : uint16_t(fNextNumber + 1);
    e.Code = code;
    e.Zone = zone;
    e.Section = section;
    e.User = user;
    e.RelayNum = relayNum;
    e.RelayState = relayState;
    e.Time = DeviceTime();
    fLog.push_back(e);
    // The oldest events are dropped first once the log holds more than LogCapacity.
    while (int(fLog.size()) > LogCapacity)
        fLog.pop_front();
    publishEvents();
}

void SimQ500::nextScenarioEvent() {
    const Scenario &s = Scenarios[size_t(fScenario) % Scenarios.size()];
    // fScenario counts emitted scenario events: the entry cycles through the 9 scenarios, and
    // `round`, the number of completed cycles, rotates zone 1..16, section 1..4 and user 1..8. For
    // example, fScenario 10 gives the alarm reset with round 1: zone 2, section 1, user 2.
    const int round = fScenario / int(Scenarios.size());
    ++fScenario;
    const uint16_t zone = s.zone ? uint16_t(1 + round % ConfiguredZones) : 0;
    const uint16_t section =
        s.section ? (zone ? sectionOfZone(zone) : uint16_t(1 + round % ConfiguredSections)) : 0;
    const uint16_t user = s.user ? uint16_t(1 + round % 8) : 0;
    // Only entries with the zone flag use these codes, so `zone` is at least 1 here. The condition
    // shows in the zone state register at the next Update.
    if (s.code == CodeAlarm) fZoneCondition[zone - 1] = CodeAlarm;
    if (s.code == CodeAlarmReset) fZoneCondition[zone - 1] = 0;
    addEvent(s.code, zone, section, user);
}

const SimQ500::Event *SimQ500::findEvent(uint16_t number) const {
    for (const Event &e : fLog)
        if (e.Number == number) return &e;
    return nullptr;
}

SimQ500::Event *SimQ500::oldestUnread() {
    // The log is kept in insertion order, so the first unread event is the oldest.
    for (Event &e : fLog)
        if (!e.Read) return &e;
    return nullptr;
}

void SimQ500::publishEvents() {
    int unread = 0;
    for (const Event &e : fLog)
        unread += !e.Read;
    // Both pointers read 0 on an empty log, and the unread count is capped at 0xFFFF.
    fRegs.Set(Holding, RegNewest, fLog.empty() ? 0 : fLog.back().Number);
    fRegs.Set(Holding, RegOldest, fLog.empty() ? 0 : fLog.front().Number);
    fRegs.Set(Holding, RegUnread, uint16_t(std::min(unread, 0xFFFF)));
    const Event *oldest = oldestUnread();
    putRecord131(RegOldest131, oldest);
    putRecord131(RegSelected131, fSelected ? findEvent(fSelected) : nullptr);
    putRecord200(RegOldest200, oldest);
    // The flag reads 1 while any event is unread.
    fRegs.Set(Input, RegReadFlag, oldest ? 1 : 0);
}

// Firmware 1.31: number (2 bytes), end position, code, then elements (type, length,
// value) up to the end position. Positions count from the answer's first byte, so the
// 28 register bytes are answer bytes 3..30 and the elements start at 7. The date-time
// element comes last: hour (bit 7: time invalid, bit 6: date invalid), minute, second,
// day, month, year (two digits).
void SimQ500::putRecord131(uint16_t addr, const Event *e) {
    // Zero-filled, so no event gives 14 zero registers and unused tail bytes stay 0.
    std::array<uint8_t, 28> d{};
    if (e) {
        d[0] = uint8_t(e->Number >> 8);
        d[1] = uint8_t(e->Number);
        d[3] = e->Code;
        size_t p = 4;
        auto element = [&](uint8_t type, uint16_t value) {
            d[p] = type;
            d[p + 1] = 2;
            d[p + 2] = uint8_t(value >> 8);
            d[p + 3] = uint8_t(value);
            p += 4;
        };
        // Each element takes 4 bytes from position 4. An alarm with zone and section ends its
        // elements at 12, the date-time at 20, so d[2] becomes 23.
        if (e->User) element(1, e->User);
        if (e->Section) element(2, e->Section);
        if (e->Zone) element(3, e->Zone);
        if (e->RelayNum) {
            element(5, e->RelayNum);
            element(7, e->RelayState);
        }
        // Element type 11, length 6. The hour is written without bits 7 and 6, marking time and
        // date valid.
        const uint8_t dt[8] = {11,
                               6,
                               uint8_t(e->Time.time().hour()),
                               uint8_t(e->Time.time().minute()),
                               uint8_t(e->Time.time().second()),
                               uint8_t(e->Time.date().day()),
                               uint8_t(e->Time.date().month()),
                               uint8_t(e->Time.date().year() % 100)};
        for (uint8_t b : dt)
            d[p++] = b;
        d[2] = uint8_t(3 + p); // register byte p is answer byte p + 3
    }
    // Two bytes per register, first byte high.
    for (int i = 0; i < 14; ++i)
        fRegs.Set(Holding, uint16_t(addr + i), uint16_t(d[size_t(2 * i)] << 8 | d[size_t(2 * i + 1)]));
}

// Firmware 2.00, fixed layout: code, number, zone, section, user (words); relay state,
// relay number, year (two digits), month, day, hour, minute, second, kind, source
// address on the converter's bus, element number, alarm-format code (bytes); 8 key bytes.
void SimQ500::putRecord200(uint16_t addr, const Event *e) {
    // Zero-filled, so no event gives 15 zero registers, and events without a user keep 8 zero key
    // bytes.
    std::array<uint8_t, 30> d{};
    if (e) {
        auto word = [&](size_t at, uint16_t v) {
            d[at] = uint8_t(v >> 8);
            d[at + 1] = uint8_t(v);
        };
        word(0, e->Code);
        word(2, e->Number);
        word(4, e->Zone);
        word(6, e->Section);
        word(8, e->User);
        d[10] = e->RelayState;
        d[11] = e->RelayNum;
        d[12] = uint8_t(e->Time.date().year() % 100);
        d[13] = uint8_t(e->Time.date().month());
        d[14] = uint8_t(e->Time.date().day());
        d[15] = uint8_t(e->Time.time().hour());
        d[16] = uint8_t(e->Time.time().minute());
        d[17] = uint8_t(e->Time.time().second());
        d[18] = 1;                                            // kind: a converter event
        d[19] = e->Zone ? uint8_t(1 + (e->Zone - 1) / 4) : 0; // the bus device that reported it
        // The element number within that bus device: zone 6 gives device 2, element 2.
        d[20] = uint8_t(e->Zone ? (e->Zone - 1) % 4 + 1 : 0);
        d[21] = uint8_t(e->Code == CodeAlarm ? 0x30 : 0);
        if (e->User) { // the key the user presented
            const uint8_t key[8] = {0x01, 0x00, 0x00, 0x12, 0x34, 0x56, 0x78, uint8_t(e->User)};
            for (size_t i = 0; i < 8; ++i)
                d[22 + i] = key[i];
        }
    }
    for (int i = 0; i < 15; ++i)
        fRegs.Set(Input, uint16_t(addr + i), uint16_t(d[size_t(2 * i)] << 8 | d[size_t(2 * i + 1)]));
}

// 46165..46167: hour (bit 7: time invalid, bit 6: date invalid), minute; second, day;
// month, year (two digits).
void SimQ500::publishClock() {
    const QDateTime t = DeviceTime();
    // Hour in the high byte and minute in the low: 14:05 reads 0x0E05. The validity bits are never
    // set here.
    fRegs.Set(Holding, RegClock, uint16_t(t.time().hour() << 8 | t.time().minute()));
    fRegs.Set(Holding, RegClock + 1, uint16_t(t.time().second() << 8 | t.date().day()));
    fRegs.Set(Holding, RegClock + 2, uint16_t(t.date().month() << 8 | t.date().year() % 100));
}

void SimQ500::applyClockWrite() {
    // All three words are read back, so a write of one word combines with the values last
    // published for the others.
    uint8_t b[6];
    for (int i = 0; i < 3; ++i) {
        const uint16_t w = fRegs.Get(Holding, uint16_t(RegClock + i));
        b[2 * i] = uint8_t(w >> 8);
        b[2 * i + 1] = uint8_t(w);
    }
    QDateTime t = DeviceTime();
    // Bit 7 set leaves the time alone; the hour is taken from the low six bits, and an impossible
    // time such as hour 25 is ignored.
    if (!(b[0] & 0x80)) {
        const QTime time(b[0] & 0x3F, b[1], b[2]);
        if (time.isValid()) t.setTime(time);
    }
    if (!(b[0] & 0x40)) {
        // The year is read as 2000 plus two digits; day and month come from bytes 3 and 4, and an
        // impossible date leaves the date unchanged.
        const QDate date(2000 + b[5], b[4], b[3]);
        if (date.isValid()) t.setDate(date);
    }
    SetDeviceTime(t);
}
