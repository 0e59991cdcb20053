#pragma once

// What a sensor names, as one comparable text: for the sensor tests and the sensor fuzz target.

#include "core/sensors/TzSensor.h"

#include <QString>

namespace testutil {

inline QString SensorFields(const TzSensor &s) {
    return QStringLiteral("%1 eth=%2 com=%3 host=%4 port=%5 addr=%6 type=%7 index=%8")
        .arg(s.Enabled)
        .arg(s.LineByEthernet)
        .arg(s.LineComPort)
        .arg(s.LineEthHost)
        .arg(s.LineEthPort)
        .arg(s.DevAddr)
        .arg(int(s.SensorType))
        .arg(s.SensorIndex);
}

} // namespace testutil
