#pragma once

#include "core/events/TzEventAdv.h"

#include <QObject>

#include <cstdint>

class TzDevice;

// Where a device's new event record goes: the event observer shows it when it follows that
// device, and every web sender is offered the formatted message. The controllers that read
// event logs emit; the listeners connect. Program-wide, main thread only.
class TzEventHub : public QObject {
    Q_OBJECT
public:
    static TzEventHub &Instance();

    // Records announced through EventAdded since the program started (the metrics' count).
    uint64_t EventsAdded() const { return fEventsAdded; }

signals:
    // A record was appended to the device's event list, decoded or not.
    void EventAdded(TzDevice *device);
    // A record decoded and formatted with the send template.
    void EventMessage(const TzEventAdv &message);

private:
    TzEventHub();
    uint64_t fEventsAdded = 0;
};
