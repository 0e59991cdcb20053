/*
 * Checks typed project names, root folders and stored titles character by character, and gives the
 * text form in which list paths are compared; nothing here touches the file system.
 */
#include "core/project/TzProjectRules.h"

#include "core/project/TzProjectItem.h"

#include <QDir>

#include <algorithm>

namespace {

bool isControl(QChar c) {
    return c.category() == QChar::Other_Control;
}

bool isNameChar(QChar c) {
    const char16_t u = c.unicode();
    // Russian ranges by code point: the а..я and А..Я blocks do not hold ё and Ё, which are tested
    // apart.
    return (u >= u'a' && u <= u'z') || (u >= u'A' && u <= u'Z') || (u >= u'0' && u <= u'9') || u == u'_' ||
           u == u'-' || (u >= u'а' && u <= u'я') || (u >= u'А' && u <= u'Я') || u == u'ё' || u == u'Ё';
}

} // namespace

bool IsValidProjectName(const QString &aName) {
    return !aName.trimmed().isEmpty() && std::all_of(aName.cbegin(), aName.cend(), isNameChar);
}

bool IsValidRootFolder(const QString &aFolder) {
    const QString t = aFolder.trimmed();
    if (t.isEmpty() || std::any_of(t.cbegin(), t.cend(), isControl)) return false;
    return !t.split(u'/').contains(QStringLiteral(".."));
}

bool IsSafeProjectTitle(const QString &aTitle) {
    // Any "..", even inside "a..b", is refused here, while IsValidRootFolder refuses only a whole
    // ".." segment.
    return !aTitle.trimmed().isEmpty() && !aTitle.contains(u'/') && !aTitle.contains(QStringLiteral("..")) &&
           std::none_of(aTitle.cbegin(), aTitle.cend(), isControl);
}

QString NormalizedProjectPath(const QString &path) {
    return QDir::cleanPath(path);
}

bool SameProjectItem(const TzProjectItem &a, const TzProjectItem &b) {
    return a.Title == b.Title && NormalizedProjectPath(a.Path) == NormalizedProjectPath(b.Path) &&
           NormalizedProjectPath(a.ProjFilename) == NormalizedProjectPath(b.ProjFilename);
}
