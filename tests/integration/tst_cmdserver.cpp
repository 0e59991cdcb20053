// The command server over real HTTP on 127.0.0.1 (ephemeral ports): exact replies of the
// commands against a project whose serial lines are polled from libmodbus slaves on pty
// pairs, the limits and time-outs of the HTTP side, idle and kept-alive connections beside
// live ones, the bounds on connections, queued requests and the wait for the main thread,
// 32 concurrent clients, stopping while requests wait for the main thread, a taken port, the
// monitoring pages (/health, /metrics read by promtool), the token, and the headless program.

#include "../common/Promtool.h"
#include "../common/TestUtil.h"
#include "core/cmdserver/CmdMethods.h"
#include "core/cmdserver/TzCmdWebServer.h"
#include "core/cmdserver/TzMetrics.h"
#include "core/devices/BuiltinDeviceTypes.h"
#include "core/devices/TzDeviceController.h"
#include "core/port/TzPortMap.h"
#include "core/project/TzProject.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QScopeGuard>
#include <QTemporaryFile>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <QUrl>

#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

// --- raw HTTP over a fresh connection ----------------------------------------------------

struct RawResult {
    // All bytes read from the connection in arrival order: status lines, headers and bodies of
    // every reply it carried, so a kept-alive connection yields two replies back to back here.
    QByteArray reply;
    bool closed = false; // the server closed the connection (EOF or reset)
    qint64 ms = 0;       // until the connection closed or the read gave up
};

// A connection to 127.0.0.1:port from the loopback address 127.0.0.`from` (the server
// counts connections per client address).
int connectLoopback(int port, int from = 1) {
    // SOCK_CLOEXEC keeps the client descriptor out of the child processes the tests start, such as
    // the slaves and the headless program.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK - 1 + uint32_t(from));
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(uint16_t(port));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Binding before connecting fixes the source address, and the zero port in `a` lets the kernel
    // choose the source port. Both failures fall into one branch, so callers only test for a
    // negative result.
    if (::bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 ||
        ::connect(fd, reinterpret_cast<sockaddr *>(&to), sizeof to) != 0) {
        ::close(fd);
        // The descriptor is closed on either failure, so a -1 return leaves nothing open for the
        // caller to clean up.
        return -1;
    }
    return fd;
}

// Reads until the server closes the connection or `timeoutMs` passes.
void readToClose(int fd, RawResult &r, const QElapsedTimer &clock, int timeoutMs) {
    for (;;) {
        // The budget is counted on the caller's clock, which started before the connect and the
        // sends. A slow send therefore leaves less time for reading, and the whole exchange stays
        // within `timeoutMs`.
        const int left = timeoutMs - int(clock.elapsed());
        pollfd p{fd, POLLIN, 0};
        // A poll time-out or error ends the loop without setting `closed`. A connection the server
        // keeps open therefore shows up as closed == false with `ms` near the time-out.
        if (left <= 0 || ::poll(&p, 1, left) <= 0) break;
        char buf[65536];
        const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        // recv returns 0 on an orderly close and a negative value on an error such as a reset.
        // Both count as the server having ended the connection.
        if (n <= 0) {
            r.closed = true;
            break;
        }
        r.reply.append(buf, n);
    }
    // `ms` runs from the caller's clock start, so it includes connecting and sending. The time-out
    // windows in slowClients and keepAlive are measured from the first byte sent, not from the
    // last.
    r.ms = clock.elapsed();
}

// Sends `request` (in pieces of `piece` bytes `gapMs` apart when piece > 0) and reads the reply.
RawResult rawExchange(int port, const QByteArray &request, int timeoutMs, int piece = 0, int gapMs = 0) {
    // With an empty request nothing is sent and the loop is skipped. The exchange then only waits
    // for the server to close, which is how the idle-connection row works.
    RawResult r;
    QElapsedTimer clock;
    clock.start();
    const int fd = connectLoopback(port);
    // A failed connect returns an empty result with closed == false and ms == 0, which every
    // caller's exact reply comparison rejects.
    if (fd < 0) return r;
    // With no piece size the whole request goes in one send. For example, piece 7 on a 30-byte
    // request sends 7, 7, 7, 7 and 2 bytes.
    const int step = piece > 0 ? piece : int(request.size());
    for (qsizetype off = 0; off < request.size(); off += step) {
        // The gap falls only between pieces, never before the first, so n pieces take (n - 1) *
        // gapMs of sleeping.
        if (off > 0 && gapMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(gapMs));
        const qsizetype n = std::min<qsizetype>(step, request.size() - off);
        // MSG_NOSIGNAL turns a write to a connection the server already closed into an error
        // instead of SIGPIPE ending the test. A short send stops sending, but the reply the server
        // wrote, such as 413, is still read below.
        if (::send(fd, request.constData() + off, size_t(n), MSG_NOSIGNAL) != n) break; // refused early
        // Once the budget is spent, sending stops. readToClose then sees no time left and returns
        // at once with whatever has already arrived.
        if (clock.elapsed() > timeoutMs) break;
    }
    // Reading happens even after an early stop, so a refusal sent before the request was complete
    // is still captured.
    readToClose(fd, r, clock, timeoutMs);
    ::close(fd);
    return r;
}

// Builds a complete POST whose Content-Length matches the body. "Connection: close" makes the
// server end the connection after one reply, which readToClose needs to finish before its
// time-out.
QByteArray post(const QByteArray &body) {
    return "POST /cmd HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\nContent-Length: " +
           QByteArray::number(body.size()) + "\r\n\r\n" + body;
}

// Builds a GET carrying the command in the `json` query parameter, percent-encoded so that braces,
// quotes and spaces survive the request line. Only the path varies.
QByteArray get(const QByteArray &json, const QByteArray &path = "/") {
    return "GET " + path + "?json=" + QUrl::toPercentEncoding(QString::fromUtf8(json)) +
           " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
}

// Builds the exact 200 reply the tests expect for a command: the headers in this fixed order and a
// Content-Length computed from the body. For example, a body "ab" gives "Content-Length: 2".
QByteArray ok(const QByteArray &body) {
    return "HTTP/1.1 200 OK\r\nCache-Control: no-cache\r\nConnection: close\r\nContent-Length: " +
           QByteArray::number(body.size()) + "\r\nContent-Type: text/plain; charset=utf-8\r\n\r\n" + body;
}

// Where two replies part: the offset and some text around it on both sides.
QByteArray firstDifference(const QByteArray &actual, const QByteArray &expected) {
    // `i` ends as the length of the common prefix. When one reply is a prefix of the other, `i` is
    // the shorter one's size.
    qsizetype i = 0;
    while (i < actual.size() && i < expected.size() && actual[i] == expected[i])
        ++i;
    // The context starts 60 bytes before the difference, clamped at 0, and shows 160 bytes. For
    // example, a difference at byte 100 shows bytes 40 to 199 of both.
    const qsizetype from = std::max<qsizetype>(0, i - 60);
    return "differ at byte " + QByteArray::number(i) + "\n   actual:   " + actual.mid(from, 160) +
           "\n   expected: " + expected.mid(from, 160);
}

// Each argument appears twice in the expansion, so only expressions without side effects should be
// passed.
#define COMPARE_BYTES(actual, expected)                                                                      \
    QVERIFY2((actual) == (expected), firstDifference((actual), (expected)).constData())

// The status line is everything before the first CRLF. An empty reply gives an empty status line,
// which slowClients compares against for connections closed without a word.
QByteArray statusLine(const QByteArray &reply) {
    return reply.left(reply.indexOf("\r\n"));
}

// The body is everything after the first blank line. On a connection that carried several replies,
// it also holds the later replies' heads and bodies. It is empty when no head ended.
QByteArray bodyOf(const QByteArray &reply) {
    const qsizetype at = reply.indexOf("\r\n\r\n");
    return at < 0 ? QByteArray() : reply.mid(at + 4);
}

// --- the project ------------------------------------------------------------------------

constexpr int Com1 = 221, Com2 = 222;
// These addresses match the devices' addr attributes on the two serial lines, and Com1 and Com2
// match the lines' com attributes.
constexpr int Slave1 = 17, Slave2 = 18;

const char *const ProjectXml = R"(<?xml version="1.0"?>
<project>
  <title>Команды</title>
  <timestamp>01.02.2026 10:11:12</timestamp>
  <lines>
    <line enabled="1" type="3" com="221" baudrate="19200" format="8N1">
      <device enabled="1" name="x" addr="17" freq="100" events="0" guid="196FEE07-7EE4-45F6-BF1E-E50BDA7550F9">
        <tag id="1" reg="100" name="Регистр &quot;100&quot;&#92;" regular="1" regtype="3" valtype="2" order="21" segsize="1" offset="0" datasize="2" datatype="18" read="3"/>
        <tag id="2" reg="5" name="Вход 5" regular="1" regtype="2" valtype="2" order="21" segsize="1" offset="0" datasize="2" datatype="18" read="4"/>
        <tag id="3" reg="7" name="Не опрашивается" regtype="3" valtype="2" order="21" segsize="1" offset="0" datasize="2" datatype="18" read="3"/>
      </device>
    </line>
    <line enabled="1" type="3" com="222" baudrate="9600" format="8O2">
      <device enabled="1" name="x" addr="18" freq="100" events="0" guid="BAB3EE7B-41AA-4C48-A780-500E3DFDA7A2">
        <tag id="10001" reg="10001" name="Реле #2" regtype="1" valtype="8" order="21" segsize="1" offset="0" datasize="1" datatype="17" read="1" write="5"/>
      </device>
    </line>
    <line enabled="0" type="3" host="127.0.0.2" port="4001" timeout="300">
      <device enabled="1" name="x" addr="9" freq="1000" events="0" guid="6AD611E9-23A3-4F1A-A41B-E9A6663D5E25"/>
    </line>
    <line enabled="0" type="3" host="127.0.0.2" port="4002" timeout="300">
      <device enabled="0" name="x" addr="9" freq="1000" events="0" guid="6AD611E9-23A3-4F1A-A41B-E9A6663D5E25"/>
    </line>
    <line enabled="0" type="4" com="223" baudrate="9600" format="8E1">
      <device enabled="1" name="x" addr="3" freq="1000" events="0" guid="196FEE07-7EE4-45F6-BF1E-E50BDA7550F9"/>
    </line>
  </lines>
</project>
)";

// The lines as "get_lines" shows them without options.
const QByteArray L1 =
    R"({"line":"COM221","active":"true","protocol":"modbus","mode":"comport","port":"221","format":"MODBUS RTU 8N1","baudrate":"19200","bytesize":"8","parity":"N","stopbits":"1","device_count":"1")";
// Like L1, these fragments stop before the closing brace, so callers append either "}" or a
// device_list. The serial lines show port, format and framing; the Ethernet lines show host and
// port instead.
const QByteArray L2 =
    R"({"line":"COM222","active":"true","protocol":"modbus","mode":"comport","port":"222","format":"MODBUS RTU 8O2","baudrate":"9600","bytesize":"8","parity":"O","stopbits":"2","device_count":"1")";
// A disabled line still counts its device and is still listed, with "active" following the line's
// enabled attribute.
const QByteArray L3 =
    R"({"line":"127.0.0.2:4001","active":"false","protocol":"modbus","mode":"ethernet","host":"127.0.0.2","port":"4001","device_count":"1")";
const QByteArray L4 =
    R"({"line":"127.0.0.2:4002","active":"false","protocol":"modbus","mode":"ethernet","host":"127.0.0.2","port":"4002","device_count":"1")";
const QByteArray L5 =
    R"({"line":"COM223","active":"false","protocol":"contact_id","mode":"comport","port":"223","format":"MODBUS RTU 8E1","baudrate":"9600","bytesize":"8","parity":"E","stopbits":"1","device_count":"1")";
// "ver" is the firmware version a device has told: the converter's controller reads it from
// register 46153 (here 46153); the other devices here have not told theirs.
const QByteArray D17 = R"({"device":"T340-RZ-0010","ver":"0","addr":"17","active":"true")";
// Device 18's reported version is the value of the register its controller reads, as the preceding
// comment says. The slave holds i at holding register i.
const QByteArray D18 = R"({"device":"Q500-GW v2.00","ver":"46153","addr":"18","active":"true")";
// Device 9 is shown as active on a disabled line, so "active" here follows the device's own
// enabled attribute and not the line's. D9off differs only by the device being disabled.
const QByteArray D9on = R"({"device":"T340-RZ-1020","ver":"0","addr":"9","active":"true")";
const QByteArray D9off = R"({"device":"T340-RZ-1020","ver":"0","addr":"9","active":"false")";
// The device on the disabled Contact ID line is still listed as active, for the same reason as
// device 9.
const QByteArray D3 = R"({"device":"T340-RZ-0010","ver":"0","addr":"3","active":"true")";
// Live values: holding[i] = i, input[i] = i + 1000; untyped (raw) tags show no value.
const QByteArray R17 = ",\"reg_list\":[{\"reg\":\"Регистр "
                       "\\\"100\\\"\\\\\",\"value\":\"100\"},{\"reg\":\"Вход 5\",\"value\":\"1005\"}]";
// The relay states as the converter's controller writes them: the coil bytes in decimal
// (the last of the 255 coils fills 7 bits).
const QByteArray R18 =
    R"(,"reg_list":[{"reg":"Состояния реле","value":")" + QByteArray("170").repeated(31) +
    R"(42"},{"reg":"Тип и версия прибора","value":""},{"reg":"Номер самого нового события","value":"46160"},{"reg":"Номер самого старого события","value":"46161"},{"reg":"Количество непрочитанных событий","value":"46162"},{"reg":"Время и дата","value":""}])";

// Each line fragment is closed with "}" because no device lists are asked for.
const QByteArray LinesOnly = "[" + L1 + "}," + L2 + "}," + L3 + "}," + L4 + "}," + L5 + "}]";
// Every line gets a device_list holding its single device, including the disabled ones.
const QByteArray LinesDevices = "[" + L1 + R"(,"device_list":[)" + D17 + "}]}," + L2 + R"(,"device_list":[)" +
                                D18 + "}]}," + L3 + R"(,"device_list":[)" + D9on + "}]}," + L4 +
                                R"(,"device_list":[)" + D9off + "}]}," + L5 + R"(,"device_list":[)" + D3 +
                                "}]}]";
// The relay module with inputs polls its counters block (a block has no value text).
const QByteArray R9 = R"(,"reg_list":[{"reg":"Счётчики импульсов","value":""}])";
// Device 3 shows an empty reg_list. Both Ethernet devices show the counters block, even the
// disabled one, since register lists come from the device type and not from polling.
const QByteArray LinesRegisters = "[" + L1 + R"(,"device_list":[)" + D17 + R17 + "}]}," + L2 +
                                  R"(,"device_list":[)" + D18 + R18 + "}]}," + L3 + R"(,"device_list":[)" +
                                  D9on + R9 + "}]}," + L4 + R"(,"device_list":[)" + D9off + R9 + "}]}," + L5 +
                                  R"(,"device_list":[)" + D3 + R"(,"reg_list":[]}]}])";

// The exact layout the server writes in its default format: a blank after each colon and comma at
// the top level, and the id always quoted. A numeric id 7 therefore comes back as "7".
QByteArray result(const QByteArray &r, const QByteArray &id) {
    return "{\"result\": " + r + ", \"id\": \"" + id + "\"}";
}
// Same envelope as result, with the message quoted as given. Callers pass messages already escaped
// as JSON, as the escaping rows do.
QByteArray error(const QByteArray &message, const QByteArray &id) {
    return "{\"error\": {\"message\": \"" + message + "\"}, \"id\": \"" + id + "\"}";
}

// A device controller that records what the command server asks of it. Device 9 answers
// output 9 with a refusal, like a module with fewer outputs.
class RecordingController : public TzDeviceController {
public:
    RecordingController() : TzDeviceController(QStringLiteral("TfrRecording")) {}
    // Answers with the parameter name and the device address. A get_value list therefore shows
    // which parameter was asked of which device, for example ["get_din","9"].
    QStringList GetParamArray(TzDevice *aDevice, const QString &aParam) override {
        // Both overrides note whether they run off the main thread, so tests can check that the
        // command server only calls controllers on the main thread.
        note();
        return {aParam, QString::number(aDevice->DevAddr)};
    }
    QString DirectControl(TzDevice *aDevice, const QString &aCommands) override {
        note();
        Calls << static_cast<TzLine *>(aDevice->Line)->ChannelName() + u'/' +
                     QString::number(aDevice->DevAddr) + u' ' + aCommands;
        // Any command for output 9 is refused. The rows expect such a refusal to turn into "params
        // error, line syntax" for the whole request.
        return aCommands.startsWith(u"dout.9.") ? QStringLiteral("bad dout params")
                                                : QStringLiteral("success");
    }
    // Cleared before every test function by init(). Tests that count across a run take a before
    // value instead.
    QStringList Calls;
    // Never reset. Every test that checks it expects it to stay 0 for the whole run.
    int OffMain = 0;

private:
    void note() {
        // Compares the calling thread with the application object's thread, which is the main
        // thread in this test program.
        if (QThread::currentThread() != QCoreApplication::instance()->thread()) ++OffMain;
    }
};

// Everything written to stderr while it lives.
class StderrCapture {
public:
    // Flushing first sends output that was buffered before the capture to the real stderr rather
    // than into the file. dup keeps the original descriptor 2 so Text() can put it back.
    StderrCapture() {
        std::fflush(stderr);
        fFile.open();
        fSaved = ::dup(2);
        ::dup2(fFile.handle(), 2);
    }
    // Restoring in the destructor puts stderr back even when a failed QVERIFY returns from the
    // test early.
    ~StderrCapture() { Text(); }
    // The first call restores descriptor 2. Later calls only reread the file, because fSaved is
    // then -1.
    QByteArray Text() {
        if (fSaved >= 0) {
            std::fflush(stderr);
            ::dup2(fSaved, 2);
            ::close(fSaved);
            fSaved = -1;
        }
        // Descriptor 2 shared the temporary file's offset, so after the writes the offset sits at
        // the end. Rewinding lets readAll return everything captured.
        fFile.seek(0);
        return fFile.readAll();
    }

private:
    QTemporaryFile fFile;
    // -1 means stderr has already been restored, or was never redirected.
    int fSaved = -1;
};

// Runs the main thread's event loop until `done` or `timeoutMs`: posted hand-overs are served
// as soon as they arrive.
bool spinUntil(const std::function<bool()> &done, int timeoutMs) {
    // A local event loop lets hand-overs posted to the main thread by server threads run while the
    // test waits.
    QEventLoop loop;
    QTimer check;
    // `done` is checked every 2 ms from within the loop, so the loop ends soon after the condition
    // holds rather than at the time-out.
    QObject::connect(&check, &QTimer::timeout, &loop, [&] {
        if (done()) loop.quit();
    });
    // The single shot bounds the wait. The loop is its context, so it cannot fire after spinUntil
    // returns.
    QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
    check.start(2);
    // If the condition already holds, no events are served at all.
    if (!done()) loop.exec();
    // The result is checked again, so a time-out that coincides with the condition becoming true
    // still reports success.
    return done();
}

// Client sockets, closed when the test ends however it ends; -1 stands for one closed before.
struct Sockets : std::vector<int> {
    // Entries set to -1 are skipped, so a test that closed a socket itself marks it that way to
    // avoid a second close.
    ~Sockets() {
        for (int fd : *this)
            if (fd >= 0) ::close(fd);
    }
};

// Waits for `done` up to `timeoutMs` without serving the main thread's events, so that
// requests handed to the main thread stay waiting.
bool waitWithoutEvents(const std::function<bool()> &done, int timeoutMs) {
    // The main thread only sleeps here, so calls posted to it stay queued. Tests use this to build
    // up requests waiting for the main thread, observed through PendingRequests().
    QElapsedTimer t;
    t.start();
    while (!done() && t.elapsed() < timeoutMs)
        std::this_thread::sleep_for(5ms);
    return done();
}

// Client threads, one exchange each, with their replies; joined when the test ends however it
// ends, the main thread serving its events meanwhile so that none of them waits for ever.
class Clients {
public:
    // The results are sized up front, so each thread writes only its own slot and the vector never
    // reallocates while threads run. fThreads grows only from the calling thread.
    explicit Clients(size_t count) : fResults(count) {}
    // Before joining, the destructor serves the main thread's events for up to 10 s, so requests
    // handed to the main thread can finish. Each client's own 10 s exchange time-out bounds the
    // join.
    ~Clients() {
        Finished(10000);
        for (auto &t : fThreads)
            t.join();
    }
    // The request is captured by value, because the caller's argument is often a temporary.
    void Start(size_t i, int port, const QByteArray &request) {
        fThreads.emplace_back([this, i, port, request] {
            fResults[i] = rawExchange(port, request, 10000);
            // The result is written before the atomic increment, so a reader that sees the count
            // also sees the reply.
            ++fDone;
        });
    }
    // Completion is judged against the number of threads started, not the constructor's count.
    // Unstarted slots do not hold it up.
    bool Finished(int timeoutMs) {
        return spinUntil([&] { return fDone == int(fThreads.size()); }, timeoutMs);
    }
    const RawResult &Result(size_t i) const { return fResults[i]; }

private:
    std::vector<RawResult> fResults;
    std::atomic<int> fDone{0};
    std::vector<std::thread> fThreads;
};

} // namespace

class TestCmdServer : public QObject {
    Q_OBJECT

    QTemporaryDir fDir;
    // The project file path in the temporary folder. headlessProgram also passes it to the
    // headless program.
    QString fProjectFile;
    // Each pair links the slave, on end B, with the project's line, on end A through the port map
    // overrides set in initTestCase.
    std::unique_ptr<testutil::PtyPair> fPty1, fPty2;
    testutil::ChildProcess fSlave1, fSlave2;
    // Handed to the command methods through SetCmdProject. The methods read lines, devices and
    // live tag values from it.
    std::unique_ptr<TzProject> fProject;
    RecordingController fRecording;
    std::unique_ptr<TzCmdWebServer> fServer; // default limits
    std::unique_ptr<TzCmdWebServer> fQuick;  // short time-outs
    // Counts every run of a method wrapped by watched(), across all servers made by makeServer. It
    // is never reset, so tests compare against a value taken before the exchange.
    std::atomic<int> fCalls{0};
    // Reset by init() and required to be 0 by cleanup() after every test function.
    std::atomic<int> fCallsOffMain{0};
    // Counts runs of both methods registered as "twice", so a test can check that both ran.
    std::atomic<int> fTwiceRuns{0};

    // The command methods, counting calls and calls off the main thread.
    TzServerMethodProc watched(TzServerMethodProc proc) {
        // The wrapped method is captured by value, so the wrapper stays valid after the argument
        // goes out of scope.
        return [this, proc](const nlohmann::json &request) {
            ++fCalls;
            if (QThread::currentThread() != QCoreApplication::instance()->thread()) ++fCallsOffMain;
            return proc(request);
        };
    }

    // Port 0 lets the system choose a free port, which BoundPort() reports after Start(). Servers
    // made here share the same methods and counters, so every limit test sees the same replies.
    std::unique_ptr<TzCmdWebServer> makeServer(const TzCmdServerLimits &limits) {
        auto s = std::make_unique<TzCmdWebServer>();
        s->SetPort(0);
        s->SetListenAddress("127.0.0.1");
        s->SetLimits(limits);
        // The third argument is true for the two read methods and absent for control.
        // identicalReadsShareOneRun expects identical waiting reads to share one run while each
        // control runs.
        s->AddMethod("get_lines", watched(CmdGetLines), true);
        s->AddMethod("get_value", watched(CmdGetValue), true);
        s->AddMethod("control", watched(CmdControl));
        // Adds the monitoring pages that pages and metricsReply request from servers made here.
        TzMetrics::Register(*s);
        return s;
    }

    // One exchange from a client thread while this (main) thread serves the hand-overs.
    RawResult exchange(const QByteArray &request, int timeoutMs = 10000, int port = 0, int piece = 0,
                       int gapMs = 0) {
        // The client runs on its own thread because command methods run on the main thread. A
        // client run on this thread would block the hand-over, and the server would answer 503
        // after its wait, as mainThreadWaitIsBounded shows.
        RawResult r;
        std::atomic<bool> done{false};
        // Port 0 selects the default server, fServer.
        const int p = port ? port : fServer->BoundPort();
        std::thread client([&] {
            r = rawExchange(p, request, timeoutMs, piece, gapMs);
            done = true;
        });
        // The extra 5 s lets the client's own time-out end the exchange first, so the join below
        // cannot block for long.
        spinUntil([&] { return done.load(); }, timeoutMs + 5000); // the client has its own time-out
        // The thread is joined even when the spin timed out, so `r` is never read while the thread
        // can still write it.
        client.join();
        return r;
    }

    // A byte-exact get_lines round trip. Tests use it to show that a server still answers after a
    // refusal or a time-out.
    bool healthy(int port = 0) {
        return exchange(post(R"({"method":"get_lines","id":"h"})"), 10000, port).reply ==
               ok(result(LinesOnly, "h"));
    }

    // The first tag of device 17 on COM221: the regular holding register 100, polled every 100 ms.
    TzTag *liveTag() const { return fProject->Lines()[0]->DeviceList()[0]->TagList()[0].get(); }

private slots:
    void initTestCase() {
        // Without socat the whole test case is skipped rather than failed.
        if (QStandardPaths::findExecutable(QStringLiteral("socat")).isEmpty())
            QSKIP("socat is not installed");
        QVERIFY(fDir.isValid());
        fPty1 = std::make_unique<testutil::PtyPair>();
        fPty2 = std::make_unique<testutil::PtyPair>();
        QVERIFY(fPty1->Ready() && fPty2->Ready());
        // Slave 17 is on COM221's pty at 19200 baud, matching that line's baudrate.
        QVERIFY(fSlave1.Start(QStringLiteral(DORVIK_MODBUS_SLAVE),
                              {QStringLiteral("--device"), fPty1->B(), QStringLiteral("--addr"),
                               QString::number(Slave1), QStringLiteral("--baud"), QStringLiteral("19200")},
                              true));
        // Waiting for the slave's "ready" line keeps the line from polling before anything answers
        // on the pty.
        QCOMPARE(fSlave1.ReadLine(5000), QByteArray("ready"));
        // The second slave uses 9600 baud, odd parity and two stop bits, matching COM222's 8O2
        // format.
        QVERIFY(fSlave2.Start(QStringLiteral(DORVIK_MODBUS_SLAVE),
                              {QStringLiteral("--device"), fPty2->B(), QStringLiteral("--addr"),
                               QString::number(Slave2), QStringLiteral("--baud"), QStringLiteral("9600"),
                               QStringLiteral("--parity"), QStringLiteral("O"), QStringLiteral("--stop"),
                               QStringLiteral("2")},
                              true));
        QCOMPARE(fSlave2.ReadLine(5000), QByteArray("ready"));
        // The overrides make the project's COM221 and COM222 open the pty ends instead of real
        // serial ports.
        QVERIFY(TzPortMap::Instance().AddOverride(QStringLiteral("COM%1=%2").arg(Com1).arg(fPty1->A())));
        QVERIFY(TzPortMap::Instance().AddOverride(QStringLiteral("COM%1=%2").arg(Com2).arg(fPty2->A())));

        // The project is written to a file because TzProject loads from XML, and the headless
        // program needs the same file.
        fProjectFile = fDir.filePath(QStringLiteral("commands.xml"));
        QFile f(fProjectFile);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(ProjectXml);
        f.close();
        // Device types are registered before loading, so the devices in the XML resolve to their
        // types and those types' controllers.
        RegisterBuiltinDeviceTypes();
        fProject = std::make_unique<TzProject>();
        QVERIFY2(fProject->LoadFromXML(fProjectFile), qPrintable(fProject->LastError()));
        // All five lines load, including the disabled ones, which get_lines lists as inactive.
        QCOMPARE(fProject->Lines().size(), size_t(5));
        // The converter lines' devices get a recording controller; the Contact ID line's
        // device none. The serial devices keep their types' own controllers.
        fProject->Lines()[2]->DeviceList()[0]->Controller = &fRecording;
        fProject->Lines()[3]->DeviceList()[0]->Controller = &fRecording;
        fProject->Lines()[4]->DeviceList()[0]->Controller = nullptr;
        // A short poll period, so that starved polling shows within a second.
        fProject->Lines()[0]->DeviceList()[0]->Freq = 100;
        // Only the two serial lines are started. If opening a port fails, the message names the
        // port's open error.
        for (int i : {0, 1})
            QVERIFY2(fProject->Lines()[size_t(i)]->LineStart(),
                     qPrintable(fProject->Lines()[size_t(i)]->FreePort()->OpenErrorText()));
        // Only regular tags must read Good. Tag 3 is never polled, so including it would never
        // succeed.
        auto allGood = [&] {
            for (int i : {0, 1})
                for (const auto &t : fProject->Lines()[size_t(i)]->DeviceList()[0]->TagList())
                    if (t->Regular && t->Quality() != tqGood) return false;
            return true;
        };
        // The command replies hold live values, so the exact-reply tests can only start once every
        // polled register has been read.
        QVERIFY2(QTest::qWaitFor(allGood, 15000), "the slaves' registers were not all read");
        // Without this call the command methods see no project and return an error with an empty
        // message, as noProject checks.
        SetCmdProject(fProject.get());

        // The default server, with default limits. Most tests use it through exchange().
        fServer = makeServer(TzCmdServerLimits());
        // Two methods of one name: both run, the later one's result counts.
        fServer->AddMethod("twice", [this](const nlohmann::json &) {
            ++fTwiceRuns;
            // The result text is inserted into the reply as given. "1" here and "[2]" in the next
            // method tell the two apart in the reply.
            return TzServerMethodResult{true, "1"};
        });
        fServer->AddMethod("twice", [this](const nlohmann::json &) {
            ++fTwiceRuns;
            return TzServerMethodResult{true, "[2]"};
        });
        fServer->AddMethod("throws", [](const nlohmann::json &) -> TzServerMethodResult {
            // The exception is caught by the server. The "a method that throws" row expects "Bad
            // JSON Request." with the request's id.
            throw std::runtime_error("boom");
        });
        fServer->AddMethod("fails", [](const nlohmann::json &) {
            // The message holds a quote, a tab and a backslash, so the escaping row can check each
            // one in the reply.
            return TzServerMethodResult{false, "line 2: \"quoted\"\tand\\"};
        });
        // Registration after makeServer's methods, and before Start, is what these extra methods
        // need to be served.
        QVERIFY(fServer->Start());
        QVERIFY(fServer->BoundPort() > 0);

        // The quick server's short limits let slowClients and keepAlive see time-outs within about
        // a second. keepAlive expects its reply to announce "Keep-Alive: timeout=1" for the 300 ms
        // keep-alive time-out.
        TzCmdServerLimits quick;
        quick.FirstByteTimeoutMs = 300;
        quick.ReadTimeoutMs = 300;
        quick.RequestTimeoutMs = 1000;
        quick.KeepAliveTimeoutMs = 300;
        quick.WriteTimeoutMs = 1000;
        fQuick = makeServer(quick);
        QVERIFY(fQuick->Start());
    }

    // The command methods lose the project first, then the servers go, then the project, so
    // nothing the servers still run can reach a destroyed project. The slaves stop last.
    void cleanupTestCase() {
        SetCmdProject(nullptr);
        fServer.reset();
        fQuick.reset();
        fProject.reset();
        fSlave1.Terminate();
        fSlave2.Terminate();
    }

    // Per-test state: the recorded control commands and the off-main count that cleanup() checks.
    void init() {
        fRecording.Calls.clear();
        fCallsOffMain = 0;
    }

    // Every test function must leave every method run on the main thread.
    void cleanup() { QCOMPARE(fCallsOffMain.load(), 0); }

    // Requests and their exact replies, status line and headers included.
    void replies_data() {
        // Each row is a raw request, the exact reply expected, and the exact commands the
        // recording controller must receive.
        QTest::addColumn<QByteArray>("request");
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<QStringList>("controls"); // what reached the controllers' DirectControl

        const QStringList none;
        // The lambda returns the row itself, so the columns can be streamed into it in one
        // statement.
        auto row = [](const char *name) -> QTestData & { return QTest::newRow(name); };
        // Requests that fail to parse, or that name no method, come back with an empty id.
        const QByteArray badJson = error("Bad JSON Request.", "");

        // --- the envelope ---
        row("GET: empty object") << get("{}") << ok(badJson) << none;
        // A GET without the parameter gets a text/html reply with no Cache-Control header, so it
        // is written out instead of using ok().
        row("GET: no json parameter")
            << QByteArray("GET /?other=1 HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n")
            << QByteArray("HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Length: 23\r\nContent-Type: "
                          "text/html\r\n\r\njson parameter expected")
            << none;
        row("GET: empty json parameter")
            << QByteArray("GET /?json= HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n")
            << QByteArray("HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Length: 23\r\nContent-Type: "
                          "text/html\r\n\r\njson parameter expected")
            << none;
        // The path is ignored and '+' in the query reads as a space. The numeric id 3 comes back
        // quoted.
        row("GET: any path, plus as space")
            << QByteArray("GET /a/b%20c?x=1&json={\"method\":+\"nope\",+\"id\":3} HTTP/1.1\r\nHost: "
                          "x\r\nConnection: close\r\n\r\n")
            << ok(error("Method not found.", "3")) << none;
        // An unknown method keeps the id, here the number 7 quoted as "7".
        row("POST: unknown method, numeric id")
            << post(R"({"method":"nope","id":7})") << ok(error("Method not found.", "7")) << none;
        // Anything that is not a JSON object, and any body that fails to parse, gives bad JSON
        // with an empty id.
        row("POST: array") << post("[1,2]") << ok(badJson) << none;
        row("POST: blank") << post(" \r\n\t ") << ok(badJson) << none;
        row("POST: empty") << post("") << ok(badJson) << none;
        row("POST: not JSON") << post(R"({"id":1,)") << ok(badJson) << none;
        row("POST: scalar") << post("\"get_lines\"") << ok(badJson) << none;
        // A lone 0xFF byte is not valid UTF-8, so the whole body is rejected instead of the id
        // being copied through.
        row("POST: ill-formed UTF-8")
            << post("{\"id\":\"\xff\",\"method\":\"get_lines\"}") << ok(badJson) << none;
        // The two-byte overlong form is rejected like any other ill-formed UTF-8.
        row("POST: overlong UTF-8") << post("{\"id\":\"\xc0\xaf\",\"method\":\"get_lines\"}") << ok(badJson)
                                    << none;
        // A valid multibyte id is copied into the reply byte for byte.
        row("POST: UTF-8 id kept") << post(R"({"id":"№ 5","method":"nope"})")
                                   << ok(error("Method not found.", "№ 5")) << none;
        // The id's escapes for quote, backslash and newline reappear as escapes in the reply, so
        // the reply stays one JSON string.
        row("POST: id with quote, backslash, newline")
            << post("{\"id\":\"a\\\"b\\\\c\\nd\",\"method\":\"nope\"}")
            << ok(error("Method not found.", "a\\\"b\\\\c\\nd")) << none;
        // An id built to close the string and add a "result" field is escaped in the reply, so the
        // reply keeps a single result and the real lines.
        row("POST: id cannot inject fields")
            << post("{\"id\":\"\\\", \\\"result\\\": [1], \\\"x\\\": "
                    "\\\"\",\"method\":\"get_lines\",\"format\":\"0\"}")
            << ok(result(LinesOnly, "\\\", \\\"result\\\": [1], \\\"x\\\": \\\"")) << none;
        // The error text's quote becomes \", its tab \t, and its backslash \\.
        row("POST: error message escaped") << post(R"({"method":"fails","id":1})")
                                           << ok(error("line 2: \\\"quoted\\\"\\tand\\\\", "1")) << none;
        // Scalar ids are shown as their JSON text inside quotes: true gives "true" and 1.5 gives
        // "1.5".
        row("POST: id true") << post(R"({"id":true,"method":"nope"})")
                             << ok(error("Method not found.", "true")) << none;
        row("POST: id fraction") << post(R"({"id":1.5,"method":"nope"})")
                                 << ok(error("Method not found.", "1.5")) << none;
        // An object or null id gives an empty id.
        row("POST: id object") << post(R"({"id":{"a":1},"method":"nope"})")
                               << ok(error("Method not found.", "")) << none;
        row("POST: id null") << post(R"({"id":null,"method":"nope"})") << ok(error("Method not found.", ""))
                             << none;
        // A method that is not a string is treated as unknown, and the id is still kept.
        row("POST: method not a string")
            << post(R"({"method":["get_lines"],"id":2})") << ok(error("Method not found.", "2")) << none;
        row("POST: method names are case-sensitive")
            << post(R"({"method":"GET_LINES","id":2})") << ok(error("Method not found.", "2")) << none;
        // Of the two methods named "twice", the reply carries the later one's result.
        row("POST: same name twice, the later result")
            << post(R"({"method":"twice","id":4})") << ok(result("[2]", "4")) << none;
        row("POST: a method that throws")
            << post(R"({"method":"throws","id":5})") << ok(error("Bad JSON Request.", "5")) << none;
        // The chunk sizes are hexadecimal: 0x10 is the 16 bytes {"method":"get_l and 0xd the 13
        // bytes ines","id":8}, which join into one command.
        row("POST: chunked body")
            << QByteArray(
                   "POST / HTTP/1.1\r\nHost: x\r\nConnection: close\r\nTransfer-Encoding: chunked\r\n\r\n"
                   "10\r\n{\"method\":\"get_l\r\n"
                   "d\r\nines\",\"id\":8}\r\n0\r\n\r\n")
            << ok(result(LinesOnly, "8")) << none;
        // Without Content-Length or chunking, the body is empty, which parses as bad JSON.
        row("POST: no Content-Length is an empty body")
            << QByteArray("POST / HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n") << ok(badJson) << none;
        // Only GET and POST carry commands. A PUT body is ignored even though it names a valid
        // method.
        row("PUT: not a command method")
            << QByteArray("PUT / HTTP/1.1\r\nHost: x\r\nConnection: close\r\nContent-Length: 22\r\n\r\n"
                          "{\"method\":\"get_lines\"}")
            << ok(badJson) << none;
        row("DELETE") << QByteArray("DELETE /x HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n")
                      << ok(badJson) << none;
        // A HEAD reply is the GET reply without its body, keeping Content-Length, with an
        // Accept-Ranges header after the status line.
        row("HEAD")
            << QByteArray("HEAD /?json=%7B%7D HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n")
            << ok(badJson).chopped(badJson.size()).replace("200 OK\r\n", "200 OK\r\nAccept-Ranges: bytes\r\n")
            << none;

        // --- formats ---
        row("format 5: as it is") << post(R"({"method":"get_lines","id":1,"format":5})")
                                  << ok(result(LinesOnly, "1")) << none;
        // Format 1 puts CRLF after "[" and after each line object's "}," and nothing before the
        // closing "}]".
        row("format 1") << post(R"({"method":"get_lines","id":1,"format":1})")
                        << ok(R"({"result": [)"
                              "\r\n" +
                              L1 + "},\r\n" + L2 + "},\r\n" + L3 + "},\r\n" + L4 + "},\r\n" + L5 +
                              R"(}], "id": "1"})")
                        << none;
        // Format 2, given as the string "2", puts CRLF before each line, CRLF and 6 blanks before
        // each device, and CRLF and 12 blanks before each register.
        row("format 2") << post(R"({"method":"get_lines","id":1,"format":"2","params":"devices registers"})")
                        << ok(result(LinesRegisters, "1")
                                  .replace("{\"line\":", "\r\n{\"line\":")
                                  .replace("{\"device\":", "\r\n      {\"device\":")
                                  .replace("{\"reg\":", "\r\n            {\"reg\":"))
                        << none;
        // Format 2a differs from 2 by a blank line before each device. With devices only, there
        // are no registers to indent.
        row("format 2a") << post(R"({"method":"get_lines","id":1,"format":"2a","params":"devices"})")
                         << ok(result(LinesDevices, "1")
                                   .replace("{\"line\":", "\r\n{\"line\":")
                                   .replace("{\"device\":", "\r\n\r\n      {\"device\":"))
                         << none;
        // Format 2b puts each value list on its own line, indented 12 blanks. The Contact ID line
        // shows an empty device_list because its device has no controller.
        row("format 2b") << post(R"({"method":"get_value","id":1,"format":"2b","params":"din aout"})")
                         << ok(R"({"result": [)"
                               "\r\n" +
                               L1 +
                               R"(,"device_list":[)"
                               "\r\n\r\n      " +
                               D17 +
                               R"(,)"
                               "\r\n            "
                               R"("din_list":[],)"
                               "\r\n            "
                               R"("aout_list":[]}]},)"
                               "\r\n" +
                               L2 +
                               R"(,"device_list":[)"
                               "\r\n\r\n      " +
                               D18 +
                               R"(,)"
                               "\r\n            "
                               R"("din_list":[],)"
                               "\r\n            "
                               R"("aout_list":[]}]},)"
                               "\r\n" +
                               L3 +
                               R"(,"device_list":[)"
                               "\r\n\r\n      " +
                               D9on +
                               R"(,)"
                               "\r\n            "
                               R"("din_list":["get_din","9"],)"
                               "\r\n            "
                               R"("aout_list":["get_aout","9"]}]},)"
                               "\r\n" +
                               L4 +
                               R"(,"device_list":[)"
                               "\r\n\r\n      " +
                               D9off +
                               R"(,)"
                               "\r\n            "
                               R"("din_list":["get_din","9"],)"
                               "\r\n            "
                               R"("aout_list":["get_aout","9"]}]},)"
                               "\r\n" +
                               L5 + R"(,"device_list":[]}], "id": "1"})")
                         << none;
        // Format 3 is indented JSON with 4 blanks and LF line ends. An empty control array
        // succeeds without calling any controller.
        row("format 3") << post(R"({"method":"control","id":"x","format":"3","params":[]})")
                        << ok("{\n    \"result\": \"success\",\n    \"id\": \"x\"\n}") << none;
        // On an error the format is ignored and the default layout is used.
        row("format applies to success only") << post(R"({"method":"nope","id":1,"format":"3"})")
                                              << ok(error("Method not found.", "1")) << none;

        // --- get_lines ---
        row("get_lines: lines only") << get(R"({"method":"get_lines","id":"a"})")
                                     << ok(result(LinesOnly, "a")) << none;
        // "registers" alone adds nothing, since registers are only shown inside devices.
        row("get_lines: registers need devices")
            << post(R"({"method":"get_lines","id":"a","params":"registers"})") << ok(result(LinesOnly, "a"))
            << none;
        row("get_lines: devices") << post(R"({"method":"get_lines","id":"a","params":"devices"})")
                                  << ok(result(LinesDevices, "a")) << none;
        // Word order and separator do not matter, and the path "/lines" is ignored like any other
        // path.
        row("get_lines: devices and live registers")
            << get(R"({"method":"get_lines","id":"a","params":"registers,devices"})", "/lines")
            << ok(result(LinesRegisters, "a")) << none;
        // "Devices" is not the word "devices", so only lines come back.
        row("get_lines: params words are case-sensitive")
            << post(R"({"method":"get_lines","id":"a","params":"Devices"})") << ok(result(LinesOnly, "a"))
            << none;

        // --- get_value ---
        const QByteArray values9 =
            R"(,"din_list":["get_din","9"],"dout_list":["get_dout","9"],"ain_list":["get_ain","9"],"aout_list":["get_aout","9"],"power_list":["get_power","9"]})";
        // The 20-relay module's controller (the slave never answers its type code): its outputs
        // as last known and its supply, 0 until read.
        QByteArray douts17 = R"("dout_list":[)";
        // The relay module's 20 outputs, all "off".
        for (int r = 1; r <= 20; ++r)
            douts17 += QByteArray(r > 1 ? "," : "") + R"("off")";
        douts17 += "]";
        // The relay module has no inputs or analog values of its own here, and its supply reads
        // "0.00".
        const QByteArray all17 =
            R"(,"din_list":[],)" + douts17 + R"(,"ain_list":[],"aout_list":[],"power_list":["0.00"]})";
        // The converter's controller: its 255 relays from the coils (odd ones off here, the 256th
        // unknown) and its 512 zones (none chosen).
        QByteArray douts18 = R"("dout_list":[)", ains18 = R"("ain_list":[)";
        // The coil bytes are all 170 (binary 10101010), so even relays are on and odd ones off.
        // The 255 coils fill 31 whole bytes plus 7 bits, and the final value 42 (binary 0101010)
        // turns on relays 250, 252 and 254. Relay 256 has no coil and shows "".
        for (int r = 1; r <= 256; ++r)
            douts18 += QByteArray(r > 1 ? "," : "") + (r == 256 ? R"("")" : r % 2 ? R"("off")" : R"("on")");
        // 512 empty zone entries, since no zone is chosen.
        for (int z = 1; z <= 512; ++z)
            ains18 += z > 1 ? R"(,"")" : R"("")";
        douts18 += "]";
        ains18 += "]";
        const QByteArray all18 =
            R"(,"din_list":[],)" + douts18 + "," + ains18 + R"(,"aout_list":[],"power_list":[]})";
        // The device fragments end with "}" already, so "]}" closes the device list and the line.
        // The Contact ID line's device is left out here, because get_value lists only devices with
        // a controller.
        const QByteArray allLists = "[" + L1 + R"(,"device_list":[)" + D17 + all17 + "]}," + L2 +
                                    R"(,"device_list":[)" + D18 + all18 + "]}," + L3 + R"(,"device_list":[)" +
                                    D9on + values9 + "]}," + L4 + R"(,"device_list":[)" + D9off + values9 +
                                    "]}," + L5 + R"(,"device_list":[]}])";
        // Missing or blank params ask for all five lists.
        row("get_value: no params, all lists")
            << post(R"({"method":"get_value","id":1})") << ok(result(allLists, "1")) << none;
        row("get_value: blank params, all lists")
            << post(R"({"method":"get_value","id":1,"params":" "})") << ok(result(allLists, "1")) << none;
        // With "ain" only, device 17 shows an empty ain_list, device 18 its 512 zones, and device
        // 9 the recorded request.
        row("get_value: ain only")
            << post(R"({"method":"get_value","id":1,"params":"ain"})")
            << ok(result("[" + L1 + R"(,"device_list":[)" + D17 + R"(,"ain_list":[]}]},)" + L2 +
                             R"(,"device_list":[)" + D18 + "," + ains18 + "}]}," + L3 +
                             R"(,"device_list":[)" + D9on + R"(,"ain_list":["get_ain","9"]}]},)" + L4 +
                             R"(,"device_list":[)" + D9off + R"(,"ain_list":["get_ain","9"]}]},)" + L5 +
                             R"(,"device_list":[]}])",
                         "1"))
            << none;
        // A params string with no known word lists the devices with no value lists at all.
        row("get_value: no known word, no lists")
            << post(R"({"method":"get_value","id":1,"params":"xyz"})")
            << ok(result("[" + L1 + R"(,"device_list":[)" + D17 + "}]}," + L2 + R"(,"device_list":[)" + D18 +
                             "}]}," + L3 + R"(,"device_list":[)" + D9on + "}]}," + L4 +
                             R"(,"device_list":[)" + D9off + "}]}," + L5 + R"(,"device_list":[]}])",
                         "1"))
            << none;

        // --- control ---
        const QByteArray lineSyntax = error("params error, line syntax", "c");
        // Wraps the raw params text, so rows can pass objects, arrays or ill-typed values
        // unchanged.
        auto control = [](const QByteArray &params) {
            return post(R"({"method":"control","id":"c","params":)" + params + "}");
        };
        // Params must be an array. An object or a missing params gives "params expected".
        row("control: params an object")
            << control(R"({"device":9})") << ok(error("params expected", "c")) << none;
        row("control: params missing")
            << post(R"({"method":"control","id":"c"})") << ok(error("params expected", "c")) << none;
        row("control: empty array") << control("[]") << ok(result("\"success\"", "c")) << none;
        // An array element that is not an object gives "params error" without the line-syntax
        // suffix.
        row("control: element not an object") << control("[5]") << ok(error("params error", "c")) << none;
        row("control: converter line")
            << control(R"([{"device":9,"ethernet":"127.0.0.2","port":4002,"dout":2,"state":"on"}])")
            << ok(result("\"success\"", "c")) << QStringList{QStringLiteral("127.0.0.2:4002/9 dout.2.on")};
        row("control: Ethernet form wins over comport")
            << control(R"([{"device":9,"comport":221,"ethernet":"127.0.0.2","port":4001,"dout_mask":"1_0"}])")
            << ok(result("\"success\"", "c"))
            << QStringList{QStringLiteral("127.0.0.2:4001/9 dout.mask.1_0")};
        // In one element the output command goes first and the mask second. Only the mask's answer
        // decides, so the refusal of dout.9 does not fail the request.
        row("control: output, then mask; the last answer counts")
            << control(
                   R"([{"device":9,"ethernet":"127.0.0.2","port":4001,"dout":9,"state":"off","dout_mask":"01"}])")
            << ok(result("\"success\"", "c"))
            << QStringList{QStringLiteral("127.0.0.2:4001/9 dout.9.off"),
                           QStringLiteral("127.0.0.2:4001/9 dout.mask.01")};
        row("control: a refused command fails")
            << control(R"([{"device":9,"ethernet":"127.0.0.2","port":4001,"dout":9,"state":"on"}])")
            << ok(lineSyntax) << QStringList{QStringLiteral("127.0.0.2:4001/9 dout.9.on")};
        // Device 200 matches nothing, so processing stops there. The first command stays sent and
        // the third is never sent.
        row("control: partial, earlier elements stay done")
            << control(
                   R"([{"device":9,"ethernet":"127.0.0.2","port":4001,"dout":1,"state":"1"},{"device":200,"ethernet":"127.0.0.2","port":4001,"dout":1,"state":"1"},{"device":9,"ethernet":"127.0.0.2","port":4001,"dout":2,"state":"1"}])")
            << ok(lineSyntax) << QStringList{QStringLiteral("127.0.0.2:4001/9 dout.1.1")};
        // A relay module takes the I/O modules' grammar itself (not the recording controller).
        row("control: relay module switches its output")
            << control(R"([{"device":17,"comport":221,"dout":1,"state":"on"}])")
            << ok(result("\"success\"", "c")) << none;
        // So does the converter for its chosen relays (relay 2 here, on in the slave already).
        row("control: converter switches its chosen relay")
            << control(R"([{"device":18,"comport":222,"dout_mask":"_1"}])") << ok(result("\"success\"", "c"))
            << none;
        // Relay 1 is not among the relays chosen, so device 18's controller refuses it.
        row("control: converter refuses a relay not chosen")
            << control(R"([{"device":18,"comport":222,"dout":1,"state":"on"}])") << ok(lineSyntax) << none;
        // The Contact ID device's controller was cleared in initTestCase, so it cannot take any
        // command.
        row("control: device without a controller")
            << control(R"([{"device":3,"comport":223,"dout":1,"state":"on"}])") << ok(lineSyntax) << none;
        // COM0 matches none of the lines, so device 9 is not found through the comport form.
        row("control: comport 0 does not reach a converter line")
            << control(R"([{"device":9,"comport":0,"dout":1,"state":"on"}])") << ok(lineSyntax) << none;
        row("control: port 0 does not match any port")
            << control(R"([{"device":9,"ethernet":"127.0.0.2","port":0,"dout":1,"state":"on"}])")
            << ok(lineSyntax) << none;
        // 69537 is above 65535 and is not cut down to fit, so it matches no line.
        row("control: port above 65535")
            << control(R"([{"device":9,"ethernet":"127.0.0.2","port":69537,"dout":1,"state":"on"}])")
            << ok(lineSyntax) << none;
        row("control: port as text")
            << control(R"([{"device":9,"ethernet":"127.0.0.2","port":"4001","dout":1,"state":"on"}])")
            << ok(lineSyntax) << none;
        row("control: host must match exactly")
            << control(R"([{"device":9,"ethernet":"127.0.0.02","port":4001,"dout":1,"state":"on"}])")
            << ok(lineSyntax) << none;
        row("control: Ethernet without port")
            << control(R"([{"device":9,"ethernet":"127.0.0.2","dout":1,"state":"on"}])") << ok(lineSyntax)
            << none;
        row("control: no line given")
            << control(R"([{"device":9,"dout":1,"state":"on"}])") << ok(lineSyntax) << none;
        // The device must be a non-negative integer below 248. A fraction, a negative value or 248
        // is refused.
        row("control: device as fraction")
            << control(R"([{"device":9.0,"ethernet":"127.0.0.2","port":4001,"dout":1,"state":"on"}])")
            << ok(lineSyntax) << none;
        row("control: device negative")
            << control(R"([{"device":-9,"ethernet":"127.0.0.2","port":4001,"dout":1,"state":"on"}])")
            << ok(lineSyntax) << none;
        row("control: device 248")
            << control(R"([{"device":248,"ethernet":"127.0.0.2","port":4001,"dout":1,"state":"on"}])")
            << ok(lineSyntax) << none;
        // 4294967305 is 2^32 + 9, so cutting it to 32 bits would give device 9. Refusing it shows
        // the value is not truncated.
        row("control: device wraps to 9 in 32 bits")
            << control(R"([{"device":4294967305,"ethernet":"127.0.0.2","port":4001,"dout":1,"state":"on"}])")
            << ok(lineSyntax) << none;
        // 18446744073709551625 is 2^64 + 9, which does not even fit in 64 bits.
        row("control: device beyond 64 bits")
            << control(
                   R"([{"device":18446744073709551625,"ethernet":"127.0.0.2","port":4001,"dout":1,"state":"on"}])")
            << ok(lineSyntax) << none;
        // The comport must be a non-negative JSON number, not text.
        row("control: comport negative")
            << control(R"([{"device":17,"comport":-221,"dout":1,"state":"on"}])") << ok(lineSyntax) << none;
        row("control: comport as text")
            << control(R"([{"device":17,"comport":"221","dout":1,"state":"on"}])") << ok(lineSyntax) << none;
        row("control: output without state")
            << control(R"([{"device":9,"ethernet":"127.0.0.2","port":4001,"dout":1}])") << ok(lineSyntax)
            << none;
        // A numeric state of 1 or 0 is passed on as the digit, giving "dout.1.1" or "dout.2.0".
        row("control: state 1 as a number")
            << control(R"([{"device":9,"ethernet":"127.0.0.2","port":4001,"dout":1,"state":1}])")
            << ok(result("\"success\"", "c")) << QStringList{QStringLiteral("127.0.0.2:4001/9 dout.1.1")};
        row("control: state 0 as a number")
            << control(R"([{"device":9,"ethernet":"127.0.0.2","port":4001,"dout":2,"state":0}])")
            << ok(result("\"success\"", "c")) << QStringList{QStringLiteral("127.0.0.2:4001/9 dout.2.0")};
        // Any other state value is refused: numbers other than 0 and 1, a fraction, a boolean,
        // null or an array.
        for (const char *state : {"2", "-1", "1.0", "true", "null", "[1]"})
            row(qPrintable(QStringLiteral("control: state %1").arg(QLatin1StringView(state))))
                << control(R"([{"device":9,"ethernet":"127.0.0.2","port":4001,"dout":1,"state":)" +
                           QByteArray(state) + "}]")
                << ok(lineSyntax) << none;
        // The mask must be a JSON string. The number 101 is refused.
        row("control: mask not text")
            << control(R"([{"device":9,"ethernet":"127.0.0.2","port":4001,"dout_mask":101}])")
            << ok(lineSyntax) << none;
    }

    void replies() {
        QFETCH(QByteArray, request);
        QFETCH(QByteArray, reply);
        QFETCH(QStringList, controls);
        // exchange() runs the client on another thread so the method can run here on the main
        // thread.
        const RawResult r = exchange(request);
        COMPARE_BYTES(r.reply, reply);
        // Each request asks for "Connection: close", so the server must end the connection after
        // its reply.
        QVERIFY(r.closed);
        // Compares the exact list, so an extra, missing or reordered controller call fails the
        // row.
        QCOMPARE(fRecording.Calls, controls);
        QCOMPARE(fRecording.OffMain, 0);
    }

    // Every format keeps the reply valid JSON of the same value, whatever the names and the id
    // hold: the layout goes between values, never into a string.
    void formatsKeepStrings_data() {
        QTest::addColumn<QString>("format");
        QTest::addColumn<QString>("name");
        const QStringList names{QStringLiteral("a,{b"),       QStringLiteral("[{x}]"),
                                QStringLiteral("q\"uo\"te"),  QStringLiteral("line\r\nbreak\n"),
                                QStringLiteral("{\"line\":"), QStringLiteral("x,\"din_list\":[{\"reg\":")};
        for (const char *format : {"0", "1", "2", "2a", "2b", "3"})
            for (qsizetype i = 0; i < names.size(); ++i)
                QTest::addRow("format %s, name %lld", format, qlonglong(i))
                    << QString::fromLatin1(format) << names[i];
    }

    // Every device name, the live tag's name and the id are set to the row's text, so the layout
    // has the markers inside strings to find.
    void formatsKeepStrings() {
        QFETCH(QString, format);
        QFETCH(QString, name);
        std::vector<QString> saved;
        for (const auto &line : fProject->Lines())
            for (const auto &d : line->DeviceList()) {
                saved.push_back(d->DevName);
                d->DevName = name;
            }
        const QString savedTag = liveTag()->OPCName();
        liveTag()->EditDef().OPCName = name;
        // The guard restores the names on any exit, so a failed row does not break the exact
        // replies of later tests.
        const auto restore = qScopeGuard([&] {
            size_t i = 0;
            for (const auto &line : fProject->Lines())
                for (const auto &d : line->DeviceList())
                    d->DevName = saved[i++];
            liveTag()->EditDef().OPCName = savedTag;
        });
        // Both methods are tried: get_lines with devices and registers, and get_value with all its
        // lists.
        for (const char *method : {R"("get_lines","params":"devices,registers")", R"("get_value")"}) {
            nlohmann::json request = nlohmann::json::parse("{\"method\":" + std::string(method) + "}");
            request["id"] = name.toStdString();
            request["format"] = "0";
            // The same request in format 0 gives the reference reply for this name.
            const QByteArray plain = bodyOf(exchange(post(QByteArray::fromStdString(request.dump()))).reply);
            request["format"] = format.toStdString();
            const QByteArray formatted =
                bodyOf(exchange(post(QByteArray::fromStdString(request.dump()))).reply);
            // ordered_json keeps key order, so the comparison also catches fields moved by the
            // layout. Parsing with exceptions off marks a failed parse as discarded.
            const auto expected = nlohmann::ordered_json::parse(plain.toStdString(), nullptr, false);
            const auto actual = nlohmann::ordered_json::parse(formatted.toStdString(), nullptr, false);
            QVERIFY2(!expected.is_discarded() && expected.contains("result"), plain.constData());
            QVERIFY2(!actual.is_discarded(), formatted.constData());
            QVERIFY2(actual == expected, formatted.constData());
            // The name's JSON-escaped form must appear verbatim, which shows the layout inserted
            // nothing inside that string.
            QVERIFY2(formatted.contains(QByteArray::fromStdString(nlohmann::json(name.toStdString()).dump())),
                     formatted.constData());
        }
    }

    void sameNameMethodsAllRun() {
        fTwiceRuns = 0;
        // A request without an id gets an empty id. Both registered methods run, and the later
        // result is sent.
        QCOMPARE(exchange(post(R"({"method":"twice"})")).reply, ok(result("[2]", "")));
        QCOMPARE(fTwiceRuns.load(), 2);
    }

    void noProject() {
        // With no project, each of the three methods returns an error with an empty message and
        // the request's id.
        SetCmdProject(nullptr);
        for (const char *method : {"get_lines", "get_value", "control"}) {
            const RawResult r =
                exchange(post("{\"id\":5,\"params\":[],\"method\":\"" + QByteArray(method) + "\"}"));
            QCOMPARE(r.reply, ok(error("", "5")));
        }
        // The project is put back for the tests that follow.
        SetCmdProject(fProject.get());
    }

    // What never reaches a method: refused by the HTTP side with a 4xx, the connection closed,
    // and the server still answering afterwards.
    void limits_data() {
        QTest::addColumn<QByteArray>("request");
        QTest::addColumn<QByteArray>("status");

        // 70000 bytes is above the 65536-byte body bound.
        const QByteArray big(70000, 'x');
        QByteArray chunked = "POST / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n";
        // 70 chunks of 0x3e8, that is 1000 bytes each, make 70000 bytes of body.
        for (int i = 0; i < 70; ++i)
            chunked += "3e8\r\n" + QByteArray(1000, 'y') + "\r\n";
        chunked += "0\r\n\r\n";
        QByteArray tinyChunks = "POST / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n";
        // 30000 one-byte chunks carry 30000 bytes of body, under the body bound, but each takes 6
        // framing bytes, about 180000 bytes in all.
        for (int i = 0; i < 30000; ++i)
            tinyChunks += "1\r\nz\r\n";
        tinyChunks += "0\r\n\r\n";
        QByteArray manyHeaders = "GET /?json=%7B%7D HTTP/1.1\r\nHost: x\r\n";
        // Twenty headers of about 1000 bytes each stay under 8 KiB per line but pass 16 KiB
        // together.
        for (int i = 0; i < 20; ++i)
            manyHeaders += "X-Filler-" + QByteArray::number(i) + ": " + QByteArray(1000, 'h') + "\r\n";
        manyHeaders += "\r\n";

        // Content-Length alone is enough to refuse, before the body is read.
        QTest::newRow("body above 64 KiB")
            << "POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 70000\r\n\r\n" + big
            << QByteArray("HTTP/1.1 413 Payload Too Large");
        // With 100-continue and no body sent, the refusal must come from the head alone.
        QTest::newRow("body above 64 KiB, expecting 100-continue")
            << QByteArray(
                   "POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 70000\r\nExpect: 100-continue\r\n\r\n")
            << QByteArray("HTTP/1.1 413 Payload Too Large");
        QTest::newRow("chunked body above 64 KiB") << chunked << QByteArray("HTTP/1.1 413 Payload Too Large");
        QTest::newRow("chunk framing above the raw bound")
            << tinyChunks << QByteArray("HTTP/1.1 413 Payload Too Large");
        // A 9000-byte query is above the 8192-byte bound.
        QTest::newRow("query above 8 KiB")
            << "GET /?json=" + QByteArray(9000, 'q') + " HTTP/1.1\r\nHost: x\r\n\r\n"
            << QByteArray("HTTP/1.1 414 URI Too Long");
        QTest::newRow("headers above 16 KiB")
            << manyHeaders << QByteArray("HTTP/1.1 431 Request Header Fields Too Large");
        // A single overlong header line gives 400, not the 431 of too many header bytes in total.
        QTest::newRow("one header line above 8 KiB")
            << "GET / HTTP/1.1\r\nHost: x\r\nX-Long: " + QByteArray(9000, 'h') + "\r\n\r\n"
            << QByteArray("HTTP/1.1 400 Bad Request");
        QTest::newRow("compressed body") << QByteArray("POST / HTTP/1.1\r\nHost: x\r\nContent-Encoding: "
                                                       "gzip\r\nContent-Length: 4\r\n\r\nabcd")
                                         << QByteArray("HTTP/1.1 415 Unsupported Media Type");
        QTest::newRow("unknown transfer coding")
            << QByteArray("POST / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: gzip, chunked\r\n\r\n0\r\n\r\n")
            << QByteArray("HTTP/1.1 501 Not Implemented");
        // A request with both Content-Length and chunked framing is ambiguous and is refused.
        QTest::newRow("length and chunked together")
            << QByteArray(
                   "POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\nTransfer-Encoding: chunked\r\n\r\n"
                   "0\r\n\r\n")
            << QByteArray("HTTP/1.1 400 Bad Request");
        QTest::newRow("bad Content-Length")
            << QByteArray("POST / HTTP/1.1\r\nHost: x\r\nContent-Length: -1\r\n\r\n")
            << QByteArray("HTTP/1.1 400 Bad Request");
        QTest::newRow("two Content-Length")
            << QByteArray("POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 2\r\nContent-Length: 3\r\n\r\n{}")
            << QByteArray("HTTP/1.1 400 Bad Request");
        QTest::newRow("malformed request line")
            << QByteArray("GET\r\n\r\n") << QByteArray("HTTP/1.1 400 Bad Request");
        QTest::newRow("unknown method")
            << QByteArray("BREW / HTTP/1.1\r\nHost: x\r\n\r\n") << QByteArray("HTTP/1.1 400 Bad Request");
    }

    // Each refusal must come with "Connection: close", end the connection within 3 s so no
    // time-out is involved, run no method, and leave the server answering.
    void limits() {
        QFETCH(QByteArray, request);
        QFETCH(QByteArray, status);
        const int callsBefore = fCalls;
        const RawResult r = exchange(request);
        QCOMPARE(statusLine(r.reply), status);
        QVERIFY2(r.reply.contains("\r\nConnection: close\r\n"), r.reply.left(300).constData());
        QVERIFY(r.closed);
        QVERIFY2(r.ms < 3000, qPrintable(QString::number(r.ms)));
        QCOMPARE(fCalls.load(), callsBefore);
        QVERIFY(healthy());
    }

    // A body that cannot be read to its end leaves the rest of it unread: the refusal closes
    // the connection, or the rest would be served as a request of its own.
    void unreadBodyClosesConnection_data() {
        // The chunked framing breaks right after the head, so whatever follows is unread body.
        QTest::addColumn<QByteArray>("framing"); // the chunked body up to where it breaks
        QTest::newRow("chunk size not hexadecimal") << QByteArray("ZZZ\r\n");
        // Sixteen hex digits of F is 2^64 - 1, too large for any body.
        QTest::newRow("chunk size too large") << QByteArray("FFFFFFFFFFFFFFFF\r\n");
    }

    void unreadBodyClosesConnection() {
        QFETCH(QByteArray, framing);
        // A complete control request without "Connection: close" follows the broken framing. If
        // the server read on, it would run that request and the recording controller would show
        // the call.
        const QByteArray smuggled =
            get(R"({"method":"control","id":"s","params":[{"device":9,"ethernet":"127.0.0.2","port":4001,"dout":1,"state":"on"}]})")
                .replace("Connection: close\r\n", "");
        const int callsBefore = fCalls;
        const RawResult r = exchange(
            "POST / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n" + framing + smuggled, 5000);
        QCOMPARE(statusLine(r.reply), QByteArray("HTTP/1.1 400 Bad Request"));
        QVERIFY2(r.reply.contains("\r\nConnection: close\r\n"), r.reply.constData());
        // Exactly one reply: the 400, and none for the smuggled request.
        QVERIFY2(r.reply.count("HTTP/1.1 ") == 1, r.reply.constData());
        QVERIFY(r.closed);
        QCOMPARE(fCalls.load(), callsBefore);
        QCOMPARE(fRecording.Calls, QStringList());
        QVERIFY(healthy());
    }

    // Bodies that are valid HTTP but hostile JSON cost one parse and give the error reply.
    void hostileJson_data() {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QByteArray>("reply");
        // 65000 unclosed brackets stay under the body bound, so they reach the parser.
        QTest::newRow("deep nesting, unterminated")
            << QByteArray(65000, '[') << error("Bad JSON Request.", "");
        // 30000 nested and closed arrays parse. With no method, the reply is "Method not found."
        // with id 2.
        QTest::newRow("deep nesting, terminated")
            << QByteArray("{\"id\":2,\"x\":") + QByteArray(30000, '[') + QByteArray(30000, ']') + "}"
            << error("Method not found.", "2");
        // 6000 extra keys before the method. The reply must still be the plain get_lines result.
        QByteArray keys = "{";
        for (int i = 0; i < 6000; ++i)
            keys += "\"k" + QByteArray::number(i) + "\":0,";
        keys += "\"method\":\"get_lines\",\"id\":3}";
        QTest::newRow("many keys") << keys << result(LinesOnly, "3");
    }

    void hostileJson() {
        QFETCH(QByteArray, body);
        QFETCH(QByteArray, reply);
        // Bodies under 64 KiB reach the JSON parser instead of being refused with 413.
        QVERIFY(body.size() <= 64 * 1024);
        QElapsedTimer t;
        t.start();
        const RawResult r = exchange(post(body));
        QCOMPARE(r.reply, ok(reply));
        // Each hostile body must be answered within 2 s.
        QVERIFY2(t.elapsed() < 2000, qPrintable(QString::number(t.elapsed())));
    }

    // Slow and idle clients on a server with a 300 ms read time-out and a 1 s request deadline.
    void slowClients_data() {
        QTest::addColumn<QByteArray>("request");
        // The piece size and gap go to rawExchange, which splits the request into sends of that
        // size with that gap between them.
        QTest::addColumn<int>("piece"); // bytes per send, 0: all at once
        QTest::addColumn<int>("gapMs");
        QTest::addColumn<QByteArray>("status"); // empty: closed without a reply
        QTest::addColumn<int>("minMs");
        QTest::addColumn<int>("maxMs");

        // No byte is sent, so the 300 ms first-byte time-out closes the connection without any
        // reply.
        QTest::newRow("idle connection") << QByteArray() << 0 << 0 << QByteArray() << 250 << 1500;
        // The head never ends, so the 300 ms read time-out gives 408.
        QTest::newRow("stalled head") << QByteArray("POST / HTTP/1.1\r\nHost: x\r\n") << 0 << 0
                                      << QByteArray("HTTP/1.1 408 Request Timeout") << 250 << 1500;
        // Only 5 of the 100 announced body bytes arrive, so the read time-out gives 408.
        QTest::newRow("stalled body")
            << QByteArray("POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 100\r\n\r\n{\"id\"") << 0 << 0
            << QByteArray("HTTP/1.1 408 Request Timeout") << 250 << 1500;
        // Every byte within the read time-out, the whole head never within the deadline.
        QTest::newRow("trickled head")
            << QByteArray("GET /?json=%7B%7D HTTP/1.1\r\nHost: x\r\nX-Slow: abcdefghij\r\n\r\n") << 1 << 100
            << QByteArray("HTTP/1.1 408 Request Timeout") << 900 << 2500;
        // Gathered by the acceptor until whole, however the body is framed, then served.
        QTest::newRow("sized body in pieces")
            << post(R"({"method":"nope","id":1})") << 7 << 20 << QByteArray("HTTP/1.1 200 OK") << 0 << 1000;
        // The chunk sizes b and d are 11 and 13 bytes, which join into {"method":"nope","id":1}.
        QTest::newRow("chunked body in pieces")
            << QByteArray(
                   "POST / HTTP/1.1\r\nHost: x\r\nConnection: close\r\nTransfer-Encoding: chunked\r\n\r\n"
                   "b\r\n{\"method\":\"\r\nd\r\nnope\",\"id\":1}\r\n0\r\n\r\n")
            << 5 << 20 << QByteArray("HTTP/1.1 200 OK") << 0 << 1500;
    }

    void slowClients() {
        QFETCH(QByteArray, request);
        QFETCH(int, piece);
        QFETCH(int, gapMs);
        QFETCH(QByteArray, status);
        QFETCH(int, minMs);
        QFETCH(int, maxMs);
        // The quick server's short limits are used, and the timing is measured from before
        // connecting.
        const RawResult r = exchange(request, 5000, fQuick->BoundPort(), piece, gapMs);
        QVERIFY(r.closed);
        QCOMPARE(statusLine(r.reply), status);
        // Requests that are served are checked for their body too: an unknown method with id 1.
        if (status.endsWith("200 OK")) QCOMPARE(bodyOf(r.reply), error("Method not found.", "1"));
        QVERIFY2(r.ms >= minMs && r.ms <= maxMs, qPrintable(QString::number(r.ms)));
        // After each slow or idle client, the quick server must still answer.
        QVERIFY(healthy(fQuick->BoundPort()));
    }

    // Requests one after another on one connection, then the idle time-out closes it.
    void keepAlive() {
        // The first request has no Connection header, so the connection stays open after its
        // reply.
        const QByteArray oneBody = R"({"method":"get_lines","id":1})";
        const QByteArray one =
            "POST / HTTP/1.1\r\nHost: x\r\nContent-Length: " + QByteArray::number(oneBody.size()) +
            "\r\n\r\n" + oneBody;
        // The second request also stays kept alive. The connection ends only when the keep-alive
        // time-out passes.
        const QByteArray two = get(R"({"method":"nope","id":2})").replace("Connection: close\r\n", "");
        const RawResult r = exchange(one + two, 5000, fQuick->BoundPort());
        const QByteArray first = result(LinesOnly, "1");
        const QByteArray second = error("Method not found.", "2");
        // Kept-alive replies carry a Keep-Alive header instead of "Connection: close", and are
        // otherwise in the same header order.
        QCOMPARE(r.reply, "HTTP/1.1 200 OK\r\nCache-Control: no-cache\r\nContent-Length: " +
                              QByteArray::number(first.size()) +
                              "\r\nContent-Type: text/plain; charset=utf-8\r\nKeep-Alive: timeout=1, "
                              "max=100\r\n\r\n" +
                              first + "HTTP/1.1 200 OK\r\nCache-Control: no-cache\r\nContent-Length: " +
                              QByteArray::number(second.size()) +
                              "\r\nContent-Type: text/plain; charset=utf-8\r\nKeep-Alive: timeout=1, "
                              "max=100\r\n\r\n" +
                              second);
        QVERIFY(r.closed);
        // The connection closes between 250 ms and 2 s, matching the 300 ms keep-alive time-out
        // rather than any reply.
        QVERIFY2(r.ms >= 250 && r.ms < 2000, qPrintable(QString::number(r.ms)));
    }

    // Idle connections cost the server a descriptor, not a connection thread: with far more
    // of them open than there are threads, from other client addresses, from the client's own
    // address beyond its limit, or beyond the server's limit, a request is answered at once.
    // No idle connection is answered or refused meanwhile; those that made room closed.
    void idleConnectionsDoNotLockOut_data() {
        // The number of idle connections opened before the request.
        QTest::addColumn<int>("idle");
        QTest::addColumn<int>("addresses");
        QTest::addColumn<int>("firstAddress"); // connectLoopback's `from`: 257 is 127.0.1.1
        QTest::addColumn<int>("closed");       // idle connections closed to make room

        QTest::newRow("other addresses") << 300 << 10 << 10 << 0;
        QTest::newRow("the client's own address") << 300 << 1 << 1 << 300 - 64 + 1;
        QTest::newRow("beyond the server's limit") << 600 << 60 << 257 << 600 - 512 + 1;
    }

    void idleConnectionsDoNotLockOut() {
        QFETCH(int, idle);
        QFETCH(int, addresses);
        QFETCH(int, firstAddress);
        QFETCH(int, closed);
        // Both ends of each loopback connection live in this process, so each idle connection
        // costs two descriptors. The soft limit is raised toward 4096 where the hard limit allows.
        rlimit files{};
        QVERIFY(::getrlimit(RLIMIT_NOFILE, &files) == 0);
        if (files.rlim_cur < 4096 && files.rlim_cur < files.rlim_max) {
            files.rlim_cur = std::min<rlim_t>(4096, files.rlim_max);
            QVERIFY(::setrlimit(RLIMIT_NOFILE, &files) == 0);
        }
        QVERIFY2(files.rlim_cur >= 2 * rlim_t(idle) + 200, "too few file descriptors for this test");
        Sockets crowd;
        for (int i = 0; i < idle; ++i) {
            // `from` cycles through the row's addresses, so the connections spread evenly over
            // them.
            const int fd = connectLoopback(fServer->BoundPort(), firstAddress + i % addresses);
            QVERIFY(fd >= 0);
            crowd.push_back(fd);
        }
        QElapsedTimer t;
        t.start();
        const RawResult r = exchange(post(R"({"method":"get_lines","id":"h"})"), 5000);
        QCOMPARE(r.reply, ok(result(LinesOnly, "h")));
        // Answered within 1 s means no connection thread was held by an idle connection.
        QVERIFY2(t.elapsed() < 1000, qPrintable(QString::number(t.elapsed())));
        int answered = 0, ended = 0;
        for (int fd : crowd) {
            char byte = 0;
            // A non-blocking read tells the three cases apart: a byte means answered, 0 means
            // closed, and -1 means still open and quiet.
            const ssize_t n = ::recv(fd, &byte, 1, MSG_DONTWAIT);
            answered += n > 0;
            ended += n == 0;
        }
        QCOMPARE(answered, 0);
        QCOMPARE(ended, closed);
    }

    // A request that trickles in holds no connection thread: beside as many of them from one
    // address as it may open, a request from another address is answered at once.
    void tricklingClientsHoldNoThread() {
        constexpr int Slow = 64;
        const int port = fServer->BoundPort();
        Sockets slow;
        const QByteArray begun = "GET /?json=%7B%7D HTTP/1.1\r\nHost: x\r\nX-Slow: ";
        for (int i = 0; i < Slow; ++i) {
            const int fd = connectLoopback(port, 257);
            QVERIFY(fd >= 0);
            slow.push_back(fd);
            // Each slow connection starts a request whose head never ends.
            QCOMPARE(::send(fd, begun.constData(), size_t(begun.size()), MSG_NOSIGNAL), begun.size());
        }
        std::atomic<bool> done{false};
        std::thread trickle([&] {
            // One more header byte every 100 ms for up to 30 rounds keeps each head arriving,
            // unless the test ends first.
            for (int round = 0; round < 30 && !done; ++round) {
                for (int fd : slow)
                    ::send(fd, "a", 1, MSG_NOSIGNAL);
                std::this_thread::sleep_for(100ms);
            }
        });
        // The guard stops and joins the trickling thread on any exit, including a failed QCOMPARE.
        const auto join = qScopeGuard([&] {
            done = true;
            trickle.join();
        });
        // Waiting 300 ms gives the slow connections time to be accepted and the trickle time to
        // start.
        std::this_thread::sleep_for(300ms);
        QElapsedTimer t;
        t.start();
        QCOMPARE(exchange(post(R"({"method":"get_lines","id":"h"})"), 5000).reply,
                 ok(result(LinesOnly, "h")));
        QVERIFY2(t.elapsed() < 1000, qPrintable(QString::number(t.elapsed())));
        for (int fd : slow) {
            pollfd p{fd, POLLIN, 0};
            // A non-blocking poll with no event shows each slow connection is neither answered nor
            // closed.
            QCOMPARE(::poll(&p, 1, 0), 0); // still arriving: neither answered nor closed
        }
    }

    // A client between requests on a kept-alive connection holds no connection thread either.
    void keptAliveConnectionsDoNotLockOut() {
        // Two connection threads, fewer than the four kept-alive connections opened below.
        TzCmdServerLimits two;
        two.ConnectionThreads = 2;
        auto server = makeServer(two);
        QVERIFY(server->Start());
        Sockets kept;
        // Without "Connection: close", each connection stays open after its reply.
        const QByteArray request =
            get(R"({"method":"get_lines","id":"k"})").replace("Connection: close\r\n", "");
        for (int i = 0; i < 4; ++i) {
            const int fd = connectLoopback(server->BoundPort());
            QVERIFY(fd >= 0);
            kept.push_back(fd);
            QCOMPARE(::send(fd, request.constData(), size_t(request.size()), MSG_NOSIGNAL), request.size());
            QByteArray reply;
            // The events must be served here, since get_lines runs on the main thread. A
            // non-blocking read collects the reply until it ends with the expected result.
            QVERIFY(spinUntil(
                [&] {
                    char buf[65536];
                    const ssize_t n = ::recv(fd, buf, sizeof buf, MSG_DONTWAIT);
                    if (n > 0) reply.append(buf, n);
                    return reply.endsWith(result(LinesOnly, "k"));
                },
                3000));
        }
        QElapsedTimer t;
        t.start();
        // A fifth request is answered within 1 s while four connections sit idle between requests.
        QVERIFY(healthy(server->BoundPort()));
        QVERIFY2(t.elapsed() < 1000, qPrintable(QString::number(t.elapsed())));
    }

    // At a connection limit (of one address, or of the server) a newcomer takes the place of
    // the connection that has waited longest for a request, which closes without a word; only
    // when every connection is busy with a request is the newcomer refused with 503 at once.
    void connectionLimits() {
        TzCmdServerLimits small;
        // At most 3 connections per address and 5 in all, small enough to reach with a handful of
        // sockets.
        small.MaxConnectionsPerPeer = 3;
        small.MaxConnections = 5;
        auto server = makeServer(small);
        QVERIFY(server->Start());
        const int port = server->BoundPort();
        Sockets open;
        auto connectFrom = [&](int from) {
            const int fd = connectLoopback(port, from);
            open.push_back(fd);
            // Accepted in this order: the acceptor takes connections as they come.
            std::this_thread::sleep_for(20ms);
            return fd;
        };
        // Returns the status line when the connection closed within 1 s, empty when it closed
        // without a word, and "still open" otherwise.
        auto ending = [](int fd) {
            RawResult r;
            QElapsedTimer clock;
            clock.start();
            readToClose(fd, r, clock, 2000);
            return r.closed && r.ms < 1000 ? statusLine(r.reply) : QByteArray("still open");
        };
        // True when nothing is readable yet, meaning no reply and no close.
        auto waiting = [](int fd) {
            pollfd p{fd, POLLIN, 0};
            return ::poll(&p, 1, 0) == 0;
        };
        // A request that has begun to arrive makes its connection busy.
        auto begin = [](int fd) {
            // A head begun but not ended, so the connection counts as busy with a request.
            const QByteArray part = "GET /?json=%7B%7D HTTP/1.1\r\nHost: x\r\n";
            return ::send(fd, part.constData(), size_t(part.size()), MSG_NOSIGNAL) == part.size();
        };
        const int a0 = connectFrom(30), a1 = connectFrom(30), a2 = connectFrom(30);
        QVERIFY(a0 >= 0 && a1 >= 0 && a2 >= 0);
        // The fourth from the same address makes room by closing a0, the oldest idle one.
        const int a3 = connectFrom(30);
        QCOMPARE(ending(a0), QByteArray()); // the oldest idle one of that address made room
        QVERIFY(waiting(a1) && waiting(a2) && waiting(a3));
        // Once a1 to a3 are all busy, no idle connection of that address is left to close.
        QVERIFY(begin(a1) && begin(a2) && begin(a3));
        std::this_thread::sleep_for(100ms);
        // The newcomer is refused with 503 at once, and it closes.
        QCOMPARE(ending(connectFrom(30)), QByteArray("HTTP/1.1 503 Service Unavailable"));
        // The server's limit: five open; a sixth from elsewhere takes the oldest idle one's place.
        const int b = connectFrom(31), c = connectFrom(32);
        const int d = connectFrom(33);
        QCOMPARE(ending(b), QByteArray());
        QVERIFY(waiting(c) && waiting(d));
        QVERIFY(begin(c) && begin(d));
        std::this_thread::sleep_for(100ms);
        // With all five busy, a newcomer from another address is refused with 503.
        QCOMPARE(ending(connectFrom(34)), QByteArray("HTTP/1.1 503 Service Unavailable"));
        // The busy connections are untouched by both refusals.
        QVERIFY(waiting(a1) && waiting(a2) && waiting(a3) && waiting(c) && waiting(d));
        // A busy connection that closes makes room again.
        ::close(a1);
        // Marked -1 so the Sockets destructor does not close it again.
        open[1] = -1;
        // The server learns of the close asynchronously, so the check is retried for up to 3 s.
        QVERIFY2(QTest::qWaitFor([&] { return healthy(port); }, 3000), "a closed connection makes room");
    }

    // Requests beyond the connection threads wait in a bounded queue; beyond it they get 503.
    void fullQueueRefuses() {
        TzCmdServerLimits one;
        // One connection thread and a queue of one make the third request the first to be refused.
        one.ConnectionThreads = 1;
        one.MaxQueuedRequests = 1;
        auto server = makeServer(one);
        QVERIFY(server->Start());
        const int port = server->BoundPort();
        Clients clients(2);
        // The main thread serves no events for now: the first request holds the only
        // connection thread, the second waits in the queue.
        for (size_t i = 0; i < 2; ++i) {
            clients.Start(i, port, post(R"({"method":"get_lines","id":)" + QByteArray::number(int(i)) + "}"));
            // The second request starts only after the first has been handed to the main thread,
            // so the first holds the thread and the second queues.
            if (i == 0) QVERIFY(waitWithoutEvents([&] { return server->PendingRequests() == 1; }, 3000));
        }
        // 300 ms lets the second request reach the queue before the third arrives.
        std::this_thread::sleep_for(300ms);
        // The refusal needs no main thread, so calling rawExchange directly on this thread is
        // enough here.
        const RawResult third = rawExchange(port, post(R"({"method":"get_lines","id":2})"), 3000);
        QCOMPARE(statusLine(third.reply), QByteArray("HTTP/1.1 503 Service Unavailable"));
        QVERIFY(third.closed);
        // Serving events now lets both waiting requests run, with ids 0 and 1.
        QVERIFY(clients.Finished(10000));
        QCOMPARE(clients.Result(0).reply, ok(result(LinesOnly, "0")));
        QCOMPARE(clients.Result(1).reply, ok(result(LinesOnly, "1")));
    }

    // A request that the main thread does not take up in time gets 503 and never runs; one
    // that it has taken up runs to its end however long that takes.
    void mainThreadWaitIsBounded() {
        TzCmdServerLimits quickWait;
        // A 300 ms bound on waiting for the main thread.
        quickWait.MainThreadWaitMs = 300;
        auto server = makeServer(quickWait);
        server->AddMethod("slow", [](const nlohmann::json &) {
            std::this_thread::sleep_for(600ms);
            return TzServerMethodResult{true, "\"slow\""};
        });
        QVERIFY(server->Start());
        const int port = server->BoundPort();
        const int callsBefore = fCalls;
        // Here the main thread serves no events while it waits for the reply.
        const RawResult r = rawExchange(port, post(R"({"method":"get_lines","id":1})"), 5000);
        // The main thread is busy in rawExchange, so the hand-over is never taken up and times out
        // with 503 after about 300 ms.
        QCOMPARE(statusLine(r.reply), QByteArray("HTTP/1.1 503 Service Unavailable"));
        QVERIFY(r.reply.contains("\r\nConnection: close\r\n"));
        QVERIFY(r.closed);
        QVERIFY2(r.ms >= 250 && r.ms < 3000, qPrintable(QString::number(r.ms)));
        // The withdrawn request is no longer counted as waiting.
        QCOMPARE(server->PendingRequests(), 0);
        QCoreApplication::processEvents(); // the withdrawn call runs now and does nothing
        // The method never ran, so fCalls is unchanged.
        QCOMPARE(fCalls.load(), callsBefore);
        // The slow method takes 600 ms, longer than the 300 ms bound, yet completes because the
        // main thread took it up at once.
        QCOMPARE(exchange(post(R"({"method":"slow","id":2})"), 5000, port).reply,
                 ok(result("\"slow\"", "2")));
    }

    // 32 clients at once, each with a series of requests, while both serial lines poll; every
    // reply exact, every method run on the main thread, and polling not starved.
    void concurrentClients() {
        // 32 client threads, each doing one exchange after another on fresh connections.
        constexpr int Clients = 32;
        // Each client sends at least MinRounds requests and keeps going for at least MinMs, so
        // that the lines poll meanwhile; MaxRounds and MaxMs bound it.
        constexpr int MinRounds = 6, MaxRounds = 400;
        constexpr qint64 MinMs = 4000, MaxMs = 30000;
        // Four request kinds with exact replies: a get_lines with live registers, a plain
        // get_lines, a get_value for din, and a control for device 9.
        const std::vector<std::pair<QByteArray, QByteArray>> mix{
            {get(R"({"method":"get_lines","id":"g","params":"devices,registers"})"),
             ok(result(LinesRegisters, "g"))},
            {post(R"({"method":"get_lines","id":"p"})"), ok(result(LinesOnly, "p"))},
            {post(R"({"method":"get_value","id":"v","params":"din"})"),
             ok(result("[" + L1 + R"(,"device_list":[)" + D17 + R"(,"din_list":[]}]},)" + L2 +
                           R"(,"device_list":[)" + D18 + R"(,"din_list":[]}]},)" + L3 +
                           R"(,"device_list":[)" + D9on + R"(,"din_list":["get_din","9"]}]},)" + L4 +
                           R"(,"device_list":[)" + D9off + R"(,"din_list":["get_din","9"]}]},)" + L5 +
                           R"(,"device_list":[]}])",
                       "v"))},
            {post(
                 R"({"method":"control","id":"c","params":[{"device":9,"ethernet":"127.0.0.2","port":4001,"dout":3,"state":"on"}]})"),
             ok(result("\"success\"", "c"))},
        };
        // The index of the control in `mix`, used to count controls sent.
        const int controlIndex = 3;
        int polled = 0;
        // Counts the polls answered by the live tag during the load. It is reset below because it
        // captures a local variable.
        liveTag()->OnResponse = [&](TzTag *) { ++polled; };
        const int callsBefore = fCalls;
        QElapsedTimer elapsed;
        elapsed.start();
        const int port = fServer->BoundPort();
        std::atomic<int> finished{0}, sent{0}, controls{0};
        std::mutex m;
        QStringList wrong;
        std::vector<std::thread> clients;
        for (int c = 0; c < Clients; ++c)
            clients.emplace_back([&, c] {
                // For example, a client stops after 400 rounds or 30 s, whichever comes first.
                // Before that it goes on while it has done fewer than 6 rounds or 4 s have not yet
                // passed.
                for (int i = 0; i < MaxRounds && elapsed.elapsed() < MaxMs &&
                                (i < MinRounds || elapsed.elapsed() < MinMs);
                     ++i) {
                    // (c + i) modulo 4 rotates the kinds, so each round mixes all four across the
                    // clients.
                    const size_t k = size_t(c + i) % mix.size();
                    const RawResult r = rawExchange(port, mix[k].first, 20000);
                    ++sent;
                    // Counts the controls sent, so the recorded calls can be compared with it.
                    controls += k == controlIndex;
                    if (r.reply != mix[k].second) {
                        std::lock_guard lock(m);
                        wrong << QStringLiteral("client %1 round %2: %3")
                                     .arg(c)
                                     .arg(i)
                                     .arg(QString::fromUtf8(r.reply.left(200)));
                    }
                }
                ++finished;
            });
        // Serves the main thread's events until all clients finish, with 30 s to spare beyond
        // MaxMs.
        const bool done = spinUntil([&] { return finished == Clients; }, MaxMs + 30000);
        for (auto &t : clients)
            t.join();
        liveTag()->OnResponse = nullptr;
        const qint64 ms = elapsed.elapsed();
        QVERIFY(done);
        QVERIFY2(wrong.isEmpty(), qPrintable(wrong.join(u'\n')));
        // At least 32 * 6 = 192 exchanges must have been made.
        QVERIFY(sent >= Clients * MinRounds);
        // Identical reads that wait together share a run; every control runs.
        QVERIFY(fCalls - callsBefore <= sent.load());
        QVERIFY(fCalls - callsBefore >= controls.load());
        QCOMPARE(fCallsOffMain.load(), 0);
        QCOMPARE(fRecording.OffMain, 0);
        // Each control reached the recording controller exactly once.
        QCOMPARE(fRecording.Calls.size(), qsizetype(controls.load()));
        // Polled every 100 ms when idle. The requests share the main thread with polling, so the
        // rate drops under this load, but polling must go on. (A device also pauses for up to
        // its lock time, 3 s, when a poll cycle cannot queue its last read.)
        QVERIFY2(polled >= 2, qPrintable(QStringLiteral("%1 answers in %2 ms").arg(polled).arg(ms)));
        // The live tag still reads Good after the load.
        QCOMPARE(liveTag()->Quality(), tqGood);
        qInfo("%d requests from %d clients in %lld ms; the polled tag answered %d times", sent.load(),
              Clients, ms, polled);
    }

    // Identical read-only requests that wait together are answered by one run, each with the
    // exact reply; a different request runs on its own, and every control runs.
    void identicalReadsShareOneRun() {
        // A fresh server, so its PendingRequests() counts only this test's requests.
        auto server = makeServer(TzCmdServerLimits());
        QVERIFY(server->Start());
        const int port = server->BoundPort();
        const QByteArray control =
            post(R"({"method":"control","id":"c","params":[{"device":9,"ethernet":"127.0.0.2","port":4001,"dout":3,"state":"on"}]})");
        // Four identical "s" reads, one "t" read with a different id, and three identical
        // controls.
        const std::vector<std::pair<QByteArray, QByteArray>> requests{
            {post(R"({"method":"get_lines","id":"s"})"), ok(result(LinesOnly, "s"))},
            {post(R"({"method":"get_lines","id":"s"})"), ok(result(LinesOnly, "s"))},
            {post(R"({"method":"get_lines","id":"s"})"), ok(result(LinesOnly, "s"))},
            {post(R"({"method":"get_lines","id":"s"})"), ok(result(LinesOnly, "s"))},
            {post(R"({"method":"get_lines","id":"t"})"), ok(result(LinesOnly, "t"))},
            {control, ok(result("\"success\"", "c"))},
            {control, ok(result("\"success\"", "c"))},
            {control, ok(result("\"success\"", "c"))},
        };
        const int callsBefore = fCalls;
        const qsizetype controlsBefore = fRecording.Calls.size();
        Clients clients(requests.size());
        for (size_t i = 0; i < requests.size(); ++i)
            clients.Start(i, port, requests[i].first);
        // The main thread serves no events until every request waits for it.
        QVERIFY(waitWithoutEvents([&] { return server->PendingRequests() == int(requests.size()); }, 5000));
        QVERIFY(clients.Finished(10000));
        for (size_t i = 0; i < requests.size(); ++i)
            QCOMPARE(clients.Result(i).reply, requests[i].second);
        QCOMPARE(fCalls - callsBefore, 2 + 3); // "s" once, "t" once, each control
        QCOMPARE(fRecording.Calls.size() - controlsBefore, qsizetype(3));
        // Nothing is left waiting once all replies are sent.
        QCOMPARE(server->PendingRequests(), 0);
    }

    // Stopping or destroying the server while requests wait for the main thread returns
    // promptly, the waiting clients get 503 or a closed connection, and the posted calls that
    // run later do nothing.
    void stopWhileRequestsWait_data() {
        QTest::addColumn<bool>("destroy");
        // The same waiting requests are ended by Stop() in one row and by destroying the server in
        // the other.
        QTest::newRow("Stop") << false;
        QTest::newRow("destructor") << true;
    }

    void stopWhileRequestsWait() {
        QFETCH(bool, destroy);
        auto server = makeServer(TzCmdServerLimits());
        QVERIFY(server->Start());
        const int port = server->BoundPort();
        const int callsBefore = fCalls;
        // Four requests wait for the main thread when the server is stopped.
        constexpr int Waiting = 4;
        std::vector<RawResult> results(Waiting);
        std::vector<std::thread> clients;
        for (int i = 0; i < Waiting; ++i)
            clients.emplace_back(
                [&, i] { results[size_t(i)] = rawExchange(port, post(R"({"method":"get_lines"})"), 10000); });
        // The main thread does not serve events here, so the requests stay handed over.
        waitWithoutEvents([&] { return server->PendingRequests() == Waiting; }, 5000);
        // All four must be waiting, or the test would not be stopping with requests pending.
        QCOMPARE(server->PendingRequests(), Waiting);
        QElapsedTimer t;

        t.start();
        if (destroy)
            server.reset();
        else
            QVERIFY(server->Stop());
        // Stopping must not wait for the main thread, which is busy here in this very call.
        QVERIFY2(t.elapsed() < 2000, qPrintable(QString::number(t.elapsed())));
        for (auto &c : clients)
            c.join();
        for (const RawResult &r : results) {
            QVERIFY(r.closed);
            // Each waiting client gets either no reply or a 503, and its connection closes.
            QVERIFY2(r.reply.isEmpty() || statusLine(r.reply) == "HTTP/1.1 503 Service Unavailable",
                     r.reply.constData());
        }
        QCoreApplication::processEvents(); // the posted calls run now and find the requests cancelled
        // None of the posted calls ran a method.
        QCOMPARE(fCalls.load(), callsBefore);
        if (!destroy) {
            QCOMPARE(server->PendingRequests(), 0);
            QVERIFY(!server->Listening());
            // An empty reply means the connection failed or was closed with nothing sent: the old
            // port no longer serves.
            QCOMPARE(rawExchange(port, post("{}"), 1000).reply, QByteArray()); // nothing listens
            QVERIFY(server->Start());                                          // and it can listen again
            // After the restart, the server answers on its new port.
            QVERIFY(healthy(server->BoundPort()));
        }
    }

    // The pages answer a GET or HEAD of their exact path, whatever the query; any other path
    // or method is a command as before. /health follows the project's state.
    void pages_data() {
        // The project's state for the row, set up by pages().
        QTest::addColumn<int>(
            "state"); // 0 no project, 1 lines started but the project not polling, 2 polling
        QTest::addColumn<QByteArray>("request");
        QTest::addColumn<QByteArray>("reply");
        // Builds the exact page reply: status, the same headers as ok(), and a Content-Length from
        // the body.
        auto reply = [](const char *status, const QByteArray &body) {
            return "HTTP/1.1 " + QByteArray(status) + "\r\nCache-Control: no-cache\r\nConnection: close\r\n" +
                   "Content-Length: " + QByteArray::number(body.size()) +
                   "\r\nContent-Type: text/plain; charset=utf-8\r\n\r\n" + body;
        };
        const QByteArray health = "GET /health HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n";
        QTest::newRow("health, no project")
            << 0 << health << reply("503 Service Unavailable", "no project open\n");
        QTest::newRow("health, not polling")
            << 1 << health << reply("503 Service Unavailable", "the project is not polling\n");
        // "2 lines running" counts the two serial lines started in initTestCase.
        QTest::newRow("health, polling") << 2 << health << reply("200 OK", "ok: 2 lines running\n");
        // A query on the exact path still gives the page.
        QTest::newRow("health with a query") << 2 << get(R"({"method":"get_lines","id":1})", "/health")
                                             << reply("200 OK", "ok: 2 lines running\n");
        // chopped(20) removes the 20-byte body "ok: 2 lines running\n" and keeps its
        // Content-Length, as for any HEAD reply.
        QTest::newRow("HEAD of health")
            << 2 << QByteArray("HEAD /health HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n")
            << reply("200 OK", "ok: 2 lines running\n")
                   .chopped(20)
                   .replace("200 OK\r\n", "200 OK\r\nAccept-Ranges: bytes\r\n");
        // Only the exact path is a page. "/health/" is a command GET without a json parameter.
        QTest::newRow("another path is a command")
            << 2 << QByteArray("GET /health/ HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n")
            << QByteArray("HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Length: 23\r\nContent-Type: "
                          "text/html\r\n\r\njson parameter expected");
        // A POST to a page path is handled as a command.
        QTest::newRow("POST to a page is a command")
            << 2 << post(R"({"method":"nope","id":3})").replace("POST /cmd", "POST /metrics")
            << ok(error("Method not found.", "3"));
    }

    void pages() {
        QFETCH(int, state);
        QFETCH(QByteArray, request);
        QFETCH(QByteArray, reply);
        // State 0 hides the project from the methods. The status is still set on the project
        // itself.
        SetCmdProject(state == 0 ? nullptr : fProject.get());
        fProject->SetStatus(state == 2 ? psWorking : psConfig);
        const RawResult r = exchange(request);
        // The project and its configuring status are restored before the comparison, so a failed
        // row leaves them as the other tests expect.
        SetCmdProject(fProject.get());
        fProject->SetStatus(psConfig);
        COMPARE_BYTES(r.reply, reply);
        QVERIFY(r.closed);
    }

    // A real /metrics reply: its content type, the live devices and lines, and promtool's
    // reading of it.
    void metricsReply() {
        // A GET of the metrics page on the default server.
        const RawResult r = exchange("GET /metrics HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
        QCOMPARE(statusLine(r.reply), QByteArray("HTTP/1.1 200 OK"));
        // The metrics page uses the text exposition content type, version 0.0.4.
        QVERIFY2(r.reply.contains("\r\nContent-Type: text/plain; version=0.0.4; charset=utf-8\r\n"),
                 r.reply.left(300).constData());
        const QByteArray body = bodyOf(r.reply);
        // The polled serial devices are up (1), device 9 on the disabled line is down (0), COM221
        // runs and the disabled COM223 does not.
        for (const QByteArray &line :
             {QByteArray("dorvik_device_up{line=\"COM221\",addr=\"17\",type=\"T340-RZ-0010\"} 1\n"),
              QByteArray("dorvik_device_up{line=\"COM222\",addr=\"18\",type=\"Q500-GW v2.00\"} 1\n"),
              QByteArray("dorvik_device_up{line=\"127.0.0.2:4001\",addr=\"9\",type=\"T340-RZ-1020\"} 0\n"),
              QByteArray("dorvik_line_running{line=\"COM221\"} 1\n"),
              QByteArray("dorvik_line_running{line=\"COM223\"} 0\n")})
            QVERIFY2(body.contains(line), line.constData());
        // COM221 has been polling since initTestCase, so its request counter must be above 0.
        const qsizetype at = body.indexOf("dorvik_line_requests_total{line=\"COM221\"} ");
        QVERIFY(at >= 0);
        // The value is the last blank-separated field of the counter's line.
        QVERIFY(body.mid(at).split('\n').first().split(' ').last().toULongLong() > 0);
        // The earlier checks still run when promtool is missing; only the promtool reading is
        // skipped.
        if (!testutil::HavePromtool()) QSKIP("promtool is not installed (Debian package prometheus)");
        const QByteArray problems = testutil::PromtoolProblems(body);
        QVERIFY2(problems.isEmpty(), problems.constData());
    }

    // With a token set, only "Authorization: Bearer <token>" gets a request through; every
    // other request gets 401 from the connection thread and runs nothing.
    void token_data() {
        QTest::addColumn<QByteArray>("request");
        QTest::addColumn<int>("status");
        // The token set on the server in token(). Each row's header is built around it.
        const QByteArray token = "s3cret-Token_1";
        // Builds a command POST with the given extra headers placed before Content-Length.
        auto command = [](const QByteArray &headers) {
            const QByteArray body = R"({"method":"get_lines","id":"t"})";
            return "POST / HTTP/1.1\r\nHost: x\r\nConnection: close\r\n" + headers +
                   "Content-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" + body;
        };
        auto page = [](const char *path, const QByteArray &headers) {
            return "GET " + QByteArray(path) + " HTTP/1.1\r\nHost: x\r\nConnection: close\r\n" + headers +
                   "\r\n";
        };
        QTest::newRow("no header") << command({}) << 401;
        // A wrong token, a wrong last character, extra characters or a different letter case all
        // fail, so only an exact match passes.
        QTest::newRow("wrong token") << command("Authorization: Bearer nope\r\n") << 401;
        QTest::newRow("same length, last character wrong")
            << command("Authorization: Bearer s3cret-Token_2\r\n") << 401;
        QTest::newRow("right token and more") << command("Authorization: Bearer " + token + "x\r\n") << 401;
        QTest::newRow("letter case counts") << command("Authorization: Bearer S3CRET-TOKEN_1\r\n") << 401;
        // Only the Bearer scheme is accepted, and it must be followed by blanks and then the
        // token.
        QTest::newRow("wrong scheme") << command("Authorization: Basic " + token + "\r\n") << 401;
        QTest::newRow("scheme without token") << command("Authorization: Bearer\r\n") << 401;
        QTest::newRow("scheme glued to the token")
            << command("Authorization: Bearer" + token + "\r\n") << 401;
        // Two Authorization headers are refused even when one of them is right.
        QTest::newRow("two headers, one right")
            << command("Authorization: Bearer " + token + "\r\nAuthorization: Bearer nope\r\n") << 401;
        // The head alone is refused, before any body is asked for.
        QTest::newRow("body announced with 100-continue")
            << QByteArray("POST / HTTP/1.1\r\nHost: x\r\nExpect: 100-continue\r\nContent-Length: 9\r\n\r\n")
            << 401;
        // The pages are protected by the token like the commands.
        QTest::newRow("metrics without token") << page("/metrics", {}) << 401;
        QTest::newRow("health without token") << page("/health", {}) << 401;
        QTest::newRow("GET command without token") << get(R"({"method":"get_lines","id":"t"})") << 401;
        QTest::newRow("right token") << command("Authorization: Bearer " + token + "\r\n") << 200;
        // The scheme name is matched in any case, and several blanks may come before the token.
        QTest::newRow("scheme in any case, blanks before the token")
            << command("Authorization: bEARER   " + token + "\r\n") << 200;
        QTest::newRow("metrics with token")
            << page("/metrics", "Authorization: Bearer " + token + "\r\n") << 200;
    }

    void token() {
        QFETCH(QByteArray, request);
        QFETCH(int, status);
        // A fresh server per row, so the token of one row cannot affect another.
        auto guarded = makeServer(TzCmdServerLimits());
        // A new server has no token, and Guarded() turns true only after SetToken.
        QVERIFY(!guarded->Guarded());
        guarded->SetToken("s3cret-Token_1");
        QVERIFY(guarded->Guarded());
        QVERIFY(guarded->Start());
        const int callsBefore = fCalls;
        const RawResult r = exchange(request, 5000, guarded->BoundPort());
        QCOMPARE(statusLine(r.reply),
                 status == 200 ? QByteArray("HTTP/1.1 200 OK") : QByteArray("HTTP/1.1 401 Unauthorized"));
        QVERIFY(r.closed);
        // Refusals must name the Bearer scheme, close the connection, run nothing and leave
        // nothing waiting.
        if (status == 401) {
            QVERIFY2(r.reply.contains("\r\nWWW-Authenticate: Bearer\r\n"), r.reply.constData());
            QVERIFY2(r.reply.contains("\r\nConnection: close\r\n"), r.reply.constData());
            QCOMPARE(fCalls.load(), callsBefore);
            QCOMPARE(guarded->PendingRequests(), 0);
        } else if (request.startsWith("POST")) {
            QCOMPARE(bodyOf(r.reply), result(LinesOnly, "t"));
        }
    }

    // A token set or cleared while the server listens applies to the next request.
    void tokenChangesAtOnce() {
        auto server = makeServer(TzCmdServerLimits());
        QVERIFY(server->Start());
        // /health reports 503 when the project is not polling, which makes it a quick probe of
        // whether the token applies.
        const QByteArray health = "GET /health HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n";
        auto status = [&] { return statusLine(exchange(health, 5000, server->BoundPort()).reply); };
        // Without a token the page is served, here as a 503 because the project is not polling.
        QCOMPARE(status(), QByteArray("HTTP/1.1 503 Service Unavailable"));
        server->SetToken("abc");
        QCOMPARE(status(), QByteArray("HTTP/1.1 401 Unauthorized"));
        // An empty token clears the guard, and the next request passes again.
        server->SetToken("");
        QVERIFY(!server->Guarded());
        QCOMPARE(status(), QByteArray("HTTP/1.1 503 Service Unavailable"));
    }

    void portTaken() {
        // A plain listener holds the port.
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // Binding to port 0 lets the kernel choose a port, which getsockname then reports.
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        QVERIFY(::bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0 && ::listen(fd, 4) == 0);
        QVERIFY(::getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len) == 0);
        const int taken = ntohs(a.sin_port);
        TzCmdWebServer s;
        s.SetListenAddress("127.0.0.1");
        s.SetPort(taken);
        {
            // The capture lives only in this block, so stderr is back before the next Start.
            StderrCapture err;
            QVERIFY(!s.Start());
            // The message names the address, the port and the system's error text exactly.
            QCOMPARE(err.Text(), "dorvik: command server: cannot listen on 127.0.0.1:" +
                                     QByteArray::number(taken) + ": Address already in use\n");
        }
        // A failed Start leaves the server not listening.
        QVERIFY(!s.Listening());
        ::close(fd);
        // Once the plain listener is closed, the same server object can start on that port.
        QVERIFY(s.Start()); // free again

        // A second server on a port the first one listens on fails too (no port sharing).
        TzCmdWebServer second;
        second.SetListenAddress("127.0.0.1");
        second.SetPort(s.BoundPort());
        {
            StderrCapture err;
            QVERIFY(!second.Start());
            QVERIFY(err.Text().contains("Address already in use"));
        }

        TzCmdWebServer named;
        // A host name is not accepted; the listen address must be a numeric IPv4 or IPv6 address.
        named.SetListenAddress("localhost");
        named.SetPort(0);
        // This capture lasts to the end of the function.
        StderrCapture err;
        QVERIFY(!named.Start());
        QVERIFY(err.Text().startsWith(
            "dorvik: command server: cannot listen on localhost:0: \"localhost\" is not a "
            "numeric IPv4 or IPv6 address"));
    }

    // The headless program serves the commands for the project it runs, on the port and
    // address given, with live values from its own slaves on fresh pty pairs.
    void headlessProgram() {
        // Fresh pty pairs and slaves, separate from the in-process lines still polling the first
        // pair.
        testutil::PtyPair pty1, pty2;
        QVERIFY(pty1.Ready() && pty2.Ready());
        testutil::ChildProcess slave1, slave2;
        QVERIFY(slave1.Start(QStringLiteral(DORVIK_MODBUS_SLAVE),
                             {QStringLiteral("--device"), pty1.B(), QStringLiteral("--addr"),
                              QString::number(Slave1), QStringLiteral("--baud"), QStringLiteral("19200")},
                             true));
        QCOMPARE(slave1.ReadLine(5000), QByteArray("ready"));
        QVERIFY(slave2.Start(QStringLiteral(DORVIK_MODBUS_SLAVE),
                             {QStringLiteral("--device"), pty2.B(), QStringLiteral("--addr"),
                              QString::number(Slave2), QStringLiteral("--baud"), QStringLiteral("9600"),
                              QStringLiteral("--parity"), QStringLiteral("O"), QStringLiteral("--stop"),
                              QStringLiteral("2")},
                             true));
        QCOMPARE(slave2.ReadLine(5000), QByteArray("ready"));
        // A free loopback port for the program's command server.
        const int port = testutil::FreeLoopbackPort(SOCK_STREAM);
        QVERIFY(port > 0);
        testutil::ChildProcess dorvik;
        // Two --port options map both serial lines of the same project file to the new ptys.
        QVERIFY(dorvik.Start(QStringLiteral(DORVIK_BIN),
                             {QStringLiteral("--headless"), QStringLiteral("--project"), fProjectFile,
                              QStringLiteral("--port"), QStringLiteral("COM%1=%2").arg(Com1).arg(pty1.A()),
                              QStringLiteral("--port"), QStringLiteral("COM%1=%2").arg(Com2).arg(pty2.A()),
                              QStringLiteral("--http-port"), QString::number(port),
                              QStringLiteral("--http-listen"), QStringLiteral("127.0.0.1"),
                              QStringLiteral("--summary"), QStringLiteral("0")}));
        QByteArray body;
        const QByteArray expected = result(LinesRegisters, "h");
        QElapsedTimer t;
        t.start();
        // The program has to start, open its lines and read every register. The exact reply is
        // retried every 100 ms for up to 15 s.
        while (t.elapsed() < 15000) {
            body =
                bodyOf(rawExchange(
                           port, get(R"({"method":"get_lines","params":"devices,registers","id":"h"})"), 3000)
                           .reply);
            if (body == expected) break;
            std::this_thread::sleep_for(100ms);
        }
        COMPARE_BYTES(body, expected);
        // The program's own controllers: the base one answers no control command yet.
        QCOMPARE(
            bodyOf(
                rawExchange(
                    port,
                    post(
                        R"({"method":"control","id":1,"params":[{"device":9,"ethernet":"127.0.0.2","port":4001,"dout":1,"state":"on"}]})"),
                    3000)
                    .reply),
            error("params error, line syntax", "1"));
        // Terminating must end the program normally with exit code 0 within 5 s.
        const testutil::ChildProcess::Exit e = dorvik.Terminate(5000);
        QVERIFY(e.Finished && e.Normal);
        QCOMPARE(e.Code, 0);
    }
};

// Runs the tests under a QCoreApplication, without a GUI, so the command methods have a main
// thread and event loop.
QTEST_GUILESS_MAIN(TestCmdServer)
#include "tst_cmdserver.moc"
