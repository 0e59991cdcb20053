// The ini files (ardan.ini and the files it names): read, one value written, read again.
// Input: a section name, a key name and a value (each up to 40 bytes), then the file.
//
// Checked:
//  - reading: every section and key listed is found again, each listed once;
//  - a refused write leaves the file byte for byte as it was;
//  - a write that succeeds changes only the lines concerned: against the file read before,
//    at most one line differs or is inserted at one place, or the section is appended at the
//    end with the key (and a blank line before it); the byte-order mark stays, and a file
//    whose first line comes to start with U+FEFF gets one;
//  - read again from the file, the key gives the value by the reading rules (blanks around it
//    and one pair of enclosing quotes removed), and every other key gives what it gave before.

#include "FuzzSupport.h"
#include "core/config/CConfigFile.h"

#include <fuzzer/FuzzedDataProvider.h>


#include <cstddef>
#include <cstdint>
#include <string>

namespace {

struct Entry {
    QString section, key, value;
};

bool sameName(const QString &a, const QString &b) {
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

// Every key of every section (those before the first section too) with its value.
QList<Entry> valuesOf(const CConfigFile &ini) {
    QStringList sections = ini.ReadSections();
    for (qsizetype i = 0; i < sections.size(); ++i) {
        FUZZ_CHECK(ini.SectionExists(sections[i]));
        for (qsizetype j = 0; j < i; ++j)
            FUZZ_CHECK(!sameName(sections[j], sections[i]));
    }
    if (!sections.contains(QString())) sections.prepend(QString());
    QList<Entry> v;
    for (const QString &s : sections) {
        const QStringList keys = ini.ReadSection(s);
        for (qsizetype i = 0; i < keys.size(); ++i) {
            FUZZ_CHECK(ini.ValueExists(s, keys[i]));
            for (qsizetype j = 0; j < i; ++j)
                FUZZ_CHECK(!sameName(keys[j], keys[i]));
            v.push_back({s, keys[i], ini.ReadString(s, keys[i], QString())});
        }
    }
    return v;
}

// The file's lines without the byte-order mark and line ends. A line that ends in a carriage
// return of its own loses it when the file's lines end in a bare line feed, which is the same
// text by the ini rules.
QList<QByteArray> linesOf(QByteArray bytes) {
    if (bytes.startsWith("\xEF\xBB\xBF")) bytes.remove(0, 3);
    QList<QByteArray> lines = bytes.split('\n');
    if (!lines.isEmpty() && lines.back().isEmpty()) lines.removeLast();
    for (QByteArray &l : lines)
        while (l.endsWith('\r'))
            l.chop(1);
    return lines;
}

// What reading gives for a written value.
QString readBack(const QString &value) {
    QString v = value.trimmed();
    if (v.size() >= 2 && (v.front() == u'"' || v.front() == u'\'') && v.back() == v.front())
        v = v.mid(1, v.size() - 2);
    return v;
}

QString text(FuzzedDataProvider &in) {
    const std::string s = in.ConsumeRandomLengthString(40);
    return QString::fromUtf8(s.data(), qsizetype(s.size()));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    fuzzsupport::Init();
    FuzzedDataProvider in(data, size);
    const QString section = text(in), key = text(in), value = text(in);
    const std::string rest = in.ConsumeRemainingBytesAsString();
    const QByteArray before(rest.data(), qsizetype(rest.size()));

    const QString path = fuzzsupport::ScratchDir() + QStringLiteral("/a.ini");
    fuzzsupport::WriteFile(path, before);
    QList<Entry> was;
    bool written = false;
    {
        CConfigFile ini(path, false);
        was = valuesOf(ini);
        written = ini.WriteString(section, key, value);
        if (written) FUZZ_CHECK(ini.ReadString(section, key, QString()) == readBack(value));
    }
    const QByteArray after = fuzzsupport::FileBytes(path);
    if (!written) {
        FUZZ_CHECK(after == before);
        return 0;
    }

    // A first line starting with U+FEFF brings a byte-order mark of its own.
    FUZZ_CHECK(after.startsWith("\xEF\xBB\xBF") ==
               (before.startsWith("\xEF\xBB\xBF") || after.startsWith("\xEF\xBB\xBF\xEF\xBB\xBF")));
    const QList<QByteArray> a = linesOf(before), b = linesOf(after);
    qsizetype head = 0;
    while (head < a.size() && head < b.size() && a[head] == b[head])
        ++head;
    qsizetype tail = 0;
    while (tail < a.size() - head && tail < b.size() - head && a[a.size() - 1 - tail] == b[b.size() - 1 - tail])
        ++tail;
    const qsizetype removed = a.size() - head - tail, added = b.size() - head - tail;
    FUZZ_CHECK(removed <= 1 && added <= 1 + (removed == 0 ? 2 : 0));
    if (added > 1) FUZZ_CHECK(tail == 0); // a new section: only at the end

    const CConfigFile again(path, true);
    FUZZ_CHECK(again.ReadString(section, key, QString()) == readBack(value));
    for (const Entry &e : was)
        if (!sameName(e.section, section) || !sameName(e.key, key))
            FUZZ_CHECK(again.ReadString(e.section, e.key, QStringLiteral("<gone>")) == e.value);
    FUZZ_CHECK(valuesOf(again).size() <= was.size() + 1);
    return 0;
}
