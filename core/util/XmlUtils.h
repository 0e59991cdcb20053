#pragma once

#include <QString>
#include <pugixml.hpp>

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

// Reads and parses a whole XML file whose document element must be named `root`. False
// with the reason in `error` ("<file>: ..."): no such file, unreadable, not well-formed,
// another document element.
bool LoadXmlFile(const QString &fileName, const char *root, pugi::xml_document &doc, QString &error,
                 unsigned options = pugi::parse_default);
// Writes the document (two-space indent, UTF-8) with SaveFileAtomic.
bool SaveXmlFile(const QString &fileName, const pugi::xml_document &doc, QString &error, bool makeFolder = false);
