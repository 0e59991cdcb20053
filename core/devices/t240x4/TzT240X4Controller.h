#pragma once

#include "core/devices/iomodule/TzIoModuleController.h"
#include "core/devices/t240x4/TzT240X4State.h"

// The controller of the T240-X4 I/O module (type code 62): 4 inputs with pulse counters and
// bounce filters, 4 outputs with PWM and gating logic, 4 analog inputs, two supplies, the
// case sensor and the clock. The only module the command server may switch outputs of
// ("dout.<n>.<state>", "dout.mask.<mask>"). Main thread only.
class TzT240X4Controller : public TzIoModuleController {
    Q_OBJECT
public:
    static constexpr int TypeCodeValue = 62;
    TzT240X4Controller();

    TzIoModuleState *ModuleState(TzDevice *device) const override { return State(device); }
    TzT240_X4_AltObject *State(TzDevice *device) const;

    void DoDeviceBinding(TzDevice *aDevice) override;
    // "get_din" 4 x "on"/"off", "get_dout" 4 x "off"/"on"/"wait"/"shim", "get_ain" 4 values,
    // "get_power" 2 supplies (two decimals); empty for other parameters or another device.
    QStringList GetParamArray(TzDevice *aDevice, const QString &aParam) override;

    // The analog panel's apply for input n: stores the settings and writes them in the
    // module's order. False when nothing was sent.
    bool ApplyAnalog(TzDevice *device, int input, const T240X4::TzAnalogInParams &settings);

    void TagCallback(TzTag *tag) override;

protected:
    TzIoGroups BusyGroups() const override;
    int OutputsWordID() const override;
    int QueueFullRead(TzDevice *device) override;
    void ResetState(TzIoModuleState &s) override;

private:
    void parseCombo(TzDevice *d, TzT240_X4_AltObject &s, QByteArrayView data);
    void parseStatus1(TzDevice *d, TzT240_X4_AltObject &s, QByteArrayView data);
    void parseStatus2(TzDevice *d, TzT240_X4_AltObject &s, QByteArrayView data);
    void parseAnalogValues(TzDevice *d, TzT240_X4_AltObject &s, QByteArrayView data);
    void parseLogic(TzDevice *d, TzT240_X4_AltObject &s, QByteArrayView block);
    void parseAnalogSettings(TzDevice *d, TzT240_X4_AltObject &s, QByteArrayView block);
    void parseOutputs(TzDevice *d, TzT240_X4_AltObject &s, int word);
    bool parseAnalogTag(TzTag *tag, TzT240_X4_AltObject &s);
};
