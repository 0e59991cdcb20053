/*
 * Checks pack API keys and writes and reads a pack's XML element, keeping sensor elements that
 * fail to load so a save writes them back.
 */
#include "core/sensors/TzSensorPack.h"

#include "core/util/XmlUtils.h"

bool TzSensorPack::IsValidApiKey(const QString &key) {
    if (key.size() != 16) return false;
    // Explicit ASCII ranges, so non-ASCII letters, spaces and punctuation all fail.
    for (QChar c : key)
        if (!((c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z'))) return false;
    return true;
}

void TzSensorPack::SaveConfig(pugi::xml_node parent) const {
    pugi::xml_node n = parent.append_child("pack");
    WriteAttr(n, "apikey", ApiKey);
    for (const QByteArray &xml : KeptSensors)
        AppendXml(n, xml);
    for (int id = 1; id <= SlotCount; ++id)
        if (Slot(id).Enabled) Slot(id).SaveConfig(n, id);
}

bool TzSensorPack::LoadConfig(const pugi::xml_node &node, QList<int> *badSensors) {
    ApiKey = QString::fromUtf8(node.attribute("apikey").value());
    int read = 0;
    for (pugi::xml_node s = node.child("sensor"); s && read < SlotCount; s = s.next_sibling("sensor")) {
        ++read;
        int id = 0;
        // An id outside 1..8, or a slot whose own LoadConfig fails, goes to KeptSensors and
        // badSensors. `read` counts every element taken, so the ninth and later are never looked
        // at.
        const bool loaded = ReadAttrInt(s, "id", id) && id >= 1 && id <= SlotCount && Slot(id).LoadConfig(s);
        if (loaded) continue;
        KeptSensors.push_back(NodeXml(s));
        if (badSensors) badSensors->push_back(read);
    }
    return IsValidApiKey(ApiKey);
}
