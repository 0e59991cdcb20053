#pragma once

#include "SimDevice.h"

#include <QByteArray>
#include <QByteArrayView>

#include <vector>

// The Modbus RTU slave side shared by all transports: finds the device a request frame
// is for and executes it. Functions 1, 2, 3, 4, 5, 6, 15 and 16; others get exception 1,
// addresses that do not exist exception 2, bad quantities or values exception 3.
// Frames with a bad checksum, for other addresses, for a restarting device, and
// broadcasts (address 0, whose writes every device executes) get no answer.
class SimSlave {
public:
    explicit SimSlave(std::vector<SimDevice *> devices) : fDevices(std::move(devices)) {}

    // The device a frame is for: checksum valid, its address, answering now. Else nullptr.
    SimDevice *Addressee(QByteArrayView frame, int64_t nowMs) const;
    // Executes a frame and returns the answer (checksum included); empty when nothing is
    // to be sent.
    QByteArray Process(QByteArrayView frame, int64_t nowMs);

    // The expected length of a request frame from its first bytes, or 0 when the
    // function does not tell (the frame then ends at a pause).
    static int RequestLength(QByteArrayView partial);

private:
    QByteArray execute(SimDevice &d, QByteArrayView f);
    std::vector<SimDevice *> fDevices;
};
