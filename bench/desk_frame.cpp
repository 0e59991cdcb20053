// The desktop program's frame budget: how long the main thread is busy before the operator
// sees a change, with one line of many devices polling the simulator.
//
// One serial line carries N devices (247) at addresses 1..N, the five types in turn, polled
// from dorvik-sim (wire time of the baud rate emulated). The project page (TfrmProject, the
// page the main window shows) runs on the offscreen platform at 1300 × 800 while the line
// polls. In the same run:
//   switch     a mouse click on a device in the tree, until the page has been painted with
//              that device's panel: the click handler (the view filled), then every event
//              the loop handles until the first paint of the window after the click, poll
//              answers arriving meanwhile included;
//   refresh    the views' 500 ms interface tick (their timer's handler) and the paint of the
//              window that follows it;
//   repaint    the same window repainted with nothing changed: what drawing the page costs
//              by itself, the floor both rows above stand on.
// Median and worst of each, the ratio to the repaint's median, and the switch per view type.
// The first switch to each type builds that type's view (once per program run); those are
// counted apart, as "first show".
// Build it optimised (the normal build is RelWithDebInfo).

#include "BenchChild.h"
#include "core/devices/BuiltinDeviceTypes.h"
#include "core/engine/TzLine.h"
#include "core/model/TzDevice.h"
#include "core/model/TzDeviceType.h"
#include "core/port/TzPortMap.h"
#include "core/project/TzProject.h"
#include "core/project/TzSession.h"
#include "gui/project/TfrmProject.h"
#include "gui/project/TzProjectTree.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <map>
#include <vector>

namespace {

// The simulator's name of each registered type, in the order both register them.
const char *const SimTypes[] = {"Q500_GW_131", "Q500_GW_200", "T240_X4", "T340_RZ_0010", "T340_RZ_1020"};

struct Samples {
    std::vector<double> Ms;
    void Add(double ms) { Ms.push_back(ms); }
    double Median() const {
        if (Ms.empty()) return 0;
        std::vector<double> s = Ms;
        std::sort(s.begin(), s.end());
        return s[s.size() / 2];
    }
    double Worst() const { return Ms.empty() ? 0 : *std::max_element(Ms.begin(), Ms.end()); }
};

// Times the events the frame is made of: the views' 500 ms ticks and the paints of one
// window (its update requests), and tells when the window was last painted.
class TimingApp : public QApplication {
public:
    using QApplication::QApplication;

    QWidget *Window = nullptr;
    Samples Refresh;         // a tick and the paint after it
    double PendingTick = -1; // a tick not yet followed by a paint, ms
    qint64 Paints = 0;

    bool notify(QObject *receiver, QEvent *event) override {
        const QEvent::Type type = event->type();
        const bool tick = type == QEvent::Timer && isInterfaceTimer(receiver);
        const bool paint = type == QEvent::UpdateRequest && receiver == Window;
        if (!tick && !paint) return QApplication::notify(receiver, event);
        QElapsedTimer t;
        t.start();
        const bool r = QApplication::notify(receiver, event);
        const double ms = double(t.nsecsElapsed()) / 1e6;
        if (tick) {
            PendingTick = std::max(PendingTick, 0.0) + ms;
        } else {
            ++Paints;
            if (PendingTick >= 0) Refresh.Add(PendingTick + ms);
            PendingTick = -1;
        }
        return r;
    }

private:
    static bool isInterfaceTimer(QObject *o) {
        auto *timer = qobject_cast<QTimer *>(o);
        return timer && timer->interval() == 500 && !timer->isSingleShot();
    }
};

QString writeProject(const QDir &dir, int devices, int baud, std::vector<QString> &simArgs) {
    QByteArray xml = "<?xml version=\"1.0\"?>\n<project><title>bench</title><lines>\n"
                     "<line enabled=\"1\" type=\"3\" com=\"7\" baudrate=\"" +
                     QByteArray::number(baud) + "\" format=\"8N1\">\n";
    const auto &types = DeviceTypes();
    const int kinds = int(std::min(types.size(), std::size(SimTypes)));
    for (int a = 1; a <= devices; ++a) {
        const int k = (a - 1) % kinds;
        xml += "<device enabled=\"1\" name=\"x\" addr=\"" + QByteArray::number(a) +
               "\" freq=\"1000\" events=\"0\" guid=\"" + types[size_t(k)].GUID.toLatin1() + "\"/>\n";
        simArgs.push_back(QStringLiteral("--device"));
        simArgs.push_back(QStringLiteral("%1:%2").arg(a).arg(QLatin1String(SimTypes[k])));
    }
    xml += "</line></lines></project>\n";
    const QString file = dir.filePath(QStringLiteral("bench.xml"));
    QFile f(file);
    if (!f.open(QIODevice::WriteOnly) || f.write(xml) != xml.size()) return {};
    return file;
}

// Runs the event loop for `ms`, sleeping while it has nothing to do.
void spin(int ms) {
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

void row(const char *name, const Samples &s, double floor) {
    std::printf("| %-34s | %7zu | %9.2f | %8.2f | %6.1f× |\n", name, s.Ms.size(), s.Median(), s.Worst(),
                floor > 0 ? s.Median() / floor : 0.0);
}

// The offscreen platform says at every shown pop-up that it has no window manager to tell
// size hints to; nothing else is dropped.
void quietPlatform(QtMsgType type, const QMessageLogContext &context, const QString &text) {
    if (text.contains(QLatin1String("does not support propagateSizeHints"))) return;
    std::fprintf(stderr, "%s\n", qPrintable(qFormatLogMessage(type, context, text)));
}

} // namespace

int main(int argc, char *argv[]) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qInstallMessageHandler(quietPlatform);
    TimingApp app(argc, argv);
    QCommandLineParser parser;
    const QCommandLineOption devicesOpt(QStringLiteral("devices"), QStringLiteral("Devices on the line."),
                                        QStringLiteral("N"), QStringLiteral("247"));
    const QCommandLineOption switchesOpt(QStringLiteral("switches"), QStringLiteral("Device switches timed."),
                                         QStringLiteral("N"), QStringLiteral("100"));
    const QCommandLineOption baudOpt(QStringLiteral("baud"), QStringLiteral("Line baud rate."),
                                     QStringLiteral("N"), QStringLiteral("115200"));
    parser.addOptions({devicesOpt, switchesOpt, baudOpt});
    parser.process(app);
    const int devices = std::clamp(parser.value(devicesOpt).toInt(), 5, 247);
    const int switches = std::clamp(parser.value(switchesOpt).toInt(), 5, 2000);
    const int baud = std::clamp(parser.value(baudOpt).toInt(), 1200, 921600);

    RegisterBuiltinDeviceTypes();
    QTemporaryDir dir;
    std::vector<QString> simArgs{QStringLiteral("--serial"), dir.filePath(QStringLiteral("tty0")),
                                 QStringLiteral("--baud"), QString::number(baud)};
    const QString file = writeProject(QDir(dir.path()), devices, baud, simArgs);
    if (file.isEmpty()) return 1;
    TzPortMap::Instance().AddOverride(QStringLiteral("COM7=") + dir.filePath(QStringLiteral("tty0")));

    QProcess sim;
    if (StartSimulator(sim, QStringLiteral(DORVIK_SIM), QStringList(simArgs.begin(), simArgs.end()), 1) !=
        1) {
        std::fprintf(stderr, "desk_frame: the simulator did not start\n");
        return 1;
    }

    TzSession session;
    TfrmProject page(session);
    page.resize(1300, 800);
    page.show();
    app.Window = &page;
    if (!session.OpenProject(file)) return 1;
    page.StartStopClick();
    spin(3000); // the line has polled every device at least once by then
    TzLine *line = session.Project()->Lines().front().get();
    const uint64_t polledBefore = line->Stats().Requests;

    // The switches: every 37th device, so that the type and the place in the tree change
    // from one to the next; the loop runs 150 ms between them as an operator's would.
    Samples switchAll, clickPart, firstShow;
    std::map<QString, Samples> perType;
    const auto &list = line->DeviceList();
    for (int k = 0; k < switches; ++k) {
        TzDevice *device = list[size_t((k * 37) % int(list.size()))].get();
        QTreeWidgetItem *node = page.NodeOf(device);
        page.Tree()->scrollToItem(node);
        spin(150);
        const QPoint at = page.Tree()->visualItemRect(node).center();
        const qint64 paintsBefore = app.Paints;
        QElapsedTimer t;
        t.start();
        QTest::mouseClick(page.Tree()->viewport(), Qt::LeftButton, {}, at);
        const double click = double(t.nsecsElapsed()) / 1e6;
        while (app.Paints == paintsBefore && t.elapsed() < 5000)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        const double total = double(t.nsecsElapsed()) / 1e6;
        if (page.CurrentDevice() != device || app.Paints == paintsBefore) {
            std::fprintf(stderr, "desk_frame: the click on device %d did not show it\n", device->DevAddr);
            return 1;
        }
        const TzDeviceType *type = FindDeviceType(device->DevGUID);
        const QString typeName = type ? type->DevName : device->DevGUID;
        if (!perType.count(typeName)) {
            perType[typeName]; // the view was built by this click
            firstShow.Add(total);
            continue;
        }
        switchAll.Add(total);
        clickPart.Add(click);
        perType[typeName].Add(total);
    }

    // The refresh ticks, with the last device's view shown; then the floor.
    app.Refresh.Ms.clear();
    spin(6000);
    Samples repaint;
    for (int i = 0; i < 60; ++i) {
        QElapsedTimer t;
        t.start();
        page.repaint();
        repaint.Add(double(t.nsecsElapsed()) / 1e6);
        spin(20);
    }
    const uint64_t polled = line->Stats().Requests - polledBefore;
    page.StartStopClick();
    session.CloseProject();
    sim.terminate();
    sim.waitForFinished(5000);

    std::printf("One serial line, %d devices of 5 types, %d baud; page 1300 × 800, offscreen; "
                "%llu requests polled while timing.\n\n",
                devices, baud, static_cast<unsigned long long>(polled));
    std::printf("| %-34s | %7s | %9s | %8s | %7s |\n", "row", "samples", "median ms", "worst ms", "× floor");
    std::printf("|%s|%s|%s|%s|%s|\n", std::string(36, '-').c_str(), std::string(9, '-').c_str(),
                std::string(11, '-').c_str(), std::string(10, '-').c_str(), std::string(9, '-').c_str());
    const double floor = repaint.Median();
    row("first show of a type (view built)", firstShow, floor);
    row("switch (click to painted)", switchAll, floor);
    row("  of which the click handler", clickPart, floor);
    row("refresh (500 ms tick + paint)", app.Refresh, floor);
    row("repaint, nothing changed (floor)", repaint, floor);
    std::printf("\nSwitch per view type (after its first show):\n\n");
    std::printf("| %-34s | %7s | %9s | %8s | %7s |\n", "type", "samples", "median ms", "worst ms", "× floor");
    for (const auto &[name, s] : perType)
        row(qPrintable(name), s, floor);
    std::printf("\nFrame budget 16 ms: switch worst %s, refresh worst %s.\n",
                switchAll.Worst() < 16 ? "within" : "OVER", app.Refresh.Worst() < 16 ? "within" : "OVER");
    return 0;
}
