#pragma once

#include <QString>
#include <pugixml.hpp>

// The device value table a sensor reads; the numbers are those of the configuration file's
// past and must not change.
enum TzSensorType { stDIN = 0, stDOUT = 1, stAIN = 2, stAOUT = 3 };

// One value slot of a sensor pack: a line (COM number, or converter host and port), a
// device address and one channel of one of the device's value tables. Main thread only.
//
// Field text grammar (ParseFieldForSensor), blanks anywhere and letter case ignored:
//   "com" N ", addr_" A ", " KIND I      serial line COMn, N 1..65535
//   "e" HOST ":" P ", addr_" A ", " KIND I   converter at HOST (dotted IPv4, first number not
//                                            0), port P 1..65535
// with A 1..247, KIND one of "din_", "dout_", "ain_", "aout_" and I 1..247. Every number is
// the whole rest of its part and only decimal digits: "addr_1234" and "ain_2x" are refused,
// never read as a shorter number.
class TzSensor {
public:
    float Value() const { return fValue; }
    // Stores the value with its two texts: truncated towards zero, and with two decimals
    // ("." as the separator, as every number the sensors write).
    void SetValue(float value);
    QString IntValue() const { return fIntValue; }
    QString FloatValue() const { return fFloatValue; }

    TzSensorType SensorType = stDIN;
    bool Enabled = false;
    bool IsNull = false; // no value this cycle: stored as NULL
    bool Error = false;  // the device reported the channel as failed
    int ErrorCode = 0;
    QString ErrorStr;
    int ID = 0; // slot number 1..8
    bool LineByEthernet = false;
    int LineComPort = 0;
    QString LineEthHost;
    int LineEthPort = 0;
    int DevAddr = 0;
    QString SensorName;
    int SensorIndex = 0; // 1-based index into the device's value table

    // Parses `field` into `sensor`. An empty (blank) text disables the slot and succeeds; a
    // text that does not parse leaves `sensor` untouched and gives false.
    static bool ParseFieldForSensor(const QString &field, TzSensor &sensor);
    // Whether the text parses, without keeping the result.
    static bool TryParseField(const QString &field);

    // The field text of an enabled sensor ("com3, addr_5, ain_2",
    // "e192.168.1.10:4001, addr_17, dout_1"); empty for a disabled slot. It parses back into
    // the same sensor.
    QString ToString() const;

    // A "sensor" element under `parent` with the slot number aID.
    void SaveConfig(pugi::xml_node parent, int aID) const;
    // Reads an element written by SaveConfig. False (the sensor disabled) when an attribute
    // is missing, not a number where one is expected, or out of the ranges above.
    bool LoadConfig(const pugi::xml_node &node);

private:
    float fValue = 0;
    QString fIntValue = QStringLiteral("0");
    QString fFloatValue = QStringLiteral("0.00");
};
