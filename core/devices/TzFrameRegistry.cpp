/*
 * Keeps the table of controller classes per device-type GUID and the one instance created for each
 * type. RegisterBuiltinDevFrames fills the table; FrameFor finds an instance or creates one
 * through the registration's Create function. Clear empties both lists, so registrations must be
 * made again before any instance can be created afterwards.
 */
#include "core/devices/TzFrameRegistry.h"

#include <QUuid>

TzFrameRegistry &TzFrameRegistry::Instance() {
    static TzFrameRegistry registry;
    return registry;
}

void TzFrameRegistry::RegisterDevFrame(const QString &devName, int devVer, const QString &frameName,
                                       const QString &guid,
                                       std::function<std::unique_ptr<TzFrame>()> create) {
    // Duplicates are not checked; lookups return the first registration for a GUID.
    fInfos.push_back({guid, devName, devVer, frameName, std::move(create)});
}

const TzDevFrameInfo *TzFrameRegistry::FindDevFrameClass(const QString &guid) const {
    for (const TzDevFrameInfo &i : fInfos)
        if (i.GUID == guid) return &i;
    return nullptr;
}

TzFrame *TzFrameRegistry::CreateDevFrame(const QString &guid) {
    const TzDevFrameInfo *info = FindDevFrameClass(guid);
    // A registration without a factory creates nothing, just like an unknown GUID.
    if (!info || !info->Create) return nullptr;
    std::unique_ptr<TzFrame> frame = info->Create();
    if (!frame) return nullptr;
    // Id128 gives 32 upper-case hex digits after the prefix, with no braces.
    frame->Name = QStringLiteral("Frame") + QUuid::createUuid().toString(QUuid::Id128).toUpper();
    fFrames.push_back({guid, std::move(frame)});
    // The instance is owned by fFrames; the returned pointer lives until Clear.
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
    // Instances are destroyed newest first and before the registrations are dropped.
    while (!fFrames.empty())
        fFrames.pop_back();
    fInfos.clear();
}

void RegisterBuiltinDevFrames() {
    TzFrameRegistry &r = TzFrameRegistry::Instance();
    // A non-empty table makes a repeated call do nothing; after Clear the call registers all five
    // again.
    if (!r.Registrations().empty()) return;
    // Each type gets the base controller until its own controller is built.
    auto base = [](const char *name) {
        // Each factory captures its own copy of the name and makes a base TzFrame with it.
        return [frameName = QString::fromLatin1(name)] { return std::make_unique<TzFrame>(frameName); };
    };
    r.RegisterDevFrame(QStringLiteral("Q500-GW"), 131, QStringLiteral("TfrQ500_GW_131"),
                       QStringLiteral("05989BA5-8860-4842-984A-6A95F8A1C835"), base("TfrQ500_GW_131"));
    r.RegisterDevFrame(QStringLiteral("T340-RZ-0010"), 100, QStringLiteral("TfrT340_RZ_0010"),
                       QStringLiteral("196FEE07-7EE4-45F6-BF1E-E50BDA7550F9"), base("TfrT340_RZ_0010"));
    r.RegisterDevFrame(QStringLiteral("T340-RZ-1020"), 100, QStringLiteral("TfrT340_RZ_1020"),
                       QStringLiteral("6AD611E9-23A3-4F1A-A41B-E9A6663D5E25"), base("TfrT340_RZ_1020"));
    r.RegisterDevFrame(QStringLiteral("Q500-GW"), 200, QStringLiteral("TfrQ500_GW_200"),
                       QStringLiteral("BAB3EE7B-41AA-4C48-A780-500E3DFDA7A2"), base("TfrQ500_GW_200"));
    r.RegisterDevFrame(QStringLiteral("T240-X4"), 100, QStringLiteral("TfrT240_X4"),
                       QStringLiteral("501AA97A-6C8E-496B-A7CA-8B068DBDE92F"), base("TfrT240_X4"));
}
