#include "core/project/TzProjectListFile.h"

#include "core/config/PathUtils.h"
#include "core/project/TzProjectRules.h"
#include "core/util/XmlUtils.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <sstream>

namespace {

constexpr unsigned ParseOptions = pugi::parse_default | pugi::parse_declaration | pugi::parse_comments;

// The project file an entry names; empty when the entry is damaged.
QString entryFile(const pugi::xml_node &node, const QString &title, const QString &path) {
    QString file;
    if (!ReadAttrStr(node, "file", file)) return path + u'/' + title + QStringLiteral(".xml");
    if (IsAbsolutePath(file)) return file;
    if (file.isEmpty() || file.contains(u'/') || file == u"." || file == u"..") return QString();
    return path + u'/' + file;
}

// A good entry of the list, or false for a damaged one.
bool readEntry(const pugi::xml_node &node, TzProjectItem &item) {
    if (!ReadAttrStr(node, "title", item.Title) || !ReadAttrStr(node, "timestamp", item.Timestamp) ||
        !ReadAttrStr(node, "path", item.Path))
        return false;
    if (!IsSafeProjectTitle(item.Title) || !IsAbsolutePath(item.Path)) return false;
    item.ProjFilename = entryFile(node, item.Title, NormalizedProjectPath(item.Path));
    return !item.ProjFilename.isEmpty();
}

} // namespace

bool TzProjectListFile::fail(const QString &why) const {
    fLastError = why;
    return false;
}

bool TzProjectListFile::Exists() const {
    return QFileInfo::exists(fFileName);
}

namespace {

// Loads an options document. `missing` is set (and true returned with an empty document)
// when the file does not exist.
bool loadOptions(const QString &fileName, pugi::xml_document &doc, bool &missing, QString &error) {
    missing = !QFileInfo::exists(fileName);
    if (missing) return true;
    QFile f(fileName);
    if (!f.open(QIODevice::ReadOnly)) {
        error = QStringLiteral("%1: %2").arg(fileName, f.errorString());
        return false;
    }
    const QByteArray text = f.readAll();
    const pugi::xml_parse_result parsed =
        doc.load_buffer(text.constData(), size_t(text.size()), ParseOptions);
    if (!parsed) {
        error = QStringLiteral("%1: not well-formed XML at byte %2: %3")
                    .arg(fileName)
                    .arg(parsed.offset)
                    .arg(QString::fromUtf8(parsed.description()));
        return false;
    }
    if (QString::fromUtf8(doc.document_element().name()) != u"options") {
        error = QStringLiteral("%1: the document element is not \"options\"").arg(fileName);
        return false;
    }
    return true;
}

bool saveOptions(const QString &fileName, const pugi::xml_document &doc, QString &error) {
    if (!QDir().mkpath(QFileInfo(fileName).absolutePath())) {
        error = QStringLiteral("%1: cannot create the folder").arg(fileName);
        return false;
    }
    std::ostringstream out;
    doc.save(out, "  ", pugi::format_default, pugi::encoding_utf8);
    const std::string text = out.str();
    QSaveFile f(fileName);
    if (!f.open(QIODevice::WriteOnly) || f.write(text.data(), qint64(text.size())) != qint64(text.size()) ||
        !f.commit()) {
        error = QStringLiteral("%1: %2").arg(fileName, f.errorString());
        return false;
    }
    return true;
}

} // namespace

bool TzProjectListFile::Load(Contents &out) const {
    fLastError.clear();
    out = Contents{};
    pugi::xml_document doc;
    bool missing = false;
    if (!loadOptions(fFileName, doc, missing, fLastError)) return false;
    if (missing) return true;
    const pugi::xml_node projects = doc.document_element().child("projects");
    if (!projects) return true;
    ReadAttrStr(projects, "last", out.Last);
    ReadAttrStr(projects, "lastpath", out.LastPath);
    for (const pugi::xml_node &node : projects.children("project")) {
        TzProjectItem item;
        if (readEntry(node, item))
            out.Items.push_back(item);
        else
            ++out.Damaged;
    }
    if (out.Damaged > 0)
        return fail(QStringLiteral("%1: %2 damaged project entries skipped").arg(fFileName).arg(out.Damaged));
    return true;
}

bool TzProjectListFile::Add(const TzProjectItem &item) {
    fLastError.clear();
    pugi::xml_document doc;
    bool missing = false;
    if (!loadOptions(fFileName, doc, missing, fLastError)) return false;
    if (missing) {
        pugi::xml_node decl = doc.append_child(pugi::node_declaration);
        decl.append_attribute("version") = "1.0";
        decl.append_attribute("encoding") = "UTF-8";
        doc.append_child("options");
    }
    pugi::xml_node projects = FindNodeByPath(doc.document_element(), QStringLiteral("projects"), u'/', true);
    pugi::xml_node node = projects.append_child("project");
    WriteAttr(node, "title", item.Title);
    WriteAttr(node, "timestamp", item.Timestamp);
    WriteAttr(node, "path", item.Path);
    const QString folder = NormalizedProjectPath(item.Path);
    const QString file = NormalizedProjectPath(item.ProjFilename);
    if (file != folder + u'/' + item.Title + QStringLiteral(".xml")) {
        const QFileInfo fi(file);
        WriteAttr(node, "file", fi.absolutePath() == folder ? fi.fileName() : file);
    }
    return saveOptions(fFileName, doc, fLastError);
}

bool TzProjectListFile::SetLast(const TzProjectItem &item) {
    fLastError.clear();
    pugi::xml_document doc;
    bool missing = false;
    if (!loadOptions(fFileName, doc, missing, fLastError)) return false;
    if (missing) return fail(QStringLiteral("%1: no such file").arg(fFileName));
    pugi::xml_node projects = doc.document_element().child("projects");
    if (!projects) return fail(QStringLiteral("%1: no \"projects\" element").arg(fFileName));
    pugi::xml_attribute last = projects.attribute("last");
    if (!last) last = projects.append_attribute("last");
    last.set_value(item.Title.toUtf8().constData());
    pugi::xml_attribute lastPath = projects.attribute("lastpath");
    if (!lastPath) lastPath = projects.insert_attribute_after("lastpath", last);
    lastPath.set_value(item.Path.toUtf8().constData());
    return saveOptions(fFileName, doc, fLastError);
}

bool TzProjectListFile::Remove(const TzProjectItem &item) {
    fLastError.clear();
    pugi::xml_document doc;
    bool missing = false;
    if (!loadOptions(fFileName, doc, missing, fLastError)) return false;
    if (missing) return fail(QStringLiteral("%1: no such file").arg(fFileName));
    pugi::xml_node projects = doc.document_element().child("projects");
    for (const pugi::xml_node &node : projects.children("project")) {
        TzProjectItem listed;
        if (readEntry(node, listed) && SameProjectItem(listed, item)) {
            projects.remove_child(node);
            return saveOptions(fFileName, doc, fLastError);
        }
    }
    return fail(QStringLiteral("%1: the project \"%2\" is not listed").arg(fFileName, item.Title));
}
