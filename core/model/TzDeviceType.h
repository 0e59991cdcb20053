#pragma once

#include <QString>

#include <vector>

// One supported device type: its name in the editor, version, GUID (the key of the
// panel registry) and the template its devices are built from.
struct TzDeviceType {
    QString DevName;
    int DevVerPO = 0;
    QString GUID;     // upper case, without braces
    QString ResName;  // carried template; empty when the template is a file
    QString Filename; // template file of a type without a carried template
};

// The type table, in the editor's order.
const std::vector<TzDeviceType> &DeviceTypes();
// The type with exactly this GUID, or nullptr.
const TzDeviceType *FindDeviceType(const QString &aGUID);
