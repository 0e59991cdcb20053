// The project's options file and the import of section and user names. Every input is read
// both ways:
//  - as Options.xml: a file that loads is saved over a copy of itself (as the program saves
//    over the project's file), the saved file loaded into fresh options and saved over a copy
//    of itself again; the two saves must be the same bytes. A file that does not load is
//    neither loaded nor overwritten by a save.
//  - as an import text file: the rows of either table hold only digits as their numbers; put
//    into the options' table, saved and loaded again, the table names every number as before.

#include "FuzzSupport.h"
#include "core/options/KorvelImport.h"
#include "core/options/TzOptions.h"

#include <QFile>

#include <cstddef>
#include <cstdint>

namespace {

void optionsFile(const QString &dir, const QByteArray &input) {
    TzOptions &o = TzOptions::Instance();
    const QString in = dir + QStringLiteral("/Options.xml"), once = dir + QStringLiteral("/once.xml"),
                  twice = dir + QStringLiteral("/twice.xml");
    fuzzsupport::WriteFile(in, input);
    fuzzsupport::WriteFile(once, input);
    o.Reset();
    if (!o.LoadOptions(in)) {
        FUZZ_CHECK(!o.SaveOptions(once));
        FUZZ_CHECK(fuzzsupport::FileBytes(once) == input);
        return;
    }
    FUZZ_CHECK(o.SaveOptions(once));
    const QByteArray first = fuzzsupport::FileBytes(once);
    fuzzsupport::WriteFile(twice, first);
    o.Reset();
    FUZZ_CHECK(o.LoadOptions(once));
    FUZZ_CHECK(o.SaveOptions(twice));
    FUZZ_CHECK(fuzzsupport::FileBytes(twice) == first);
}

bool onlyDigits(const QString &text) {
    for (QChar c : text)
        if (!c.isDigit()) return false;
    return true;
}

// The name each number of the table gives, for the numbers of `rows`.
QStringList namesOf(const QList<TzNameRow> &rows, bool users) {
    const TzOptions &o = TzOptions::Instance();
    QStringList names;
    for (const TzNameRow &r : rows) {
        bool ok = false;
        const int id = r.Id.toInt(&ok);
        if (ok) names << (users ? o.UserName(id) : o.RazdelHint(id));
    }
    return names;
}

void importFile(const QString &dir, const QByteArray &input) {
    const QString file = dir + QStringLiteral("/import.txt"), saved = dir + QStringLiteral("/names.xml");
    fuzzsupport::WriteFile(file, input);
    TzOptions &o = TzOptions::Instance();
    for (const bool users : {false, true}) {
        const auto rows = KorvelImportRows(file, users);
        if (!rows) continue;
        for (const TzNameRow &r : *rows) {
            FUZZ_CHECK(onlyDigits(r.Id));
            FUZZ_CHECK(!r.Hint.contains(u'\r') && !r.Hint.contains(u'\n'));
        }
        QFile::remove(saved);
        o.Reset();
        (users ? o.Users : o.Razdels).Rows = *rows;
        const QStringList before = namesOf(*rows, users);
        FUZZ_CHECK(o.SaveOptions(saved, users ? otEventUsers : otEventRazdel));
        o.Reset();
        FUZZ_CHECK(o.LoadOptions(saved));
        FUZZ_CHECK(namesOf(*rows, users) == before);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    fuzzsupport::Init();
    const QString dir = fuzzsupport::ScratchDir();
    const QByteArray input(reinterpret_cast<const char *>(data), qsizetype(size));
    optionsFile(dir, input);
    importFile(dir, input);
    return 0;
}
