/*
 * Wraps pugixml for the program's XML readers and writers. The attribute readers turn trimmed
 * UTF-8 text into int, bool, double or QString and leave the output untouched on failure; the
 * writers store every value as UTF-8 text that those readers accept. NodeXml and AppendXml carry
 * an element that could not be loaded as raw text, and SaveWithKept puts such texts back among the
 * saved elements at their recorded index. LoadXmlFile bounds the size, parses and checks the root
 * name, and SaveXmlFile prints the document and hands it to SaveFileAtomic. Both printing paths go
 * through withEscapedCarriageReturns.
 */
#include "core/util/XmlUtils.h"

#include "core/util/AtomicFile.h"

#include <QFile>
#include <QLocale>

#include <algorithm>
#include <cstring>
#include <sstream>

namespace {

// Presence is reported apart from the text, so an attribute with a blank value gives an empty
// string that the callers' parsers reject, instead of counting as missing.
QString attrText(const pugi::xml_node &node, const char *name, bool &present) {
    const pugi::xml_attribute a = node.attribute(name);
    present = bool(a);
    return present ? QString::fromUtf8(a.value()).trimmed() : QString();
}

// pugixml writes a carriage return of element text as it is, and every reader (this one too)
// takes a raw one for a line end: a text that held "&#13;" would lose it at the next load. The
// printed document holds no other raw one (attributes are escaped, and a loaded document's
// line ends are already plain line feeds), so each is written as its reference.
std::string withEscapedCarriageReturns(std::string text) {
    // The search resumes at the '&' of the inserted reference, so replaced text is never found
    // again; each carriage return makes the string four bytes longer.
    for (size_t at = text.find('\r'); at != std::string::npos; at = text.find('\r', at))
        text.replace(at, 1, "&#13;");
    return text;
}

} // namespace

bool ReadAttrInt(const pugi::xml_node &node, const char *name, int &out) {
    bool present = false;
    const QString text = attrText(node, name, present);
    if (!present) return false;
    bool ok = false;
    // A value beyond int, such as "3000000000", fails to convert, so the reader returns false
    // instead of wrapping.
    const int v = text.toInt(&ok, 10);
    if (ok) out = v;
    return ok;
}

bool ReadAttrStr(const pugi::xml_node &node, const char *name, QString &out) {
    const pugi::xml_attribute a = node.attribute(name);
    if (!a) return false;
    // Unlike the other readers, the text is not trimmed: blanks around it are kept.
    out = QString::fromUtf8(a.value());
    return true;
}

bool ReadAttrBool(const pugi::xml_node &node, const char *name, bool &out) {
    bool present = false;
    const QString text = attrText(node, name, present);
    if (!present) return false;
    if (text.compare(u"true", Qt::CaseInsensitive) == 0) {
        out = true;
        return true;
    }
    if (text.compare(u"false", Qt::CaseInsensitive) == 0) {
        out = false;
        return true;
    }
    bool ok = false;
    // Reading the text as a 64-bit integer makes "2" or "-1" true; "0x1" fails because the base is
    // 10.
    const qlonglong v = text.toLongLong(&ok, 10);
    if (ok) out = v != 0;
    return ok;
}

bool ReadAttrFloat(const pugi::xml_node &node, const char *name, double &out) {
    bool present = false;
    QString text = attrText(node, name, present);
    if (!present) return false;
    // "1,5" becomes "1.5" and reads as 1.5; "1,000.5" becomes "1.000.5" and fails.
    text.replace(u',', u'.');
    bool ok = false;
    const double v = QLocale::c().toDouble(text, &ok);
    if (ok) out = v;
    return ok;
}

pugi::xml_node FindNodeByPath(pugi::xml_node node, const QString &path, QChar delimiter, bool create) {
    // Empty steps are skipped, so "a//b/" walks a then b, and an empty path returns `node` itself.
    for (const QString &step : path.split(delimiter, Qt::SkipEmptyParts)) {
        if (!node) return {};
        const QByteArray name = step.toUtf8();
        pugi::xml_node child = node.child(name.constData());
        // Only the first child of each name is followed; with `create` a new one is appended only
        // when no child has that name.
        if (!child && create) child = node.append_child(name.constData());
        node = child;
    }
    return node;
}

void WriteAttr(pugi::xml_node &node, const char *name, const QString &value) {
    pugi::xml_attribute a = node.attribute(name);
    // An existing attribute is overwritten in place, which keeps its position and never doubles
    // the name.
    if (!a) a = node.append_attribute(name);
    a.set_value(value.toUtf8().constData());
}

void WriteAttr(pugi::xml_node &node, const char *name, int value) {
    WriteAttr(node, name, QString::number(value));
}

void WriteAttrBool(pugi::xml_node &node, const char *name, bool value) {
    WriteAttr(node, name, value ? 1 : 0);
}

void WriteAttrFloat(pugi::xml_node &node, const char *name, double value) {
    // The shortest form that reads back as the same double, so 0.1 is written as "0.1".
    WriteAttr(node, name, QString::number(value, 'g', QLocale::FloatingPointShortest));
}

QString NodeText(const pugi::xml_node &node) {
    return QString::fromUtf8(node.text().get());
}

QByteArray NodeXml(const pugi::xml_node &node) {
    std::ostringstream text;
    // format_raw with no indent adds no line breaks or spaces, so the element's own whitespace
    // survives exactly.
    node.print(text, "", pugi::format_raw);
    return QByteArray::fromStdString(withEscapedCarriageReturns(text.str()));
}

bool AppendXml(pugi::xml_node parent, const QByteArray &xml) {
    pugi::xml_document kept;
    // parse_fragment accepts several top-level elements, as joined NodeXml texts give. A parse
    // failure returns before anything is appended.
    if (!kept.load_buffer(xml.constData(), size_t(xml.size()), pugi::parse_default | pugi::parse_fragment))
        return false;
    for (const pugi::xml_node &child : kept.children())
        parent.append_copy(child);
    return true;
}

void SaveWithKept(pugi::xml_node parent, size_t count, const KeptXmlElements &kept,
                  const std::function<void(size_t)> &save) {
    auto k = kept.begin();
    // i runs up to count itself, so a kept index at or beyond count (clamped by std::min) is
    // written after the last element. Entries are consumed in order, so kept must be sorted by
    // index. Example: count 2 with kept {(0,A),(5,B)} writes A, save(0), save(1), B.
    for (size_t i = 0; i <= count; ++i) {
        for (; k != kept.end() && std::min(k->first, count) == i; ++k)
            AppendXml(parent, k->second);
        if (i < count) save(i);
    }
}

int LineOfOffset(const QByteArray &text, ptrdiff_t offset) {
    if (offset < 0 || offset > text.size()) return 0;
    return int(QByteArrayView(text).first(qsizetype(offset)).count('\n')) + 1;
}

bool LoadXmlFile(const QString &fileName, const char *root, pugi::xml_document &doc, QString &error,
                 unsigned options) {
    RemoveSaveLeftovers(fileName);
    QFile f(fileName);
    if (!f.exists()) {
        error = QStringLiteral("%1: no such file").arg(fileName);
        return false;
    }
    if (!f.open(QIODevice::ReadOnly)) {
        error = QStringLiteral("%1: %2").arg(fileName, f.errorString());
        return false;
    }
    // The size is checked before readAll, so an oversized file is refused without being read. A 40
    // MB file reports "40.0 MB; files of more than 32 MB are not read".
    if (f.size() > MaxXmlFileBytes) {
        error = QStringLiteral("%1: %2 MB; files of more than %3 MB are not read")
                    .arg(fileName)
                    .arg(double(f.size()) / (1 << 20), 0, 'f', 1)
                    .arg(MaxXmlFileBytes >> 20);
        return false;
    }
    const QByteArray text = f.readAll();
    // parsed.offset is a byte offset into `text`, the form LineOfOffset turns into a line number.
    const pugi::xml_parse_result parsed = doc.load_buffer(text.constData(), size_t(text.size()), options);
    if (!parsed) {
        error = QStringLiteral("%1: not well-formed XML at byte %2: %3")
                    .arg(fileName)
                    .arg(parsed.offset)
                    .arg(QString::fromUtf8(parsed.description()));
        return false;
    }
    // The root name is compared byte for byte, so the check is case-sensitive.
    if (std::strcmp(doc.document_element().name(), root) != 0) {
        error =
            QStringLiteral("%1: the document element is not \"%2\"").arg(fileName, QString::fromUtf8(root));
        return false;
    }
    return true;
}

bool SaveXmlFile(const QString &fileName, const pugi::xml_document &doc, QString &error, bool makeFolder,
                 QFileDevice::Permissions permissions) {
    std::ostringstream out;
    // format_default indents with the given two spaces and writes an XML declaration.
    doc.save(out, "  ", pugi::format_default, pugi::encoding_utf8);
    const std::string text = withEscapedCarriageReturns(out.str());
    return SaveFileAtomic(fileName, QByteArray(text.data(), qsizetype(text.size())), error, makeFolder,
                          permissions);
}
