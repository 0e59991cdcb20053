#pragma once

#include <QString>

#include <cstdint>

enum TzEventProtocolType { eptArdan = 0, eptContactID = 1 };

// A decoded event's message as the web senders receive it (by value).
struct TzEventAdv {
    int32_t Code = 0;
    int32_t Razdel_ID = 0;
    TzEventProtocolType Protocol = eptArdan;
    QString Msg;
};
