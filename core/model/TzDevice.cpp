/*
 * Models one Modbus slave: it owns its tags and forwards read and write requests for them to the
 * line that carries it, but only while that line is connected. Tag definitions come from a carried
 * template, parsed once per name and shared with every device that loads it, or from a template
 * file parsed on each load. The project-file element is read into fields and tags, and is also
 * kept whole in XML so that the panel's children can be written back. Before a tag or the device
 * is freed, the line's pending answer records for it are dropped, and destruction is announced to
 * a program-wide list of listeners.
 */
#include "core/model/TzDevice.h"

#include "core/modbus/ModbusFrame.h"
#include "core/util/XmlUtils.h"

#include <QFile>

#include <algorithm>
#include <map>

TzDevice::TzDevice() = default;

namespace {
// One registered destroy listener; its id comes from a counter that only grows, so the vector
// stays sorted by id.
struct DestroyListener {
    int id;
    std::function<void(TzDevice *)> fn;
};
// A function-local static, built on first use, so registration works from any static initialiser.
std::vector<DestroyListener> &destroyListeners() {
    static std::vector<DestroyListener> listeners;
    return listeners;
}
} // namespace

// Ids start at 1 and are never reused; the id returned is the one just pushed.
int TzDevice::AddDestroyListener(std::function<void(TzDevice *)> listener) {
    static int nextId = 0;
    destroyListeners().push_back({++nextId, std::move(listener)});
    return nextId;
}

// An id that is not registered removes nothing.
void TzDevice::RemoveDestroyListener(int id) {
    std::erase_if(destroyListeners(), [&](const DestroyListener &l) { return l.id == id; });
}

TzDevice::~TzDevice() {
    // The line's records point at this device and its tags, so they are dropped before the tags go
    // with the members.
    if (Line) Line->ClearAnswerListByDevice(this);
    // A listener may remove itself or others: walk the live list in id order (ids grow
    // with registration), calling each one that is still registered and was before the pass.
    const int lastId = destroyListeners().empty() ? 0 : destroyListeners().back().id;
    // The list is searched again on each turn because a listener may change the vector. Example:
    // ids 1, 2, 3; listener 1 removes 2; the next search for an id above 1 finds 3.
    for (int done = 0;;) {
        const auto &listeners = destroyListeners();
        const auto next = std::find_if(listeners.begin(), listeners.end(),
                                       [&](const DestroyListener &l) { return l.id > done; });
        if (next == listeners.end() || next->id > lastId) break;
        done = next->id;
        const auto fn = next->fn; // the listener may remove itself while it runs
        fn(this);
    }
}

void TzDevice::SetEnabled(bool value) {
    fEnabled = value;
    // Enabling only sets the flag; polling state is touched on disable only.
    if (value) return;
    // The link goes back to unknown, so no verdict is kept while the device is not polled.
    Link.Reset();
    if (Line) Line->ClearAnswerListByDevice(this);
}

// Tags are held by unique_ptr, so the pointer returned stays valid when the vector grows, until
// the tag is removed or cleared.
TzTag *TzDevice::AddTag() {
    auto tag = std::make_unique<TzTag>();
    tag->Device = this;
    fTagList.push_back(std::move(tag));
    return fTagList.back().get();
}

// Linear search; with duplicate ids the first tag in list order wins.
TzTag *TzDevice::GetTagByID(int aID) const {
    for (const auto &t : fTagList)
        if (t->ID() == aID) return t.get();
    return nullptr;
}

TzTag *TzDevice::GetTagByGUID(const QString &aGUID) const {
    for (const auto &t : fTagList)
        if (t->GUID() == aGUID) return t.get();
    return nullptr;
}

// Only the first tag with this id is removed. Its answer records are dropped before the erase, so
// the line keeps no pointer to a freed tag.
void TzDevice::RemoveTag(int aID) {
    const auto it =
        std::find_if(fTagList.begin(), fTagList.end(), [&](const auto &t) { return t->ID() == aID; });
    if (it == fTagList.end()) return;
    if (Line) Line->ClearAnswerListByTag(it->get());
    fTagList.erase(it);
}

void TzDevice::ClearTags() {
    // Skips the line call when there is nothing to free.
    if (Line && !fTagList.empty()) Line->ClearAnswerListByDevice(this);
    fTagList.clear();
}

void TzDevice::SortTagsByID() {
    // std::sort is not stable, so tags with equal ids may change places.
    std::sort(fTagList.begin(), fTagList.end(),
              [](const auto &a, const auto &b) { return a->ID() < b->ID(); });
}

bool TzDevice::lineReady() const {
    return Line && Line->IsConnected();
}

TzTag *TzDevice::GetRegByID(int aID, bool aForced) {
    if (!lineReady()) return nullptr;
    TzTag *tag = GetTagByID(aID);
    if (!tag) return nullptr;
    // ForceOnce is set before queueing so the line sees it with this request.
    if (aForced) tag->ForceOnce = true;
    // Whether the line queued the read is not checked: the tag is returned either way.
    Line->GetModbusRegRTU(tag);
    return tag;
}

void TzDevice::GetRegListByID(const QList<int> &aList) {
    // Results are dropped; ids with no tag are skipped quietly.
    for (int id : aList)
        GetRegByID(id, false);
}

bool TzDevice::SetRegByID(int aID, double aValue, bool aForced) {
    if (!lineReady()) return false;
    TzTag *tag = GetTagByID(aID);
    if (!tag) return false;
    if (aForced) tag->ForceOnce = true;
    return Line->SetModbusRegRTU(tag, aValue);
}

void TzDevice::ChangeDevAddr(int aNewAddr) {
    // OnChange fires on every call, even when the address is unchanged.
    DevAddr = aNewAddr;
    if (OnChange) OnChange(this);
}

bool TzDevice::GetValue(TzInOutValueType aValueType, int aIndex, TzInOutValue &aResult) const {
    const QList<TzInOutValue> *list = nullptr;
    switch (aValueType) {
    case iotDIN:
        list = &DIs;
        break;
    case iotDOUT:
        list = &DOs;
        break;
    case iotAIN:
        list = &AIs;
        break;
    case iotAOUT:
        list = &AOs;
        break;
    case iotPOWER:
        aResult = TzInOutValue{};
        // Returns before the index check, so any aIndex succeeds for power.
        return true;
    }
    // Indices are 1-based. Example: three AIs and aIndex 3 give AIs[2]; aIndex 0 or 4 give false
    // and leave aResult as it was.
    if (!list || aIndex < 1 || aIndex > list->size()) return false;
    aResult = list->at(aIndex - 1);
    return true;
}

bool TzDevice::LoadFromRes(const QString &aResName) {
    // Ready and Freq are reset first, so a failed load leaves the device not ready at the default
    // period.
    Ready = false;
    Freq = 1000;
    // A carried template never changes while the program runs: it is parsed once, into a
    // device of its own, and every device of its type shares the definitions of its tags
    // (TzTagDef) with the tags there. What a load gives is the same as parsing it
    // each time, failures included.
    struct Parsed {
        bool found = false; // the resource exists and its root element was accepted
        // Whether loadTemplate succeeded; tags parsed before a failing tag are still moved into
        // the cache.
        bool complete = false;
        QString name, guid;
        int version = -1;
        std::vector<std::unique_ptr<TzTag>> tags;
    };
    // One entry per name, failures included: a missing or broken resource is remembered and never
    // read again.
    static std::map<QString, Parsed> cache;
    auto it = cache.find(aResName);
    if (it == cache.end()) {
        Parsed p;
        QFile f(QStringLiteral(":/templates/") + aResName + QStringLiteral(".xml"));
        // An empty name is cached as not found without opening anything.
        if (!aResName.isEmpty() && f.open(QIODevice::ReadOnly)) {
            TzDevice proto;
            p.complete = proto.loadTemplate(f.readAll(), TemplateSource::Resource);
            // DevGUID is set only once the root, name, version and guid have been read, so a root
            // that fails earlier gives not found.
            p.found = !proto.DevGUID.isEmpty();
            p.name = proto.DevName;
            p.guid = proto.DevGUID;
            p.version = proto.DevVersion;
            // The parsed tags move into the cache; proto has no line, so its destructor makes no
            // line call.
            p.tags = std::move(proto.fTagList);
        }
        it = cache.emplace(aResName, std::move(p)).first;
    }
    const Parsed &t = it->second;
    if (!t.found) return false;
    DevName = t.name;
    DevVersion = t.version;
    DevGUID = t.guid;
    // Tags are appended, not replaced, so any existing tags stay in front.
    fTagList.reserve(fTagList.size() + t.tags.size());
    for (const auto &proto : t.tags)
        AddTag()->CopyDefinition(*proto);
    // A partial template still adds its tags but leaves the device not ready and returns false.
    Ready = t.complete;
    return t.complete;
}

bool TzDevice::LoadFromFile(const QString &aFilename) {
    Ready = false;
    Freq = 1000;
    QFile f(aFilename);
    if (!f.open(QIODevice::ReadOnly)) return false;
    // loadTemplate clears the tags for a file source.
    return loadTemplate(f.readAll(), TemplateSource::File);
}

bool TzDevice::loadTemplate(const QByteArray &xml, TemplateSource source) {
    pugi::xml_document doc;
    if (!doc.load_buffer(xml.constData(), size_t(xml.size()))) return false;
    const pugi::xml_node root = doc.document_element();
    // The root name is compared case-insensitively.
    if (QString::fromUtf8(root.name()).toLower() != u"template") return false;
    QString name, guid;
    int ver = 0;
    if (!ReadAttrStr(root, "name", name) || !ReadAttrInt(root, "ver", ver)) return false;
    // Only a resource template must carry a guid; a file keeps the device's current DevGUID.
    if (source == TemplateSource::Resource && !ReadAttrStr(root, "guid", guid)) return false;
    DevName = name;
    DevVersion = ver;
    if (source == TemplateSource::Resource)
        DevGUID = guid;
    else
        ClearTags();

    // The first tag that fails stops the load: earlier tags stay, Ready stays false.
    for (const pugi::xml_node &child : root.children())
        if (!LoadModbusTag(child)) return false;
    Ready = true;
    return true;
}

bool TzDevice::LoadModbusTag(const pugi::xml_node &aNode) {
    if (QString::fromUtf8(aNode.name()).toLower() != u"tag") return false;
    int id, reg, regtype, valtype, segsize, datasize, datatype;
    QString name, order;
    // All nine attributes are required; when one is missing, no tag is added.
    if (!ReadAttrInt(aNode, "id", id) || !ReadAttrInt(aNode, "reg", reg) ||
        !ReadAttrStr(aNode, "name", name) || !ReadAttrInt(aNode, "regtype", regtype) ||
        !ReadAttrInt(aNode, "valtype", valtype) || !ReadAttrStr(aNode, "order", order) ||
        !ReadAttrInt(aNode, "segsize", segsize) || !ReadAttrInt(aNode, "datasize", datasize) ||
        !ReadAttrInt(aNode, "datatype", datatype))
        return false;

    TzTag *tag = AddTag();
    // EditDef gives the new tag a definition of its own instead of the shared bare one.
    TzTagDef &def = tag->EditDef();
    def.ID = id;
    def.Reg = reg;
    def.OPCName = name;
    def.RegType = regtype;
    def.ValType = valtype;
    def.SetOrder(order);
    def.SegSize = segsize;
    def.DataSize = datasize;
    def.DataType = datatype;
    int v = 0;
    // enabled and regular are false when absent, true for any nonzero value.
    tag->Enabled = ReadAttrInt(aNode, "enabled", v) && v != 0;
    tag->Regular = ReadAttrInt(aNode, "regular", v) && v != 0;
    // CanRead depends only on whether the attribute is present, so read="0" gives CanRead true
    // with ReadCmd 0; write is handled the same way.
    def.CanRead = ReadAttrInt(aNode, "read", v);
    def.ReadCmd = def.CanRead ? v : 0;
    def.CanWrite = ReadAttrInt(aNode, "write", v);
    def.WriteCmd = def.CanWrite ? v : 0;
    // offset and bitpos default to 0.
    def.Offset = ReadAttrInt(aNode, "offset", v) ? v : 0;
    def.BitPos = ReadAttrInt(aNode, "bitpos", v) ? v : 0;
    return true;
}

bool TzDevice::SaveToXML(pugi::xml_node parent) const {
    if (!parent) return false;
    // Written order: device attributes, the saved tags, the tags kept from loading, then the
    // panel's children.
    pugi::xml_node n = parent.append_child("device");
    WriteAttrBool(n, "enabled", fEnabled);
    WriteAttr(n, "name", DevName);
    WriteAttr(n, "addr", DevAddr);
    WriteAttr(n, "freq", Freq);
    WriteAttrBool(n, "events", CanReadEvents);
    WriteAttr(n, "guid", DevGUID);
    for (const auto &t : fTagList)
        if (t->CanSave) t->SaveToXML(n);
    AppendXml(n, fKeptTags);
    // A panel hook replaces the copy of the kept children entirely.
    if (OnExtendedSave) {
        OnExtendedSave(const_cast<TzDevice *>(this), n);
    } else {
        // kept must live while its children are copied; an empty or unparsable XML yields a null
        // node and so no children.
        pugi::xml_document kept;
        for (const pugi::xml_node &child : SavedElement(kept).children())
            if (child.type() == pugi::node_element && QString::fromUtf8(child.name()).toLower() != u"tag")
                n.append_copy(child);
    }
    return true;
}

pugi::xml_node TzDevice::SavedElement(pugi::xml_document &doc) const {
    const QByteArray text = XML.toUtf8();
    // Empty text gives a null node without parsing.
    if (text.isEmpty() || !doc.load_buffer(text.constData(), size_t(text.size()))) return {};
    return doc.document_element();
}

bool TzDevice::LoadFromXML(const pugi::xml_node &node, TzLoadIssues *issues) {
    if (!node) return false;
    auto report = [&](const pugi::xml_node &at, const QString &text) {
        if (issues) issues->push_back({at.offset_debug(), text});
    };
    QString name, guid;
    int addr = 0, freq = 0;
    // Attributes are checked in this order and the first missing one is named. Example: no addr
    // gives 'device without a valid "addr"' and leaves every field unchanged.
    const char *missing = !ReadAttrStr(node, "name", name)   ? "name"
                          : !ReadAttrInt(node, "addr", addr) ? "addr"
                          : !ReadAttrInt(node, "freq", freq) ? "freq"
                          : !ReadAttrStr(node, "guid", guid) ? "guid"
                                                             : nullptr;
    if (missing) {
        report(node, QStringLiteral("device without a valid \"%1\"").arg(QLatin1String(missing)));
        return false;
    }
    DevName = name;
    DevAddr = addr;
    Freq = freq;
    DevGUID = guid;
    // Such a device stays in the project (and the file) but no request can go to it.
    if (!IsValidModbusAddress(addr) && issues)
        issues->push_back(
            {node.offset_debug(),
             QStringLiteral("device \"%1\" at address %2 is never polled: addresses are 1..247; "
                            "it is kept in the file as it is")
                 .arg(name)
                 .arg(addr),
             true});
    // Forced off first so the link is reset and pending answers dropped even when the device stays
    // enabled.
    SetEnabled(false);
    int flag = 0;
    SetEnabled(ReadAttrInt(node, "enabled", flag) && flag != 0);
    CanReadEvents = ReadAttrInt(node, "events", flag) && flag != 0;

    // Kept tag texts are rebuilt on each load, not added to an earlier load's.
    fKeptTags.clear();
    for (const pugi::xml_node &child : node.children()) {
        if (child.type() != pugi::node_element) continue;
        // Every element is tried as a tag; TzTag::LoadFromXML rejects names other than tag, and
        // the failed tag is popped again.
        TzTag *tag = AddTag();
        if (tag->LoadFromXML(child)) continue;
        fTagList.pop_back();
        // Other elements are the panel's, kept in XML; an incomplete tag is kept here.
        if (QString::fromUtf8(child.name()).toLower() == u"tag") {
            fKeptTags += NodeXml(child);
            report(child, QStringLiteral("tag %1 of device %2 is incomplete")
                              .arg(QString::fromUtf8(child.attribute("id").value()))
                              .arg(addr));
        }
    }
    // The whole element, tags included, is kept; SaveToXML copies only its non-tag children.
    XML = QString::fromUtf8(NodeXml(node));
    // When a hook is set, its result is the load's result.
    return OnExtendedLoad ? OnExtendedLoad(this, node) : true;
}
