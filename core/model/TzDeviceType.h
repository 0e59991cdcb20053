#pragma once

#include <QString>

#include <functional>
#include <memory>
#include <vector>

class TzDeviceController;

// One supported device type, written once: its name in the editor, firmware version, GUID
// (the key of the controller registry and of the project file), the template its devices
// are built from, the controller's class name and how to make the controller. The desktop
// program finds a type's view by FrameName.
struct TzDeviceType {
    TzDeviceType() = default;
    // A type with a carried template.
    TzDeviceType(QString devName, int devVerPO, QString guid, QString resName, QString frameName,
                 std::function<std::unique_ptr<TzDeviceController>()> createController = {})
        : DevName(std::move(devName)), DevVerPO(devVerPO), GUID(std::move(guid)), ResName(std::move(resName)),
          FrameName(std::move(frameName)), CreateController(std::move(createController)) {}

    QString DevName;
    int DevVerPO = 0;
    QString GUID;      // upper case, without braces
    QString ResName;   // carried template; empty when the template is a file
    QString Filename;  // template file of a type without a carried template
    QString FrameName; // the controller's class name, e.g. "TfrT240_X4"
    // Empty: the type has the base controller (name, address and tags, no panel logic).
    std::function<std::unique_ptr<TzDeviceController>()> CreateController;
};

// Adds a type to the table (start-up). A second registration of a GUID is ignored.
void RegisterDeviceType(TzDeviceType type);
// The table, in registration order, which is the editor's order.
const std::vector<TzDeviceType> &DeviceTypes();
// The type with exactly this GUID (letter case counts), or nullptr.
const TzDeviceType *FindDeviceType(const QString &aGUID);
