// What the program does with files beyond its bounds, as the headless program started on them
// shows: a file far larger than any project is refused before it is read, a project whose devices
// cannot fit in the memory the process may take is refused with what it needs (instead of the
// program aborting half-way through), and a text of a megabyte in a file reaches the log as one
// cut line.

#include "../common/TestUtil.h"

#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <sys/resource.h>

namespace {

const char *const T240Guid = "501AA97A-6C8E-496B-A7CA-8B068DBDE92F";

// `lines` converter lines (not polled) of `devices` T240-X4 each.
QByteArray project(int lines, int devices, const QByteArray &title = "bounds") {
    QByteArray xml = "<?xml version=\"1.0\"?>\n<project><title>" + title + "</title><lines>\n";
    for (int l = 0; l < lines; ++l) {
        xml += "<line enabled=\"0\" type=\"3\" host=\"127.0.0.1\" port=\"" + QByteArray::number(20000 + l) +
               "\" timeout=\"300\">\n";
        for (int d = 1; d <= devices; ++d)
            xml += "<device enabled=\"1\" name=\"m\" addr=\"" + QByteArray::number(d) +
                   "\" freq=\"1000\" events=\"0\" guid=\"" + T240Guid + "\"/>\n";
        xml += "</line>\n";
    }
    return xml + "</lines></project>\n";
}

struct Run {
    int exitCode = -1;
    bool crashed = false;
    QByteArray err;
};

// The headless program on `file` until it has said `until` (then SIGTERM; empty: until it ends by
// itself), with its address space bounded to `addressSpaceMb` when given.
Run headless(const QString &data, const QString &file, const QByteArray &until, rlim_t addressSpaceMb = 0) {
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("XDG_DATA_HOME"), data);
    p.setProcessEnvironment(env);
    if (addressSpaceMb)
        p.setChildProcessModifier([addressSpaceMb] {
            const rlimit r{addressSpaceMb << 20, addressSpaceMb << 20};
            ::setrlimit(RLIMIT_AS, &r);
        });
    p.start(QStringLiteral(DORVIK_BIN),
            {QStringLiteral("--headless"), QStringLiteral("--project"), file, QStringLiteral("--http-port"),
             QStringLiteral("0"), QStringLiteral("--http-listen"), QStringLiteral("127.0.0.1")});
    Run r;
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < 60000 && p.state() != QProcess::NotRunning &&
           (until.isEmpty() || !r.err.contains(until))) {
        p.waitForReadyRead(100);
        r.err += p.readAllStandardError();
    }
    if (p.state() != QProcess::NotRunning) p.terminate();
    if (!p.waitForFinished(20000)) p.kill();
    r.err += p.readAllStandardError();
    r.crashed = p.exitStatus() == QProcess::CrashExit;
    r.exitCode = p.exitCode();
    return r;
}

} // namespace

class TestFileBounds : public QObject {
    Q_OBJECT
    QTemporaryDir fDir;

private slots:
    void fileTooLarge() {
        const QString file = fDir.filePath(QStringLiteral("huge.xml"));
        QFile f(file);
        QVERIFY(f.open(QIODevice::WriteOnly) && f.resize(qint64(200) << 20)); // sparse: no disk taken
        f.close();
        const Run r = headless(fDir.path(), file, {});
        QVERIFY(!r.crashed);
        QCOMPARE(r.exitCode, 2);
        QVERIFY2(r.err.contains("huge.xml: 200.0 MB; files of more than 32 MB are not read"),
                 r.err.constData());
    }

    // The largest project within the line and device bounds (256 lines of 247 T240-X4, 11
    // million tags) under a 2 GB address space.
    void devicesBeyondMemory() {
#ifdef DORVIK_SANITIZED
        QSKIP("a sanitizer's shadow memory does not run under an address-space limit");
#endif
        const QString file = fDir.filePath(QStringLiteral("largest.xml"));
        testutil::writeAll(file, project(256, 247));
        QElapsedTimer t;
        t.start();
        const Run r = headless(fDir.path(), file, {}, 2048);
        QVERIFY2(!r.crashed && r.exitCode == 2, r.err.constData());
        QVERIFY2(r.err.contains("largest.xml: its 63232 devices with 11002368 tags need about"),
                 r.err.constData());
        QVERIFY2(r.err.contains("MB of memory; about"), r.err.constData());
        QVERIFY2(t.elapsed() < 20000, qPrintable(QString::number(t.elapsed())));
    }

    void longTextsMakeShortLogLines() {
        const QString file = fDir.filePath(QStringLiteral("title.xml"));
        testutil::writeAll(file, project(1, 1, QByteArray(1 << 20, 'T')));
        const Run r = headless(fDir.path(), file, " more characters)");
        QVERIFY2(r.err.contains("dorvik: project \"" + QByteArray(391, 'T') + "… ("),
                 r.err.left(2000).constData());
        for (const QByteArray &line : r.err.split('\n'))
            QVERIFY2(line.size() < 600, line.left(200).constData());
    }
};

QTEST_GUILESS_MAIN(TestFileBounds)
#include "tst_filebounds.moc"
