#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <cstdint>

class TzEventPlaceholders;

// One record of a converter's event log, as read from the device and decoded. Made by the
// converter's controller, decoded once by Calc and not changed afterwards; owned by the
// device's event list. Main thread only.
class TzEvent {
public:
    QDateTime Timestamp; // local time of decoding
    uint8_t Hour = 0, Min = 0, Sec = 0, Year = 0, Month = 0,
            Day = 0; // carried in the record; year two digits
    QString DateTimeStr;
    int Addr = 0;
    int AddrArdan = 0; // the reporting device on the converter's own bus (firmware 2.00)
    int Func = 0;
    int Index = 0;
    int Code = 0;
    int Razdel_Num = 0;
    int Razdel_ID = 0;
    QString Razdel_Hint;
    int User_ID = 0;
    QString User_name;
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
    // 2.00, else the element list of 1.31). A decoded record is formatted with the send
    // template and handed to the event hub; a failed one only sets BadData.
    bool Calc(int aDevVer);
    bool ParseEvent131(const QByteArray &aBytes);
    bool ParseEvent200(const QByteArray &aBytes);
    QString ToCSV() const { return {}; }

private:
    void sendMessage(TzEventPlaceholders &assoc) const;
};
