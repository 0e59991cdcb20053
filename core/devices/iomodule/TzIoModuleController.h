#pragma once

#include "core/devices/TzDeviceController.h"
#include "core/devices/iomodule/TzIoModuleState.h"

#include <QDate>
#include <QObject>
#include <QTime>

class TzTag;

// Registers every I/O module has.
namespace IoReg {
inline constexpr int BaudIndex = 28672, Format = 28673, Address = 28676, Timeout = 28680;
inline constexpr int ClockYear = 32768, ClockSec = 32773; // year, month, day, hour, minute, second
inline constexpr int TypeCode = 36864, Mac1 = 36866, Mac3 = 36868, Firmware = 36869;
inline constexpr int Command = 60000;
inline constexpr int RestartCode = 21930; // 55AA hex, written to Command
// Output n's registers start at OutputBase(n); input n's coils at 128 (n-1).
inline constexpr int OutputBase(int n) {
    return 4096 + 128 * (n - 1);
}
inline constexpr int CounterResetCoil(int n) {
    return 128 * n - 127;
}
inline constexpr int FilterCoil(int n) {
    return 128 * n - 126;
}
} // namespace IoReg

// The RS-485 settings a module is told to take after its next restart.
struct TzRs485Settings {
    int Address = 1;      // 1..247
    int BaudIndex = -1;   // 0 (1200) .. 9 (115200); -1: none chosen
    int FormatIndex = -1; // 0 "8N1", 1 "8O1", 2 "8E1", 3 "8N2"; -1: none chosen
    int Timeout = 0;      // network time-out, 0..600 s
};

enum class TzLogicApplyResult {
    NotSent,         // the line is not connected, or no such output
    Applied,         // PWM and logic registers written
    FunctionRefused, // PWM registers written; the function stays what it was
};

// The logic panel's fields for one output (units as in TzLogicOutParams).
struct TzLogicApply {
    int Period = 100, Duty = 0, SafeDuty = 0;
    int Func = 0, DelayType = 0, Delay = 5, X = 1, Y = 2, Inv = 0;
};

// What the shared parts of the I/O module controllers do: the identity read before every
// poll cycle, the one full read after the module has answered, the parsers of the
// registers every module has, the settings writes, the restart, the outputs' descriptions
// in the project file and the command server's texts. A module type derives its
// controller, makes its exact state class and adds its own registers. Every answer is
// parsed into the state of its own device, shown or not; views follow the signals. Main
// thread only.
class TzIoModuleController : public QObject, public TzDeviceController {
    Q_OBJECT
public:
    TzIoModuleController(QString frameName, int typeCode);

    int TypeCode() const { return fTypeCode; }
    // The device's state when it is exactly this type's state class, else nullptr.
    virtual TzIoModuleState *ModuleState(TzDevice *device) const = 0;

    // --- the module's pulse ----------------------------------------------------------
    // Called by the line before each poll cycle of the device: queues the identity read
    // (forced), then, once connected and fully read, the type's status reads.
    void SpecRequestProc(TzDevice *device);
    // The identity answer: connected when it is exactly the type code; the first good
    // answer after a connection or a restart starts the full read.
    void PulseCallback(TzTag *tag);
    // Starts every busy mark and, when connected and due, locks the device and queues the
    // type's full read.
    void LetsDoIt(TzDevice *device);

    // --- writes (false: nothing was queued) --------------------------------------------
    // Writes address, baud index, format code (4..7) and time-out, in that order, and marks
    // the module as needing a restart. Refused, with nothing written, when the line is not
    // connected or a field is out of range (no format chosen among them).
    bool ApplyRs485(TzDevice *device, const TzRs485Settings &settings);
    // Writes the six clock registers and restarts the date and time busy marks.
    bool ApplyClock(TzDevice *device, const QDate &date, const QTime &time);
    // The bounce filter of input n: 0.375 ms (slow false) or 5.5 ms; shown as requested
    // until the next filter word.
    bool SetFilter(TzDevice *device, int input, bool slow);
    // Resets input n's pulse counter; the counters' busy mark spins until the next read.
    bool ResetCounter(TzDevice *device, int input);
    // The logic panel's apply for output n: PWM values always; the logic registers only
    // when a function is allowed (a function other than "off" needs the output's function
    // to be off).
    TzLogicApplyResult ApplyLogic(TzDevice *device, int output, const TzLogicApply &fields);
    // Writes the state (1 on, 0 off) to output n's state coil and shows the output waiting
    // until the next output state read; a refused write leaves the state as it was.
    bool SetOutputState(TzDevice *device, int output, int state);
    // An output button: switches output n the other way and shows it waiting until the
    // next output state read. A click while it waits sends nothing: the pending request
    // stands.
    bool ToggleOutput(TzDevice *device, int output);

    // --- direct control (command server, MQTT) ---------------------------------------
    // The outputs by text: "dout.<n>.<state>" or "dout.mask.<mask>" (TzDoutCommand).
    // "success", "bad syntax", "bad state", "bad dout params" or "bad dout mask".
    QString DirectControl(TzDevice *aDevice, const QString &aCommands) override;
    // Every output of the module.
    bool TakesControl(TzDevice *aDevice, int aOutput) override;
    // Output aIndex := aState (1 on, 0 off), shown waiting until the next read; "bad dout
    // params" when the output does not exist or the write was refused.
    QString SetRelayState(TzDevice *aDevice, int aIndex, int aState);
    // A mask of "0", "1", "_" for the outputs 1..n (its first n characters): with "_" each
    // other output's coil is written; without, a module with an outputs word takes the
    // mask in that one write (outputs beyond it go off), another module each output's coil.
    QString SetRelayAllState(TzDevice *aDevice, const QString &aStateMask);
    // Drops the device's pending answers (nothing asked before the restart is applied
    // after it), writes the restart command and returns the state to "not connected".
    bool Restart(TzDevice *device);

    // --- outputs' descriptions in the project file -------------------------------------
    // One `dout` element (index, hint) per output with a description that is not blank.
    void SaveDoutHints(TzDevice *device, pugi::xml_node node);
    // Reads the `dout` elements of `node`, or of the device's saved XML when there is no
    // node; false without either.
    bool LoadDoutHints(TzDevice *device, pugi::xml_node node);
    bool SetOutputHint(TzDevice *device, int output, const QString &text);

    // Every answer of a bound device's tags (the identity tag has PulseCallback).
    virtual void TagCallback(TzTag *tag) = 0;

signals:
    // A group's values changed in the device's state (a parser ran, a write was asked for).
    void Updated(TzDevice *device, int group);
    // Connected changed, or the state was reset (restart): everything may have changed.
    void StateReset(TzDevice *device);

protected:
    // The busy marks the type's view has (each started by a full read and a restart).
    virtual TzIoGroups BusyGroups() const = 0;
    // Queues the type's full read (the device is locked and FirstTime cleared already);
    // returns the ID of the tag whose answer completes it.
    virtual int QueueFullRead(TzDevice *device) = 0;
    // Reads queued before every poll cycle once the module is connected and fully read.
    virtual void QueueStatusReads(TzDevice *) {}
    // Returns the state to "nothing read": the common fields here, the type's own fields
    // in the override.
    virtual void ResetState(TzIoModuleState &s);

    // Binding steps for the derived DoDeviceBinding: the state, the hooks, the identity tag.
    void BindModule(TzDevice *device, std::unique_ptr<TzIoModuleState> state);

    // Parsers of the registers every module has; each returns whether it handled the tag.
    bool ParseCommonTag(TzTag *tag, TzIoModuleState &s);
    void ParseIdentifierWord(TzDevice *device, TzIoModuleState &s, int index, int word);
    // The module's firmware word: the panel's text, and the device's version (number and
    // text) as the command server and the tree report it.
    void ParseFirmware(TzDevice *device, TzIoModuleState &s, int value, bool dotted);
    void ParseTimeout(TzDevice *device, TzIoModuleState &s, int seconds);
    void ParseClockPart(TzDevice *device, TzIoModuleState &s, int id, int value);
    void ParseClockBlock(TzDevice *device, TzIoModuleState &s, QByteArrayView block);
    void ParseFilterWord(TzDevice *device, TzIoModuleState &s, int word);
    void ParseCounters(TzDevice *device, TzIoModuleState &s, QByteArrayView words);
    // Outputs first..first+count-1 from bits 0.. of the word (an output running PWM keeps
    // showing it); the device's DOs table follows. The caller sets readiness and tells.
    void ParseOutputsWord(TzDevice *device, TzIoModuleState &s, int word, int first, int count);
    void ParseInputsWord(TzDevice *device, TzIoModuleState &s, int word);
    // Whether the firmware tag's value is shown with a "." after its first digit.
    virtual bool FirmwareDotted(const TzDevice *device, int value) const;
    // The holding register that sets every output at once (bit n-1 for output n), 0 when
    // the module has none.
    virtual int OutputsWordID() const { return 0; }

private:
    int fTypeCode;
};

// A tag's answer can be parsed: good quality, no exception, no time-out, and a device.
bool IoGoodAnswer(const TzTag *tag);
