/*
 * Owns the project's lines and moves them between memory and one XML project file. Loading takes
 * two passes over the parsed document. The first counts lines, devices and tags, rejects duplicate
 * addresses on a line, and estimates memory before any object exists. makeLines then builds the
 * lines, keeps each element that fails to load as raw XML with its position, and merges every new
 * device with its type's template and binds it. Saving reuses the existing file's root element,
 * replaces all its children, and puts the kept elements back among the written lines. Failures
 * leave their reason in fLastError through fail.
 */
#include "core/project/TzProject.h"

#include "core/devices/TzDeviceBinder.h"
#include "core/model/TzDeviceType.h"
#include "core/util/LogSinks.h"
#include "core/util/MemoryBudget.h"
#include "core/util/XmlUtils.h"

#include <QFile>
#include <QSet>

#include <algorithm>
#include <map>
#include <new>

bool SaveSuppressed = false;

TzProject::~TzProject() {
    // Every line is stopped before the first is freed; the lines are then popped from the back, so
    // they are freed in the reverse of their order in the project.
    for (const auto &l : fLines)
        l->LineStop();
    while (!fLines.empty())
        fLines.pop_back();
}

void TzProject::SetStatus(TzProjectStatus value) {
    fStatus = value;
    emit StatusChanged(value);
}

TzLine *TzProject::AddLine(std::unique_ptr<TzLine> line) {
    fLines.push_back(std::move(line));
    return fLines.back().get();
}

void TzProject::RemoveLine(TzLine *line) {
    // The matching line is freed through its unique_ptr, so the pointer is dangling afterwards; a
    // pointer not in the project changes nothing.
    std::erase_if(fLines, [&](const auto &l) { return l.get() == line; });
}

TzLine *TzProject::FindLine(int port) const {
    for (const auto &l : fLines)
        if (l->ComPort() == port) return l.get();
    return nullptr;
}

TzLine *TzProject::FindLine(const QString &ethernetAddr, int ethernetPort) const {
    // An ethernetPort below 1, such as -1, matches any port of a line with this address.
    for (const auto &l : fLines)
        if (l->EthernetAddr == ethernetAddr && (ethernetPort < 1 || l->EthernetPort == ethernetPort))
            return l.get();
    return nullptr;
}

TzLine *TzProject::FindSerialLine(int comPort) const {
    for (const auto &l : fLines)
        if (!l->IsEthernet() && l->ComPort() == comPort) return l.get();
    return nullptr;
}

TzLine *TzProject::FindEthernetLine(const QString &addr, int port) const {
    for (const auto &l : fLines)
        if (l->IsEthernet() && l->EthernetAddr == addr && l->EthernetPort == port) return l.get();
    return nullptr;
}

bool TzProject::fail(const QString &why) {
    fLastError = why;
    return false;
}

bool TzProject::SaveToXML() {
    // Cleared first so that LastError describes only this call, including the suppressed case that
    // returns true.
    fLastError.clear();
    if (SaveSuppressed) return true;
    pugi::xml_document doc;
    // An existing file is parsed so that its document element, with its attributes and whatever
    // lies outside it, is kept; only the children of the root are replaced.
    if (QFile::exists(ProjFilename)) {
        QString why;
        // When the existing file cannot be read as a "project" document, nothing is written and
        // the file stays as it was.
        if (!LoadXmlFile(ProjFilename, "project", doc, why))
            return fail(QStringLiteral("%1 is not a project file; it is left as it is").arg(ProjFilename));
    } else {
        doc.append_child("project");
    }
    pugi::xml_node root = doc.document_element();
    while (root.first_child())
        root.remove_child(root.first_child());
    root.append_child("title").text().set(Title.toUtf8().constData());
    root.append_child("timestamp").text().set(Timestamp.toUtf8().constData());
    pugi::xml_node lines = root.append_child("lines");
    // The callback writes line i, and SaveWithKept is handed the kept line elements so they can go
    // back at their recorded positions.
    SaveWithKept(lines, fLines.size(), fKeptLines, [&](size_t i) { fLines[i]->SaveToXML(lines); });

    // SaveXmlFile reports its failure reason through fLastError.
    return SaveXmlFile(ProjFilename, doc, fLastError);
}

bool TzProject::LoadFromXML(const QString &aFilename) {
    fLastError.clear();
    pugi::xml_document doc;
    if (!LoadXmlFile(aFilename, "project", doc, fLastError)) return false;
    // Loading stays set for the rest of the load; the guard's destructor clears it on every return
    // and when an exception leaves.
    Loading = true;
    struct ResetLoading {
        bool &flag;
        ~ResetLoading() { flag = false; }
    } reset{Loading};

    // Set before any bound is checked, so a file refused below is still the project's filename.
    ProjFilename = aFilename;
    const pugi::xml_node root = doc.document_element();
    // An empty or absent title or timestamp leaves the current value unchanged.
    if (const pugi::xml_node t = root.child("title"); t && !NodeText(t).isEmpty()) Title = NodeText(t);
    if (const pugi::xml_node t = root.child("timestamp"); t && !NodeText(t).isEmpty())
        Timestamp = NodeText(t);
    const pugi::xml_node linesNode = root.child("lines");
    if (!linesNode) return fail(QStringLiteral("%1: no \"lines\" element").arg(aFilename));

    // The bounds are checked on the document, before any object is made for it.
    QByteArray text;
    // The file is read again as raw bytes only to turn node offsets into line numbers; when it
    // cannot be opened, the text stays empty.
    if (QFile f(aFilename); f.open(QIODevice::ReadOnly)) text = f.readAll();
    auto where = [&](const pugi::xml_node &n) {
        return QStringLiteral("%1:%2").arg(aFilename).arg(LineOfOffset(text, n.offset_debug()));
    };
    int lineCount = 0;
    qint64 templateTagCount = 0, fileTagCount = 0, deviceCount = 0;
    std::map<QString, int> templateTags; // by type
    // Template tag counts are cached by GUID, so a throwaway device is loaded from the resource
    // once per type; an unknown type, or one without a resource, counts 0.
    auto tagsOfType = [&](const QString &guid) {
        const auto known = templateTags.find(guid);
        if (known != templateTags.end()) return known->second;
        int n = 0;
        if (const TzDeviceType *type = FindDeviceType(guid); type && !type->ResName.isEmpty()) {
            TzDevice proto;
            proto.LoadFromRes(type->ResName);
            n = int(proto.TagList().size());
        }
        return templateTags[guid] = n;
    };
    for (const pugi::xml_node &child : linesNode.children()) {
        if (child.type() != pugi::node_element) continue;
        // Only element children count, so the 257th line element refuses the file.
        if (++lineCount > MaxLines)
            return fail(
                QStringLiteral("%1: more than %2 lines in the project").arg(where(child)).arg(MaxLines));
        // Names the line for messages: "host:port" when the element has a host attribute,
        // otherwise "COM" and its com attribute.
        const QString name =
            child.attribute("host")
                ? QStringLiteral("%1:%2").arg(QString::fromUtf8(child.attribute("host").value()),
                                              QString::fromUtf8(child.attribute("port").value()))
                : QStringLiteral("COM") + QString::fromUtf8(child.attribute("com").value());
        QSet<int> addresses;
        int devices = 0;
        for (const pugi::xml_node &d : child.children()) {
            if (d.type() != pugi::node_element) continue;
            // Devices and tags are counted before the per-line limit is checked, so the device
            // that breaks the limit is already counted.
            ++deviceCount;
            templateTagCount += tagsOfType(QString::fromUtf8(d.attribute("guid").value()));
            const auto fileTags = d.children("tag");
            fileTagCount += std::distance(fileTags.begin(), fileTags.end());
            // The 248th device element on one line refuses the file.
            if (++devices > MaxDevicesPerLine)
                return fail(QStringLiteral("%1: line %2 has more than %3 devices")
                                .arg(where(d), name)
                                .arg(MaxDevicesPerLine));
            int addr = 0;
            // A device without a readable addr attribute is left out of the duplicate-address
            // check.
            if (!ReadAttrInt(d, "addr", addr)) continue;
            if (addresses.contains(addr))
                return fail(QStringLiteral("%1: line %2 has a second device at address %3")
                                .arg(where(d), name)
                                .arg(addr));
            addresses.insert(addr);
        }
    }

    // A project that cannot fit is refused here, with what it needs, rather than aborting the
    // program half-way through making its objects.
    const qint64 need = templateTagCount * BytesPerTemplateTag + fileTagCount * BytesPerFileTag +
                        deviceCount * BytesPerDevice;
    // A negative result means the available memory is unknown, and the check is skipped. Example:
    // 10 devices of a type with 100 template tags and no file tags need 1000*176 + 10*4096 =
    // 216960 bytes, and need >> 20 reports this as 0 MB.
    if (const qint64 available = AvailableMemoryBytes(); available >= 0 && need > available)
        return fail(QStringLiteral("%1: its %2 devices with %3 tags need about %4 MB of memory; about %5 MB "
                                   "is available")
                        .arg(aFilename)
                        .arg(deviceCount)
                        .arg(templateTagCount + fileTagCount)
                        .arg(need >> 20)
                        .arg(available >> 20));

    // The lines that existed before this load are counted, so that on bad_alloc only the lines
    // made here are dropped again.
    const size_t firstNew = fLines.size();
    try {
        return makeLines(aFilename, linesNode, text, firstNew);
    } catch (const std::bad_alloc &) {
        fLines.resize(firstNew);
        fKeptLines.clear();
        return fail(QStringLiteral("%1: the memory ran out while the project was loaded").arg(aFilename));
    }
}

bool TzProject::makeLines(const QString &aFilename, const pugi::xml_node &linesNode, const QByteArray &text,
                          size_t firstNew) {
    // Kept elements and warnings describe only this load.
    fKeptLines.clear();
    fLoadWarnings.clear();
    TzLoadIssues issues;
    for (const pugi::xml_node &child : linesNode.children()) {
        if (child.type() != pugi::node_element) continue;
        auto line = std::make_unique<TzLine>();
        // A failed element is kept with the index the next loaded line will take. For elements A,
        // broken B, C, B is kept at index 1, ahead of C, which also gets index 1.
        if (line->LoadFromXML(child, &issues))
            fLines.push_back(std::move(line));
        else
            fKeptLines.emplace_back(fLines.size(), NodeXml(child));
    }
    for (const TzLoadIssue &i : issues) {
        // The message reads differently for an issue whose element was still loaded and for one
        // whose element was kept unloaded.
        fLoadWarnings << (i.Loaded
                              ? QStringLiteral("%1:%2: %3")
                              : QStringLiteral("%1:%2: %3 was not loaded; it is kept in the file as it is"))
                             .arg(aFilename)
                             .arg(LineOfOffset(text, i.Offset))
                             .arg(i.Text);
        qCWarning(lcEngine).noquote() << fLoadWarnings.last();
    }

    // Only the lines made by this load are merged and bound; lines added earlier are left as they
    // are.
    for (size_t i = firstNew; i < fLines.size(); ++i) {
        for (const auto &dev : fLines[i]->DeviceList()) {
            TzDevice *d = dev.get();
            const TzDeviceType *type = FindDeviceType(d->DevGUID);
            // Returns false with the lines made so far already in fLines.
            if (!type)
                return fail(QStringLiteral("%1: device %2 at address %3 has an unknown type %4")
                                .arg(aFilename, d->DevName)
                                .arg(d->DevAddr)
                                .arg(d->DevGUID));
            for (const auto &t : d->TagList()) {
                // Set on the tags read from the file, before the type's template is merged into
                // the device.
                t->CanSave = true;
                t->Enabled = true;
            }
            // A type's resource is preferred to its file; a type with neither gets no template.
            if (!type->ResName.isEmpty())
                d->LoadFromRes(type->ResName);
            else if (!type->Filename.isEmpty())
                d->LoadFromFile(type->Filename);
            TzDeviceBinder::Bind(d);
        }
    }
    return true;
}
