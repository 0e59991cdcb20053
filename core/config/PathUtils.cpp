/*
 * Takes configuration paths apart at either separator and puts them back together with "/",
 * resolving "." and ".." only when a relative path is joined onto a base. It also expands
 * environment references in text. ExpandEnvironmentVars asks an EnvLookup, SystemEnvLookup by
 * default, for each name it finds, and keeps the reference text when the lookup gives nothing.
 */
#include "core/config/PathUtils.h"

#include <QStandardPaths>

#include <algorithm>

bool IsPathSeparator(QChar c) {
    return c == u'/' || c == u'\\';
}

bool IsAbsolutePath(const QString &path) {
    // Only a leading "/" counts, so a value written as "\Data" or ".\Data\" is relative here.
    return path.startsWith(u'/');
}

QStringList SplitPath(const QString &path) {
    QStringList out;
    qsizetype start = 0;
    // The index runs one past the end so that the last segment is taken even without a closing
    // separator; for example "a//b/" gives "a" and "b", and the empty piece between the two
    // slashes is dropped.
    for (qsizetype i = 0; i <= path.size(); ++i) {
        if (i == path.size() || IsPathSeparator(path[i])) {
            if (i > start) out << path.mid(start, i - start);
            start = i + 1;
        }
    }
    return out;
}

QString JoinPath(const QString &base, const QString &relative) {
    if (relative.isEmpty()) return base;
    const bool absolute = IsAbsolutePath(relative);
    // An absolute `relative` ignores `base` entirely, so its segments are copied as they are, with
    // no "." or ".." handling.
    QStringList segments = absolute ? QStringList() : SplitPath(base);
    for (const QString &s : SplitPath(relative)) {
        if (absolute) {
            segments << s;
            continue;
        }
        if (s == u".") continue;
        if (s == u"..") {
            if (!segments.isEmpty()) segments.removeLast();
            continue;
        }
        segments << s;
    }
    // Example: JoinPath("/x/y", "..\z\") keeps "x", "y", then drops "y", then adds "z", giving
    // "/x/z/". The trailing "/" comes from the last character of `relative`.
    QString out = absolute || IsAbsolutePath(base) ? QStringLiteral("/") : QString();
    out += segments.join(u'/');
    // relative.back() is safe because an empty `relative` already returned at the top.
    if (IsPathSeparator(relative.back()) && !segments.isEmpty()) out += u'/';
    return out;
}

QString WithTrailingSeparator(const QString &path) {
    if (path.isEmpty() || path.endsWith(u'/')) return path;
    return path + u'/';
}

std::optional<QString> SystemEnvLookup(const QString &name) {
    const QByteArray key = name.toLocal8Bit();
    if (qEnvironmentVariableIsSet(key.constData())) return qEnvironmentVariable(key.constData());
    // The name is compared without regard to letter case, but only after the real environment had
    // no variable with that exact name.
    if (name.compare(u"APPDATA", Qt::CaseInsensitive) == 0)
        return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    return std::nullopt;
}

namespace {

bool isNameStart(QChar c) {
    // Only ASCII letters, digits and "_" make up names, so a non-ASCII letter ends a $NAME
    // reference.
    return c == u'_' || (c.unicode() < 128 && c.isLetter());
}
bool isNameChar(QChar c) {
    return isNameStart(c) || (c.unicode() < 128 && c.isDigit());
}

} // namespace

std::optional<QString> ExpandEnvironmentVars(const QString &text, const EnvLookup &lookup,
                                             qsizetype maxLength) {
    QString out;
    qsizetype i = 0;
    // Appends the value of `name`, or the reference text itself when it is not set.
    auto substitute = [&](const QString &name, QStringView reference) {
        const std::optional<QString> value = lookup ? lookup(name) : std::nullopt;
        if (value)
            out += *value;
        else
            out += reference;
    };
    while (i < text.size()) {
        const QChar c = text[i];
        if (c == u'%') {
            // "%%" or a lone "%" has no name between the marks, so close is not greater than i + 1
            // and the "%" is copied as text. For example, "100%" stays unchanged.
            const qsizetype close = text.indexOf(u'%', i + 1);
            if (close > i + 1) {
                substitute(text.mid(i + 1, close - i - 1), QStringView(text).mid(i, close - i + 1));
                i = close + 1;
                continue;
            }
        } else if (c == u'$' && i + 1 < text.size()) {
            if (text[i + 1] == u'{') {
                const qsizetype close = text.indexOf(u'}', i + 2);
                if (close > i + 2) {
                    const QString name = text.mid(i + 2, close - i - 2);
                    // A ${...} whose name is empty or starts with a digit is not a reference; the
                    // "$" is copied and scanning resumes at "{".
                    if (isNameStart(name[0]) && std::all_of(name.cbegin(), name.cend(), isNameChar)) {
                        substitute(name, QStringView(text).mid(i, close - i + 1));
                        i = close + 1;
                        continue;
                    }
                }
            } else if (isNameStart(text[i + 1])) {
                qsizetype end = i + 2;
                while (end < text.size() && isNameChar(text[end]))
                    ++end;
                // Example: "$HOME/x" takes the name "HOME" and replaces the reference text
                // "$HOME", leaving "/x" to be copied.
                substitute(text.mid(i + 1, end - i - 1), QStringView(text).mid(i, end - i));
                i = end;
                continue;
            }
        }
        out += c;
        ++i;
    }
    // The length limit applies to the fully expanded text, so the whole expansion runs before a
    // too-long result is refused.
    if (out.size() > maxLength) return std::nullopt;
    return out;
}
