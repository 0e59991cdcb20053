#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <vector>

// An ini file ("[Section]" lines, then "Key=Value" lines) with write protection.
//
// Reading follows the family's ini rules: section and key names match in any letter case,
// the value is the text after the first "=" with surrounding blanks and one pair of
// enclosing quotes removed, and a missing section or key gives the caller's default.
// Values are taken literally: "\" is an ordinary character, so the family's paths
// (".\Data\") come back as written. Keys before the first section belong to the section "".
//
// Writing changes only the lines concerned: comments, blank lines, the spelling of
// section and key names, other values, line ends (LF or CRLF) and a byte-order mark stay
// as they were. Every change is written to the file at once and atomically (a temporary
// file renamed over the old one); a failed write leaves the file as it was and makes the
// object read-only for the rest of its life. The text is UTF-8; bytes that are not (a
// comment or a value saved in another encoding) read as replacement characters, and their
// lines are written back unchanged unless a write changes them.
//
// Main thread only (start-up code).
class CConfigFile {
public:
    // ReadOnly, or a file that exists and may not be written (no write permission bit,
    // or not writable by this process), makes the object read-only: it never writes.
    CConfigFile(const QString &FileName, bool ReadOnly);
    virtual ~CConfigFile() = default;
    CConfigFile(const CConfigFile &) = delete;
    CConfigFile &operator=(const CConfigFile &) = delete;

    QString FileName() const { return fFileName; }
    // The file existed when it was opened, or a write to it has succeeded since.
    bool FileExist() const { return m_FileExist; }
    bool ReadOnly() const { return m_ReadOnly; }

    QString ReadString(const QString &Section, const QString &Ident, const QString &Default) const;
    bool SectionExists(const QString &Section) const;
    bool ValueExists(const QString &Section, const QString &Ident) const;
    // Section names in file order, each once, as first spelt.
    QStringList ReadSections() const;
    // Key names of a section in file order, each once, as first spelt.
    QStringList ReadSection(const QString &Section) const;

    // Sets the value (the key's first occurrence; a new key goes after the section's last
    // line, a new section at the end) and writes the file. False when read-only, when a
    // name or the value would break the file's line structure (a line break, "=" in a key,
    // "]" in a section name), or when the write fails.
    bool WriteString(const QString &Section, const QString &Ident, const QString &Value);
    // Removes every occurrence of the section, with its lines, and writes the file.
    void EraseSection(const QString &Section);
    // Writes the file as it is in memory (creating it when missing).
    void UpdateFile();
    // Erases every named section in one write; lines before the first section stay.
    void Clear();
    // Copies every key of every section of `ini`, in order, into this file and writes it
    // once. False when read-only or when the write fails (the file is then unchanged).
    bool WriteFileFromIni(const CConfigFile &ini);

protected:
    bool m_FileExist = false;
    bool m_ReadOnly = false;

private:
    struct Line {
        enum Kind { Other, Section, Key } kind = Other;
        // The line as it is in the file, without its end, and as text. A line that is not
        // changed is written back as it was read, bytes that are not UTF-8 included (a
        // comment saved in another encoding).
        QByteArray bytes;
        QString raw;
        QString name; // section or key name, trimmed

        void setBytes(QByteArray b); // sets bytes and raw
        // A key line's value replaced, the rest of the line kept.
        void setValue(const QString &Value);
        static Line MakeKey(const QString &Ident, const QString &Value);
        static Line MakeSection(const QString &Section);
    };
    // One value to copy: what WriteFileFromIni takes from the other file.
    struct Entry {
        QString section, key, value;
    };

    void parse(const QByteArray &data);
    // Sets the value in memory; false when the names or the value are unusable.
    bool setValue(const QString &Section, const QString &Ident, const QString &Value);
    // Every key of every named section, in the order WriteFileFromIni copies them.
    std::vector<Entry> entries() const;
    // setValue for each, in order, in one pass over the lines (the lines as setValue one by
    // one would leave them); false, with nothing changed, when any is unusable.
    bool setValues(const std::vector<Entry> &values);
    void eraseSection(const QString &Section);
    // Writes fLines; on failure restores `before` and becomes read-only.
    bool save(const std::vector<Line> &before);
    const Line *findKey(const QString &Section, const QString &Ident) const;

    QString fFileName;
    std::vector<Line> fLines;
    bool fCrLf = false;
    bool fBom = false;
};
