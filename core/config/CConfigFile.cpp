#include "core/config/CConfigFile.h"

#include "core/util/AtomicFile.h"

#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QSet>
#include <QStringDecoder>

#include <algorithm>
#include <utility>

namespace {

constexpr char Utf8Bom[] = "\xEF\xBB\xBF";

bool sameName(const QString &a, const QString &b) {
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

bool hasLineBreak(const QString &s) {
    return s.contains(u'\n') || s.contains(u'\r');
}

// The value of a "Key=Value" line: blanks around it and one pair of enclosing quotes removed.
QString valueOf(const QString &raw) {
    QString v = raw.mid(raw.indexOf(u'=') + 1).trimmed();
    if (v.size() >= 2 && (v.front() == u'"' || v.front() == u'\'') && v.back() == v.front())
        v = v.mid(1, v.size() - 2);
    return v;
}

bool writableOnDisk(const QFileInfo &fi) {
    constexpr QFile::Permissions anyWrite = QFile::WriteOwner | QFile::WriteGroup | QFile::WriteOther;
    return fi.isWritable() && (fi.permissions() & anyWrite);
}

} // namespace

CConfigFile::CConfigFile(const QString &FileName, bool ReadOnly) : fFileName(FileName) {
    const QFileInfo fi(FileName);
    m_FileExist = fi.exists();
    m_ReadOnly = ReadOnly || (m_FileExist && !writableOnDisk(fi));
    if (m_FileExist) {
        RemoveSaveLeftovers(FileName);
        QFile f(FileName);
        if (f.open(QIODevice::ReadOnly)) parse(f.readAll());
    }
}

void CConfigFile::Line::setBytes(QByteArray b) {
    bytes = std::move(b);
    // Decoded as part of the file: U+FEFF at the start of a line is a character, not a
    // byte-order mark to drop (QString::fromUtf8 would drop it). Stateless, so that a sequence
    // cut off at the line's end (a Windows-1251 letter ending a value) reads as a replacement
    // character, as everywhere else in the line, instead of being kept back for more bytes.
    QStringDecoder utf8(QStringDecoder::Utf8,
                        QStringDecoder::Flag::ConvertInitialBom | QStringDecoder::Flag::Stateless);
    raw = utf8(bytes);
}

void CConfigFile::parse(const QByteArray &data) {
    QByteArray bytes = data;
    fBom = bytes.startsWith(Utf8Bom);
    if (fBom) bytes.remove(0, 3);
    const qsizetype firstLf = bytes.indexOf('\n');
    fCrLf = firstLf > 0 && bytes[firstLf - 1] == '\r';

    QList<QByteArray> raws = bytes.split('\n');
    if (!raws.isEmpty() && raws.back().isEmpty()) raws.removeLast(); // after the last line end
    fLines.clear();
    fLines.reserve(size_t(raws.size()));
    for (QByteArray &raw : raws) {
        if (raw.endsWith('\r')) raw.chop(1);
        Line line;
        line.setBytes(std::move(raw));
        const QString t = line.raw.trimmed();
        const qsizetype close = t.indexOf(u']');
        if (t.startsWith(u'[') && close > 0) {
            line.kind = Line::Section;
            line.name = t.mid(1, close - 1).trimmed();
        } else if (!t.startsWith(u';') && !t.startsWith(u'#') && t.indexOf(u'=') > 0) {
            line.kind = Line::Key;
            line.name = t.left(t.indexOf(u'=')).trimmed();
        }
        fLines.push_back(std::move(line));
    }
}

const CConfigFile::Line *CConfigFile::findKey(const QString &Section, const QString &Ident) const {
    QString current;
    for (const Line &l : fLines) {
        if (l.kind == Line::Section)
            current = l.name;
        else if (l.kind == Line::Key && sameName(current, Section) && sameName(l.name, Ident))
            return &l;
    }
    return nullptr;
}

QString CConfigFile::ReadString(const QString &Section, const QString &Ident, const QString &Default) const {
    const Line *l = findKey(Section, Ident);
    return l ? valueOf(l->raw) : Default;
}

bool CConfigFile::SectionExists(const QString &Section) const {
    for (const Line &l : fLines)
        if (l.kind == Line::Section && sameName(l.name, Section)) return true;
    return false;
}

bool CConfigFile::ValueExists(const QString &Section, const QString &Ident) const {
    return findKey(Section, Ident) != nullptr;
}

namespace {

// Names as they are first spelt, each once whatever its letter case; in one pass over the
// names however many there are.
class FirstSpellings {
public:
    void Add(const QString &name) {
        if (fSeen.contains(name.toCaseFolded())) return;
        fSeen.insert(name.toCaseFolded());
        fNames << name;
    }
    QStringList Names() const { return fNames; }

private:
    QSet<QString> fSeen;
    QStringList fNames;
};

} // namespace

QStringList CConfigFile::ReadSections() const {
    FirstSpellings out;
    for (const Line &l : fLines)
        if (l.kind == Line::Section) out.Add(l.name);
    return out.Names();
}

QStringList CConfigFile::ReadSection(const QString &Section) const {
    FirstSpellings out;
    bool inSection = sameName(QString(), Section); // the keys above the first header
    for (const Line &l : fLines) {
        if (l.kind == Line::Section)
            inSection = sameName(l.name, Section);
        else if (l.kind == Line::Key && inSection)
            out.Add(l.name);
    }
    return out.Names();
}

namespace {

// The names and the value keep the file's line structure.
bool usable(const QString &Section, const QString &Ident, const QString &Value) {
    if (Ident.isEmpty() || Ident.trimmed() != Ident || Ident.contains(u'=') || hasLineBreak(Ident) ||
        Ident.startsWith(u'[') || Ident.startsWith(u';') || Ident.startsWith(u'#'))
        return false;
    return Section.trimmed() == Section && !Section.contains(u']') && !hasLineBreak(Section) &&
           !hasLineBreak(Value);
}

} // namespace

void CConfigFile::Line::setValue(const QString &Value) {
    // Keep the key as spelt, byte for byte, and the blanks after "=".
    qsizetype start = bytes.indexOf('=') + 1;
    while (start < bytes.size() && (bytes[start] == ' ' || bytes[start] == '\t'))
        ++start;
    setBytes(bytes.left(start) + Value.toUtf8());
}

CConfigFile::Line CConfigFile::Line::MakeKey(const QString &Ident, const QString &Value) {
    Line key;
    key.kind = Line::Key;
    key.name = Ident;
    key.setBytes((Ident + u'=' + Value).toUtf8());
    return key;
}

CConfigFile::Line CConfigFile::Line::MakeSection(const QString &Section) {
    Line head;
    head.kind = Line::Section;
    head.name = Section;
    head.setBytes((u'[' + Section + u']').toUtf8());
    return head;
}

bool CConfigFile::setValue(const QString &Section, const QString &Ident, const QString &Value) {
    if (!usable(Section, Ident, Value)) return false;

    if (const Line *found = findKey(Section, Ident)) {
        fLines[size_t(found - fLines.data())].setValue(Value);
        return true;
    }

    const Line key = Line::MakeKey(Ident, Value);

    // The body of the section's first occurrence: (header, end).
    qsizetype header = -1, end = -1;
    if (Section.isEmpty()) {
        end = 0;
        while (end < qsizetype(fLines.size()) && fLines[size_t(end)].kind != Line::Section)
            ++end;
    } else {
        for (qsizetype i = 0; i < qsizetype(fLines.size()); ++i) {
            const Line &l = fLines[size_t(i)];
            if (l.kind != Line::Section) continue;
            if (header >= 0) {
                end = i;
                break;
            }
            if (sameName(l.name, Section)) header = i;
        }
        if (header >= 0 && end < 0) end = qsizetype(fLines.size());
    }
    if (Section.isEmpty() || header >= 0) {
        // After the section's last non-blank line, so that blank lines before the next
        // section stay where they are.
        qsizetype at = end;
        while (at - 1 > header && fLines[size_t(at - 1)].raw.trimmed().isEmpty())
            --at;
        fLines.insert(fLines.begin() + at, key);
        return true;
    }

    if (!fLines.empty() && !fLines.back().raw.trimmed().isEmpty()) fLines.push_back(Line{});
    fLines.push_back(Line::MakeSection(Section));
    fLines.push_back(key);
    return true;
}

void CConfigFile::eraseSection(const QString &Section) {
    std::vector<Line> kept;
    bool inside = false;
    for (Line &l : fLines) {
        if (l.kind == Line::Section) inside = sameName(l.name, Section);
        if (!inside) kept.push_back(std::move(l));
    }
    fLines = std::move(kept);
}

bool CConfigFile::save(const std::vector<Line> &before) {
    QByteArray data;
    // A first line starting with U+FEFF (a key written at the top of a file without a
    // byte-order mark) would be read back as the mark and lose it: such a file gets one.
    if (fBom || (!fLines.empty() && fLines.front().bytes.startsWith(Utf8Bom))) data += Utf8Bom;
    const char *eol = fCrLf ? "\r\n" : "\n";
    for (const Line &l : fLines) {
        data += l.bytes;
        data += eol;
    }
    QString why;
    if (!SaveFileAtomic(fFileName, data, why)) {
        fLines = before;
        m_ReadOnly = true;
        return false;
    }
    m_FileExist = true;
    return true;
}

bool CConfigFile::WriteString(const QString &Section, const QString &Ident, const QString &Value) {
    if (m_ReadOnly) return false;
    const std::vector<Line> before = fLines;
    if (!setValue(Section, Ident, Value)) return false;
    return save(before);
}

void CConfigFile::EraseSection(const QString &Section) {
    if (m_ReadOnly || !SectionExists(Section)) return;
    const std::vector<Line> before = fLines;
    eraseSection(Section);
    save(before);
}

void CConfigFile::UpdateFile() {
    if (m_ReadOnly) return;
    save(fLines);
}

void CConfigFile::Clear() {
    if (m_ReadOnly) return;
    const std::vector<Line> before = fLines;
    for (const QString &s : ReadSections())
        eraseSection(s);
    save(before);
}

std::vector<CConfigFile::Entry> CConfigFile::entries() const {
    // Sections in the order they first appear, each with its keys in file order over all of
    // its occurrences; a key's value is its first occurrence's. One pass with hash lookups.
    struct Body {
        QString name;
        std::vector<Entry> keys;
    };
    std::vector<Body> bodies;
    QHash<QString, size_t> bodyOf; // case-folded section name -> index into bodies
    QSet<QString> seenKeys;        // case-folded "section\nkey"
    Body *current = nullptr;
    QString currentFolded;
    for (const Line &l : fLines) {
        if (l.kind == Line::Section) {
            currentFolded = l.name.toCaseFolded();
            auto it = bodyOf.constFind(currentFolded);
            if (it == bodyOf.constEnd()) {
                it = bodyOf.insert(currentFolded, bodies.size());
                bodies.push_back({l.name, {}});
            }
            current = &bodies[*it];
        } else if (l.kind == Line::Key && current) { // keys above the first header are not copied
            const QString id = currentFolded + u'\n' + l.name.toCaseFolded();
            if (seenKeys.contains(id)) continue;
            seenKeys.insert(id);
            current->keys.push_back({current->name, l.name, valueOf(l.raw)});
        }
    }
    std::vector<Entry> out;
    out.reserve(seenKeys.size());
    for (Body &b : bodies)
        for (Entry &e : b.keys)
            out.push_back(std::move(e));
    return out;
}

bool CConfigFile::setValues(const std::vector<Entry> &values) {
    for (const Entry &e : values)
        if (!usable(e.section, e.key, e.value)) return false;
    // A section without a name stands for the lines above the first header as well: that
    // rare case goes key by key.
    if (std::any_of(values.begin(), values.end(), [](const Entry &e) { return e.section.isEmpty(); })) {
        for (const Entry &e : values)
            setValue(e.section, e.key, e.value);
        return true;
    }

    // Where each section's first occurrence takes new keys (after its last non-blank line)
    // and where each key first is, as setValue finds them.
    QHash<QString, size_t> insertAt; // case-folded section -> index of the line new keys go before
    QHash<QString, size_t> keyAt;    // case-folded "section\nkey" -> line index
    {
        QString folded;
        bool named = false;
        size_t header = 0;
        auto closeBody = [&](size_t end) {
            if (!named || insertAt.contains(folded)) return;
            size_t at = end;
            while (at - 1 > header && fLines[at - 1].raw.trimmed().isEmpty())
                --at;
            insertAt.insert(folded, at);
        };
        for (size_t i = 0; i < fLines.size(); ++i) {
            const Line &l = fLines[i];
            if (l.kind == Line::Section) {
                closeBody(i);
                folded = l.name.toCaseFolded();
                named = !l.name.isEmpty();
                header = i;
            } else if (l.kind == Line::Key && named) {
                const QString id = folded + u'\n' + l.name.toCaseFolded();
                if (!keyAt.contains(id)) keyAt.insert(id, i); // the first occurrence is the one set
            }
        }
        closeBody(fLines.size());
    }

    // Keys already there change in place; new keys of existing sections wait for their
    // place; new sections go to the end in the order they come.
    std::vector<std::vector<Line>> before(fLines.size() + 1); // lines to insert before index i
    std::vector<Line> appended;
    QSet<QString> newSection; // case-folded names of the sections appended
    for (const Entry &e : values) {
        const QString folded = e.section.toCaseFolded();
        if (const auto k = keyAt.constFind(folded + u'\n' + e.key.toCaseFolded()); k != keyAt.constEnd()) {
            fLines[*k].setValue(e.value);
        } else if (const auto at = insertAt.constFind(folded); at != insertAt.constEnd()) {
            before[*at].push_back(Line::MakeKey(e.key, e.value));
        } else {
            if (!newSection.contains(folded)) {
                const bool blankEnd = appended.empty()
                                          ? fLines.empty() || fLines.back().raw.trimmed().isEmpty()
                                          : appended.back().raw.trimmed().isEmpty();
                if (!blankEnd) appended.push_back(Line{});
                newSection.insert(folded);
                appended.push_back(Line::MakeSection(e.section));
            }
            appended.push_back(Line::MakeKey(e.key, e.value));
        }
    }
    std::vector<Line> out;
    out.reserve(fLines.size() + values.size() * 2);
    for (size_t i = 0; i <= fLines.size(); ++i) {
        for (Line &l : before[i])
            out.push_back(std::move(l));
        if (i < fLines.size()) out.push_back(std::move(fLines[i]));
    }
    for (Line &l : appended)
        out.push_back(std::move(l));
    fLines = std::move(out);
    return true;
}

bool CConfigFile::WriteFileFromIni(const CConfigFile &ini) {
    if (m_ReadOnly) return false;
    const std::vector<Line> before = fLines;
    if (!setValues(ini.entries())) return false;
    return save(before);
}
