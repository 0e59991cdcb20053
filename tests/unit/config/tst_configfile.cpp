/*
 * Drives CConfigFile and CArdanConfig over INI files written into a QTemporaryDir, and checks both
 * the values they return and the exact bytes left on disk. Each case writes its input with
 * writeAll, opens a config object on it and calls read, write, erase or copy methods. It then
 * compares the result with readAll or with a fresh instance opened with true as its second
 * argument, which readOnly shows to be a read-only instance. Data-driven cases pair a *_data
 * method, which adds columns and rows, with the method of the same name that fetches them, so each
 * row runs the whole method in its own temporary directory. The cases cover lookup rules, writes
 * that keep every other line, refused names, replacing the file, read-only states and copying one
 * file into another.
 */
#include "../../common/TestUtil.h"
#include "core/config/CArdanConfig.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <unistd.h>

using testutil::readAll;
using testutil::writeAll;

namespace {} // namespace

class TestConfigFile : public QObject {
    Q_OBJECT
private slots:
    // Each row gives an INI text, a lookup and the expected result. "<default>" as expected means
    // the lookup fell through to the default that readRules passes. The rows show that section and
    // key names match in any letter case, that a value is split at the first '=' with blanks
    // around it dropped, that one matching pair of quotes is stripped, and that ';' and '#' start
    // a comment only at the start of a line.
    void readRules_data() {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QString>("section");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("expected");
        // This marker tells a fallback apart from a real value, including the empty value below.
        const QString def = QStringLiteral("<default>");
        QTest::newRow("backslashes kept") << QByteArray("[Path]\nDataLocation=.\\Data\\\n") << "Path"
                                          << "DataLocation" << QStringLiteral(".\\Data\\");
        QTest::newRow("names in any case") << QByteArray("[PATH]\ndatalocation=x\n") << "Path"
                                           << "DataLocation" << QStringLiteral("x");
        QTest::newRow("missing key") << QByteArray("[Path]\nOther=x\n") << "Path"
                                     << "DataLocation" << def;
        QTest::newRow("missing section") << QByteArray("[Paths]\nDataLocation=x\n") << "Path"
                                         << "DataLocation" << def;
        QTest::newRow("blanks and quotes") << QByteArray("[S]\n  K  =   \"  a b \"  \n") << "S"
                                           << "K" << QStringLiteral("  a b ");
        QTest::newRow("single quotes") << QByteArray("[S]\nK='x'\n") << "S"
                                       << "K" << QStringLiteral("x");
        QTest::newRow("unbalanced quote kept") << QByteArray("[S]\nK=\"x\n") << "S"
                                               << "K" << QStringLiteral("\"x");
        QTest::newRow("first = splits") << QByteArray("[S]\nK=a=b\n") << "S"
                                        << "K" << QStringLiteral("a=b");
        QTest::newRow("semicolon in a value") << QByteArray("[S]\nK=a;b\n") << "S"
                                              << "K" << QStringLiteral("a;b");
        QTest::newRow("comment lines") << QByteArray("[S]\n;K=1\n#K=2\nK=3\n") << "S"
                                       << "K" << QStringLiteral("3");
        // An empty value comes back as an empty string rather than the default, so a key with
        // nothing after '=' differs from a missing key.
        QTest::newRow("empty value is a value") << QByteArray("[S]\nK=\n") << "S"
                                                << "K" << QString();
        // Keys above the first header belong to section "", so the same text gives 1 for "" and 2
        // for S.
        QTest::newRow("key before any section") << QByteArray("K=1\n[S]\nK=2\n") << ""
                                                << "K" << QStringLiteral("1");
        QTest::newRow("section after top keys") << QByteArray("K=1\n[S]\nK=2\n") << "S"
                                                << "K" << QStringLiteral("2");
        // Headers spelt [S] and [s] form one section, so B is found under the second header even
        // though [T], with its own B, lies between them.
        QTest::newRow("repeated section") << QByteArray("[S]\nA=1\n[T]\nB=9\n[s]\nB=2\n") << "S"
                                          << "B" << QStringLiteral("2");
        // K and k are the same name, and the first line wins, here 1.
        QTest::newRow("first of two keys") << QByteArray("[S]\nK=1\nk=2\n") << "S"
                                           << "K" << QStringLiteral("1");
        QTest::newRow("CRLF") << QByteArray("[S]\r\nK=v\r\n") << "S"
                              << "K" << QStringLiteral("v");
        QTest::newRow("byte-order mark") << QByteArray("\xEF\xBB\xBF[S]\nK=v\n") << "S"
                                         << "K" << QStringLiteral("v");
        // Windows-1251 "Да" at the end of a line and before another byte: each byte that is
        // not UTF-8 reads as one replacement character, wherever it stands.
        QTest::newRow("not UTF-8 at a line's end") << QByteArray("[S]\nK=\xc4\xe0\nL=\xc4\xe0.\n") << "S"
                                                   << "K" << QStringLiteral("\uFFFD\uFFFD");
        // This is the same text as the row above, read at L: the two bad bytes before '.' still
        // give one U+FFFD each, and the '.' follows.
        QTest::newRow("not UTF-8 within a line") << QByteArray("[S]\nK=\xc4\xe0\nL=\xc4\xe0.\n") << "S"
                                                 << "L" << QStringLiteral("\uFFFD\uFFFD.");
        // Case-insensitive matching folds Cyrillic letters too: "пути" finds [Пути] and "папка"
        // finds Папка.
        QTest::newRow("UTF-8") << QByteArray("[Пути]\nПапка=C:\\Данные\\\n") << "пути"
                               << "папка" << QStringLiteral("C:\\Данные\\");
    }
    // Writes the row's bytes as a.ini, opens it read-only and compares ReadString with the
    // expected column. A missing section or key yields the "<default>" passed here.
    void readRules() {
        QFETCH(QByteArray, text);
        QFETCH(QString, section);
        QFETCH(QString, key);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("a.ini"));
        writeAll(path, text);
        const CConfigFile ini(path, true);
        QVERIFY(ini.FileExist());
        QTEST(ini.ReadString(section, key, QStringLiteral("<default>")), "expected");
    }

    // A write changes exactly the line concerned; a reread gives the value back.
    void writeKeepsTheRest_data() {
        QTest::addColumn<QByteArray>("before"); // empty: no file
        QTest::addColumn<QString>("section");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("value");
        QTest::addColumn<QByteArray>("after");
        // Only the text after '=' changes. The existing spelling "datalocation", the blanks around
        // '=', the CRLF endings and both comment lines stay, although the write names "PATH" and
        // "DataLocation".
        QTest::newRow("replace, CRLF, spelling, comments")
            << QByteArray(
                   "; family settings\r\n[Path]\r\ndatalocation = .\\Old\\\r\n; note\r\nLogLocation=\r\n")
            << "PATH"
            << "DataLocation" << QStringLiteral("D:\\New\\")
            << QByteArray(
                   "; family settings\r\n[Path]\r\ndatalocation = D:\\New\\\r\n; note\r\nLogLocation=\r\n");
        // A new key goes straight after the section's last line, z=3 after x=1, ahead of the blank
        // line before [B].
        QTest::newRow("new key after the section's last line")
            << QByteArray("[A]\nx=1\n\n[B]\ny=2\n") << "a"
            << "z" << QStringLiteral("3") << QByteArray("[A]\nx=1\nz=3\n\n[B]\ny=2\n");
        // In a section with no lines, the key goes right under its header, and no blank line is
        // added.
        QTest::newRow("new key in an empty section")
            << QByteArray("[A]\n[B]\ny=2\n") << "A"
            << "z" << QStringLiteral("3") << QByteArray("[A]\nz=3\n[B]\ny=2\n");
        // The source ends without a newline. The write ends that line and adds a blank line before
        // the new [B] header.
        QTest::newRow("new section at the end")
            << QByteArray("[A]\nx=1") << "B"
            << "y" << QStringLiteral("2") << QByteArray("[A]\nx=1\n\n[B]\ny=2\n");
        // An empty before means no file. The write creates one with LF endings, and the value's
        // backslashes stay exactly as given.
        QTest::newRow("new file") << QByteArray() << "BufPth"
                                  << "BufDir" << QStringLiteral("\\\\srv\\tmp\\")
                                  << QByteArray("[BufPth]\nBufDir=\\\\srv\\tmp\\\n");
        QTest::newRow("byte-order mark kept")
            << QByteArray("\xEF\xBB\xBF[S]\nK=1\n") << "S"
            << "K" << QStringLiteral("2") << QByteArray("\xEF\xBB\xBF[S]\nK=2\n");
        // Windows-1251 text in a comment, in another value and in the value replaced.
        QTest::newRow("bytes that are not UTF-8 kept")
            << QByteArray("; "
                          "\xcd\xe0\xf1\xf2\xf0\xee\xe9\xea\xe8\r\n[Path]\r\nLogLocation=C:"
                          "\\\xc6\xf3\xf0\xed\xe0\xeb\r\n"
                          "DataLocation = \xc4\xe0\xed\xed\xfb\xe5\r\n")
            << "Path"
            << "DataLocation" << QStringLiteral("D:\\Данные\\")
            << QByteArray("; "
                          "\xcd\xe0\xf1\xf2\xf0\xee\xe9\xea\xe8\r\n[Path]\r\nLogLocation=C:"
                          "\\\xc6\xf3\xf0\xed\xe0\xeb\r\n"
                          "DataLocation = D:\\\xd0\x94\xd0\xb0\xd0\xbd\xd0\xbd\xd1\x8b\xd0\xb5\\\r\n");
        // U+FEFF starting a line other than the first is part of the key, not a byte-order mark.
        QTest::newRow("U+FEFF starting a key")
            << QByteArray("[S]\n\xef\xbb\xbfK=1\n") << "S" << QStringLiteral("\uFEFFK") << QStringLiteral("2")
            << QByteArray("[S]\n\xef\xbb\xbfK=2\n");
        // Written as the first line it would read as the mark: the file gets a mark before it.
        QTest::newRow("U+FEFF starting the first line")
            << QByteArray("[S]\nK=1\n") << "" << QStringLiteral("\uFEFFK") << QStringLiteral("2")
            << QByteArray("\xef\xbb\xbf\xef\xbb\xbfK=2\n[S]\nK=1\n");
        // A key for section "" joins the top-level keys: B=2 follows A=1 and stays above the blank
        // line and [S].
        QTest::newRow("top-level key")
            << QByteArray("; key\nA=1\n\n[S]\nK=1\n") << ""
            << "B" << QStringLiteral("2") << QByteArray("; key\nA=1\nB=2\n\n[S]\nK=1\n");
    }
    // For each row, writes one key with a writable instance and checks that it reads back at once.
    // It then compares the whole file with the expected bytes and rereads it with a fresh
    // read-only instance.
    void writeKeepsTheRest() {
        QFETCH(QByteArray, before);
        QFETCH(QString, section);
        QFETCH(QString, key);
        QFETCH(QString, value);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("ardan.ini"));
        // Only a non-empty before is written, so the "new file" row starts with no file at all.
        if (!before.isEmpty()) writeAll(path, before);
        {
            // The writer lives in its own block, so the file's bytes are checked only after it is
            // destroyed, and the later read-only instance opens what it left.
            CConfigFile ini(path, false);
            QCOMPARE(ini.FileExist(), !before.isEmpty());
            QVERIFY(ini.WriteString(section, key, value));
            // FileExist turns true after a successful write, including when the write created the
            // file.
            QVERIFY(ini.FileExist());
            // The written value is readable from the same instance straight away, without
            // reopening it.
            QCOMPARE(ini.ReadString(section, key, QString()), value);
        }
        QTEST(readAll(path), "after");
        const CConfigFile again(path, true);
        QCOMPARE(again.ReadString(section, key, QString()), value);
    }

    // Text that would change the file's line structure is refused and nothing is written.
    void refusedWrites_data() {
        QTest::addColumn<QString>("section");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("value");
        QTest::newRow("line break in a value") << "S"
                                               << "K" << QStringLiteral("a\nB=1");
        QTest::newRow("CR in a value") << "S"
                                       << "K" << QStringLiteral("a\r");
        QTest::newRow("= in a key") << "S"
                                    << "K=1" << QStringLiteral("x");
        // Keys starting with '[' or ';' would read back as a header or a comment line, so they are
        // refused, like a key holding '='.
        QTest::newRow("key like a section") << "S"
                                            << "[T]" << QStringLiteral("x");
        QTest::newRow("key like a comment") << "S"
                                            << ";K" << QStringLiteral("x");
        QTest::newRow("empty key") << "S"
                                   << "" << QStringLiteral("x");
        // A ']' or a line break in a section name would end the header early or start another
        // line.
        QTest::newRow("] in a section") << "S]x"
                                        << "K" << QStringLiteral("x");
        QTest::newRow("line break in a section") << "S\n[T"
                                                 << "K" << QStringLiteral("x");
    }
    // Tries one forbidden write on a file holding "[S]\nK=1\n". It checks that the file is
    // byte-for-byte unchanged and that the instance still accepts a valid write afterwards.
    void refusedWrites() {
        QFETCH(QString, section);
        QFETCH(QString, key);
        QFETCH(QString, value);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("a.ini"));
        const QByteArray before("[S]\nK=1\n");
        writeAll(path, before);
        CConfigFile ini(path, false);
        QVERIFY(!ini.WriteString(section, key, value));
        QCOMPARE(readAll(path), before);
        QVERIFY(!ini.ReadOnly()); // a refused text is not a failed write
        // A later valid write succeeds here, unlike after the failed write in
        // failedWriteMakesReadOnly.
        QVERIFY(ini.WriteString(QStringLiteral("S"), QStringLiteral("K"), QStringLiteral("2")));
    }

    // A section's keys and the file's sections, each once as first spelt whatever the letter
    // case, over every header of the section; the keys above the first header are section "".
    void namesListed() {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("n.ini"));
        // A and a are one section, as are B and b. [b] has no keys of its own, and "; c=6" is a
        // comment, so c never shows up as a key.
        writeAll(path, "top=0\n[A]\nKey=1\nother=2\n[B]\nkey=3\n[a]\nKEY=4\nthird=5\n; c=6\n[b]\n");
        const CConfigFile ini(path, true);
        // Each section is listed once, in the spelling of its first header and in file order.
        // Section "" is not listed, although top=0 sits above every header.
        QCOMPARE(ini.ReadSections(), (QStringList{QStringLiteral("A"), QStringLiteral("B")}));
        // The keys come from both the [A] and [a] headers, and KEY under [a] counts as the Key
        // already seen under [A].
        QCOMPARE(ini.ReadSection(QStringLiteral("a")),
                 (QStringList{QStringLiteral("Key"), QStringLiteral("other"), QStringLiteral("third")}));
        QCOMPARE(ini.ReadSection(QStringLiteral("B")), QStringList{QStringLiteral("key")});
        QCOMPARE(ini.ReadSection(QString()), QStringList{QStringLiteral("top")});
        // A missing section gives an empty list.
        QCOMPARE(ini.ReadSection(QStringLiteral("C")), QStringList());
    }

    void eraseAndClear() {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("a.ini"));
        writeAll(path, "; head\nTop=1\n[A]\nx=1\n; about B\n[B]\ny=2\n[a]\nz=3\n");
        CConfigFile ini(path, false);
        // EraseSection matches any letter case, so both [A] and [a] go, each with all the lines up
        // to the next header.
        ini.EraseSection(QStringLiteral("A"));
        // Everything from a header of A up to the next header goes, comments included.
        QCOMPARE(readAll(path), QByteArray("; head\nTop=1\n[B]\ny=2\n"));
        QCOMPARE(ini.ReadSections(), QStringList{QStringLiteral("B")});
        // Clear drops every section but keeps the lines above the first header, here the comment
        // and Top=1.
        ini.Clear();
        QCOMPARE(readAll(path), QByteArray("; head\nTop=1\n"));
        // After the clear, the top-level keys are still readable through section "".
        QCOMPARE(ini.ReadString(QString(), QStringLiteral("Top"), QString()), QStringLiteral("1"));
    }

    // The replaced file is a new one: a reader holding the old file never sees half a write.
    void writeReplacesTheFile() {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("a.ini"));
        const QString link = dir.filePath(QStringLiteral("old.ini"));
        writeAll(path, "[S]\nK=1\n");
        // A hard link gives the same file a second name. If the write rewrote that file in place,
        // both names would show K=2.
        QCOMPARE(::link(QFile::encodeName(path).constData(), QFile::encodeName(link).constData()), 0);
        CConfigFile ini(path, false);
        QVERIFY(ini.WriteString(QStringLiteral("S"), QStringLiteral("K"), QStringLiteral("2")));
        QCOMPARE(readAll(path), QByteArray("[S]\nK=2\n"));
        // The old name still shows K=1, so the write put a new file at path rather than changing
        // the existing one.
        QCOMPARE(readAll(link), QByteArray("[S]\nK=1\n"));
    }

    // There are two ways to be read-only: asked for by the constructor's second argument, or a
    // file with no write permission opened by an instance asked to write.
    void readOnly_data() {
        QTest::addColumn<bool>("asked");
        QTest::addColumn<bool>("writeBits");
        QTest::newRow("asked") << true << true;
        QTest::newRow("no write permission on disk") << false << false;
    }
    void readOnly() {
        QFETCH(bool, asked);
        QFETCH(bool, writeBits);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("ardan.ini"));
        const QByteArray before("[Path]\nDataLocation=.\\Data\\\n");
        writeAll(path, before);
        if (!writeBits)
            QVERIFY(QFile::setPermissions(path, QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther));
        CArdanConfig ini(path, asked);
        QVERIFY(ini.ReadOnly());
        QCOMPARE(ini.DataLocation(), QStringLiteral(".\\Data\\"));
        // Every changing call after this is refused or does nothing: the setter returns false,
        // erase, clear and UpdateFile leave the file alone, and copying from another file fails.
        QVERIFY(!ini.SetDataLocation(QStringLiteral("x")));
        ini.EraseSection(QStringLiteral("Path"));
        ini.Clear();
        ini.UpdateFile();
        const CConfigFile other(path, true);
        QVERIFY(!ini.WriteFileFromIni(other));
        // The value in memory is still the file's value after the refused erase and clear.
        QCOMPARE(ini.DataLocation(), QStringLiteral(".\\Data\\"));
        QCOMPARE(readAll(path), before);
    }

    // A write that fails leaves memory and disk as they were and stops all later writes.
    void failedWriteMakesReadOnly() {
        QTemporaryDir dir;
        // The directory "missing" does not exist, so the file cannot be created.
        const QString path = dir.filePath(QStringLiteral("missing/ardan.ini"));
        CArdanConfig ini(path, false);
        QVERIFY(!ini.FileExist());
        QVERIFY(!ini.ReadOnly());
        // The first write fails, which makes the instance read-only and leaves FileExist false.
        QVERIFY(!ini.SetDataLocation(QStringLiteral("x")));
        QVERIFY(ini.ReadOnly());
        QVERIFY(!ini.FileExist());
        QCOMPARE(ini.DataLocation(), QStringLiteral(".\\Data\\")); // the default again
        // Creating the directory afterwards does not lift the read-only state: the next write and
        // UpdateFile still put nothing on disk.
        QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("missing")));
        QVERIFY(!ini.SetDataLocation(QStringLiteral("y")));
        ini.UpdateFile();
        QVERIFY(!QFile::exists(path));
    }

    void ardanDefaults() {
        // A read-only instance on a path in a nonexistent directory leaves every getter at its
        // default. Some defaults are empty, the folder paths are relative Windows-style paths, and
        // both location types read "default".
        const CArdanConfig ini(QStringLiteral("/nonexistent/ardan.ini"), true);
        QCOMPARE(ini.ConfLocation(), QString());
        QCOMPARE(ini.ConfLocationType(), QStringLiteral("default"));
        QCOMPARE(ini.DataLocation(), QStringLiteral(".\\Data\\"));
        QCOMPARE(ini.TMPLocation(), QStringLiteral(".\\TMP\\"));
        QCOMPARE(ini.LogLocation(), QString());
        QCOMPARE(ini.LangLocation(), QStringLiteral(".\\Lang\\"));
        QCOMPARE(ini.XMLLocation(), QString());
        QCOMPARE(ini.DocLocation(), QStringLiteral(".\\Doc\\"));
        QCOMPARE(ini.DocLocationType(), QStringLiteral("default"));
        QCOMPARE(ini.BufDir(), QString());
    }

    // Every key of every section is copied in order, in one write; keys already in the
    // target take the copied value, the target's own lines stay.
    void writeFileFromIni() {
        QTemporaryDir dir;
        const QString from = dir.filePath(QStringLiteral("old.ini"));
        const QString to = dir.filePath(QStringLiteral("new.ini"));
        // The source's comment "; old" is not copied, only its key lines.
        writeAll(from, "; old\n[Path]\nDataLocation=..\\Shared\\Data\\\nDataLocationType=static\n"
                       "[BufPth]\nBufDir=C:\\Temp\\\n");
        // The target uses CRLF, and the lines the copy adds follow that style, as the expected
        // bytes show.
        writeAll(to, "[Path]\r\n; mine\r\nDataLocationType=user\r\nLogLocation=log\\\r\n");
        const CConfigFile source(from, true);
        CArdanConfig target(to, false);
        QVERIFY(target.WriteFileFromIni(source));
        // DataLocationType is replaced in place, and DataLocation joins [Path] after its last
        // line. [BufPth] is appended after a blank line, while "; mine" and LogLocation stay where
        // they were.
        QCOMPARE(readAll(to),
                 QByteArray("[Path]\r\n; mine\r\nDataLocationType=static\r\nLogLocation=log\\\r\n"
                            "DataLocation=..\\Shared\\Data\\\r\n\r\n[BufPth]\r\nBufDir=C:\\Temp\\\r\n"));
        // The copied keys are in the target's memory too, not only on disk.
        QCOMPARE(target.BufDir(), QStringLiteral("C:\\Temp\\"));
    }

    // Copying a whole file in one pass leaves exactly what copying it key by key leaves:
    // sections split over several headers, names in other letter cases, keys repeated,
    // blank lines before the next section, new sections, an empty target.
    void writeFileFromIniAsKeyByKey_data() {
        // Each row is a source and a target. The same target is written twice, so the two ways of
        // copying start from equal files.
        QTest::addColumn<QByteArray>("source");
        QTest::addColumn<QByteArray>("target");
        // The source splits A and B over several headers in other cases. The target has blank
        // lines after [a] and a comment in [c], which test where new keys land.
        QTest::newRow("split sections, cases, repeats")
            << QByteArray("top=1\n[A]\nx=1\ny = 2\n[b]\nk=v\n[a]\nX=9\nz=3\n[C]\nc1=1\n[B]\nk2=w\n")
            << QByteArray("[a]\nY=old\n\n\n[c]\n; note\nc1=0\n\n[other]\no=1\n");
        QTest::newRow("target ends blank, new sections")
            << QByteArray("[N1]\na=1\nb=2\n[N2]\nc=3\n[Old]\nd=4\n") << QByteArray("[Old]\nq=1\n\n");
        QTest::newRow("target section last, no blank")
            << QByteArray("[New]\na=1\n[Old]\nd=4\ne=5\n") << QByteArray("[Old]\nq=1");
        QTest::newRow("empty target") << QByteArray("[S]\na=\"quoted\"\n[T]\nb=2\n") << QByteArray();
        QTest::newRow("target with a repeated section")
            << QByteArray("[S]\nb=2\nc=3\n") << QByteArray("[S]\na=1\n\n[T]\nt=1\n[s]\nb=old\n");
        // The source has an empty header "[]", and the target has a key above its first header.
        QTest::newRow("nameless section")
            << QByteArray("[]\nn=1\n[S]\na=1\n") << QByteArray("pre=0\n[S]\nb=2\n");
    }
    // Copies the source into one target with WriteFileFromIni, and into an identical second target
    // with one WriteString per key in the order ReadSections and ReadSection list them. The two
    // files must then be byte-equal.
    void writeFileFromIniAsKeyByKey() {
        QFETCH(QByteArray, source);
        QFETCH(QByteArray, target);
        QTemporaryDir dir;
        const QString from = dir.filePath(QStringLiteral("from.ini"));
        const QString once = dir.filePath(QStringLiteral("once.ini"));
        const QString byKey = dir.filePath(QStringLiteral("bykey.ini"));
        writeAll(from, source);
        writeAll(once, target);
        writeAll(byKey, target);
        const CConfigFile src(from, true);
        CConfigFile a(once, false);
        QVERIFY(a.WriteFileFromIni(src));
        CConfigFile b(byKey, false);
        for (const QString &section : src.ReadSections())
            for (const QString &key : src.ReadSection(section))
                QVERIFY(b.WriteString(section, key, src.ReadString(section, key, QString())));
        QCOMPARE(readAll(once), readAll(byKey));
    }
};

QTEST_GUILESS_MAIN(TestConfigFile)
#include "tst_configfile.moc"
