#pragma once

class TzDevice;
class TzTag;

// What a device asks of the line that carries it. The line implements it; a device
// without a line, or whose line is not connected, makes no requests.
class TzDeviceLine {
public:
    virtual ~TzDeviceLine() = default;
    virtual bool IsConnected() const = 0;
    // Queues a read of the tag (its ReadCmd, Reg and SegSize).
    virtual void GetModbusRegRTU(TzTag *tag) = 0;
    // Queues a write of `value` to the tag; nothing is queued when it cannot be coded.
    virtual void SetModbusRegRTU(TzTag *tag, double value) = 0;
    // Drops the pending answer records of the device.
    virtual void ClearAnswerListByDevice(TzDevice *device) = 0;
};
