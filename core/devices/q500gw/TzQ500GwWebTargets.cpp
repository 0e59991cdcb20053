#include "core/notify/TzQ500GW_WebTargets.h"

#include "core/model/TzDevice.h"
#include "core/util/XmlUtils.h"

#include <algorithm>

TzQ500GW_WebTargets::~TzQ500GW_WebTargets() = default;

QList<TzWebSender *> TzQ500GW_WebTargets::TargetList() const {
    QList<TzWebSender *> list;
    for (const auto &t : fTargets)
        list << t.get();
    return list;
}

TzWebSender *TzQ500GW_WebTargets::Add(TzWebSenderType type) {
    fTargets.push_back(std::make_unique<TzWebSender>(type));
    return fTargets.back().get();
}

bool TzQ500GW_WebTargets::Remove(TzWebSender *sender) {
    const auto it =
        std::find_if(fTargets.begin(), fTargets.end(), [&](const auto &t) { return t.get() == sender; });
    if (it == fTargets.end()) return false;
    fTargets.erase(it);
    return true;
}

void TzQ500GW_WebTargets::LoadFromXML(const pugi::xml_node &webSend) {
    fTargets.clear();
    fStored = bool(webSend);
    for (const pugi::xml_node &t : webSend.children("target")) {
        int type = -1;
        if (!ReadAttrInt(t, "type", type) || type < stTelegram || type > stIFTTT) continue;
        Add(TzWebSenderType(type))->LoadFromXML(t);
    }
}

void TzQ500GW_WebTargets::SaveToXML(pugi::xml_node deviceNode) const {
    if (!fStored && fTargets.empty()) return;
    pugi::xml_node webSend = deviceNode.append_child("web_send");
    for (const auto &t : fTargets)
        t->SaveToXML(webSend.append_child("target"));
}

TzQ500GW_WebTargets *WebTargetsOf(TzDevice *device) {
    auto *state = device ? dynamic_cast<TzQ500_GW_200_AltObject *>(device->AltObject.get()) : nullptr;
    if (!state) return nullptr;
    TzQ500GW_WebConfig &config = state->WebConfig;
    if (!config.Targets) {
        auto targets = std::make_unique<TzQ500GW_WebTargets>(device);
        targets->LoadFromXML(config.Saved.document_element().child("web_send"));
        config.Targets = std::move(targets);
    }
    return static_cast<TzQ500GW_WebTargets *>(config.Targets.get());
}
