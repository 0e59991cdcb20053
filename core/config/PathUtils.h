#pragma once

#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

// Path splitting and joining for the family's configuration values. Values in the
// family's files are written with "\" (".\Data\"); on this system "/" separates folders.
// Both are accepted as separators when a value is taken apart, and every path put
// together here uses "/". A path is absolute when it starts with "/".

// Both "/" and "\" separate segments.
bool IsPathSeparator(QChar c);
bool IsAbsolutePath(const QString &path);

// The segments of a path cut at every separator; empty segments are dropped.
QStringList SplitPath(const QString &path);

// Joins `relative` onto the folder `base`:
// - an empty `relative` gives `base` unchanged;
// - an absolute `relative` stands on its own: only its separators are rewritten ("/",
//   doubled ones collapsed), its "." and ".." are left to the file system;
// - otherwise the segments of `base` are followed by those of `relative`, where "." is
//   skipped and ".." drops the last segment collected so far (never above the root).
// The result ends with "/" exactly when `relative` ends with a separator (and is not just
// the root), and starts with "/" when `base` or an absolute `relative` does.
QString JoinPath(const QString &base, const QString &relative);

// `path` with one trailing "/" (an empty path stays empty).
QString WithTrailingSeparator(const QString &path);

// Looks up one environment variable; nullopt when it is not set.
using EnvLookup = std::function<std::optional<QString>(const QString &name)>;

// The process environment. APPDATA, which the family's files may name, stands for the
// XDG config home when the environment does not set it.
std::optional<QString> SystemEnvLookup(const QString &name);

// Expands $VAR, ${VAR} and %VAR% references. A reference to a variable that is not set is
// kept as written; a "$" or "%" that starts no reference is kept. Nullopt when the result
// would be longer than `maxLength` characters (the caller then keeps the text unexpanded).
std::optional<QString> ExpandEnvironmentVars(const QString &text, const EnvLookup &lookup = SystemEnvLookup,
                                             qsizetype maxLength = 512);
