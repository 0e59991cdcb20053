/*
 * Reads and edits the list of known projects kept under a "projects" element of an options XML
 * file. Each public call loads the whole file afresh, changes the document and writes it back, so
 * nothing but the last error is kept between calls. readEntry and entryFile decide which entries
 * are damaged; Load counts and skips those, and Remove matches against the same reading.
 */
#include "core/project/TzProjectListFile.h"

#include "core/config/PathUtils.h"
#include "core/project/TzProjectRules.h"
#include "core/util/XmlUtils.h"

#include <QFileInfo>


namespace {

// Declaration and comment nodes are kept when parsing, so a file that is rewritten keeps its
// header and comments.
constexpr unsigned ParseOptions = pugi::parse_default | pugi::parse_declaration | pugi::parse_comments;

// The project file an entry names; empty when the entry is damaged.
QString entryFile(const pugi::xml_node &node, const QString &title, const QString &path) {
    QString file;
    // Without a "file" attribute the project file is <path>/<title>.xml.
    if (!ReadAttrStr(node, "file", file)) return path + u'/' + title + QStringLiteral(".xml");
    if (IsAbsolutePath(file)) return file;
    // A relative name is accepted only as a bare file name in the folder: "a.xml" gives
    // <path>/a.xml, while "sub/a.xml", "." or ".." make the entry damaged.
    if (file.isEmpty() || file.contains(u'/') || file == u"." || file == u"..") return QString();
    return path + u'/' + file;
}

// A good entry of the list, or false for a damaged one.
bool readEntry(const pugi::xml_node &node, TzProjectItem &item) {
    if (!ReadAttrStr(node, "title", item.Title) || !ReadAttrStr(node, "timestamp", item.Timestamp) ||
        !ReadAttrStr(node, "path", item.Path))
        return false;
    if (!IsSafeProjectTitle(item.Title) || !IsAbsolutePath(item.Path)) return false;
    // item.Path keeps the text as written; only the file name is built from the normalised folder.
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
    // A missing file counts as success with an empty document: Load then reports an empty list,
    // Add creates the file, and SetLast and Remove refuse.
    missing = !QFileInfo::exists(fileName);
    return missing || LoadXmlFile(fileName, "options", doc, error, ParseOptions);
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
    // No "projects" element means an empty list, not an error.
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
    // The good entries stay in out even though false is returned, so a caller can still show them
    // along with the error.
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
        // A new file gets an XML declaration and an empty "options" root before the "projects"
        // element is looked up under it.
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
    // "file" is written only when the file differs from the default <folder>/<title>.xml: a file
    // in the folder is stored by its bare name, any other by its full path, which is what
    // entryFile accepts when reading it back.
    if (file != folder + u'/' + item.Title + QStringLiteral(".xml")) {
        const QFileInfo fi(file);
        WriteAttr(node, "file", fi.absolutePath() == folder ? fi.fileName() : file);
    }
    return SaveXmlFile(fFileName, doc, fLastError, true);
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
    // An attribute the file lacks is added; "lastpath" is placed right after "last".
    if (!last) last = projects.append_attribute("last");
    last.set_value(item.Title.toUtf8().constData());
    pugi::xml_attribute lastPath = projects.attribute("lastpath");
    if (!lastPath) lastPath = projects.insert_attribute_after("lastpath", last);
    lastPath.set_value(item.Path.toUtf8().constData());
    return SaveXmlFile(fFileName, doc, fLastError, true);
}

bool TzProjectListFile::Remove(const TzProjectItem &item) {
    fLastError.clear();
    pugi::xml_document doc;
    bool missing = false;
    if (!loadOptions(fFileName, doc, missing, fLastError)) return false;
    if (missing) return fail(QStringLiteral("%1: no such file").arg(fFileName));
    pugi::xml_node projects = doc.document_element().child("projects");
    // Damaged entries never match, and only the first match is removed. With no "projects" element
    // the loop finds nothing and the not-listed error is returned.
    for (const pugi::xml_node &node : projects.children("project")) {
        TzProjectItem listed;
        if (readEntry(node, listed) && SameProjectItem(listed, item)) {
            projects.remove_child(node);
            return SaveXmlFile(fFileName, doc, fLastError, true);
        }
    }
    return fail(QStringLiteral("%1: the project \"%2\" is not listed").arg(fFileName, item.Title));
}
