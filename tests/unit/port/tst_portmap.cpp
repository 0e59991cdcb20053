/*
 * Tests the shared TzPortMap instance, which gives COM numbers to serial devices found through
 * glob scan patterns. It keeps those numbers in an INI-style map file under a [Ports] section, so
 * numbers survive across runs. It also accepts per-run overrides that are never saved. Each test
 * builds fake devices as symlinks in a fresh temporary folder. init points the map at a file whose
 * folder does not exist yet and at patterns inside that folder. Because the instance outlives
 * every test, init and cleanup reset its file, patterns and overrides around each one.
 */
#include "core/port/TzPortMap.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <unistd.h>

namespace {

// A file that cannot be opened reads as an empty string, so a missing map file compares like an
// empty one.
QString readText(const QString &file) {
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly)) return QString();
    return QString::fromUtf8(f.readAll());
}

// Parent folders are created first, because the map file lives in a folder that init leaves
// uncreated.
void writeText(const QString &file, const QString &text) {
    QVERIFY(QDir().mkpath(QFileInfo(file).absolutePath()));
    QFile f(file);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(text.toUtf8());
}

} // namespace

// Fake serial devices are symlinks to the character devices every system has: enumeration
// only accepts character devices, and tells them apart by device number.
class TestPortMap : public QObject {
    Q_OBJECT

    QTemporaryDir *fDir = nullptr;
    // The map file path for the current test, set again by init for each new temporary folder.
    QString fMapFile;

    // Resolves a path inside the current temporary folder, so fDir must already be set by init.
    QString path(const QString &rel) const { return fDir->filePath(rel); }

    // A link at `rel` (inside the temporary folder) to `target`, folders created.
    bool link(const QString &target, const QString &rel) {
        const QString at = path(rel);
        QDir().mkpath(QFileInfo(at).absolutePath());
        // symlink stores the target as given, so a relative target resolves from the link's own
        // folder, which the by-id test relies on.
        return ::symlink(QFile::encodeName(target).constData(), QFile::encodeName(at).constData()) == 0;
    }

    // Every call returns the same object, so state left by one test would leak into the next
    // without init and cleanup.
    TzPortMap &map() { return TzPortMap::Instance(); }

private slots:
    // Skipping in initTestCase skips the whole test case, since every fake device links to one of
    // these.
    void initTestCase() {
        for (const char *dev : {"/dev/null", "/dev/zero", "/dev/full", "/dev/urandom"})
            if (!QFileInfo(QString::fromLatin1(dev)).exists())
                QSKIP("the standard character devices are not available");
    }

    // A new folder for each test keeps links made by earlier tests out of the scan.
    void init() {
        fDir = new QTemporaryDir;
        QVERIFY(fDir->isValid());
        // A folder that does not exist yet: saving must create it.
        fMapFile = path(QStringLiteral("data/Sabrel/Dorvik/serialports.ini"));
        map().SetFileName(fMapFile);
        map().SetScanPatterns({path(QStringLiteral("by-id/*")), path(QStringLiteral("dev/ttyS*")),
                               path(QStringLiteral("dev/ttyUSB*"))});
        map().ClearOverrides();
    }

    void cleanup() {
        map().ClearOverrides();
        // Emptying the patterns stops the shared instance from scanning a folder that is about to
        // be deleted.
        map().SetScanPatterns({});
        delete fDir;
        fDir = nullptr;
    }

    // Three character devices are linked under names that sort differently by text and by value.
    void newDevicesGetNumbersInScanOrder() {
        QVERIFY(link(QStringLiteral("/dev/null"), QStringLiteral("dev/ttyUSB10")));
        QVERIFY(link(QStringLiteral("/dev/zero"), QStringLiteral("dev/ttyUSB2")));
        QVERIFY(link(QStringLiteral("/dev/full"), QStringLiteral("dev/ttyS0")));
        // ttyS0 comes first because its pattern is listed before ttyUSB*, and ttyUSB2 precedes
        // ttyUSB10 because numbers are compared by value.
        QCOMPARE(map().Enumerate(),
                 QStringList({QStringLiteral("COM1"), QStringLiteral("COM2"), QStringLiteral("COM3")}));
        // Patterns in their order; within one, numbers by value (2 before 10).
        QCOMPARE(map().PathFor(1), path(QStringLiteral("dev/ttyS0")));
        QCOMPARE(map().PathFor(2), path(QStringLiteral("dev/ttyUSB2")));
        QCOMPARE(map().PathFor(3), path(QStringLiteral("dev/ttyUSB10")));
        // A number with no device or saved entry maps to an empty path.
        QCOMPARE(map().PathFor(4), QString());

        // Enumerate has saved the new numbers, creating the missing folder on the way.
        const QString text = readText(fMapFile);
        QVERIFY2(text.contains(QStringLiteral("[Ports]\n")), qPrintable(text));
        QVERIFY2(text.contains(QStringLiteral("COM3=") + path(QStringLiteral("dev/ttyUSB10")) + u'\n'),
                 qPrintable(text));
    }

    void numbersStayAcrossRuns() {
        QVERIFY(link(QStringLiteral("/dev/null"), QStringLiteral("dev/ttyUSB0")));
        QVERIFY(link(QStringLiteral("/dev/zero"), QStringLiteral("dev/ttyUSB1")));
        map().Enumerate();
        QCOMPARE(map().PathFor(1), path(QStringLiteral("dev/ttyUSB0")));

        // Next run: the first adapter is unplugged, a new one appears.
        QVERIFY(QFile::remove(path(QStringLiteral("dev/ttyUSB0"))));
        QVERIFY(link(QStringLiteral("/dev/full"), QStringLiteral("dev/ttyUSB5")));
        // The map is pointed at the same file again, standing for a new run whose saved numbers
        // come from the file.
        map().SetFileName(fMapFile);
        QCOMPARE(map().Enumerate(),
                 QStringList({QStringLiteral("COM1"), QStringLiteral("COM2"), QStringLiteral("COM3")}));
        // The unplugged adapter keeps COM1 and it is still listed, so the new ttyUSB5 takes COM3,
        // the lowest number not in use.
        QCOMPARE(map().PathFor(1), path(QStringLiteral("dev/ttyUSB0"))); // kept for when it returns
        QCOMPARE(map().PathFor(2), path(QStringLiteral("dev/ttyUSB1")));
        QCOMPARE(map().PathFor(3), path(QStringLiteral("dev/ttyUSB5")));

        // A number freed by hand is the next one given.
        writeText(fMapFile,
                  QStringLiteral("[Ports]\nCOM1=%1\nCOM3=%2\n")
                      .arg(path(QStringLiteral("dev/ttyUSB1")), path(QStringLiteral("dev/ttyUSB5"))));
        // The file was rewritten so that ttyUSB1 holds COM1 and COM2 is free; the next Enumerate
        // reads that file, and the new ttyUSB7 gets 2, the lowest free number.
        QVERIFY(link(QStringLiteral("/dev/urandom"), QStringLiteral("dev/ttyUSB7")));
        map().Enumerate();
        QCOMPARE(map().PathFor(2), path(QStringLiteral("dev/ttyUSB7")));
        QCOMPARE(map().PathFor(1), path(QStringLiteral("dev/ttyUSB1")));
    }

    void byIdNameStandsForItsDevice() {
        QVERIFY(link(QStringLiteral("/dev/null"), QStringLiteral("dev/ttyUSB0")));
        QVERIFY(link(QStringLiteral("/dev/zero"), QStringLiteral("dev/ttyUSB1")));
        const QString byId = QStringLiteral("by-id/usb-Maker_RS485_Adapter_A1-if00-port0");
        // The relative target resolves to the ttyUSB1 link, so both names lead to the same
        // character device and share its device number.
        QVERIFY(link(QStringLiteral("../dev/ttyUSB1"), byId));

        QCOMPARE(map().Enumerate(), QStringList({QStringLiteral("COM1"), QStringLiteral("COM2")}));
        // The by-id pattern is scanned first, so that adapter is numbered under its by-id name,
        // and ttyUSB1 is not numbered a second time.
        QCOMPARE(map().PathFor(1), path(byId));
        QCOMPARE(map().PathFor(2), path(QStringLiteral("dev/ttyUSB0")));

        // A device already saved under its kernel name gets no second number by id.
        writeText(fMapFile, QStringLiteral("[Ports]\nCOM5=%1\n").arg(path(QStringLiteral("dev/ttyUSB1"))));
        // The saved COM5 entry names the kernel path of the same device, so the by-id link is
        // recognised by device number and gets nothing, and ttyUSB0 takes COM1.
        QCOMPARE(map().Enumerate(), QStringList({QStringLiteral("COM1"), QStringLiteral("COM5")}));
        QCOMPARE(map().PathFor(1), path(QStringLiteral("dev/ttyUSB0")));
    }

    void onlyCharacterDevicesCount() {
        // A plain file, a dangling link and a folder all match the pattern, but none is a
        // character device.
        writeText(path(QStringLiteral("dev/ttyUSB0")), QStringLiteral("a plain file"));
        QVERIFY(link(path(QStringLiteral("dev/nothing")), QStringLiteral("dev/ttyUSB1"))); // dangling
        QVERIFY(QDir().mkpath(path(QStringLiteral("dev/ttyUSB2"))));
        QCOMPARE(map().Enumerate(), QStringList());
        // With no new number to give, the map file must not be written at all.
        QVERIFY2(!QFileInfo::exists(fMapFile), "nothing new: the map file must not be written");
    }

    void fileKeepsWhatItDoesNotOwn() {
        // Backslashes, key case and other sections belong to whoever wrote them.
        const QString before = QStringLiteral("; my ports\n"
                                              "[Other]\n"
                                              "Path=C:\\Data\\x\n"
                                              "MixedCase=Value\n"
                                              "\n"
                                              "[ports]\n"
                                              "; the bench adapter\n"
                                              "com3 = /dev/ttyUSB9\n"
                                              "COM12=/dev/serial/by-id/usb-A B-port0\n"
                                              "COMx=/dev/bad\n"
                                              "COM300=/dev/too-high\n"
                                              "COM3=/dev/second-one-ignored\n"
                                              "\n"
                                              "[Last]\n"
                                              "k=v\n");
        // Here the section name and keys are matched without regard to case, and spaces around '='
        // are dropped. A path keeps its inner space, the first COM3 wins, and COMx and COM300 get
        // no number because 255 is the highest.
        writeText(fMapFile, before);
        QCOMPARE(map().PathFor(3), QStringLiteral("/dev/ttyUSB9"));
        QCOMPARE(map().PathFor(12), QStringLiteral("/dev/serial/by-id/usb-A B-port0"));
        QCOMPARE(map().PathFor(300), QString());

        QVERIFY(link(QStringLiteral("/dev/null"), QStringLiteral("dev/ttyUSB0")));
        // ttyUSB0 takes COM1, the lowest free number, while the saved COM3 and COM12 are listed
        // even though their devices are absent.
        QCOMPARE(map().Enumerate(),
                 QStringList({QStringLiteral("COM1"), QStringLiteral("COM3"), QStringLiteral("COM12")}));
        // Lines before the ports section are rewritten unchanged, backslashes included, and so is
        // the comment inside it. Saved entries come out in number order as plain COMn=path with no
        // spaces.
        const QString after = readText(fMapFile);
        QVERIFY2(after.startsWith(QStringLiteral("; my ports\n[Other]\nPath=C:\\Data\\x\nMixedCase=Value\n")),
                 qPrintable(after));
        QVERIFY2(after.contains(QStringLiteral("; the bench adapter\n")), qPrintable(after));
        QVERIFY2(
            after.contains(QStringLiteral("COM1=") + path(QStringLiteral("dev/ttyUSB0")) +
                           QStringLiteral("\nCOM3=/dev/ttyUSB9\nCOM12=/dev/serial/by-id/usb-A B-port0\n")),
            qPrintable(after));
        QVERIFY2(after.endsWith(QStringLiteral("[Last]\nk=v\n")), qPrintable(after));

        // Writing it again changes nothing (no lines pile up).
        map().SetFileName(fMapFile);
        QVERIFY(link(QStringLiteral("/dev/zero"), QStringLiteral("dev/ttyUSB1")));
        map().Enumerate();
        QString expected = after;
        expected.replace(QStringLiteral("\nCOM3="), QStringLiteral("\nCOM2=") +
                                                        path(QStringLiteral("dev/ttyUSB1")) +
                                                        QStringLiteral("\nCOM3="));
        QCOMPARE(readText(fMapFile), expected);
    }

    void overridesHoldForOneRun() {
        const QString pty = path(QStringLiteral("links/a"));
        // The saved COM2 entry is later masked by an override for this run only.
        writeText(fMapFile, QStringLiteral("[Ports]\nCOM2=/dev/saved\n"));
        QVERIFY(map().AddOverride(QStringLiteral("com7=") + pty));
        QVERIFY(map().AddOverride(QStringLiteral("COM2=/dev/instead")));
        QCOMPARE(map().PathFor(7), pty);
        QCOMPARE(map().PathFor(2), QStringLiteral("/dev/instead"));

        // An overridden number is not handed out, and a device reached through an override
        // gets no saved number.
        QVERIFY(link(QStringLiteral("/dev/null"), QStringLiteral("dev/ttyUSB0")));
        QVERIFY(link(QStringLiteral("/dev/zero"), QStringLiteral("dev/ttyUSB1")));
        // Overriding COM1 with ttyUSB1's path keeps that device from being saved. ttyUSB0 gets
        // COM3 because 1 is overridden and 2 is both saved and overridden.
        QVERIFY(map().AddOverride(QStringLiteral("COM1=") + path(QStringLiteral("dev/ttyUSB1"))));
        QCOMPARE(map().Enumerate(), QStringList({QStringLiteral("COM1"), QStringLiteral("COM2"),
                                                 QStringLiteral("COM3"), QStringLiteral("COM7")}));
        const QString text = readText(fMapFile);
        QVERIFY2(
            text.contains(QStringLiteral("COM2=/dev/saved\nCOM3=") + path(QStringLiteral("dev/ttyUSB0"))),
            qPrintable(text));
        // Neither overridden numbers nor override paths reach the map file.
        QVERIFY2(!text.contains(QStringLiteral("COM7")) && !text.contains(QStringLiteral("COM1=")) &&
                     !text.contains(QStringLiteral("/dev/instead")),
                 qPrintable(text));

        // Without overrides, COM7 has no path again and COM2 falls back to the saved entry.
        map().ClearOverrides();
        QCOMPARE(map().PathFor(7), QString());
        QCOMPARE(map().PathFor(2), QStringLiteral("/dev/saved"));
    }

    void overrideText_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("number"); // 0: refused
        QTest::addColumn<QString>("path");
        QTest::newRow("plain") << QStringLiteral("COM7=/dev/pts/3") << 7 << QStringLiteral("/dev/pts/3");
        // Spaces are trimmed around the whole text and around '=', while the space inside the path
        // is kept.
        QTest::newRow("lower case, spaces")
            << QStringLiteral(" com12 = /tmp/a b ") << 12 << QStringLiteral("/tmp/a b");
        QTest::newRow("highest") << QStringLiteral("COM255=/x") << 255 << QStringLiteral("/x");
        // Leading zeros are allowed, so 007 is number 7.
        QTest::newRow("leading zeros") << QStringLiteral("COM007=/x") << 7 << QStringLiteral("/x");
        // The text is split at the first '=' only, so later ones stay in the path.
        QTest::newRow("'=' inside the path") << QStringLiteral("COM1=/x=y") << 1 << QStringLiteral("/x=y");
        // Only numbers from 1 to 255 are accepted.
        QTest::newRow("COM0") << QStringLiteral("COM0=/x") << 0 << QString();
        QTest::newRow("COM256") << QStringLiteral("COM256=/x") << 0 << QString();
        QTest::newRow("COM1000") << QStringLiteral("COM1000=/x") << 0 << QString();
        QTest::newRow("no path") << QStringLiteral("COM7=") << 0 << QString();
        QTest::newRow("no '='") << QStringLiteral("COM7") << 0 << QString();
        QTest::newRow("no number") << QStringLiteral("COM=/x") << 0 << QString();
        QTest::newRow("no name") << QStringLiteral("7=/x") << 0 << QString();
        QTest::newRow("other prefix") << QStringLiteral("LPT1=/x") << 0 << QString();
        QTest::newRow("space in the name") << QStringLiteral("COM 7=/x") << 0 << QString();
        QTest::newRow("sign") << QStringLiteral("COM+7=/x") << 0 << QString();
    }
    void overrideText() {
        QFETCH(QString, text);
        QFETCH(int, number);
        QFETCH(QString, path);
        QCOMPARE(map().AddOverride(text), number != 0);
        if (number != 0) {
            QCOMPARE(map().PathFor(number), path);
        } else {
            // The temporary folder holds no devices, so an empty list shows that the refused text
            // added nothing under any number.
            QCOMPARE(map().Enumerate(), QStringList()); // nothing was added under any number
        }
    }

    void enumComPortsAppends() {
        QVERIFY(link(QStringLiteral("/dev/null"), QStringLiteral("dev/ttyUSB0")));
        // A null list does not enumerate into the map file, even with a device present.
        EnumComPorts(nullptr);
        QVERIFY(!QFileInfo::exists(fMapFile));
        QStringList list{QStringLiteral("kept")};
        // The found names are appended after what the list already held rather than replacing it.
        EnumComPorts(&list);
        QCOMPARE(list, QStringList({QStringLiteral("kept"), QStringLiteral("COM1")}));
    }
};

QTEST_GUILESS_MAIN(TestPortMap)
#include "tst_portmap.moc"
