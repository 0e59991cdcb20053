#include "core/project/TzProject.h"

#include "core/model/TzDeviceType.h"
#include "core/util/XmlUtils.h"
#include "core/devices/TzFrameRegistry.h"

#include <QFile>
#include <QSaveFile>

#include <algorithm>
#include <sstream>

bool SaveSuppressed = false;

TzProject::~TzProject() {
    for (const auto &l : fLines)
        l->LineStop();
    while (!fLines.empty())
        fLines.pop_back();
}

void TzProject::SetStatus(TzProjectStatus value) {
    fStatus = value;
    if (OnStatusChange) OnStatusChange(value);
}

TzLine *TzProject::AddLine(std::unique_ptr<TzLine> line) {
    fLines.push_back(std::move(line));
    return fLines.back().get();
}

void TzProject::RemoveLine(TzLine *line) {
    std::erase_if(fLines, [&](const auto &l) { return l.get() == line; });
}

TzLine *TzProject::FindLine(int port) const {
    for (const auto &l : fLines)
        if (l->ComPort() == port) return l.get();
    return nullptr;
}

TzLine *TzProject::FindLine(const QString &ethernetAddr, int ethernetPort) const {
    for (const auto &l : fLines)
        if (l->EthernetAddr == ethernetAddr && (ethernetPort < 1 || l->EthernetPort == ethernetPort))
            return l.get();
    return nullptr;
}

bool TzProject::fail(const QString &why) {
    fLastError = why;
    return false;
}

bool TzProject::SaveToXML() {
    fLastError.clear();
    if (SaveSuppressed) return true;
    pugi::xml_document doc;
    if (QFile::exists(ProjFilename)) {
        QFile f(ProjFilename);
        if (!f.open(QIODevice::ReadOnly))
            return fail(QStringLiteral("%1: %2").arg(ProjFilename, f.errorString()));
        const QByteArray text = f.readAll();
        if (!doc.load_buffer(text.constData(), size_t(text.size())) ||
            QString::fromUtf8(doc.document_element().name()) != u"project")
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
    for (const auto &l : fLines)
        l->SaveToXML(lines);

    std::ostringstream out;
    doc.save(out, "  ", pugi::format_default, pugi::encoding_utf8);
    QSaveFile f(ProjFilename);
    const std::string text = out.str();
    if (!f.open(QIODevice::WriteOnly) || f.write(text.data(), qint64(text.size())) != qint64(text.size()) ||
        !f.commit())
        return fail(QStringLiteral("%1: %2").arg(ProjFilename, f.errorString()));
    return true;
}

bool TzProject::LoadFromXML(const QString &aFilename) {
    fLastError.clear();
    if (!QFile::exists(aFilename)) return fail(QStringLiteral("%1: no such file").arg(aFilename));
    Loading = true;
    struct ResetLoading {
        bool &flag;
        ~ResetLoading() { flag = false; }
    } reset{Loading};

    ProjFilename = aFilename;
    QFile f(aFilename);
    if (!f.open(QIODevice::ReadOnly)) return fail(QStringLiteral("%1: %2").arg(aFilename, f.errorString()));
    const QByteArray text = f.readAll();
    pugi::xml_document doc;
    const pugi::xml_parse_result parsed = doc.load_buffer(text.constData(), size_t(text.size()));
    if (!parsed)
        return fail(QStringLiteral("%1: not well-formed XML at byte %2: %3")
                        .arg(aFilename)
                        .arg(parsed.offset)
                        .arg(QString::fromUtf8(parsed.description())));
    const pugi::xml_node root = doc.document_element();
    if (QString::fromUtf8(root.name()) != u"project")
        return fail(QStringLiteral("%1: the document element is not \"project\"").arg(aFilename));
    if (const pugi::xml_node t = root.child("title"); t && !NodeText(t).isEmpty()) Title = NodeText(t);
    if (const pugi::xml_node t = root.child("timestamp"); t && !NodeText(t).isEmpty())
        Timestamp = NodeText(t);
    const pugi::xml_node linesNode = root.child("lines");
    if (!linesNode) return fail(QStringLiteral("%1: no \"lines\" element").arg(aFilename));

    const size_t firstNew = fLines.size();
    for (const pugi::xml_node &child : linesNode.children()) {
        if (child.type() != pugi::node_element) continue;
        auto line = std::make_unique<TzLine>();
        if (line->LoadFromXML(child)) fLines.push_back(std::move(line));
    }

    TzFrameRegistry &registry = TzFrameRegistry::Instance();
    for (size_t i = firstNew; i < fLines.size(); ++i) {
        for (const auto &dev : fLines[i]->DeviceList()) {
            TzDevice *d = dev.get();
            d->Frame = registry.FrameFor(d->DevGUID);
            if (!d->Frame)
                return fail(QStringLiteral("%1: device %2 at address %3 has an unknown type %4")
                                .arg(aFilename, d->DevName)
                                .arg(d->DevAddr)
                                .arg(d->DevGUID));
            for (const auto &t : d->TagList()) {
                t->CanSave = true;
                t->Enabled = true;
            }
            if (const TzDeviceType *type = FindDeviceType(d->DevGUID)) {
                d->DevVerPO = type->DevVerPO;
                if (!type->ResName.isEmpty())
                    d->LoadFromRes(type->ResName);
                else if (!type->Filename.isEmpty())
                    d->LoadFromFile(type->Filename);
            }
            d->Frame->DoDeviceBinding(d);
            if (d->OnExtendedLoad) d->OnExtendedLoad(d, pugi::xml_node());
        }
    }
    return true;
}
