/*
 * Tests the file that lists known projects: loading a missing, damaged or foreign file, writes
 * that alter only their own entry, when a file attribute is stored, and how removal matches
 * entries. init gives each test a fresh temporary directory, so no file carries over. Items come
 * from item() with a fixed timestamp, so written bytes can be compared exactly.
 */
#include "../../common/TestUtil.h"
#include "core/project/TzProjectListFile.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using testutil::readAll;
using testutil::writeAll;

namespace {

// Splits on '|', e.g. "P /r1|Q /r1" gives two strings.
QStringList list(const char *items) {
    return QString::fromUtf8(items).split(u'|');
}

// Without a file, the name is the folder plus the title plus ".xml": "Склад" in "/p/a" gives
// "/p/a/Склад.xml".
TzProjectItem item(const QString &title, const QString &path, const QString &file = QString()) {
    return {title, QStringLiteral("01.02.2026 10:11:12"), path,
            file.isEmpty() ? path + u'/' + title + QStringLiteral(".xml") : file};
}

// A list with damaged entries between good ones, and a section of another owner.
const QByteArray MixedList = R"(<?xml version="1.0"?>
<options>
  <!-- kept -->
  <events template="%EVENT_CODE%" />
  <projects last="Б" lastpath="/p/b">
    <project title="А" timestamp="t1" path="/p/a" />
    <project title="no time" path="/p/x" />
    <project title="Б" timestamp="t2" path="/p/b/" file="Склад.xml" />
    <project title="../../etc/passwd" timestamp="t3" path="/p/y" />
    <project title="rel" timestamp="t4" path="p/rel" />
    <project title="badfile" timestamp="t5" path="/p/z" file="../z.xml" />
    <project title="В" timestamp="t6" path="/p/c" file="/elsewhere/c.xml" />
  </projects>
</options>
)";

} // namespace

class TestProjectList : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> fDir;
    QString fFile;

private slots:
    void init() {
        // Replacing the pointer destroys the previous directory and its files.
        fDir = std::make_unique<QTemporaryDir>();
        fFile = fDir->filePath(QStringLiteral("Options.xml"));
    }

    void missingFileIsAnEmptyList() {
        TzProjectListFile list(fFile);
        TzProjectListFile::Contents c;
        QVERIFY(list.Load(c));
        QVERIFY(c.Items.empty());
        // A missing list cannot take a last project, and the attempt must not create the file.
        QVERIFY(!list.SetLast(item(QStringLiteral("a"), QStringLiteral("/p/a"))));
        QVERIFY(!QFile::exists(fFile));
    }

    // Damaged entries are skipped, the ones after them still listed.
    void damagedEntriesAreSkipped() {
        writeAll(fFile, MixedList);
        TzProjectListFile list(fFile);
        TzProjectListFile::Contents c;
        // Load reports failure when entries are damaged, yet still fills in the good ones. The
        // four expected are the entries without a timestamp, with a title holding path parts, with
        // a relative path, and with a file that climbs out of its folder.
        QVERIFY(!list.Load(c));
        QCOMPARE(c.Damaged, 4);
        QCOMPARE(int(c.Items.size()), 3);
        QCOMPARE(c.Items[0].Title, QStringLiteral("А"));
        QCOMPARE(c.Items[0].ProjFilename, QStringLiteral("/p/a/А.xml"));
        QCOMPARE(c.Items[1].Title, QStringLiteral("Б"));
        QCOMPARE(c.Items[1].Timestamp, QStringLiteral("t2"));
        // A trailing slash on the path and a relative stored file join into one clean path, while
        // an absolute file (next check) is kept as it is.
        QCOMPARE(c.Items[1].ProjFilename, QStringLiteral("/p/b/Склад.xml"));
        QCOMPARE(c.Items[2].ProjFilename, QStringLiteral("/elsewhere/c.xml"));
        QCOMPARE(c.Last, QStringLiteral("Б"));
        QCOMPARE(c.LastPath, QStringLiteral("/p/b"));
    }

    // Writes touch only their own entry: damaged entries, comments and other sections stay.
    void writesKeepTheRest() {
        // Add appends after the last entry. Remove finds Б despite "/p//b" and "/./" because both
        // sides are normalised. SetLast rewrites both last attributes. The comment, the other
        // section and the damaged entries stay byte for byte, with the original declaration kept.
        writeAll(fFile, MixedList);
        TzProjectListFile list(fFile);
        QVERIFY2(list.Add(item(QStringLiteral("Г"), QStringLiteral("/p/d"))), qPrintable(list.LastError()));
        QVERIFY(list.Remove(
            item(QStringLiteral("Б"), QStringLiteral("/p//b"), QStringLiteral("/p/b/./Склад.xml"))));
        QVERIFY(list.SetLast(item(QStringLiteral("Г"), QStringLiteral("/p/d"))));
        const QByteArray after = readAll(fFile);
        QCOMPARE(after, QByteArray(R"(<?xml version="1.0"?>
<options>
  <!-- kept -->
  <events template="%EVENT_CODE%" />
  <projects last="Г" lastpath="/p/d">
    <project title="А" timestamp="t1" path="/p/a" />
    <project title="no time" path="/p/x" />
    <project title="../../etc/passwd" timestamp="t3" path="/p/y" />
    <project title="rel" timestamp="t4" path="p/rel" />
    <project title="badfile" timestamp="t5" path="/p/z" file="../z.xml" />
    <project title="В" timestamp="t6" path="/p/c" file="/elsewhere/c.xml" />
    <project title="Г" timestamp="01.02.2026 10:11:12" path="/p/d" />
  </projects>
</options>
)"));
    }

    // "file" is stored only when the title does not name the file, and reads back.
    void fileAttribute_data() {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QByteArray>("attribute");
        // A file in the entry's folder named after the title stores no attribute, even when
        // unnormalised. Another name in the folder stores a relative name, and another folder
        // stores the absolute path.
        QTest::newRow("title names the file") << "/p/a/Склад.xml" << QByteArray();
        QTest::newRow("title names the file, unnormalised") << "/p/a//./Склад.xml" << QByteArray();
        QTest::newRow("other name in the folder")
            << "/p/a/sklad 2.xml" << QByteArray(R"( file="sklad 2.xml")");
        QTest::newRow("other folder") << "/q/Склад.xml" << QByteArray(R"( file="/q/Склад.xml")");
    }
    void fileAttribute() {
        QFETCH(QString, file);
        QFETCH(QByteArray, attribute);
        TzProjectListFile list(fFile);
        QVERIFY(list.Add(item(QStringLiteral("Склад"), QStringLiteral("/p/a"), file)));
        QVERIFY(readAll(fFile).contains(
            QByteArray(R"(<project title="Склад" timestamp="01.02.2026 10:11:12" path="/p/a")") + attribute +
            " />"));
        TzProjectListFile::Contents c;
        QVERIFY(list.Load(c));
        QCOMPARE(int(c.Items.size()), 1);
        // Both sides are cleaned, since the stored form may be normalised.
        QCOMPARE(QDir::cleanPath(c.Items[0].ProjFilename), QDir::cleanPath(file));
    }

    // Removal matches title, folder and file after normalising, and removes one entry.
    void removeMatches_data() {
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("file");
        QTest::addColumn<QStringList>("left"); // titles and paths of the entries left
        // The entries are P in "/r1/", P in "/r1", P in "/r2" and Q in "/r1" with file "P.xml". A
        // path of "/r1//" matches both P entries in /r1 yet only one goes. Q is matched through
        // its stored file name.
        QTest::newRow("trailing and doubled /") << "P"
                                                << "/r1//"
                                                << "/r1/P.xml" << list("P /r1|P /r2|Q /r1");
        QTest::newRow("same title, other folder") << "P"
                                                  << "/r2"
                                                  << "/r2/P.xml" << list("P /r1|P /r1|Q /r1");
        QTest::newRow("entry with a stored file name") << "Q"
                                                       << "/r1"
                                                       << "/r1/P.xml" << list("P /r1|P /r1|P /r2");
        QTest::newRow("no match") << "P"
                                  << "/r3"
                                  << "/r3/P.xml" << list("P /r1|P /r1|P /r2|Q /r1");
    }
    void removeMatches() {
        QFETCH(QString, title);
        QFETCH(QString, path);
        QFETCH(QString, file);
        QFETCH(QStringList, left);
        writeAll(fFile, R"(<options><projects>
            <project title="P" timestamp="" path="/r1/" />
            <project title="P" timestamp="" path="/r1" />
            <project title="P" timestamp="" path="/r2" />
            <project title="Q" timestamp="" path="/r1" file="P.xml" />
          </projects></options>)");
        TzProjectListFile list(fFile);
        // Remove succeeds exactly when one entry goes, i.e. when three are expected to be left.
        QCOMPARE(list.Remove(item(title, path, file)), left.size() == 3);
        TzProjectListFile::Contents c;
        QVERIFY(list.Load(c));
        QStringList got;
        for (const TzProjectItem &i : c.Items)
            got << i.Title + u' ' + QDir::cleanPath(i.Path);
        QCOMPARE(got, left);
    }

    // A file that is not an options file is never written.
    void foreignFileIsNotWritten_data() {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<int>("operation");
        // Each operation meets a well-formed file with another root and a truncated one; 0 is add,
        // 1 set last, 2 remove.
        for (int op = 0; op < 3; ++op) {
            const char *names[] = {"add", "set last", "remove"};
            QTest::addRow("other root, %s", names[op])
                << QByteArray(
                       R"(<project><projects><project title="P" timestamp="" path="/r1"/></projects></project>)")
                << op;
            QTest::addRow("not XML, %s", names[op]) << QByteArray("<options><projects>") << op;
        }
    }
    void foreignFileIsNotWritten() {
        QFETCH(QByteArray, text);
        QFETCH(int, operation);
        writeAll(fFile, text);
        TzProjectListFile list(fFile);
        const TzProjectItem p = item(QStringLiteral("P"), QStringLiteral("/r1"));
        const bool ok = operation == 0 ? list.Add(p) : operation == 1 ? list.SetLast(p) : list.Remove(p);
        QVERIFY(!ok);
        QVERIFY(!list.LastError().isEmpty());
        // A refused write leaves the bytes as they were, and Load then gives no items.
        QCOMPARE(readAll(fFile), text);
        TzProjectListFile::Contents c;
        QVERIFY(!list.Load(c));
        QVERIFY(c.Items.empty());
    }

    void newFile() {
        // The folders do not exist yet; Add must create them along with the file.
        const QString nested = fDir->filePath(QStringLiteral("Sabrel/Dorvik/Options.xml"));
        TzProjectListFile list(nested);
        QVERIFY(list.Add(item(QStringLiteral("default"), QStringLiteral("/p/default"))));
        QVERIFY(list.SetLast(item(QStringLiteral("default"), QStringLiteral("/p/default"))));
        // A new file gets a declaration with an encoding and two-space indentation, unlike a
        // rewritten one that keeps its own declaration.
        QCOMPARE(readAll(nested), QByteArray(R"(<?xml version="1.0" encoding="UTF-8"?>
<options>
  <projects last="default" lastpath="/p/default">
    <project title="default" timestamp="01.02.2026 10:11:12" path="/p/default" />
  </projects>
</options>
)"));
    }
};

QTEST_GUILESS_MAIN(TestProjectList)
#include "tst_projectlist.moc"
