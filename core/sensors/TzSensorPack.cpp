#include "core/sensors/TzSensorPack.h"

#include "core/util/XmlUtils.h"

bool TzSensorPack::IsValidApiKey(const QString &key) {
    if (key.size() != 16) return false;
    for (QChar c : key)
        if (!((c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z'))) return false;
    return true;
}

void TzSensorPack::SaveConfig(pugi::xml_node parent) const {
    pugi::xml_node n = parent.append_child("pack");
    WriteAttr(n, "apikey", ApiKey);
    for (int id = 1; id <= SlotCount; ++id)
        if (Slot(id).Enabled) Slot(id).SaveConfig(n, id);
}

bool TzSensorPack::LoadConfig(const pugi::xml_node &node) {
    QString key;
    if (!ReadAttrStr(node, "apikey", key) || !IsValidApiKey(key)) return false;
    ApiKey = key;
    int read = 0;
    for (pugi::xml_node s = node.child("sensor"); s && read < SlotCount;
         s = s.next_sibling("sensor"), ++read) {
        int id = 0;
        if (!ReadAttrInt(s, "id", id) || id < 1 || id > SlotCount) continue;
        Slot(id).LoadConfig(s);
    }
    return true;
}
