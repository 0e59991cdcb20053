#pragma once

#include <QByteArray>
#include <QFileDevice>
#include <QString>
#include <pugixml.hpp>

#include <functional>
#include <utility>
#include <vector>

// Attribute readers shared by every XML reader of the program. Each returns false
// and leaves `out` untouched when the attribute is missing or its whole text does
// not parse (surrounding blanks are allowed).
bool ReadAttrInt(const pugi::xml_node &node, const char *name, int &out);
bool ReadAttrStr(const pugi::xml_node &node, const char *name, QString &out);
// "1"/"0" as written by the program; any other integer is true when non-zero,
// "true"/"false" are accepted in any letter case.
bool ReadAttrBool(const pugi::xml_node &node, const char *name, bool &out);
// Accepts "." and "," as the decimal separator.
bool ReadAttrFloat(const pugi::xml_node &node, const char *name, double &out);

// Walks child element names separated by `delimiter` from `node`. With `create`,
// missing elements are appended; otherwise a missing step gives an empty node.
pugi::xml_node FindNodeByPath(pugi::xml_node node, const QString &path, QChar delimiter = u'/',
                              bool create = false);

// Attribute writers: booleans as 1/0, numbers as decimal text, text as UTF-8.
void WriteAttr(pugi::xml_node &node, const char *name, const QString &value);
void WriteAttr(pugi::xml_node &node, const char *name, int value);
void WriteAttrBool(pugi::xml_node &node, const char *name, bool value);
void WriteAttrFloat(pugi::xml_node &node, const char *name, double value);

// Element text of `node` as QString (UTF-8 decoded).
QString NodeText(const pugi::xml_node &node);

// The element with everything inside it as unindented XML text, to be kept where it cannot be
// loaded and written back unchanged with AppendXml.
QByteArray NodeXml(const pugi::xml_node &node);
// Appends the elements of a NodeXml text (or of several joined) to `parent`. False, with
// nothing appended, when the text is not well-formed.
bool AppendXml(pugi::xml_node parent, const QByteArray &xml);
// Elements of a list that did not load, kept as NodeXml texts, each with the number of loaded
// elements that stood before it in the file.
using KeptXmlElements = std::vector<std::pair<size_t, QByteArray>>;
// Writes `count` loaded elements through `save` (index 0..count-1) into `parent`, with the kept
// ones back where they stood (after the last element when the list has become shorter).
void SaveWithKept(pugi::xml_node parent, size_t count, const KeptXmlElements &kept,
                  const std::function<void(size_t)> &save);
// Line number (from 1) of a byte offset in a text, as editors count them; 0 when the offset
// is unknown (negative) or beyond the text.
int LineOfOffset(const QByteArray &text, ptrdiff_t offset);

// The largest XML file read (a project, options, a sensor configuration): ample for the
// largest project within its bounds (256 lines of 247 devices, about 8 MB), and a file many times
// that size is not one of ours; reading it would only cost memory.
constexpr qint64 MaxXmlFileBytes = qint64(32) << 20;

// Reads and parses a whole XML file whose document element must be named `root`. False
// with the reason in `error` ("<file>: ..."): no such file, unreadable, larger than
// MaxXmlFileBytes, not well-formed, another document element.
bool LoadXmlFile(const QString &fileName, const char *root, pugi::xml_document &doc, QString &error,
                 unsigned options = pugi::parse_default);
// Writes the document (two-space indent, UTF-8) with SaveFileAtomic.
bool SaveXmlFile(const QString &fileName, const pugi::xml_document &doc, QString &error,
                 bool makeFolder = false, QFileDevice::Permissions permissions = {});
