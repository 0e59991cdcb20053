#include "Headless.h"

#include "UnixSignals.h"
#include "core/cmdserver/CmdMethods.h"
#include "core/devices/TzDeviceController.h"
#include "core/engine/TzLine.h"
#include "core/events/EventCodeText.h"
#include "core/events/TzEventHub.h"
#include "core/events/TzEventList.h"
#include "core/historian/TzHistorian.h"
#include "core/historian/TzHistorianSettings.h"
#include "core/mqtt/TzMqttBridge.h"
#include "core/project/TzSession.h"
#include "core/sensors/TzSensorCollector.h"
#include "core/util/LogSinks.h"

#include <QCoreApplication>
#include <QTimer>

#include <cstdio>
#include <memory>

namespace {

void say(const QString &text) {
    std::fprintf(stderr, "dorvik: %s\n", qPrintable(LogLine(text)));
}

// One line: how the polled tags of enabled devices stand.
QString summary(const TzProject &project) {
    int lines = 0, connected = 0, good = 0, decode = 0, bad = 0, waiting = 0;
    for (const auto &l : project.Lines()) {
        if (!l->Enabled) continue;
        ++lines;
        connected += l->Connected;
        for (const auto &d : l->DeviceList()) {
            if (!d->Enabled()) continue;
            for (const auto &t : d->TagList()) {
                if (!t->CanRead() || !t->Regular) continue;
                switch (t->Quality()) {
                case tqGood:
                    ++good;
                    break;
                case tqDecodeError:
                    ++decode;
                    break;
                case tqWaiting:
                    ++waiting;
                    break;
                default:
                    ++bad;
                }
            }
        }
    }
    return QStringLiteral(
               "lines %1/%2 connected; polled tags: %3 good, %4 undecodable, %5 failed, %6 waiting")
        .arg(connected)
        .arg(lines)
        .arg(good)
        .arg(decode)
        .arg(bad)
        .arg(waiting);
}

// One line per event record read from a device: its line, address, number, code and text.
void sayEvent(TzDevice *device) {
    const TzEventList *events = EventsOf(device);
    if (!events || events->Count() == 0) return;
    const TzEvent &e = events->Last();
    const auto *line = dynamic_cast<const TzLine *>(device->Line);
    say(QStringLiteral("event %1 addr %2 #%3 [%4] %5%6")
            .arg(line ? line->LineName() : QString(), QString::number(device->DevAddr),
                 QString::number(e.Index), QString::number(e.Code), EventCodeToText(e.Code),
                 e.BadData ? QStringLiteral(" (not decoded)") : QString()));
}

// The forwarder's target on start-up, and each time it connects or loses the server.
void SayHistorian(TzHistorian &historian) {
    auto connected = std::make_shared<bool>(false);
    QObject::connect(&historian, &TzHistorian::StatusChanged, &historian, [&historian, connected] {
        const TzHistorianStatus &s = historian.Status();
        if (s.Connected == *connected) return;
        *connected = s.Connected;
        if (s.Connected)
            say(QStringLiteral("history server %1: connected, %2 rows to forward")
                    .arg(s.Target)
                    .arg(s.RowsWaiting));
        else if (s.On)
            say(QStringLiteral("history server %1: not connected: %2").arg(s.Target, s.LastError));
    });
}

} // namespace

int RunHeadless(const HeadlessOptions &options, UnixSignals &unixSignals) {
    // A signal that came while the project loads and its lines start waits in the pipe and
    // stops the program in order once start-up is over.
    bool stopping = false;
    QObject::connect(&unixSignals, &UnixSignals::terminationRequested, [&stopping](int sig) {
        say(QStringLiteral("signal %1: stopping").arg(sig));
        stopping = true;
        QCoreApplication::quit();
    });
    QObject::connect(&unixSignals, &UnixSignals::hangUp, [] {
        say(QStringLiteral("SIGHUP: nothing is re-read; restart the program to load a changed project"));
    });

    TzSession session;
    FollowSession(session);
    TzSensorCollector sensors;
    sensors.FollowSession(session);
    std::unique_ptr<TzMqttBridge> mqtt = TzMqttBridge::StartForProgram(session);
    // Rows that cannot be stored are logged (dorvik.sensors), the forwarder's failures too
    // (dorvik.historian).
    TzHistorian historian(sensors.Database());
    historian.FollowCollector(sensors);
    SayHistorian(historian);
    historian.SetTarget(TzHistorianSettings::Instance().Url(), TzHistorianSettings::Instance().Poller());
    if (historian.Status().On)
        say(QStringLiteral("sensor rows forwarded to %1 as poller \"%2\"")
                .arg(historian.Status().Target, historian.Status().Poller));
    if (!session.OpenProject(options.ProjectFile)) {
        say(QStringLiteral("cannot open the project: %1").arg(session.LastError()));
        return 2;
    }
    TzProject &project = *session.Project();
    say(QStringLiteral("project \"%1\" loaded from %2").arg(project.Title, options.ProjectFile));
    for (const QString &w : project.LoadWarnings())
        say(w);
    // The configuration's problems are on the log (dorvik.sensors) already.
    if (!sensors.PackList().empty() || !sensors.KeptPacks().empty() || !sensors.ConfigProblems().isEmpty()) {
        QString text = QStringLiteral("sensor packs: %1, stored in %2")
                           .arg(sensors.PackList().size())
                           .arg(sensors.SensorsFolder() + u'/' + TzSensorCollector::DatabaseFileName);
        if (!sensors.KeptPacks().empty())
            text += QStringLiteral("; %1 more in %2 not collected (see above)")
                        .arg(sensors.KeptPacks().size())
                        .arg(TzSensorCollector::ConfigFileName);
        else if (!sensors.ConfigProblems().isEmpty())
            text += QStringLiteral("; %1 has problems (see above)").arg(TzSensorCollector::ConfigFileName);
        say(text);
    }
    for (const TzLineStart &s : session.StartPolling()) {
        if (s.Started)
            say(QStringLiteral("line %1 started").arg(s.Line->LineName()));
        else
            say(QStringLiteral("line %1 did not start: %2").arg(s.Line->LineName(), s.Why));
    }

    QObject::connect(&TzEventHub::Instance(), &TzEventHub::EventAdded, &sayEvent);
    QTimer summaryTimer;
    if (options.SummarySeconds > 0) {
        QObject::connect(&summaryTimer, &QTimer::timeout, [&] { say(summary(project)); });
        summaryTimer.start(options.SummarySeconds * 1000);
    }

    // A quit before the loop runs is forgotten by exec(): take a signal of the start-up
    // here and do not enter the loop then.
    QCoreApplication::processEvents();
    if (!stopping) QCoreApplication::exec();

    // No event is processed from here on, so no command runs; the server itself stops
    // (releasing requests still waiting) when the program frees it.
    summaryTimer.stop();
    session.StopPolling();
    // What was stored last goes on too while the server is there (half a second at most); what
    // does not stays in the file for the next start.
    if (historian.Status().On) {
        sensors.Database().Sync();
        const bool flushed = historian.Flush(500);
        QCoreApplication::processEvents(); // the forwarder's last status
        say(QStringLiteral("history server: %1 rows forwarded, %2")
                .arg(historian.Status().RowsForwarded)
                .arg(flushed ? QStringLiteral("none waiting")
                             : QStringLiteral("%1 waiting").arg(historian.Status().RowsWaiting)));
    }
    mqtt.reset(); // "offline"; events not yet acknowledged stay in the outbox
    say(summary(project));
    for (const auto &l : project.Lines()) {
        if (!l->Enabled || !l->FreePort()) continue;
        const TzPortCounts c = l->FreePort()->Counts();
        say(QStringLiteral("line %1: requests %2, results %3, delivered %4, withdrawn %5, queued %6")
                .arg(l->LineName())
                .arg(c.Queued)
                .arg(c.Results)
                .arg(c.Delivered)
                .arg(c.Withdrawn)
                .arg(c.Waiting));
    }
    session.CloseProject(); // joins the port workers
    // The sensor rows still queued are stored (the queue is bounded: a few seconds at most).
    TzSensorDatabase &store = sensors.Database();
    store.Sync();
    if (store.RowsCommitted() || store.RowsFailed())
        say(QStringLiteral("sensor rows: %1 stored, %2 not stored")
                .arg(store.RowsCommitted())
                .arg(store.RowsFailed()));
    say(QStringLiteral("stopped"));
    return 0;
}
