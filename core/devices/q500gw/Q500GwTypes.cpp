#include "core/devices/q500gw/Q500GwTypes.h"

TzDeviceType Q500GW131Type() {
    TzDeviceType t;
    t.DevName = QStringLiteral("Q500-GW 1.31");
    t.DevVerPO = 131;
    t.GUID = QStringLiteral("05989BA5-8860-4842-984A-6A95F8A1C835");
    t.ResName = QStringLiteral("Q500_GW_131");
    t.FrameName = QStringLiteral("TfrQ500_GW_131");
    return t;
}

TzDeviceType Q500GW200Type() {
    TzDeviceType t;
    t.DevName = QStringLiteral("Q500-GW 2.00");
    t.DevVerPO = 200;
    t.GUID = QStringLiteral("BAB3EE7B-41AA-4C48-A780-500E3DFDA7A2");
    t.ResName = QStringLiteral("Q500_GW_200");
    t.FrameName = QStringLiteral("TfrQ500_GW_200");
    return t;
}
