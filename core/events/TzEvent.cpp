#include "core/events/TzEvent.h"

#include "core/events/EventCodeText.h"
#include "core/events/TzEventHub.h"
#include "core/events/TzEventMessage.h"

#include <QLocale>

namespace {

// The placeholders every record has: the local date and time, the answer and the number.
void fillCommon(TzEventPlaceholders &assoc, const TzEvent &e) {
    const QDateTime now = QDateTime::currentDateTime();
    assoc.Set(QStringLiteral("SYS_DATE"), QLocale::system().toString(now.date(), QLocale::ShortFormat));
    assoc.Set(QStringLiteral("SYS_TIME"), now.time().toString(QStringLiteral("HH:mm:ss")));
    assoc.Set(QStringLiteral("ADDR_MODBUS"), QString::number(e.Addr));
    assoc.Set(QStringLiteral("ANSWER"), AnswerToDottedText(e.DataFull));
    assoc.Set(QStringLiteral("EVENT_NUM"), QString::number(e.Index));
    if (e.Code > 0) {
        assoc.Set(QStringLiteral("EVENT_CODE"), QString::number(e.Code));
        assoc.Set(QStringLiteral("EVENT_TEXT"), EventCodeToText(e.Code));
    }
}

} // namespace

bool TzEvent::Calc(int aDevVer) {
    Timestamp = QDateTime::currentDateTime();
    const bool ok = aDevVer > 199 ? ParseEvent200(DataFull) : ParseEvent131(DataFull);
    BadData = !ok;
    return ok;
}

void TzEvent::sendMessage(TzEventPlaceholders &assoc) const {
    TzEventAdv adv;
    adv.Code = Code;
    adv.Razdel_ID = Razdel_ID;
    adv.Protocol = eptArdan;
    adv.Msg = GetReplacedEvent(assoc, true);
    emit TzEventHub::Instance().EventMessage(adv);
}

// Element list: positions count from the answer's first byte; byte 5 is where the elements
// end. Nothing beyond the answer is read: an element that would run past it ends the list.
bool TzEvent::ParseEvent131(const QByteArray &aBytes) {
    const int n = int(aBytes.size());
    auto b = [&](int i) { return int(uint8_t(aBytes[i])); };
    if (n < 3) return false;
    Addr = b(0);
    Func = b(1);
    if (n < 5) return false;
    Index = b(3) * 256 + b(4);
    if (Index == 0) return false;
    if (n < 7) return false;
    const int end = b(5);
    if (end < 4) return false;
    Code = b(6);
    Razdel_Num = -1;
    Razdel_ID = -1;

    bool hasUser = false, hasRazdelNum = false, hasZone = false, hasRelayNum = false, hasRelayStatus = false,
         hasTime = false, hasRazdelId = false;
    int p = 7;
    while (p < end && p + 1 < n) {
        const int type = b(p), len = b(p + 1);
        int *word = nullptr;
        bool *present = nullptr;
        switch (type) {
        case 1:
            word = &User_ID, present = &hasUser;
            break;
        case 2:
            word = &Razdel_Num, present = &hasRazdelNum;
            break;
        case 3:
            word = &Zone, present = &hasZone;
            break;
        case 5:
            word = &RelayNum, present = &hasRelayNum;
            break;
        case 7:
            word = &RelayStatus, present = &hasRelayStatus;
            break;
        case 24:
            word = &Razdel_ID, present = &hasRazdelId;
            break;
        case 11:
            break;
        default:
            p = end; // an unknown element ends the list; what was read stands
            continue;
        }
        if (word) {
            if (len < 2) return false;
            if (p + 3 >= n) break;
            *word = b(p + 2) * 256 + b(p + 3);
            *present = true;
            p += len + 2;
            continue;
        }
        if (len < 6) return false;
        if (p + 7 >= n) break;
        const int h = b(p + 2);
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
        hasTime = true;
        p += len + 8; // the device's own step after a date-time element
    }

    TzEventPlaceholders assoc;
    fillCommon(assoc, *this);
    if (hasUser) {
        assoc.Set(QStringLiteral("USER_ID"), QString::number(User_ID));
        User_name = EventOptions().UserName(User_ID);
        if (!User_name.trimmed().isEmpty()) assoc.Set(QStringLiteral("USER_NAME"), User_name);
    }
    if (hasRazdelNum) assoc.Set(QStringLiteral("RAZDEL_NUM"), QString::number(Razdel_Num));
    if (hasZone) assoc.Set(QStringLiteral("ZONA"), QString::number(Zone));
    if (hasRelayNum) assoc.Set(QStringLiteral("RELE_NUM"), QString::number(RelayNum));
    if (hasRelayStatus) assoc.Set(QStringLiteral("RELE_STATUS"), QString::number(RelayStatus));
    if (hasTime) assoc.Set(QStringLiteral("EVENT_TIME"), DateTimeStr);
    if (hasRazdelId) {
        assoc.Set(QStringLiteral("RAZDEL_ID"), QString::number(Razdel_ID));
        Razdel_Hint = EventOptions().RazdelHint(Razdel_ID);
        if (!Razdel_Hint.isEmpty()) assoc.Set(QStringLiteral("RAZDEL_HINT"), Razdel_Hint);
    }
    sendMessage(assoc);
    return true;
}

// Fixed layout of 35 bytes (a whole answer of 15 registers); words high byte first.
bool TzEvent::ParseEvent200(const QByteArray &aBytes) {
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
    Key = BytesToHexText(aBytes.mid(25, 8), QString());
    DateTimeStr = DeviceDateText(Day, Month, Year) + QStringLiteral(" - ") + DeviceTimeText(Hour, Min, Sec);

    TzEventPlaceholders assoc;
    fillCommon(assoc, *this);
    if (Razdel_ID > 0) Razdel_Hint = QString::number(Razdel_ID);
    if (User_ID > 0) User_name = QString::number(User_ID);
    if (AddrArdan > 0) assoc.Set(QStringLiteral("ADDR_ARDAN"), QString::number(AddrArdan));
    if (User_ID > 0) assoc.Set(QStringLiteral("USER_ID"), QString::number(User_ID));
    if (!User_name.isEmpty()) assoc.Set(QStringLiteral("USER_NAME"), User_name);
    if (Zone > 0) assoc.Set(QStringLiteral("ZONA"), QString::number(Zone));
    if (RelayNum > 0) assoc.Set(QStringLiteral("RELE_NUM"), QString::number(RelayNum));
    if (RelayStatus > 0) assoc.Set(QStringLiteral("RELE_STATUS"), QString::number(RelayStatus));
    if (!DateTimeStr.isEmpty()) assoc.Set(QStringLiteral("EVENT_TIME"), DateTimeStr);
    if (Razdel_ID > 0) assoc.Set(QStringLiteral("RAZDEL_ID"), QString::number(Razdel_ID));
    if (!Razdel_Hint.isEmpty()) assoc.Set(QStringLiteral("RAZDEL_HINT"), Razdel_Hint);
    sendMessage(assoc);
    return true;
}
