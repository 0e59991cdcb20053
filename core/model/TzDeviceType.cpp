#include "core/model/TzDeviceType.h"

const std::vector<TzDeviceType> &DeviceTypes() {
    static const std::vector<TzDeviceType> types{
        {QStringLiteral("Q500-GW 1.31"),
         131,
         QStringLiteral("05989BA5-8860-4842-984A-6A95F8A1C835"),
         QStringLiteral("Q500_GW_131"),
         {}},
        {QStringLiteral("Q500-GW 2.00"),
         200,
         QStringLiteral("BAB3EE7B-41AA-4C48-A780-500E3DFDA7A2"),
         QStringLiteral("Q500_GW_200"),
         {}},
        {QStringLiteral("T240-X4"),
         100,
         QStringLiteral("501AA97A-6C8E-496B-A7CA-8B068DBDE92F"),
         QStringLiteral("T240_X4"),
         {}},
        {QStringLiteral("T340-RZ-0010"),
         100,
         QStringLiteral("196FEE07-7EE4-45F6-BF1E-E50BDA7550F9"),
         QStringLiteral("T340_RZ_0010"),
         {}},
        {QStringLiteral("T340-RZ-1020"),
         100,
         QStringLiteral("6AD611E9-23A3-4F1A-A41B-E9A6663D5E25"),
         QStringLiteral("T340_RZ_1020"),
         {}},
    };
    return types;
}

const TzDeviceType *FindDeviceType(const QString &aGUID) {
    for (const TzDeviceType &t : DeviceTypes())
        if (t.GUID == aGUID) return &t;
    return nullptr;
}
