// The monitoring pages without HTTP: the metrics text of a project whose serial line ran
// scripted exchanges of every kind over its real port worker (manual engine clock), checked
// family by family against the line's own account, the label escaping, the program's
// counters, promtool's reading of the text, and /health for the states of a project.

#include "../../common/HandOvers.h"
#include "../../common/Promtool.h"
#include "../../common/TestUtil.h"
#include "../../common/TzScriptedChannel.h"
#include "core/cmdserver/TzMetrics.h"
#include "core/engine/TzLine.h"
#include "core/events/TzEventHub.h"
#include "core/project/TzProject.h"
#include "core/sensors/TzSensorDatabase.h"
#include "core/util/TzClock.h"

#include <QTemporaryDir>
#include <QTest>

#include <map>
#include <memory>
#include <set>

using testutil::hex;
using testutil::until;
using testutil::withCrc;

namespace {

// A metrics text taken apart: families with their HELP and TYPE, samples by name and labels.
struct Parsed {
    // Type stays empty and Help false until the family's TYPE and HELP lines are seen; the
    // constructor's final loop reports either one missing.
    struct Family {
        QByteArray Type;
        bool Help = false;
    };
    // Keyed by the name written after # HELP or # TYPE, so both lines of one family fill the same
    // entry.
    std::map<QByteArray, Family> Families;
    std::map<QByteArray, QByteArray> Samples; // `name{labels}` as written → value text
    // Each structural fault found while reading, as a readable message; empty means the text
    // passed every check in the constructor.
    QStringList Problems;

    // Walks the lines once, tracking the family whose HELP/TYPE block was opened last, and checks
    // each sample against that block.
    explicit Parsed(const std::string &text) {
        QByteArray current; // the family whose block this is
        // Families whose block has ended; a HELP or TYPE for one of them again means its block was
        // split by another family.
        std::set<QByteArray> closed;
        for (const QByteArray &line : QByteArray::fromStdString(text).split('\n')) {
            if (line.isEmpty()) continue;
            if (line.startsWith("# HELP ") || line.startsWith("# TYPE ")) {
                // The name is always the third word, whatever the HELP text after it holds; for
                // TYPE the fourth word is the type.
                const QList<QByteArray> w = line.split(' ');
                const QByteArray &name = w.value(2);
                if (name != current) {
                    // The first metadata line has no open block to close.
                    if (!current.isEmpty()) closed.insert(current);
                    if (closed.count(name))
                        Problems << QStringLiteral("family %1 split").arg(QString::fromUtf8(name));
                    current = name;
                }
                if (line.startsWith("# HELP "))
                    Families[name].Help = true;
                else
                    Families[name].Type = w.value(3);
                continue;
            }
            // The last space, not the first, separates the value, because label values may hold
            // spaces: in `dorvik_device_up{...,type="Q500-GW v2.00"} 0` only the space before 0
            // splits.
            const qsizetype space = line.lastIndexOf(' ');
            const QByteArray key = line.left(space);
            // The sample name is the key up to its first brace, or the whole key when it has no
            // labels.
            const QByteArray name = key.left(key.indexOf('{') < 0 ? key.size() : key.indexOf('{'));
            // Inside a histogram block every sample is taken as that histogram's; elsewhere a
            // sample's own name is its family, so a counter such as dorvik_events_total must match
            // its block's name exactly.
            const QByteArray family =
                Families.count(current) && Families[current].Type == "histogram" ? current : name;
            // In the dorvik_line_request_duration_seconds block, a `_bucket{...}` sample passes,
            // but a dorvik_device_up sample there is reported, as is any sample after its own
            // block has closed.
            if (family != current || !(name == current || name == current + "_bucket" ||
                                       name == current + "_sum" || name == current + "_count"))
                Problems << QStringLiteral("%1 outside its family's block").arg(QString::fromUtf8(key));
            // emplace keeps the first value and fails on a repeated key, which is how a series
            // written twice shows up.
            if (!Samples.emplace(key, line.mid(space + 1)).second)
                Problems << QStringLiteral("%1 twice").arg(QString::fromUtf8(key));
        }
        // Checked after all lines, so HELP and TYPE may come in either order.
        for (const auto &[name, f] : Families)
            if (!f.Help || f.Type.isEmpty())
                Problems << QStringLiteral("%1 lacks HELP or TYPE").arg(QString::fromUtf8(name));
    }
    // The "(none)" sentinel lets data rows expect a sample's absence as an ordinary value.
    QByteArray value(const QByteArray &key) const {
        const auto it = Samples.find(key);
        return it == Samples.end() ? QByteArray("(none)") : it->second;
    }
    // Passing a name with its opening brace counts only the labelled series of that name.
    int count(const QByteArray &prefix) const {
        int n = 0;
        for (const auto &[key, v] : Samples)
            n += key.startsWith(prefix);
        return n;
    }
};

// A Modbus read-holding-registers answer from address 1: function 3, two data bytes, and register
// value 0x002A (42), framed by withCrc.
const QByteArray Answer42 = withCrc(hex("01 03 02 00 2A"));

} // namespace

// initTestCase builds one project that every test shares; tests that alter it put each value back
// before comparing, so a failed check leaves it intact for later tests.
class TestMetrics : public QObject {
    Q_OBJECT

    TzManualClock fClock{100000};
    // Shared with the scripted channel; each exchange queues on it what the wire does for the
    // request just sent.
    std::shared_ptr<TzScriptedChannel::Script> fWire = std::make_shared<TzScriptedChannel::Script>();
    std::unique_ptr<TzProject> fProject;
    TzLine *fCom5 = nullptr;    // started, scripted
    TzLine *fGate = nullptr;    // a converter, never started
    TzDevice *fUp = nullptr;    // answered last
    TzDevice *fNever = nullptr; // never asked
    TzTag *fTag = nullptr;
    // The durations the scripted exchanges took, ms.
    const QList<uint32_t> fDurations{7, 700, 6000, 100, 3, 5, 30};

    // Every line is made a Modbus line and enabled; the project takes ownership, and the returned
    // pointer stays valid while fProject lives.
    TzLine *addLine(std::unique_ptr<TzLine> line) {
        line->SetLineType(ltModbus);
        line->Enabled = true;
        return fProject->AddLine(std::move(line));
    }
    // DevName becomes the device's type label in the metrics text.
    TzDevice *addDevice(TzLine *line, int addr, const QString &type) {
        TzDevice *d = line->AddDevice(addr);
        d->DevName = type;
        d->SetEnabled(true);
        return d;
    }
    // One read of fTag with this result on the wire; true once the line has processed it.
    bool exchange(const std::function<void()> &script) {
        // Cleared first, so the wait below ends on this exchange's result rather than the previous
        // one's.
        fTag->ReqAnsRec().HasAnswer = false;
        // A refused request fails the exchange before anything is queued on the wire.
        if (!fCom5->GetModbusRegRTU(fTag)) return false;
        script();
        return until([&] { return fTag->ReqAns().HasAnswer; });
    }
    Parsed parsed() const { return Parsed(TzMetrics::Text(fProject.get())); }

private slots:
    void initTestCase() {
        // Installed before the project exists, so every time the lines record comes from fClock.
        TzClock::SetEngine(&fClock);
        fProject = std::make_unique<TzProject>();
        // The only line that is started; its port worker talks to fWire through the scripted
        // channel factory.
        fCom5 = addLine(
            std::make_unique<TzLine>(std::make_unique<TzFreePort>(0, TzScriptedChannel::Factory(fWire))));
        // Port 5 gives the line the label "COM5" used in the series keys.
        fCom5->SetComPort(5);
        fCom5->SetBaudRate(9600);
        fUp = addDevice(fCom5, 1, QStringLiteral("T340-RZ-0010"));
        fNever = addDevice(fCom5, 2, QStringLiteral("T240-X4"));
        fTag = fUp->AddTag();
        // Register 100 is read with command 3, which matches the function byte of Answer42.
        fTag->EditDef().ID = fTag->EditDef().Reg = 100;
        fTag->EditDef().ValType = 2;
        fTag->EditDef().ReadCmd = 3;
        fTag->EditDef().SegSize = 1;
        fTag->SetOrder(QStringLiteral("21"));

        fGate = addLine(std::make_unique<TzLine>());
        fGate->ByEthernet = true;
        fGate->EthernetAddr = QStringLiteral("192.168.1.10");
        fGate->EthernetPort = 4001;
        addDevice(fGate, 7, QStringLiteral("Q500-GW v2.00"));

        // Another line of the same name: left out.
        TzLine *twin = addLine(std::make_unique<TzLine>());
        // Same port as fCom5 and so the same label; the counts in textIsWellFormed (3 devices, 2
        // lines) show that its series are not written.
        twin->SetComPort(5);
        addDevice(twin, 9, QStringLiteral("twin"));

        QVERIFY(fCom5->LineStart());
        QByteArray garbled = Answer42;
        // Changing a data byte after withCrc leaves a frame whose checksum no longer matches: the
        // checksum failure.
        garbled[3] = char(0x2B);
        // Three failures make the device lost, a fourth keeps it so; the answers (an exception
        // answer is one) bring it back. 5 ms is the first bucket's bound and falls in it.
        QVERIFY(exchange([&] { fWire->Answer(garbled, fDurations[0]); }));
        // No answer is the timeout failure, and the port error that follows is the port failure.
        QVERIFY(exchange([&] { fWire->Fail(prNoAnswer, fDurations[1]); }));
        QVERIFY(exchange([&] { fWire->Fail(prPortError, fDurations[2]); }));
        QVERIFY(fUp->Link.IsLost());
        // A well-formed answer from address 2 with function 4, not what was asked of address 1
        // with function 3: the mismatch failure.
        QVERIFY(exchange([&] { fWire->Answer(withCrc(hex("02 04 02 12 34")), fDurations[3]); }));
        QVERIFY(exchange([&] { fWire->Answer(Answer42, fDurations[4]); }));
        QVERIFY(exchange([&] { fWire->Answer(Answer42, fDurations[5]); }));
        // Function 0x83 is function 3 with the exception bit set, code 2; it counts under the
        // exception reason, yet as an answer it keeps the device connected.
        QVERIFY(exchange([&] { fWire->Answer(withCrc(hex("01 83 02")), fDurations[6]); }));
        QVERIFY(fUp->Link.IsConnected());
        // 2500 ms after the last answer, which series expects as an age of 2.5.
        fClock.Advance(2500);
    }

    // The wire is released before the project is destroyed, and the engine clock is cleared only
    // after that: the reverse of initTestCase's order.
    void cleanupTestCase() {
        fWire->Release();
        fProject.reset();
        TzClock::SetEngine(nullptr);
    }

    // Every family declared once with HELP and TYPE, its samples together after it, no
    // series twice (the twin line is left out); and promtool reads it without a complaint.
    void textIsWellFormed() {
        const std::string text = TzMetrics::Text(fProject.get());
        const Parsed p(text);
        QVERIFY2(p.Problems.isEmpty(), qPrintable(p.Problems.join(u'\n')));
        // Every expected family with its type; comparing the sizes as well rejects any extra
        // family.
        const std::map<QByteArray, QByteArray> types{{"dorvik_device_up", "gauge"},
                                                     {"dorvik_device_last_answer_age_seconds", "gauge"},
                                                     {"dorvik_line_running", "gauge"},
                                                     {"dorvik_line_requests_total", "counter"},
                                                     {"dorvik_line_failures_total", "counter"},
                                                     {"dorvik_line_request_duration_seconds", "histogram"},
                                                     {"dorvik_events_total", "counter"},
                                                     {"dorvik_notifications_total", "counter"},
                                                     {"dorvik_sensor_rows_total", "counter"},
                                                     {"dorvik_sensor_row_failures_total", "counter"}};
        QCOMPARE(p.Families.size(), types.size());
        for (const auto &[name, type] : types)
            QCOMPARE(p.Families.at(name).Type, type);
        QCOMPARE(p.count("dorvik_device_up{"), 3); // two on COM5, one behind the converter
        // COM5 and the converter line only; the twin that shares COM5's label adds no second
        // series.
        QCOMPARE(p.count("dorvik_line_requests_total{"), 2);
        if (!testutil::HavePromtool()) QSKIP("promtool is not installed (Debian package prometheus)");
        const QByteArray problems = testutil::PromtoolProblems(QByteArray::fromStdString(text));
        QVERIFY2(problems.isEmpty(), problems.constData());
    }

    void series_data() {
        QTest::addColumn<QByteArray>("key");
        QTest::addColumn<QByteArray>("value");
        // Keys are written exactly as the text writes them, with labels in the order line, addr,
        // then type or reason; "(none)" expects the sample to be absent.
        const QByteArray com5 = R"(line="COM5")", gate = R"(line="192.168.1.10:4001")";
        auto row = [](const char *name, const QByteArray &key, const char *value) {
            QTest::newRow(name) << key << QByteArray(value);
        };
        row("answering device up", "dorvik_device_up{" + com5 + R"(,addr="1",type="T340-RZ-0010"})", "1");
        // A device counts as down until it answers, and a stopped line's device is down even
        // though it is enabled.
        row("device never asked", "dorvik_device_up{" + com5 + R"(,addr="2",type="T240-X4"})", "0");
        row("device of a stopped line", "dorvik_device_up{" + gate + R"(,addr="7",type="Q500-GW v2.00"})",
            "0");
        row("age since the last answer", "dorvik_device_last_answer_age_seconds{" + com5 + R"(,addr="1"})",
            "2.5");
        // A device that never answered gets no age sample at all, rather than a value.
        row("no age before an answer", "dorvik_device_last_answer_age_seconds{" + com5 + R"(,addr="2"})",
            "(none)");
        row("started line running", "dorvik_line_running{" + com5 + "}", "1");
        row("stopped line", "dorvik_line_running{" + gate + "}", "0");
        row("requests", "dorvik_line_requests_total{" + com5 + "}", "7");
        row("no requests on a stopped line", "dorvik_line_requests_total{" + gate + "}", "0");
        // Each of the five failures scripted in initTestCase falls under a different reason, one
        // each.
        for (const char *reason : {"timeout", "mismatch", "checksum", "port", "exception"})
            row(reason, "dorvik_line_failures_total{" + com5 + R"(,reason=")" + reason + R"("})", "1");
        row("sum in seconds", "dorvik_line_request_duration_seconds_sum{" + com5 + "}", "6.845");
        row("the bound belongs to its bucket",
            "dorvik_line_request_duration_seconds_bucket{" + com5 + R"(,le="0.005"})", "2");
        // +Inf takes all 7 requests, including the 6000 ms one.
        row("the last bucket", "dorvik_line_request_duration_seconds_bucket{" + com5 + R"(,le="+Inf"})", "7");
    }

    void series() {
        QFETCH(QByteArray, key);
        QFETCH(QByteArray, value);
        QCOMPARE(parsed().value(key), value);
    }

    // The buckets add up the line's own per-bucket account, bound by bound, to its count.
    void histogramIsCumulative() {
        const Parsed p = parsed();
        // Buckets holds per-bucket counts, not running totals, with one entry more than BucketMs
        // for the open bucket.
        const TzLineStats &s = fCom5->Stats();
        QCOMPARE(s.Requests, uint64_t(fDurations.size()));
        uint64_t cumulative = 0;
        // b runs one past the last bound; that index is the +Inf bucket.
        for (size_t b = 0; b <= TzLineStats::BucketMs.size(); ++b) {
            cumulative += s.Buckets[b];
            // The bound in seconds must print as the text's le does, e.g. 5 ms gives "0.005".
            const QByteArray le = b < TzLineStats::BucketMs.size()
                                      ? QByteArray::number(TzLineStats::BucketMs[b] / 1000.0)
                                      : QByteArray("+Inf");
            uint64_t expected = 0;
            // The expected count is rebuilt from fDurations directly, so both the line's account
            // and the text are checked against the scripted durations.
            for (uint32_t ms : fDurations)
                expected += b == TzLineStats::BucketMs.size() || ms <= TzLineStats::BucketMs[b];
            QCOMPARE(cumulative, expected);
            const QByteArray key =
                "dorvik_line_request_duration_seconds_bucket{line=\"COM5\",le=\"" + le + "\"}";
            QCOMPARE(p.value(key), QByteArray::number(cumulative));
        }
        const QByteArray count = "dorvik_line_request_duration_seconds_count{line=\"COM5\"}";
        QCOMPARE(p.value(count), QByteArray::number(s.Requests));
    }

    // Backslash, double quote and line feed are escaped in label values; nothing else is.
    void labelsEscaped_data() {
        QTest::addColumn<QString>("raw");
        QTest::addColumn<QByteArray>("written");
        QTest::newRow("plain") << QStringLiteral("T340-RZ-1020") << QByteArray("T340-RZ-1020");
        QTest::newRow("quote") << QStringLiteral("a\"b") << QByteArray("a\\\"b");
        QTest::newRow("backslash") << QStringLiteral("a\\b") << QByteArray("a\\\\b");
        // The written form keeps the sample on one text line; an unescaped line feed would split
        // it and the key lookup would fail.
        QTest::newRow("line feed") << QStringLiteral("a\nb") << QByteArray("a\\nb");
        // A raw backslash-quote (two characters) becomes four: each character is escaped on its
        // own, and the backslash is not read as the start of an escape.
        QTest::newRow("escaped quote stays two characters")
            << QStringLiteral("\\\"") << QByteArray("\\\\\\\"");
        // Non-ASCII characters and the tab pass through as their UTF-8 bytes.
        QTest::newRow("Cyrillic and a tab as they are")
            << QStringLiteral("Шлюз\t№1") << QByteArray("Шлюз\t№1");
    }

    void labelsEscaped() {
        QFETCH(QString, raw);
        QFETCH(QByteArray, written);
        // Both labels are swapped in, the text is taken, and the originals are put back before any
        // check, so a failing row leaves the shared project unchanged.
        const QString kept = fNever->DevName;
        const QString addr = fGate->EthernetAddr;
        fNever->DevName = raw;
        fGate->EthernetAddr = raw;
        const std::string text = TzMetrics::Text(fProject.get());
        fNever->DevName = kept;
        fGate->EthernetAddr = addr;
        const Parsed p(text);
        const QByteArray device = "dorvik_device_up{line=\"COM5\",addr=\"2\",type=\"" + written + "\"}";
        QCOMPARE(p.value(device), QByteArray("0"));
        // The converter's label is its escaped address followed by :4001.
        QCOMPARE(p.value("dorvik_line_running{line=\"" + written + ":4001\"}"), QByteArray("0"));
        // Without promtool, the row rests on the two checks above.
        if (!testutil::HavePromtool()) return;
        const QByteArray problems = testutil::PromtoolProblems(QByteArray::fromStdString(text));
        QVERIFY2(problems.isEmpty(), problems.constData());
    }

    // The program's counters go up with what they count, project or none.
    void programCounters() {
        const auto number = [](const char *key) {
            // Text(nullptr) still writes the program's counters, the part that needs no project.
            return Parsed(TzMetrics::Text(nullptr)).value(key).toULongLong();
        };
        // The counters are program-wide and may already be above zero, so each check compares the
        // increase.
        const quint64 events = number("dorvik_events_total");
        emit TzEventHub::Instance().EventAdded(fUp);
        emit TzEventHub::Instance().EventAdded(fUp);
        QCOMPARE(number("dorvik_events_total"), events + 2);

        QTemporaryDir dir;
        const quint64 rows = number("dorvik_sensor_rows_total");
        const quint64 failed = number("dorvik_sensor_row_failures_total");
        {
            // Each database lives in its own scope; the program totals are read only after both
            // have been destroyed.
            TzSensorDatabase db;
            db.SetDBFile(dir.filePath(QStringLiteral("sensors.s3db")));
            // Both rows are accepted by AddPack and counted as committed by Sync.
            QVERIFY(db.AddPack(QStringLiteral("MetricsPack00001"), 1000, TzSensRow{}) > 0);
            QVERIFY(db.AddPack(QStringLiteral("MetricsPack00001"), 1001, TzSensRow{}) > 0);
            db.Sync();
            QCOMPARE(db.RowsCommitted(), quint64(2));
        }
        {
            TzSensorDatabase db; // a file in a folder that cannot be made
            // /proc does not accept new folders, so the row is still accepted but its commit fails
            // at Sync.
            db.SetDBFile(QStringLiteral("/proc/dorvik-metrics/sensors.s3db"));
            QVERIFY(db.AddPack(QStringLiteral("MetricsPack00001"), 1002, TzSensRow{}) > 0);
            db.Sync();
            QCOMPARE(db.RowsFailed(), quint64(1));
        }
        QCOMPARE(number("dorvik_sensor_rows_total"), rows + 2);
        QCOMPARE(number("dorvik_sensor_row_failures_total"), failed + 1);
    }

    void health_data() {
        QTest::addColumn<int>("state"); // 0 no project, 1 not polling, 2 a line did not start, 3 all run
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::newRow("no project") << 0 << 503 << QByteArray("no project open\n");
        QTest::newRow("not polling") << 1 << 503 << QByteArray("the project is not polling\n");
        QTest::newRow("a line did not start")
            << 2 << 503 << QByteArray("line 192.168.1.10:4001 did not start\n");
        // State 3 disables both the converter and the twin, leaving COM5 as the one enabled line,
        // and it runs.
        QTest::newRow("every enabled line runs") << 3 << 200 << QByteArray("ok: 1 line running\n");
    }

    void health() {
        QFETCH(int, state);
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        // Only COM5 runs; the converter line is enabled or not, the twin is disabled.
        TzLine *twin = fProject->Lines()[2].get();
        // The project polls for states 2 and 3 only; states 0 and 1 leave it in configuration.
        fProject->SetStatus(state >= 2 ? psWorking : psConfig);
        fGate->Enabled = state != 3;
        twin->Enabled = false;
        // State 0 passes no project at all.
        const TzServerPage page = TzMetrics::Health(state == 0 ? nullptr : fProject.get());
        // Restored before the comparisons, so a failed row leaves the project as initTestCase made
        // it.
        fProject->SetStatus(psConfig);
        fGate->Enabled = twin->Enabled = true;
        QCOMPARE(page.Status, status);
        QCOMPARE(QByteArray::fromStdString(page.Body), body);
        QCOMPARE(QByteArray::fromStdString(page.ContentType), QByteArray("text/plain; charset=utf-8"));
    }
};

QTEST_GUILESS_MAIN(TestMetrics)
#include "tst_metrics.moc"
