#pragma once

#include "core/model/TzDeviceState.h"

#include <QString>

#include <array>
#include <climits>
#include <cstdint>

// How an output shows: the last state read, waiting after a switch until the next state
// read, or running as a PWM output (from a duty of 1 or more until a duty below 1 is applied).
enum TzDiscretOutStatus { dosOFF, dosON, dosWait, dosShim };

// What both relay modules keep per device, decoded from every answer of the device whether
// or not a view shows it. Main thread only.
class TzT340RzState : public TzDeviceState {
public:
    static constexpr int Unknown = INT_MAX; // an identifier word or clock part not read yet
    static QString UnknownMac() { return QStringLiteral("\?\?-\?\?-\?\?-\?\?-\?\?-\?\?"); }

    int DevBaudRate = 0; // not used
    QString DevFormat;   // not used
    int DevTimeout = 0;  // network time-out, s
    int MAC1 = Unknown, MAC2 = Unknown, MAC3 = Unknown;
    QString MAC = UnknownMac();
    QString VerPO = QStringLiteral("...");
    bool Connected = false; // the module answered the identity read with its type code
    bool FirstTime = true;  // the one-time full read is still due
    bool NeedReset = false; // RS-485 settings were written; they apply after a restart
    bool PanDeviceReady = false;
    // The tag whose answer ends this cycle's status reads (0: none pending): the device is
    // unlocked for its next poll cycle once it has been answered.
    int StatusLastID = 0;

    bool MacKnown() const { return MAC1 != Unknown && MAC2 != Unknown && MAC3 != Unknown; }
};

// One output of the T340-RZ-0010. PWM: ShimScale count units of 10 ms (1..240), ShimPeriod
// count units (50..36000), ShimKoef duty in 0.1 % (0..1000); ShimSafe 1 = closed at power-up.
struct TzDiscretOutParams0010 {
    TzDiscretOutStatus Status = dosOFF;
    TzDiscretOutStatus StatusSafe = dosOFF; // the state the module sets at power-up
    QString Hint;                           // the operator's description, saved with the project
    int ShimScale = 1;
    int ShimPeriod = 100;
    int ShimKoef = 0;
    int ShimSafe = 0;
};

class TzT340_RZ_0010_AltObject final : public TzT340RzState {
public:
    static constexpr int Outputs = 20;
    std::array<TzDiscretOutParams0010, Outputs> DOUTs; // output n at DOUTs[n - 1]
    bool Shim_1_16_Ready = false;                      // set by the block of outputs 11..20
    bool Shim_17_20_Ready = false;                     // set by the block of outputs 1..10
    bool Dout_Status_1_16_Ready = false;
    bool Dout_Status_17_20_Ready = false;
    float Power = 0; // supply, V
    QString PowerStr = QStringLiteral("...");
    bool PowerReady = false;
    int CurrShimIndx = 1;
    bool PanDoutsReady = false; // both output state registers read
    bool PanShimReady = false;  // both PWM blocks read
};

// One output of the T340-RZ-1020: PWM period in 0.1 s, duty and safe duty in 0.1 %, and the
// gating logic (function 0..7, delay type 0..2, delay in 0.1 s, sources X and Y from 1).
struct TzDiscretOutParams1020 {
    TzDiscretOutStatus Status = dosOFF;
    int ShimPeriod = 100;
    int ShimKoef = 0;
    int ShimKoefSecure = 0;
    int LogicFunc = 0;
    int LogicType = 0;
    int LogicLag = 5;
    int LogicX = 1;
    int LogicY = 2;
    int LogicInv = 0;
    bool CanModify = true; // a function may be chosen only while the output's function is off
};

class TzT340_RZ_1020_AltObject final : public TzT340RzState {
public:
    static constexpr int Outputs = 6, Inputs = 12, FilterInputs = 6;
    std::array<TzDiscretOutParams1020, Outputs> DOUTs;
    std::array<bool, Inputs> DINs{};
    std::array<int, Inputs> ImpCounts{};
    // Bounce filter of inputs 1..6: 0 = 0.375 ms, 1 = 5.5 ms, 2 / 3 = the same requested.
    std::array<uint8_t, FilterInputs> Filters{};
    int Year = Unknown, Month = Unknown, Day = Unknown, Hour = Unknown, Minute = Unknown, Sec = Unknown;
    QString Date = QStringLiteral("...");
    bool BadDate = true;
    QString Time = QStringLiteral("...");
    bool BadTime = true;
    int CurrDoutIndx = 1;
    int CurrAinIndx = 1; // kept; the module has no analog inputs
    bool PanFilterReady = false, PanImpulseReady = false, PanLogicReady = false, PanSystemReady = false,
         PanDoutsReady = false, PanDinsReady = false;
};
