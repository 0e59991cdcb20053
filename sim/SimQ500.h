#pragma once

#include "SimDevice.h"

#include <deque>

// The Q500-GW protocol converter, firmware 1.31 or 2.00: 512 zones (value and state),
// 255 relays, configuration tables of zones, relays, sections and keys, a clock and an
// event log that gains events as time goes by and as zones and relays are switched.
//
// Event log registers (both firmwares):
//   46160 number of the newest event, 46161 number of the oldest, 46162 unread events
//   (all 0 when the log is empty; numbers run 1..65535 and wrap to 1);
//   46264..46277 the oldest unread event and 46296..46309 the event chosen by writing its
//   number to 46178, both in the element format of firmware 1.31;
//   input 3584..3598 the oldest unread event in the fixed format of firmware 2.00;
//   reading input 3600 marks the oldest unread event as read (it reads 1 when there was
//   one); writing an event number to 46163 marks that event as read; any write to 46164
//   empties the log. A record with no event behind it is all zeros.
class SimQ500 : public SimDevice {
public:
    SimQ500(int address, int firmware, const SimDeviceOptions &options);

    static constexpr uint16_t TypeCode = 500; // word 0 of 46152; word 1 is the firmware
    static constexpr int LogCapacity = 512;   // the oldest event goes when a new one comes

    void AfterWrite(SimSpace space, uint16_t addr, uint16_t count) override;
    void AfterRead(SimSpace space, uint16_t addr, uint16_t count) override;

protected:
    void Update(int64_t nowMs) override;

private:
    struct Event {
        uint16_t Number = 0;
        uint8_t Code = 0;
        uint16_t Zone = 0, Section = 0, User = 0;
        uint8_t RelayNum = 0, RelayState = 0;
        QDateTime Time;
        bool Read = false;
    };

    void addEvent(uint8_t code, uint16_t zone, uint16_t section, uint16_t user, uint8_t relayNum = 0,
                  uint8_t relayState = 0);
    void nextScenarioEvent();
    const Event *findEvent(uint16_t number) const;
    Event *oldestUnread();
    void publishEvents();
    void putRecord131(uint16_t addr, const Event *e);
    void putRecord200(uint16_t addr, const Event *e);
    void publishClock();
    void applyClockWrite();

    int fFirmware;
    std::deque<Event> fLog;
    uint16_t fNextNumber = 1;
    uint16_t fSelected = 0;
    int64_t fNextEventAt = 0;
    int fScenario = 0;
    uint8_t fZoneArm[512];       // high byte of a zone state: 24 armed, 109 disarmed
    uint8_t fZoneCondition[512]; // low byte: 0 normal, 3 intrusion alarm
};
