/*
 * Owns the controllers made per device-type GUID, each from the type's own factory or as a base
 * controller carrying the type's frame name. Pointers handed out stay valid until Clear, because
 * the vector holds unique_ptrs and moving them does not move the controllers.
 */
#include "core/devices/TzControllerRegistry.h"

#include "core/model/TzDeviceType.h"

#include <QUuid>

TzControllerRegistry &TzControllerRegistry::Instance() {
    static TzControllerRegistry registry;
    return registry;
}

TzDeviceController *TzControllerRegistry::CreateController(const QString &guid) {
    const TzDeviceType *type = FindDeviceType(guid);
    if (!type) return nullptr;
    // A type without a factory gets the plain base controller.
    std::unique_ptr<TzDeviceController> controller =
        type->CreateController ? type->CreateController()
                               : std::make_unique<TzDeviceController>(type->FrameName);
    if (!controller) return nullptr;
    // Id128 formats the UUID as 32 hex digits with no braces or dashes.
    controller->Name = QStringLiteral("Frame") + QUuid::createUuid().toString(QUuid::Id128).toUpper();
    // No existing entry is checked here; FindController returns the earliest entry for a GUID, so
    // ControllerFor is the path that reuses one.
    fControllers.push_back({guid, std::move(controller)});
    return fControllers.back().Controller.get();
}

TzDeviceController *TzControllerRegistry::FindController(const QString &guid) const {
    for (const Created &c : fControllers)
        if (c.GUID == guid) return c.Controller.get();
    return nullptr;
}

TzDeviceController *TzControllerRegistry::ControllerFor(const QString &guid) {
    TzDeviceController *found = FindController(guid);
    return found ? found : CreateController(guid);
}

void TzControllerRegistry::Clear() {
    // pop_back destroys the controllers newest first.
    while (!fControllers.empty())
        fControllers.pop_back();
}
