#pragma once

#include <QString>
#include <QStringList>
#include <pugixml.hpp>

class TzDevice;
class TzEventList;

// The controller of one device type: shared by every device of that type. It binds each
// device once (tags it needs beyond the template, hooks, per-device state in AltObject),
// parses answers into the state of the answer's own device, and answers the command
// server. Main thread only. A view, when the desktop program shows the device, observes
// the controller; the controller never knows its view.
class TzDeviceController {
public:
    explicit TzDeviceController(QString frameName) : fFrameName(std::move(frameName)) {}
    virtual ~TzDeviceController() = default;
    TzDeviceController(const TzDeviceController &) = delete;
    TzDeviceController &operator=(const TzDeviceController &) = delete;

    // The registered class name ("TfrT240_X4", ...) and the instance name ("Frame" + 32 hex digits).
    QString FrameName() const { return fFrameName; }
    QString Name;

    // The device the view currently shows.
    virtual TzDevice *GetDevice() const { return fDevice; }
    virtual void SetDevice(TzDevice *value) { fDevice = value; }

    virtual void DoDeviceBinding(TzDevice *) {}
    virtual void DoDeviceBindingFinish(TzDevice *) {}
    // Clears the hooks the controller installed on the device and on its tags.
    virtual void DoDeviceUnbind(TzDevice *aDevice);
    // The values of one "get_value" list ("get_din", "get_dout", "get_ain", "get_power") as
    // the command server shows them; empty when the type has no such list.
    virtual QStringList GetParamArray(TzDevice *, const QString &) { return {}; }
    // Switches outputs by the direct-control grammar ("dout.2.on", "dout.mask.1_0_"): the
    // result text, or empty when the type takes no such commands.
    virtual QString DirectControl(TzDevice *, const QString &) { return {}; }
    // Whether DirectControl switches output n (from 1) of the device.
    virtual bool TakesControl(TzDevice *, int) { return false; }
    virtual void SaveToXML(TzDevice *, pugi::xml_node) {}
    virtual bool LoadFromXML(TzDevice *, pugi::xml_node) { return true; }
    // The event records read from the device when its type reads an event log, else nullptr.
    // New records are announced on the event hub (EventAdded, and EventMessage once decoded).
    virtual const TzEventList *Events(const TzDevice *) const { return nullptr; }

protected:
    TzDevice *fDevice = nullptr; // not owned
    QString fFrameName;
};

// The event records of a bound device whose type reads an event log, else nullptr.
const TzEventList *EventsOf(const TzDevice *device);
