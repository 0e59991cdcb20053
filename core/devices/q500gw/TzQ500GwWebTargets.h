#pragma once

#include "core/devices/q500gw/TzQ500GwState.h"
#include "core/notify/TzWebSender.h"

#include <QList>

#include <memory>
#include <vector>

class TzDevice;

// The forwarding targets of one converter (firmware 2.00), in order; owned by the device's
// state, so they go with the device, its binding or its project. Made from the device's
// stored "web_send" element on first use. Main thread only.
class TzQ500GW_WebTargets final : public TzWebTargetsStore {
public:
    explicit TzQ500GW_WebTargets(TzDevice *device) : Device(device) {}
    ~TzQ500GW_WebTargets() override;

    TzDevice *const Device; // not owned

    QList<TzWebSender *> TargetList() const;
    // A new target of that type at the end ("Описание", every category, sections "1..10000").
    TzWebSender *Add(TzWebSenderType type);
    // Frees the target; false when it is not one of these.
    bool Remove(TzWebSender *sender);

    // Reads the "target" children of a "web_send" element (the list is emptied first).
    void LoadFromXML(const pugi::xml_node &webSend);
    // Writes "web_send" into the device element: when it was read from the file or holds any.
    void SaveToXML(pugi::xml_node deviceNode) const override;

private:
    std::vector<std::unique_ptr<TzWebSender>> fTargets;
    bool fStored = false; // the file had a "web_send" element
};

// The targets of a bound converter of firmware 2.00, made from its stored form on first use;
// nullptr for any other device.
TzQ500GW_WebTargets *WebTargetsOf(TzDevice *device);
