#pragma once

#include "core/notify/TzWebSender.h"

#include <pugixml.hpp>

#include <QList>

#include <memory>
#include <vector>

class TzDevice;

// The forwarding targets of one converter (firmware 2.00), in order; owned by the device's
// state, so they go with the device, its binding or its project. Made from the device's
// stored "web_send" element when the device is bound, so that they take the converter's
// events from then on whether or not a page shows it. Main thread only.
class TzQ500GwWebTargets final {
public:
    explicit TzQ500GwWebTargets(TzDevice *device) : Device(device) {}
    ~TzQ500GwWebTargets();

    TzDevice *const Device; // not owned

    QList<TzWebSender *> TargetList() const;
    // A new target of that type at the end ("Описание", every category, sections "1..10000").
    TzWebSender *Add(TzWebSenderType type);
    // Frees the target; false when it is not one of these.
    bool Remove(TzWebSender *sender);

    // Reads the "target" children of a "web_send" element (the list is emptied first).
    void LoadFromXML(const pugi::xml_node &webSend);
    // Writes "web_send" into the device element: when it was read from the file or holds any.
    void SaveToXML(pugi::xml_node deviceNode) const;

private:
    std::vector<std::unique_ptr<TzWebSender>> fTargets;
    bool fStored = false; // the file had a "web_send" element
};

// The targets of a bound converter of firmware 2.00; nullptr for any other device.
TzQ500GwWebTargets *WebTargetsOf(TzDevice *device);
