/*
 * Keeps a converter's web-sending targets as an owned, ordered list. Add appends, Remove frees a
 * target by pointer, and LoadFromXML rebuilds the list from the "target" children of a "web_send"
 * element. SaveToXML writes that element back, and WebTargetsOf reaches the list through the
 * device's firmware 2.00 state.
 */
#include "core/devices/q500gw/TzQ500GwWebTargets.h"

#include "core/devices/q500gw/TzQ500GwState.h"
#include "core/model/TzDevice.h"
#include "core/util/XmlUtils.h"

#include <algorithm>

TzQ500GwWebTargets::~TzQ500GwWebTargets() = default;

QList<TzWebSender *> TzQ500GwWebTargets::TargetList() const {
    QList<TzWebSender *> list;
    for (const auto &t : fTargets)
        list << t.get();
    return list;
}

TzWebSender *TzQ500GwWebTargets::Add(TzWebSenderType type) {
    fTargets.push_back(std::make_unique<TzWebSender>(type));
    return fTargets.back().get();
}

bool TzQ500GwWebTargets::Remove(TzWebSender *sender) {
    const auto it =
        std::find_if(fTargets.begin(), fTargets.end(), [&](const auto &t) { return t.get() == sender; });
    if (it == fTargets.end()) return false;
    fTargets.erase(it);
    return true;
}

void TzQ500GwWebTargets::LoadFromXML(const pugi::xml_node &webSend) {
    fTargets.clear();
    // Remembered so that a "web_send" element read from the file is written back even after every
    // target has been removed.
    fStored = bool(webSend);
    for (const pugi::xml_node &t : webSend.children("target")) {
        int type = -1;
        // A target whose type is unreadable or outside stTelegram..stIFTTT is skipped, and the
        // remaining targets still load.
        if (!ReadAttrInt(t, "type", type) || type < stTelegram || type > stIFTTT) continue;
        Add(TzWebSenderType(type))->LoadFromXML(t);
    }
}

void TzQ500GwWebTargets::SaveToXML(pugi::xml_node deviceNode) const {
    if (!fStored && fTargets.empty()) return;
    pugi::xml_node webSend = deviceNode.append_child("web_send");
    for (const auto &t : fTargets)
        t->SaveToXML(webSend.append_child("target"));
}

TzQ500GwWebConfig::TzQ500GwWebConfig() = default;
TzQ500GwWebConfig::~TzQ500GwWebConfig() = default;

TzQ500GwWebTargets *WebTargetsOf(TzDevice *device) {
    // The cast gives nullptr for a 1.31 state, for any other device's state, and for a device with
    // no state.
    auto *state = device ? dynamic_cast<TzQ500Gw200AltObject *>(device->AltObject.get()) : nullptr;
    return state ? state->WebConfig.Targets.get() : nullptr;
}
