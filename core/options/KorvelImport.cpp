/*
 * Reads section and user names from a configuration text export. The file is checked and split
 * into lines, section finds the header line, and each following line goes to a per-line parser
 * that picks out the number and the quoted name. Collection stops at the first line containing
 * "[". The row parsers take a line list, so they work without a file.
 */
#include "core/options/KorvelImport.h"

#include "core/util/TextLines.h"

#include <QFileInfo>

#include <functional>

namespace {

// A name as a name table keeps it: control characters (a stray NUL or escape byte of the
// file) become blanks; the options file could not hold them.
QString nameText(QString text) {
    for (QChar &c : text)
        if (c.category() == QChar::Other_Control) c = u' ';
    return text;
}

QString digitsOf(const QString &text) {
    QString digits;
    for (QChar c : text)
        if (c.isDigit()) digits += c;
    return digits;
}

std::optional<QList<TzNameRow>> section(const QStringList &lines, const QString &header,
                                        const std::function<std::optional<TzNameRow>(const QString &)> &row) {
    qsizetype i = 0;
    // The header must be the whole trimmed line; a line with more text after the header does not
    // start the section.
    while (i < lines.size() && lines[i].trimmed() != header)
        ++i;
    if (i == lines.size()) return std::nullopt;
    QList<TzNameRow> rows;
    // Any line with "[" ends the section, even a name that holds a bracket. Lines the parser
    // rejects are skipped, and a header with no rows gives an empty list, not nullopt.
    for (++i; i < lines.size() && !lines[i].contains(u'['); ++i)
        if (auto r = row(lines[i])) rows << *r;
    return rows;
}

} // namespace

std::optional<QList<TzNameRow>> KorvelImportRows(const QString &fileName, bool users) {
    QStringList lines;
    if (!IsKorvelImportFile(fileName) || !ReadTextLines(fileName, lines)) return std::nullopt;
    return users ? KorvelUserRows(lines) : KorvelRazdelRows(lines);
}

bool IsKorvelImportFile(const QString &fileName) {
    const QFileInfo fi(fileName);
    return fi.isFile() && fi.suffix().compare(QStringLiteral("txt"), Qt::CaseInsensitive) == 0;
}

std::optional<QList<TzNameRow>> KorvelRazdelRows(const QStringList &lines) {
    return section(lines, QStringLiteral("[Разделы]"), [](const QString &line) -> std::optional<TzNameRow> {
        if (!line.contains(QStringLiteral("Раздел:"))) return std::nullopt;
        TzNameRow r;
        // Digits are joined wherever they fall in the first 12 characters, so "1a2" gives "12".
        // Digits further on never count, and a line with none gives an empty Id.
        r.Id = digitsOf(line.left(12));
        const qsizetype quote = line.indexOf(u'"');
        if (quote >= 0) {
            // Without the closing quotation mark, which may be missing (or be the opening one).
            r.Hint = line.mid(quote + 1);
            // Only a final quote is dropped. With a single quote in the line, the whole tail after
            // it becomes the name.
            if (r.Hint.endsWith(u'"')) r.Hint.chop(1);
            r.Hint = nameText(r.Hint);
        }
        return r;
    });
}

std::optional<QList<TzNameRow>> KorvelUserRows(const QStringList &lines) {
    return section(lines, QStringLiteral("[Пароли]"), [](const QString &line) -> std::optional<TzNameRow> {
        if (!line.contains(QStringLiteral(", Пароль:"))) return std::nullopt;
        TzNameRow r;
        // The line contains ", Пароль:", so a comma is always found here. Only digits before the
        // first comma form the number.
        r.Id = digitsOf(line.left(line.indexOf(u',')).trimmed());
        const QString marker = QStringLiteral(", Хозорган: ");
        const qsizetype at = line.indexOf(marker);
        if (at >= 0) {
            const qsizetype open = line.indexOf(u'"', at + marker.size());
            const qsizetype close = open >= 0 ? line.indexOf(u'"', open + 1) : -1;
            // A name needs two quotes after the marker; with fewer, Hint stays empty.
            if (close > open) r.Hint = nameText(line.mid(open + 1, close - open - 1)).trimmed();
        }
        return r;
    });
}
