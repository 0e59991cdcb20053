#pragma once

#include <QString>

class TzDevice;
class TzTag;

// What a device asks of the line that carries it. The line implements it; a device
// without a line, or whose line is not connected, makes no requests.
class TzDeviceLine {
public:
    virtual ~TzDeviceLine() = default;
    virtual bool IsConnected() const = 0;
    // The name exchange records carry: "host:port" of a converter line, else the COM number.
    virtual QString ChannelName() const = 0;
    // Queues a read of the tag (its ReadCmd, Reg and SegSize); false when nothing was queued.
    virtual bool GetModbusRegRTU(TzTag *tag) = 0;
    // Queues a write of `value` to the tag; false when nothing was queued (the value
    // cannot be coded, or the same frame is already waiting).
    virtual bool SetModbusRegRTU(TzTag *tag, double value) = 0;
    // Drops the pending answer records of the device, or of one tag, so that nothing
    // refers to them once they are freed.
    virtual void ClearAnswerListByDevice(TzDevice *device) = 0;
    virtual void ClearAnswerListByTag(TzTag *tag) = 0;
};
