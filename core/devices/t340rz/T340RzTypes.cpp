#include "core/devices/t340rz/T340RzTypes.h"

TzDeviceType T340RZ0010Type() {
    TzDeviceType t;
    t.DevName = QStringLiteral("T340-RZ-0010");
    t.DevVerPO = 100;
    t.GUID = QStringLiteral("196FEE07-7EE4-45F6-BF1E-E50BDA7550F9");
    t.ResName = QStringLiteral("T340_RZ_0010");
    t.FrameName = QStringLiteral("TfrT340_RZ_0010");
    return t;
}

TzDeviceType T340RZ1020Type() {
    TzDeviceType t;
    t.DevName = QStringLiteral("T340-RZ-1020");
    t.DevVerPO = 100;
    t.GUID = QStringLiteral("6AD611E9-23A3-4F1A-A41B-E9A6663D5E25");
    t.ResName = QStringLiteral("T340_RZ_1020");
    t.FrameName = QStringLiteral("TfrT340_RZ_1020");
    return t;
}
