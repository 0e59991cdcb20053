/*
 * Holds the fixed table of simulated device types and hands it out as a span. Each row's factory
 * is an instance of make, which passes the address, any compile-time extras such as a firmware
 * number, and the options to the class's constructor.
 */
#include "SimDeviceTypes.h"

#include "SimQ500.h"
#include "SimT240.h"
#include "SimT340Rz0010.h"
#include "SimT340Rz1020.h"

namespace {

// make<SimQ500, 131> builds SimQ500(address, 131, options); with no extras it builds
// Device(address, options).
template <class Device, auto... Extra>
std::unique_ptr<SimDevice> make(int address, const SimDeviceOptions &options) {
    return std::make_unique<Device>(address, Extra..., options);
}

const SimDeviceType Types[] = {
    {"Q500_GW_131", "protocol converter, firmware 1.31: zones, relays, tables, clock, event log",
     make<SimQ500, 131>},
    {"Q500_GW_200", "protocol converter, firmware 2.00: as 1.31, events also in the fixed format",
     make<SimQ500, 200>},
    {"T240_X4", "I/O module: 4 discrete inputs, 4 outputs, 4 analog inputs, case sensor, clock",
     make<SimT240>},
    {"T340_RZ_0010", "relay module: 20 outputs with PWM and safe states", make<SimT340Rz0010>},
    {"T340_RZ_1020", "relay module: 12 discrete inputs with counters, 6 outputs, clock", make<SimT340Rz1020>},
};

} // namespace

std::span<const SimDeviceType> SimDeviceTypes() {
    return Types;
}
