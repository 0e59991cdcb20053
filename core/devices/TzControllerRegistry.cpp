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
    std::unique_ptr<TzDeviceController> frame = type->CreateController
                                                    ? type->CreateController()
                                                    : std::make_unique<TzDeviceController>(type->FrameName);
    if (!frame) return nullptr;
    frame->Name = QStringLiteral("Frame") + QUuid::createUuid().toString(QUuid::Id128).toUpper();
    fControllers.push_back({guid, std::move(frame)});
    return fControllers.back().Controller.get();
}

TzDeviceController *TzControllerRegistry::FindController(const QString &guid) const {
    for (const Created &c : fControllers)
        if (c.GUID == guid) return c.Controller.get();
    return nullptr;
}

TzDeviceController *TzControllerRegistry::ControllerFor(const QString &guid) {
    TzDeviceController *f = FindController(guid);
    return f ? f : CreateController(guid);
}

void TzControllerRegistry::Clear() {
    while (!fControllers.empty())
        fControllers.pop_back();
}
