#pragma once

#include "core/model/TzDeviceState.h"

#include <QString>

#include <bitset>
#include <climits>
#include <cstdint>
#include <vector>

class TzDevice;

// How an output is shown: the last state read, waiting after a switch request until the
// next state read, or running as PWM ("shim") after a duty of 1 or more was applied.
enum TzDiscretOutStatus { dosOFF, dosON, dosWait, dosShim };

// The register groups of an I/O module. Each is read once per connection (or polled); a
// group's readiness enables the settings that need it, and its busy mark spins until its
// first answer. Not every module has every group.
enum TzIoGroup {
    igDevice,  // RS-485 network time-out (the "Устройство" panel)
    igFilter,  // bounce filter types
    igImpulse, // pulse counters
    igLogic,   // PWM and gating logic of the outputs
    igAinConf, // analog input settings
    igSystem,  // clock (the "Системные настройки" panel)
    igDouts,   // output states
    igDins,    // input states
    igAins,    // analog values
    igShim,    // PWM blocks (modules without gating logic)
    igPower,   // supply voltage
    igMac,     // identifier words
    igDate,    // clock date parts
    igTime,    // clock time parts
    igGroupCount
};
using TzIoGroups = std::bitset<igGroupCount>;

// "Unknown" for the integer fields that hold a value read from the module.
inline constexpr int IoUnknown = INT_MAX;
// The identifier text while unknown: six "??" pairs joined by "-" (escaped: no trigraphs).
inline const QString IoUnknownMac = QStringLiteral("?\?-?\?-?\?-?\?-?\?-?\?");

// The module clock as last read, part by part, with the texts the header shows.
struct TzIoClock {
    int Year = IoUnknown, Month = IoUnknown, Day = IoUnknown;
    int Hour = IoUnknown, Minute = IoUnknown, Sec = IoUnknown;
    QString Date, Time; // "dd.mm.yyyy", "hh:nn:ss"
    bool BadDate = true, BadTime = true;
};

// One output of a module with PWM and gating logic. Times in tenths of a second, duty
// factors in tenths of a percent (0..1000), inputs X and Y 1-based.
struct TzLogicOutParams {
    TzDiscretOutStatus Status = dosOFF;
    int ShimPeriod = 100;
    int ShimKoef = 0;
    int ShimKoefSecure = 0; // duty factor while the network is silent
    int LogicFunc = 0;      // 0 off .. 7
    int LogicType = 0;      // delay: 0 none, 1 positive, 2 negative
    int LogicLag = 5;
    int LogicX = 1;
    int LogicY = 2;
    int LogicInv = 0;
    bool CanModify = true; // a function may be chosen only while the function is off
};

// Per-device state shared by the I/O modules (TzDevice::AltObject). Each module type
// derives its own exact class. Filled by the controller from every answer of the device,
// whether or not a view shows it. Main thread only.
class TzIoModuleState : public TzDeviceState {
public:
    TzDevice *Device = nullptr; // owner, not owned

    bool Connected = false; // the last identity read answered the module's type code
    bool FirstTime = true;  // the one-time full read is still due
    // The tag whose answer completes the full read; 0 once it has come. A full read whose
    // answers were lost (the device switched off, the line stopped, a time-out) is asked
    // for again at the next identity answer.
    int FullReadLastID = 0;
    bool NeedReset = false; // settings were written that take effect after a restart
    QString VerPO = QStringLiteral("...");
    int DevBaudRate = 0; // not used
    QString DevFormat;   // not used
    int DevTimeout = 0;  // network time-out read from the module, s
    int MAC1 = IoUnknown, MAC2 = IoUnknown, MAC3 = IoUnknown;
    QString MAC = IoUnknownMac;

    // Inputs from 1: entry n-1. Sized by the type when the state is made.
    std::vector<bool> DINs;
    std::vector<int> ImpCounts;
    // Bounce filter per input: 0 = 0.375 ms, 1 = 5.5 ms, 2 = 0.375 ms requested, 3 = 5.5 ms
    // requested (until the next filter word).
    std::vector<uint8_t> Filters;
    TzIoClock Clock; // modules without a clock leave it unknown

    // Selections of the settings panels (from 1), kept per device.
    int CurrDoutIndx = 1, CurrAinIndx = 1, CurrShimIndx = 1;

    // Groups read since the last connection (their settings may be used) and groups whose
    // busy mark spins for this device.
    TzIoGroups Ready;
    TzIoGroups Busy;

    bool IsReady(TzIoGroup g) const { return Ready.test(g); }
    // Marks the group read and stops its busy mark.
    void SetReady(TzIoGroup g) {
        Ready.set(g);
        Busy.reset(g);
    }

    // The outputs, from 1.
    virtual int OutputCount() const = 0;
    virtual TzDiscretOutStatus &OutputStatus(int n) = 0;
    // Output n's PWM and logic parameters, when the module's outputs have them.
    virtual TzLogicOutParams *LogicOut(int) { return nullptr; }
    // Output n's description, when the module keeps them (saved with the project).
    virtual QString *OutputHint(int) { return nullptr; }
};
