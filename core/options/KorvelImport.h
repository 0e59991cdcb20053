#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

// One row of a name table: the number as written and its name.
struct TzNameRow {
    QString Id;
    QString Hint;
};

// Whether a file may be imported: it exists and its name ends in ".txt" (any letter case).
bool IsKorvelImportFile(const QString &fileName);
// The sections of a configuration export (the lines after "[Разделы]" up to the next line with
// "["): each line with "Раздел:" gives the number made of the digits in its first 12
// characters and the name after its first quotation mark, without the closing one. nullopt
// when the file has no such section line. Control characters of a name become blanks.
std::optional<QList<TzNameRow>> KorvelRazdelRows(const QStringList &lines);
// The users (after "[Пароли]"): each line with ", Пароль:" gives the number made of the digits
// before its first ",", and the name quoted after ", Хозорган: " (empty without it).
std::optional<QList<TzNameRow>> KorvelUserRows(const QStringList &lines);
// The section (or, with `users`, the user) rows of an import file; nullopt for a file that may
// not be imported, cannot be read or lacks its section line.
std::optional<QList<TzNameRow>> KorvelImportRows(const QString &fileName, bool users);
