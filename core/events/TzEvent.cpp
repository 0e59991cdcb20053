/*
 * Decodes a converter's event-log answer into TzEvent fields, in one of two record formats chosen
 * by firmware version. Decode picks the format, stores it in Format, runs decode131 or decode200
 * on DataFull and sets BadData from the result. Both decoders read bytes as unsigned and build
 * words high byte first. Neither reads options nor emits anything; EventMessageOf later builds the
 * message text from the fields set here.
 */
#include "core/events/TzEvent.h"

#include "core/events/TzEventMessage.h"

bool TzEvent::Decode(int aDevVer) {
    // Firmware 200 and above takes the fixed layout; any lower value, 0 included, takes the
    // element list.
    Format = aDevVer > 199 ? 200 : 131;
    const bool ok = Format == 200 ? decode200(DataFull) : decode131(DataFull);
    BadData = !ok;
    return ok;
}

// Element list: positions count from the answer's first byte; byte 5 is where the elements
// end. Nothing beyond the answer is read: an element that would run past it ends the list.
bool TzEvent::decode131(const QByteArray &aBytes) {
    const int n = int(aBytes.size());
    // Bytes come out as 0..255, so 0xC8 gives 200 rather than a negative char.
    auto b = [&](int i) { return int(uint8_t(aBytes[i])); };
    if (n < 3) return false;
    // Addr and Func are kept even when a later check fails the record.
    Addr = b(0);
    Func = b(1);
    if (n < 5) return false;
    // Bytes 3 and 4 give the record number: 0x01, 0x2C gives 300. A number of 0 fails the record.
    Index = b(3) * 256 + b(4);
    if (Index == 0) return false;
    if (n < 7) return false;
    const int end = b(5);
    if (end < 4) return false;
    Code = b(6);
    // A value of -1 marks both section fields absent. EventMessageOf passes Razdel_ID on
    // unchanged, so a record without element 24 reports -1.
    Razdel_Num = -1;
    Razdel_ID = -1;

    // Cleared so that the bits show only what this record carried.
    Elements = 0;
    int p = 7;
    // Each element is a type byte, a length byte, then its data. For example, 1, 2, 0x00, 0x05 at
    // p = 7 sets User_ID to 5 and moves p to 11.
    while (p < end && p + 1 < n) {
        const int type = b(p), len = b(p + 1);
        int *word = nullptr;
        Element present = HasUser;
        switch (type) {
        case 1:
            word = &User_ID, present = HasUser;
            break;
        case 2:
            word = &Razdel_Num, present = HasRazdelNum;
            break;
        case 3:
            word = &Zone, present = HasZone;
            break;
        case 5:
            word = &RelayNum, present = HasRelayNum;
            break;
        case 7:
            word = &RelayStatus, present = HasRelayStatus;
            break;
        case 24:
            word = &Razdel_ID, present = HasRazdelId;
            break;
        // Type 11 is the date-time element, decoded after the word elements below.
        case 11:
            break;
        default:
            p = end; // an unknown element ends the list; what was read stands
            continue;
        }
        if (word) {
            // A word element shorter than two bytes fails the whole record. One cut off by the
            // answer's end only stops the list, and the record stays valid.
            if (len < 2) return false;
            if (p + 3 >= n) break;
            *word = b(p + 2) * 256 + b(p + 3);
            Elements |= present;
            p += len + 2;
            continue;
        }
        if (len < 6) return false;
        if (p + 7 >= n) break;
        const int h = b(p + 2);
        // Only the low six bits of this byte hold the hour. Bit 7 marks the time unset and bit 6
        // the date unset. With 0x8A, Hour is 10, the time text is empty and DateTimeStr is the
        // date followed by " - ".
        Hour = uint8_t(h & 0x3F);
        Min = uint8_t(b(p + 3));
        Sec = uint8_t(b(p + 4));
        Day = uint8_t(b(p + 5));
        Month = uint8_t(b(p + 6));
        Year = uint8_t(b(p + 7));
        const QString time = h & 0x80 ? QString() : DeviceTimeText(Hour, Min, Sec);
        const QString date = h & 0x40 ? QString() : DeviceDateText(Day, Month, Year);
        DateTimeStr = time.isEmpty() && date.isEmpty() ? QStringLiteral("Не заданы")
                                                       : date + QStringLiteral(" - ") + time;
        Elements |= HasTime;
        p += len + 8; // the device's own step after a date-time element
    }

    return true;
}

// Fixed layout of 35 bytes (a whole answer of 15 registers); words high byte first.
bool TzEvent::decode200(const QByteArray &aBytes) {
    // Shorter input fails with no field set. A Code of 0 fails after Addr, Func and both section
    // fields have been set.
    if (aBytes.size() < 35) return false;
    auto b = [&](int i) { return int(uint8_t(aBytes[i])); };
    auto w = [&](int i) { return b(i) * 256 + b(i + 1); };
    Addr = b(0);
    Func = b(1);
    Razdel_Num = -1;
    Razdel_ID = -1;
    Code = w(3);
    if (Code == 0) return false;
    Index = w(5);
    Zone = w(7);
    Razdel_ID = w(9);
    User_ID = w(11);
    RelayStatus = b(13);
    RelayNum = b(14);
    // The date bytes run year first here, the reverse of the 1.31 element.
    Year = uint8_t(b(15));
    Month = uint8_t(b(16));
    Day = uint8_t(b(17));
    Hour = uint8_t(b(18));
    Min = uint8_t(b(19));
    Sec = uint8_t(b(20));
    Tip = b(21);
    AddrArdan = b(22);
    ElemNum = b(23);
    CodeAdemco = b(24);
    // Bytes 25..32 become Key with no separator.
    Key = BytesToHexText(aBytes.mid(25, 8), QString());
    DateTimeStr = DeviceDateText(Day, Month, Year) + QStringLiteral(" - ") + DeviceTimeText(Hour, Min, Sec);

    return true;
}
