// The pause a line keeps after each request, seen from the wire: dorvik-sim on a pty
// emulates wire time at the line's baud rate and logs when each request came. Between the
// end of an answer and the next request the line must leave its pause; with pause 0 that is
// the silence that ends a Modbus RTU frame (3.5 characters). Slow lines show it: the log's
// whole milliseconds and the machine's own latency (about 1 ms) would hide the 1.75 ms of a
// fast line, whose figure the port's unit test checks.

#include "SimProcess.h"
#include "core/engine/TzLine.h"
#include "core/port/TzPortMap.h"

#include <QElapsedTimer>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>

namespace {

constexpr int Com = 221;

// One request as the simulator logged it: when it had come in, ms since the simulator
// started, and the bytes of request and answer.
struct Logged {
    qint64 ms;
    int bytes;
};

QList<Logged> loggedRequests(const QByteArray &log) {
    static const QRegularExpression line(
        QStringLiteral(R"(dorvik-sim: (\d+) ms: serial: ([0-9a-f ]+) -> ([0-9a-f ]+)\n)"));
    QList<Logged> out;
    for (const QRegularExpressionMatch &m : line.globalMatch(QString::fromLatin1(log))) {
        const int request = int(QByteArray::fromHex(m.captured(2).toLatin1()).size());
        const int answer = int(QByteArray::fromHex(m.captured(3).toLatin1()).size());
        out.append({m.captured(1).toLongLong(), request + answer});
    }
    return out;
}

} // namespace

class TestLinePause : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() {
        TzPortMap::Instance().SetFileName(fDir.filePath(QStringLiteral("serialports.ini")));
    }
    void cleanup() { TzPortMap::Instance().ClearOverrides(); }

    void silenceBetweenRequests_data() {
        QTest::addColumn<int>("baud");
        QTest::addColumn<QString>("format");
        QTest::addColumn<int>("pauseMs");
        QTest::addColumn<double>("gapMs"); // the least silence between answer and request
        QTest::newRow("2400 8N1, pause 0") << 2400 << QStringLiteral("8N1") << 0 << 3.5 * 10 * 1000 / 2400;
        QTest::newRow("2400 8E1, pause 0") << 2400 << QStringLiteral("8E1") << 0 << 3.5 * 11 * 1000 / 2400;
        QTest::newRow("9600 8N1, pause 30") << 9600 << QStringLiteral("8N1") << 30 << 30.0;
    }
    void silenceBetweenRequests() {
        QFETCH(int, baud);
        QFETCH(QString, format);
        QFETCH(int, pauseMs);
        QFETCH(double, gapMs);
        const QString link = fDir.filePath(QStringLiteral("tty-pause"));
        SimProcess sim({QStringLiteral("--serial"), link, QStringLiteral("--baud"), QString::number(baud),
                        QStringLiteral("--format"), format, QStringLiteral("--event-interval=0"),
                        QStringLiteral("--device=1:Q500_GW_200"), QStringLiteral("--verbose")},
                       1);
        QVERIFY2(sim.Ready(), sim.Errors().constData());
        QVERIFY(TzPortMap::Instance().AddOverride(QStringLiteral("COM%1=%2").arg(Com).arg(link)));

        TzLine line;
        line.SetLineType(ltModbus);
        line.SetComPort(Com);
        line.SetBaudRate(baud);
        line.SetByteSize(8);
        line.SetParity(QStringLiteral("NOE").indexOf(format.at(1)));
        line.SetStopBits(format.at(2) == u'2' ? 2 : 0);
        line.SetPauseMs(pauseMs);
        TzDevice *d = line.AddDevice(1);
        QVERIFY(d->LoadFromRes(QStringLiteral("Q500_GW_200")));
        d->Freq = 0; // cycle after cycle
        d->SetEnabled(true);
        int answered = 0;
        for (const auto &t : d->TagList())
            if (t->Regular && t->CanRead())
                t->OnResponse = [&answered](TzTag *tag) { answered += tag->Quality() == tqGood; };
        line.Enabled = true;
        QVERIFY2(line.LineStart(), qPrintable(line.FreePort()->OpenErrorText()));
        QTRY_VERIFY_WITH_TIMEOUT(answered >= 16, 15000);
        line.LineStop();
        QCOMPARE(sim.Stop(), 0);

        const QList<Logged> requests = loggedRequests(sim.Errors());
        QVERIFY2(requests.size() >= 16, sim.Errors().right(2000).constData());
        // The simulator sends an answer once request and answer would have crossed the wire
        // from the request's first byte; the next request comes `gap` after that. Both time
        // stamps are whole milliseconds, so a gap reads up to 1 ms short.
        double least = 1e9;
        for (qsizetype i = 1; i < requests.size(); ++i) {
            const double wireMs =
                requests[i - 1].bytes * (format == QStringLiteral("8N1") ? 10.0 : 11.0) * 1000 / baud;
            least = std::min(least, double(requests[i].ms - requests[i - 1].ms) - wireMs);
        }
        QVERIFY2(
            least >= gapMs - 1.0,
            qPrintable(QStringLiteral("%1 ms between an answer and the next request, %2 ms at least expected")
                           .arg(least)
                           .arg(gapMs)));
    }

private:
    QTemporaryDir fDir;
};

QTEST_GUILESS_MAIN(TestLinePause)
#include "tst_linepause.moc"
