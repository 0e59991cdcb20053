#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <cstdint>

// One record of a converter's event log, as read from the device and decoded. Made by the
// controller of the device that reads event logs, decoded once by Decode and not changed
// afterwards but for the names its message gives it; owned by the device's event list.
// Main thread only.
class TzEvent {
public:
    // The elements a record of firmware 1.31 carried (Elements), which its message shows.
    enum Element : uint8_t {
        HasUser = 1,
        HasRazdelNum = 2,
        HasZone = 4,
        HasRelayNum = 8,
        HasRelayStatus = 16,
        HasTime = 32,
        HasRazdelId = 64,
    };

    QDateTime Timestamp; // local time of reading, set by the reader
    uint8_t Hour = 0, Min = 0, Sec = 0, Year = 0, Month = 0,
            Day = 0; // carried in the record; year two digits
    QString DateTimeStr;
    int Format = 0;       // the record format Decode used: 131 or 200
    uint8_t Elements = 0; // Element bits (firmware 1.31)
    int Addr = 0;
    int AddrArdan = 0; // the reporting device on the converter's own bus (firmware 2.00)
    int Func = 0;
    int Index = 0;
    int Code = 0;
    int Razdel_Num = 0;
    int Razdel_ID = 0;
    QString Razdel_Hint; // set by EventMessageOf
    int User_ID = 0;
    QString User_name; // set by EventMessageOf
    int Zone = 0;
    int RelayNum = 0;
    int RelayStatus = 0;
    int Tip = 0;
    int ElemNum = 0;
    int CodeAdemco = 0;
    QString Key; // 16 upper-case hex digits (firmware 2.00)
    bool BadData = false;
    bool ModbusError = false;
    int ModbusErrorCode = -1;
    QByteArray DataFull; // the whole answer, checksum included
    QByteArray Data;     // its register data

    // Decodes DataFull in the record format of the firmware (above 199: the fixed layout of
    // 2.00, else the element list of 1.31); BadData tells a record that failed. Bytes in,
    // fields out: no options are read and nothing is announced (see EventMessageOf).
    bool Decode(int aDevVer);

private:
    bool decode131(const QByteArray &aBytes);
    bool decode200(const QByteArray &aBytes);
};
