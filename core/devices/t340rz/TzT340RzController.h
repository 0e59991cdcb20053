#pragma once

#include "core/devices/TzFrame.h"
#include "core/devices/t340rz/TzT340RzState.h"

#include <QList>
#include <QObject>

#include <memory>

class TzTag;

// What the controllers of both relay modules share: the identity read before every poll
// cycle, the status reads queued once the module is known, the one-time full read, the
// identifier, firmware and network time-out, the RS-485 settings, the restart. Neither
// template polls by itself: the controller asks for everything it shows. Answers are parsed
// into the state of the answer's own device, shown or not. Views draw from the state and
// redraw on the signals. Main thread only.
class TzT340RzController : public QObject, public TzFrame {
    Q_OBJECT
public:
    static constexpr int TypeTagID = 36864, CommandID = 60000, RestartCommand = 21930;
    static constexpr int AddrID = 28676, BaudID = 28672, FormatID = 28673, TimeoutID = 28680;
    static constexpr int FirstMacID = 36866, FirmwareID = 36869;

    TzT340RzController(QString frameName, int typeCode);

    // Register layout and codings of a tag the controller adds.
    struct TagShape {
        int RegType, ValType, DataSize, DataType, ReadCmd, WriteCmd;
    };
    static constexpr TagShape CoilShape{1, 8, 1, 17, 1, 5};

    // The module's answer to the identity read (73 or 74).
    int TypeCode() const { return fTypeCode; }
    // The device's state when it is exactly this type's state class, else nullptr.
    virtual TzT340RzState *BaseState(TzDevice *device) const = 0;

    void DoDeviceBinding(TzDevice *aDevice) override;
    void DoDeviceUnbind(TzDevice *aDevice) override;

    // --- operator actions; each false (nothing sent) without a connected line --------
    // Address 1..247, baud index 0..9 (1200..115200), format code 4..7 (8N1, 8O1, 8E1,
    // 8N2), time-out 0..600 s; the module takes them after a restart, so NeedReset is set.
    // False, with nothing written, when a value is out of range.
    bool ApplyRs485(TzDevice *device, int addr, int baudIndex, int formatCode, int timeout);
    // Drops the device's pending answers, sends 21930 to the command register and starts
    // over: disconnected, full read due, the state reset.
    bool Restart(TzDevice *device);
    // Switches output n the other way and shows it waiting until its state is read again.
    // An output already waiting sends nothing.
    virtual bool ToggleOutput(TzDevice *device, int n) = 0;

    // --- hooks (installed on bound devices) ------------------------------------------
    void SpecRequestProc(TzDevice *device);
    void PulseCallback(TzTag *tag);
    void TagCallback(TzTag *tag);

    // Firmware version text: the number, with "." after its first digit above 99 ("102"
    // gives "1.02").
    static QString FirmwareText(int value);
    // "off", "on", "wait", "shim": an output as the command server gives it.
    static QString OutStatusText(TzDiscretOutStatus status);
    // Word k of a register block, most significant byte first (the caller checks the size).
    static int BlockWord(const QByteArray &block, int k) {
        return uint8_t(block[2 * k]) * 256 + uint8_t(block[2 * k + 1]);
    }
    // The RS-485 format code of a format list entry (0..3: 8N1, 8O1, 8E1, 8N2), else 0.
    static int FormatCode(int index) { return index >= 0 && index <= 3 ? index + 4 : 0; }

signals:
    // Something of the device's state changed (status, readiness, header texts).
    void StateChanged(TzDevice *device);
    // A settings group of the device was read: views refill the fields of its panel.
    void SettingsRead(TzDevice *device);

protected:
    virtual std::unique_ptr<TzT340RzState> createState() const = 0;
    // The type's own part of the reset (the common part is done by resetState).
    virtual void resetOwn(TzT340RzState &state) const = 0;
    // Adds (or takes over, by ID) the tags the type needs beyond its template, sizes the
    // device's channel tables and installs the type's own hooks.
    virtual void bindOwn(TzDevice *device) = 0;
    // Reads queued before every poll cycle once the module is known, last one last.
    virtual QList<int> statusReads() const = 0;
    // Reads queued ahead of the full read the first time the module answers.
    virtual QList<int> firstReads() const { return {}; }
    // The type's parsers; false when the tag is not one of them.
    virtual bool parse(TzTag *tag, TzT340RzState &state) = 0;

    // The device's tag with this ID, or a new one with a fresh GUID, given the shape, name
    // and Reg = ID; a tag the device already holds (from the project file) keeps its GUID
    // and hint, so that binding never doubles a tag.
    static TzTag *takeTag(TzDevice *device, int id, const QString &name, const TagShape &shape);

    void resetState(TzT340RzState &state) const;
    // A forced write of the tag's register; false when nothing was queued.
    static bool write(TzDevice *device, int id, double value);
    static bool lineConnected(const TzDevice *device);

private:
    void letsDoIt(TzDevice *device, TzT340RzState &state);
    void parseMac(TzTag *tag, TzT340RzState &state);

    int fTypeCode;
};
