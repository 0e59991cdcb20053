#include "core/devices/TzFrameRegistry.h"

#include "core/model/TzDeviceType.h"

#include <QUuid>

TzFrameRegistry &TzFrameRegistry::Instance() {
    static TzFrameRegistry registry;
    return registry;
}

TzFrame *TzFrameRegistry::CreateDevFrame(const QString &guid) {
    const TzDeviceType *type = FindDeviceType(guid);
    if (!type) return nullptr;
    std::unique_ptr<TzFrame> frame =
        type->CreateController ? type->CreateController() : std::make_unique<TzFrame>(type->FrameName);
    if (!frame) return nullptr;
    frame->Name = QStringLiteral("Frame") + QUuid::createUuid().toString(QUuid::Id128).toUpper();
    fFrames.push_back({guid, std::move(frame)});
    return fFrames.back().Frame.get();
}

TzFrame *TzFrameRegistry::FindDevFrame(const QString &guid) const {
    for (const Created &c : fFrames)
        if (c.GUID == guid) return c.Frame.get();
    return nullptr;
}

TzFrame *TzFrameRegistry::FrameFor(const QString &guid) {
    TzFrame *f = FindDevFrame(guid);
    return f ? f : CreateDevFrame(guid);
}

void TzFrameRegistry::Clear() {
    while (!fFrames.empty())
        fFrames.pop_back();
}
