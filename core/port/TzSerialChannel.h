#pragma once

#include "core/port/TzChannel.h"
#include "core/port/TzSerialPort.h"

// A channel over one serial port: each exchange purges, writes the frame and reads the
// answer within the port's read time-outs; a port found in error fails the step.
class TzSerialChannel : public TzChannel {
public:
    TzChannelOpenResult Open(const TzChannelSettings &settings) override;
    bool Close() override;
    void ModeChanged(TzWorkMode from, TzWorkMode to) override;
    TzChannelResult Exchange(const QByteArray &frame, bool modbusRequest) override;
    // Reads up to 14 bytes; a message is acknowledged with "PA\r\n" 30 ms after it ended.
    TzChannelResult Listen() override;
    void Purge() override;
    // The same COM number is looked up in the port map again, so a device that comes back
    // under its /dev/serial/by-id name (or a moved --port link) is found.
    bool Lost() const override { return fLost; }
    bool Reopen() override;

private:
    // After a failed step: a port that was open and is now in error (hung up, gone) is
    // closed and marked lost; a cancelled step or a port that never opened is not.
    void checkLost(bool healthy);

    TzSerialPort fSerial;
    TzChannelSettings fSettings;
    bool fLost = false;
};
