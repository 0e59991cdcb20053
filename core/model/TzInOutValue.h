#pragma once

#include <QString>
#include <QVariant>

// One channel value as a device's panel fills it and the command server and the
// sensor collector read it.
struct TzInOutValue {
    QVariant Value;
    bool IsNull = true;
    bool Error = false;
    int ErrorCode = 0;
    QString ErrorStr;
    bool ModbusError = false;
    int ModbusErrorCode = 0;
    bool TimeoutError = false;
};

enum TzInOutValueType { iotDIN, iotDOUT, iotAIN, iotAOUT, iotPOWER };
