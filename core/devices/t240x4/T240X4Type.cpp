#include "core/devices/t240x4/T240X4Type.h"

TzDeviceType T240X4Type() {
    TzDeviceType t;
    t.DevName = QStringLiteral("T240-X4");
    t.DevVerPO = 100;
    t.GUID = QStringLiteral("501AA97A-6C8E-496B-A7CA-8B068DBDE92F");
    t.ResName = QStringLiteral("T240_X4");
    t.FrameName = QStringLiteral("TfrT240_X4");
    return t;
}
