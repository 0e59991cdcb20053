// The headless program as a client of a real broker (mosquitto on a loopback port), with
// dorvik-sim's devices behind it: the status topic and the will, each device's retained
// state beside the command server's "get_value", Home Assistant's configs, commands on /set
// to a module and to the converter's relays with and without --mqtt-control, events carried across a broker
// restart and a program restart without a loss, and several pollers on one broker under their own roots.

#include "../common/MosquittoBroker.h"
#include "../common/Promtool.h"
#include "../common/TestUtil.h"
#include "CurlPost.h"
#include "HeadlessProcess.h"
#include "SimProcess.h"
#include "core/events/EventCodeText.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSet>
#include <QTest>

#include <csignal>

using testutil::MosquittoBroker;
using testutil::MqttSubscriber;

namespace {

// The serial line's number: it fills the com attribute of the project's first line and is handed
// to StartHeadless together with the pty path. It also appears in topic paths and Home Assistant
// ids, e.g. "site/one/COM226/3/state" and "dorvik_site_one_COM226_3".
constexpr int Com = 226;

// A converter logging events (zone 1 and relay 2 chosen) and a module on a serial line; a
// module behind a UDP converter.
QString project(int udpPort) {
    return QStringLiteral(
               R"(<?xml version="1.0"?><project><title>mqtt</title><lines>)"
               R"(<line enabled="1" type="3" com="%1" baudrate="115200" format="8N1">)"
               R"(<device enabled="1" name="gw" addr="1" freq="300" events="1" guid="BAB3EE7B-41AA-4C48-A780-500E3DFDA7A2">)"
               R"(<tag id="30000" reg="30000" name="Значение зоны #1" regular="1" regtype="3" valtype="24" order="21" segsize="1" offset="0" datasize="2" datatype="2" read="3" write="0"/>)"
               R"(<tag id="40000" reg="40000" name="Состояние зоны #1" regular="1" regtype="3" valtype="2" order="21" segsize="1" offset="0" datasize="2" datatype="2" read="3" write="6"/>)"
               R"(<tag id="10001" reg="10001" name="Реле #2" regtype="1" valtype="8" order="21" segsize="1" offset="0" datasize="1" datatype="17" read="1" write="5"/>)"
               R"(</device>)"
               R"(<device enabled="1" name="x4" addr="3" freq="200" events="0" guid="501AA97A-6C8E-496B-A7CA-8B068DBDE92F"/>)"
               R"(</line><line enabled="1" type="3" host="127.0.0.2" port="%2" timeout="300">)"
               R"(<device enabled="1" name="x4 udp" addr="5" freq="200" events="0" guid="501AA97A-6C8E-496B-A7CA-8B068DBDE92F"/>)"
               R"(</line></lines></project>)")
        .arg(Com)
        .arg(udpPort);
}

// dorvik-sim for project(): the converter (logging an event every `eventMs`, 0: none) and a
// module on the pty `link`, a module behind the UDP converter on 127.0.0.2:`udp`.
QStringList simArgs(const QString &link, int udp, int eventMs) {
    // Addresses 1, 3 and 5 here must match the addr attributes in project(), and the UDP endpoint
    // must match its second line. Passing eventMs = 0, as refusedWithoutControlAndWill does,
    // leaves the converter with no events to log.
    return {QStringLiteral("--serial"),
            link,
            QStringLiteral("--udp"),
            QStringLiteral("127.0.0.2:%1").arg(udp),
            QStringLiteral("--device=1:Q500_GW_200"),
            QStringLiteral("--device=3:T240_X4"),
            QStringLiteral("--device=5:T240_X4"),
            QStringLiteral("--event-interval=%1").arg(eventMs)};
}

// An invalid payload gives a null document, and a non-object gives an empty QJsonObject. A
// predicate fed such a payload then sees missing members, which read as empty strings, instead of
// failing the test.
QJsonObject json(const QByteArray &payload) {
    return QJsonDocument::fromJson(payload).object();
}

// QProcess::execute blocks until mosquitto_pub exits, so the message has gone out before the
// caller starts waiting for an answer. Its exit code is ignored; a failed publish shows up later
// as a timeout on the /result topic.
void publish(int port, const QString &topic, const QByteArray &payload) {
    QProcess::execute(QStringLiteral("mosquitto_pub"),
                      {QStringLiteral("-h"), QStringLiteral("127.0.0.1"), QStringLiteral("-p"),
                       QString::number(port), QStringLiteral("-q"), QStringLiteral("1"), QStringLiteral("-t"),
                       topic, QStringLiteral("-m"), QString::fromUtf8(payload)});
}

// The last payload on `topic` for which `pred` holds, waiting up to `ms`.
template <class Pred> QByteArray waitPayload(MqttSubscriber &sub, const QString &topic, Pred pred, int ms) {
    // A null result means nothing matched within the time; callers test isNull().
    QByteArray found;
    // WaitFor's own verdict is ignored; the outcome is carried by `found`.
    sub.WaitFor(
        [&](const auto &messages) {
            // Every call rescans all messages received so far. Later matches overwrite earlier
            // ones, so the newest matching payload wins.
            for (const auto &m : messages)
                if (m.first == topic && pred(m.second)) found = m.second;
            // Once `found` is set it stays set, so the wait ends at the first call that sees any
            // match.
            return !found.isNull();
        },
        ms);
    return found;
}

// A payload without a "link" member, or one that is not JSON, compares as an empty string and
// gives false.
bool isLink(const QByteArray &state, const char *link) {
    return json(state).value(QStringLiteral("link")).toString() == QLatin1String(link);
}

// A headless poller with its own data and state folders.
struct Poller {
    // One process per Poller. eventsAcrossBrokerRestart replaces the whole Poller rather than
    // restarting this member.
    QProcess proc;
    // Collects stderr only in stop(), and only when the process ended on its own within the grace
    // time.
    QByteArray err;
    void start(const QString &folder, const QString &projectFile, const QString &link,
               const QStringList &extra, int http) {
        // Keeps stderr apart from stdout, so `err` holds only the error output.
        proc.setProcessChannelMode(QProcess::SeparateChannels);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // The state folder sits under the test's own temporary folder, so nothing leaks into the
        // user's home. A poller started again on the same folder finds what the previous one left
        // there.
        env.insert(QStringLiteral("XDG_STATE_HOME"), folder + QStringLiteral("/state"));
        // Drops any DORVIK_MQTT from the test's environment, so only the --mqtt in `extra` chooses
        // a broker. refusedWithoutControlAndWill, which wants that variable, builds its
        // environment by hand instead.
        env.remove(QStringLiteral("DORVIK_MQTT"));
        proc.setProcessEnvironment(env);
        // The data folder goes beside the state folder; the line number Com is tied to the pty
        // `link`.
        StartHeadless(proc, folder + QStringLiteral("/data"), projectFile, Com, link, http, extra);
    }
    // SIGTERM asks for an orderly stop, which is what lets the program say "offline" itself. The
    // result is the exit code, or -1 if the process had to be killed after 8 s or ended
    // abnormally. Callers that compare with 0 therefore demand a clean exit.
    int stop() {
        ::kill(pid_t(proc.processId()), SIGTERM);
        // When the grace time runs out the process is killed; its stderr is not collected.
        if (!proc.waitForFinished(8000)) {
            proc.kill();
            proc.waitForFinished(3000);
            return -1;
        }
        err += proc.readAllStandardError();
        // A crash counts as -1 even though Qt also reports an exit code for it.
        return proc.exitStatus() == QProcess::NormalExit ? proc.exitCode() : -1;
    }
    // A failed QVERIFY returns early from the test function, and this destructor then stops a
    // poller still running. Without it the process would outlive its temporary folder and broker.
    ~Poller() {
        if (proc.state() != QProcess::NotRunning) stop();
    }
};

} // namespace

// Each test slot builds its own broker, simulator and pollers inside its own QTemporaryDir. Locals
// are destroyed in reverse order, so pollers stop before their simulator, broker and folder go
// away.
class TestMqtt : public QObject {
    Q_OBJECT
private slots:
    // Every test needs the broker tools, and bridge also reads /metrics through curl. Without them
    // the whole case is skipped rather than failed.
    void initTestCase() {
        if (!testutil::MosquittoAvailable()) QSKIP("mosquitto and mosquitto_sub are not installed");
        if (QStandardPaths::findExecutable(QStringLiteral("curl")).isEmpty()) QSKIP("curl is not available");
    }

    // Status, states, events and commands of one poller with --mqtt-control.
    void bridge() {
        // Holds the broker's files, the pty link, the project file and the poller's data and state
        // folders. All of them are removed when the test returns.
        QTemporaryDir dir;
        MosquittoBroker broker(dir.filePath(QStringLiteral("broker")));
        QVERIFY2(broker.Start(), broker.Log().constData());
        const QString root = QStringLiteral("site/one");
        // Subscribed before the poller starts, so it sees every message under the root from the
        // first one on. The event numbering check below relies on this.
        MqttSubscriber sub(broker.Port(), {root + QStringLiteral("/#")});
        // Home Assistant discovery lives outside the poller's root, so a second subscriber watches
        // it.
        MqttSubscriber discovery(broker.Port(), {QStringLiteral("homeassistant/#")});

        const QString link = dir.filePath(QStringLiteral("tty"));
        const int udp = testutil::FreeUdpPort();
        // Events every 300 ms, so at least three have arrived by the time the events are checked.
        SimProcess sim(simArgs(link, udp, 300), 2);
        QVERIFY2(sim.Ready(), sim.Errors().constData());
        const QString file = dir.filePath(QStringLiteral("p.xml"));
        // The project must carry the same UDP port the simulator listens on, or the module at
        // address 5 is never reached.
        testutil::writeAll(file, project(udp).toUtf8());
        // The HTTP port serves both /metrics and the command server's "get_value" later in this
        // test.
        const int http = testutil::FreeLoopbackPort(SOCK_STREAM);
        Poller dorvik;
        // --mqtt-control is what lets the /set commands below be carried out instead of refused.
        dorvik.start(dir.path(), file, link,
                     {QStringLiteral("--mqtt"), broker.Url(root), QStringLiteral("--mqtt-control")}, http);
        QVERIFY(dorvik.proc.waitForStarted(5000));

        // The serial line's topic prefix, e.g. "site/one/COM226/". A device address is appended to
        // it.
        const QString com = root + QStringLiteral("/COM%1/").arg(Com);
        const QString udpLine = root + QStringLiteral("/127.0.0.2_%1/").arg(udp);
        // "online" must arrive within 8 s of the start; that is the first sign the poller reached
        // the broker.
        QVERIFY(!waitPayload(
                     sub, root + QStringLiteral("/status"), [](const QByteArray &p) { return p == "online"; },
                     8000)
                     .isNull());
        // Retained: a client that comes later is told too.
        {
            // This client connects only after "online" was published, so it can receive that
            // message only if it was retained.
            MqttSubscriber late(broker.Port(), {root + QStringLiteral("/status")});
            QVERIFY(!waitPayload(
                         late, root + QStringLiteral("/status"),
                         [](const QByteArray &p) { return p == "online"; }, 5000)
                         .isNull());
        }
        // com + u'3' gives "site/one/COM226/3". The serial module, the UDP module and the
        // converter must each report "connected" within 8 s.
        for (const QString &device : {com + u'3', udpLine + u'5', com + u'1'}) {
            const QByteArray state = waitPayload(
                sub, device + QStringLiteral("/state"),
                [](const QByteArray &p) { return isLink(p, "connected"); }, 8000);
            QVERIFY2(!state.isNull(), qPrintable(device));
        }

        // Home Assistant: the module is one device with an entity per value of its state,
        // each config with the keys its schema requires, reading the right value.
        {
            // The loop above proved a state exists on this topic, so last() is not taken on an
            // empty list.
            const QJsonObject state = json(sub.On(com + QStringLiteral("3/state")).last());
            // The list in the state, the Home Assistant component, the object id prefix and the
            // unit. An empty unit selects the plain template with no number conversion.
            struct Kind {
                const char *list, *component, *object, *unit;
            };
            // Each config topic maps to its expected value_template, its unit and its 1-based
            // index n.
            QMap<QString, QJsonObject> expected; // config topic -> the state value it reads
            int entities = 0;
            for (const Kind &k :
                 {Kind{"din_list", "binary_sensor", "din", ""}, Kind{"dout_list", "switch", "dout", ""},
                  Kind{"ain_list", "sensor", "ain", "V"}, Kind{"power_list", "sensor", "power", "V"}}) {
                // An empty list would make the entity checks for that kind vacuous, hence the
                // check.
                const QJsonArray values = state.value(QLatin1String(k.list)).toArray();
                QVERIFY2(!values.isEmpty(), k.list);
                for (int i = 0; i < values.size(); ++i) {
                    // For ain_list and i = 0 this is "value_json.ain_list[0]".
                    const QString value =
                        QStringLiteral("value_json.%1[%2]").arg(QLatin1String(k.list)).arg(i);
                    // For din_list, i = 0 the key is
                    // "homeassistant/binary_sensor/dorvik_site_one_COM226_3/din1/config". A kind
                    // with a unit, e.g. ain at i = 0, expects "{{ value_json.ain_list[0] |
                    // replace(',', '.') | float(none) }}", so a decimal comma still parses as a
                    // number.
                    expected.insert(
                        QStringLiteral("homeassistant/%1/dorvik_site_one_COM%2_3/%3%4/config")
                            .arg(QLatin1String(k.component))
                            .arg(Com)
                            .arg(QLatin1String(k.object))
                            .arg(i + 1),
                        QJsonObject{
                            {QStringLiteral("template"),
                             *k.unit ? QStringLiteral("{{ %1 | replace(',', '.') | float(none) }}").arg(value)
                                     : QStringLiteral("{{ %1 }}").arg(value)},
                            {QStringLiteral("unit"), QLatin1String(k.unit)},
                            {QStringLiteral("n"), i + 1}});
                    // Counts entities, so every expected config can be shown to carry a unique id.
                    ++entities;
                }
            }
            // Waits until every expected config topic has at least one message. The loop below can
            // then take last() on each of them.
            QVERIFY(discovery.WaitFor(
                [&](const auto &) {
                    // Each call checks all topics again, since configs may arrive in any order.
                    return std::all_of(expected.keyBegin(), expected.keyEnd(),
                                       [&](const QString &t) { return !discovery.On(t).isEmpty(); });
                },
                5000));
            // Collects unique_ids, so a duplicate fails at the config that repeats it.
            QSet<QString> ids;
            for (auto it = expected.begin(); it != expected.end(); ++it) {
                // If a config was sent more than once, the newest one counts.
                const QJsonObject c = json(discovery.On(it.key()).last());
                const QString uid = c.value(QStringLiteral("unique_id")).toString();
                QVERIFY2(!uid.isEmpty() && !ids.contains(uid), qPrintable(it.key()));
                ids.insert(uid);
                QCOMPARE(c.value(QStringLiteral("state_topic")).toString(), com + QStringLiteral("3/state"));
                QCOMPARE(c.value(QStringLiteral("value_template")).toString(),
                         it->value(QStringLiteral("template")).toString());
                // For kinds without a unit both sides are empty strings, so a missing
                // unit_of_measurement key passes as well.
                QCOMPARE(c.value(QStringLiteral("unit_of_measurement")).toString(),
                         it->value(QStringLiteral("unit")).toString());
                const QJsonObject device = c.value(QStringLiteral("device")).toObject();
                // Exactly one identifier, so all entities of the module group under one device.
                QCOMPARE(device.value(QStringLiteral("identifiers")).toArray().size(), 1);
                QCOMPARE(device.value(QStringLiteral("model")).toString(), QStringLiteral("T240-X4"));
                QVERIFY(!device.value(QStringLiteral("name")).toString().isEmpty());
                QVERIFY(device.contains(QStringLiteral("sw_version")));
                // Points at the poller's own device, whose id comes from the root with the slash
                // turned into an underscore.
                QCOMPARE(device.value(QStringLiteral("via_device")).toString(),
                         QStringLiteral("dorvik_site_one"));
                const QJsonArray availability = c.value(QStringLiteral("availability")).toArray();
                // Only the first of the two availability topics is checked: the poller's status.
                QCOMPARE(availability.size(), 2);
                QCOMPARE(availability[0].toObject().value(QStringLiteral("topic")).toString(),
                         root + QStringLiteral("/status"));
                // Only switches take commands. Their payloads name the 1-based output, e.g. n = 2
                // gives "dout.2.on" and "dout.2.off" on ".../COM226/3/set".
                if (it.key().contains(QStringLiteral("/switch/"))) {
                    const QString n = QString::number(it->value(QStringLiteral("n")).toInt());
                    QCOMPARE(c.value(QStringLiteral("command_topic")).toString(),
                             com + QStringLiteral("3/set"));
                    QCOMPARE(c.value(QStringLiteral("payload_on")).toString(),
                             QStringLiteral("dout.%1.on").arg(n));
                    QCOMPARE(c.value(QStringLiteral("payload_off")).toString(),
                             QStringLiteral("dout.%1.off").arg(n));
                }
            }
            // The set holds one id per entity only if no two configs shared a unique_id.
            QCOMPARE(int(ids.size()), entities);
            // The converter: its chosen relay is a switch, the others are shown; its zone's value
            // is a sensor without a unit, its alarm and fault are binary sensors.
            const QString gw = QStringLiteral("homeassistant/%2/dorvik_site_one_COM%1_1/%3/config").arg(Com);
            // A Home Assistant component, an object id, a config key and the value that key must
            // hold.
            struct GwEntity {
                const char *component, *object, *key, *value;
            };
            // Each row checks one key of one converter config. A value starting with '/' is a
            // topic tail that gets the root and line number added below.
            const GwEntity gwEntities[] = {
                {"switch", "dout2", "payload_on", "dout.2.on"},
                {"switch", "dout2", "command_topic", "/COM%1/1/set"},
                {"binary_sensor", "dout1", "value_template", "{{ value_json.dout_list[0] }}"},
                {"sensor", "zone1", "value_template",
                 "{{ value_json.ain_list[0] | replace(',', '.') | float(none) }}"},
                {"binary_sensor", "zone_alarm1", "device_class", "safety"},
                {"binary_sensor", "zone_alarm1", "value_template", "{{ value_json.zone_alarm_list[0] }}"},
                {"binary_sensor", "zone_fault1", "device_class", "problem"},
            };
            // Waits up to 5 s per config, because the converter's configs may come after the
            // module's.
            for (const GwEntity &e : gwEntities) {
                // gw already had %1 filled with Com, so this call fills %2 and %3. For example:
                // "homeassistant/switch/dorvik_site_one_COM226_1/dout2/config".
                const QString topic = gw.arg(QLatin1String(e.component), QLatin1String(e.object));
                QVERIFY2(
                    discovery.WaitFor([&](const auto &) { return !discovery.On(topic).isEmpty(); }, 5000),
                    qPrintable(topic));
                QString value = QString::fromUtf8(e.value);
                // "/COM%1/1/set" becomes "site/one/COM226/1/set".
                if (value.startsWith(u'/')) value = root + value.arg(Com);
                QCOMPARE(json(discovery.On(topic).last()).value(QLatin1String(e.key)).toString(), value);
            }
            // Each pattern's %1 takes the converter's node id. None of these configs may have been
            // published by now.
            for (const char *absent : {"switch/%1/dout1", "binary_sensor/%1/dout2", "sensor/%1/zone2",
                                       "sensor/%1/ain1", "binary_sensor/%1/zone_alarm2"})
                QVERIFY2(discovery
                             .On(QStringLiteral("homeassistant/") +
                                 QString::fromLatin1(absent).arg(
                                     QStringLiteral("dorvik_site_one_COM%1_1").arg(Com)) +
                                 QStringLiteral("/config"))
                             .isEmpty(),
                         absent);
            // The zone value's sensor must have no unit key at all, not just an empty one.
            QVERIFY(!json(discovery.On(gw.arg(QStringLiteral("sensor"), QStringLiteral("zone1"))).last())
                         .contains(QStringLiteral("unit_of_measurement")));
            // The poller the devices are reached through, and the converter's last event.
            QVERIFY(discovery.WaitFor(
                [&](const auto &) {
                    // The poller's own status entity and the converter's event sensor must both
                    // appear.
                    return !discovery
                                .On(QStringLiteral(
                                    "homeassistant/binary_sensor/dorvik_site_one/status/config"))
                                .isEmpty() &&
                           !discovery
                                .On(QStringLiteral(
                                        "homeassistant/sensor/dorvik_site_one_COM%1_1/event/config")
                                        .arg(Com))
                                .isEmpty();
                },
                5000));
        }

        // /metrics says the broker is connected and nothing waits, in a valid text.
        {
            // curl is bounded by --max-time 5, well within the 8 s wait.
            QProcess curl;
            curl.start(QStringLiteral("curl"),
                       {QStringLiteral("-s"), QStringLiteral("--max-time"), QStringLiteral("5"),
                        QStringLiteral("http://127.0.0.1:%1/metrics").arg(http)});
            QVERIFY(curl.waitForFinished(8000));
            const QByteArray metrics = curl.readAllStandardOutput();
            // The newlines on both sides make this match a whole line, so a value such as 10 would
            // not pass.
            QVERIFY2(metrics.contains("\ndorvik_mqtt_connected 1\n"), metrics.constData());
            // The outbox gauge must be present; its value is not checked.
            QVERIFY(metrics.contains("\ndorvik_mqtt_outbox_messages "));
            // Checked only where promtool is installed; an empty problem list means the text
            // parsed.
            if (testutil::HavePromtool()) QCOMPARE(testutil::PromtoolProblems(metrics), QByteArray());
        }

        // Commands to the module and to the converter's chosen relay (2), in the same grammar:
        // carried out and answered; refusals name the fault (a relay not chosen included).
        struct Case {
            // Appended to the line's prefix to form the device topic.
            const char *device; // address
            const char *command;
            const char *result;
        };
        // Each command expects the exact text published on the device's /result.
        for (const Case &c :
             {Case{"3", "dout.2.on", "success"}, Case{"3", "dout.9.on", "bad dout params"},
              Case{"3", "dout.2.maybe", "bad state"}, Case{"3", "relay please", "bad syntax"},
              Case{"1", "dout.1.off", "bad dout params"}, Case{"1", "dout.mask._1", "success"}}) {
            const QString device = com + QLatin1String(c.device);
            // Results already received on this topic are counted first. The answer to this command
            // is then the one at index `before`, not an older one.
            const int before = int(sub.On(device + QStringLiteral("/result")).size());
            publish(broker.Port(), device + QStringLiteral("/set"), c.command);
            QVERIFY(sub.WaitFor(
                [&](const auto &) { return sub.On(device + QStringLiteral("/result")).size() > before; },
                5000));
            // A later command is sent only after the earlier one was answered, so the answers
            // cannot interleave.
            QCOMPARE(sub.On(device + QStringLiteral("/result")).at(before), QByteArray(c.result));
        }
        const QByteArray switched = waitPayload(
            sub, com + QStringLiteral("3/state"),
            [](const QByteArray &p) {
                // Index 1 is output 2. A missing or short list reads as an empty string, so the
                // predicate stays false until the output has actually been read.
                return json(p).value(QStringLiteral("dout_list")).toArray().at(1).toString() == u"on";
            },
            5000);
        QVERIFY2(!switched.isNull(), "output 2 never showed on in the state");
        QVERIFY2(!waitPayload(
                      sub, com + QStringLiteral("1/state"),
                      [](const QByteArray &p) {
                          // The converter's state must show both index 0 and index 1 of dout_list
                          // as "on".
                          const QJsonObject state = json(p);
                          return state.value(QStringLiteral("dout_list")).toArray().at(1).toString() ==
                                     u"on" &&
                                 state.value(QStringLiteral("dout_list")).toArray().at(0).toString() == u"on";
                      },
                      8000)
                      .isNull(),
                 "relay 2 never showed on in the state");
        // The zone's value and what its state means.
        QVERIFY2(
            !waitPayload(
                 sub, com + QStringLiteral("1/state"),
                 [](const QByteArray &p) {
                     // The zone value only has to be present, and the alarm only has to be read.
                     // Only the fault must read "off".
                     const QJsonObject state = json(p);
                     return !state.value(QStringLiteral("ain_list")).toArray().at(0).toString().isEmpty() &&
                            state.value(QStringLiteral("zone_fault_list")).toArray().at(0).toString() ==
                                u"off" &&
                            !state.value(QStringLiteral("zone_alarm_list"))
                                 .toArray()
                                 .at(0)
                                 .toString()
                                 .isEmpty();
                 },
                 8000)
                 .isNull(),
            "zone 1 never showed in the state");
        // A line the project does not have; the refusal still comes back on that path's /result.
        publish(broker.Port(), root + QStringLiteral("/COM99/3/set"), "dout.1.on");
        QVERIFY(sub.WaitFor(
            [&](const auto &) { return !sub.On(root + QStringLiteral("/COM99/3/result")).isEmpty(); }, 5000));
        // This topic has no earlier results, so index 0 is the answer.
        QCOMPARE(sub.On(root + QStringLiteral("/COM99/3/result")).at(0), QByteArray("no such device"));

        // Events: one object each, with the members a consumer reads.
        QVERIFY(sub.WaitFor([&](const auto &) { return sub.On(com + QStringLiteral("1/event")).size() >= 3; },
                            8000));
        // Seconds precision, ending either in "Z" or in a numeric offset such as +03:00.
        static const QRegularExpression iso(
            QStringLiteral(R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(Z|[+-]\d\d:\d\d)$)"));
        // Events are expected to be numbered from 1 upward, one each, in the order they arrive.
        int number = 0;
        for (const QByteArray &payload : sub.On(com + QStringLiteral("1/event"))) {
            const QJsonObject e = json(payload);
            // Each event must carry every member a consumer reads, even an empty one.
            for (const char *key : {"number", "code", "text", "section", "user", "time", "message"})
                QVERIFY2(e.contains(QLatin1String(key)), payload.constData());
            // Since the subscriber was there from the start, the first event must be number 1 with
            // no gap after it.
            QCOMPARE(e.value(QStringLiteral("number")).toInt(), ++number);
            // The text must be exactly what EventCodeToText gives for the event's code.
            QCOMPARE(e.value(QStringLiteral("text")).toString(),
                     EventCodeToText(e.value(QStringLiteral("code")).toInt()));
            QVERIFY2(iso.match(e.value(QStringLiteral("time")).toString()).hasMatch(), payload.constData());
            // The message must not be empty.
            QVERIFY(!e.value(QStringLiteral("message")).toString().isEmpty());
        }

        // With the devices gone their values stand still: the retained state is then exactly
        // the device's object in "get_value", with "link" beside it.
        QCOMPARE(sim.Stop(), 0);
        // Once the simulator has stopped, both modules must turn "lost" within 10 s, each on its
        // own line's prefix.
        for (const int addr : {3, 5}) {
            // Address 3 sits on the serial line and address 5 behind the UDP converter.
            const QString topic =
                (addr == 3 ? com : udpLine) + QString::number(addr) + QStringLiteral("/state");
            QVERIFY2(!waitPayload(
                          sub, topic, [](const QByteArray &p) { return isLink(p, "lost"); }, 10000)
                          .isNull(),
                     qPrintable(topic));
        }
        // Asked only after both modules are lost, when their values no longer change.
        const QJsonObject reply = CurlPost(http, R"({"method":"get_value","id":1})").object();
        for (const int addr : {3, 5}) {
            // A fresh client receives only the retained message on this topic.
            MqttSubscriber retained(broker.Port(), {(addr == 3 ? com : udpLine) + QString::number(addr) +
                                                    QStringLiteral("/state")});
            // Any message will do; the retained one is the first to come.
            QVERIFY(retained.WaitFor([](const auto &m) { return !m.isEmpty(); }, 5000));
            // Index 0 is that retained state.
            QJsonObject state = json(retained.Messages().at(0).second);
            // take() removes "link", so what is left can be compared directly with the reply.
            QCOMPARE(state.take(QStringLiteral("link")).toString(), QStringLiteral("lost"));
            const QJsonObject expected = DeviceOfReply(reply, addr);
            // Guards against a reply without this device, which would otherwise compare an empty
            // object.
            QVERIFY(expected.contains(QStringLiteral("dout_list")));
            // The retained state must hold the same members and values as the command server's
            // object for the device.
            QCOMPARE(state, expected);
        }

        // An orderly stop says "offline".
        QCOMPARE(dorvik.stop(), 0);
        // `sub` is still connected, so it sees the "offline" the program publishes as it stops.
        QVERIFY(!waitPayload(
                     sub, root + QStringLiteral("/status"),
                     [](const QByteArray &p) { return p == "offline"; }, 5000)
                     .isNull());
    }

    // Without --mqtt-control a command to a module's output or a converter's relay is refused
    // and the output stays as it is; a poller
    // that dies leaves "offline" behind through its will.
    void refusedWithoutControlAndWill() {
        // This test uses its own root, broker and folder, so nothing carries over from bridge.
        QTemporaryDir dir;
        MosquittoBroker broker(dir.filePath(QStringLiteral("broker")));
        QVERIFY2(broker.Start(), broker.Log().constData());
        const QString root = QStringLiteral("site/two");
        MqttSubscriber sub(broker.Port(), {root + QStringLiteral("/#")});
        const QString link = dir.filePath(QStringLiteral("tty"));
        const int udp = testutil::FreeUdpPort();
        // An event interval of 0: no events are needed here.
        SimProcess sim(simArgs(link, udp, 0), 2);
        QVERIFY2(sim.Ready(), sim.Errors().constData());
        const QString file = dir.filePath(QStringLiteral("p.xml"));
        testutil::writeAll(file, project(udp).toUtf8());
        // start() is not used, because it removes DORVIK_MQTT from the environment.
        Poller dorvik;
        // The URL from the service's environment, as the packaged service passes it.
        qputenv("DORVIK_MQTT", broker.Url(root).toUtf8());
        dorvik.proc.setProcessChannelMode(QProcess::SeparateChannels);
        // Read after qputenv, so the copy includes DORVIK_MQTT.
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // Unlike start(), the state folder here sits directly in the temporary folder.
        env.insert(QStringLiteral("XDG_STATE_HOME"), dir.filePath(QStringLiteral("state")));
        dorvik.proc.setProcessEnvironment(env);
        // No extra arguments, so neither --mqtt nor --mqtt-control is passed. The broker URL comes
        // only from the environment.
        StartHeadless(dorvik.proc, dir.filePath(QStringLiteral("data")), file, Com, link,
                      testutil::FreeLoopbackPort(SOCK_STREAM));
        // Only the child's copy needs the variable. Leaving it set would hand it to processes
        // started later in this test run.
        qunsetenv("DORVIK_MQTT");
        // The environment was fixed when the process started, so unsetting the variable earlier
        // does not affect it.
        QVERIFY(dorvik.proc.waitForStarted(5000));

        // The module's output 2 and the converter's relay 2 (chosen), both off at the start.
        const QStringList devices{root + QStringLiteral("/COM%1/3").arg(Com),
                                  root + QStringLiteral("/COM%1/1").arg(Com)};
        // The module is at address 3 and the converter at address 1; both lines use the serial
        // prefix.
        for (const QString &device : devices) {
            QVERIFY(!waitPayload(
                         sub, device + QStringLiteral("/state"),
                         [](const QByteArray &p) {
                             // A command is sent only once the device is connected and output 2
                             // has been read, so its later "off" can be trusted.
                             return isLink(p, "connected") && !json(p)
                                                                   .value(QStringLiteral("dout_list"))
                                                                   .toArray()
                                                                   .at(1)
                                                                   .toString()
                                                                   .isEmpty();
                         },
                         8000)
                         .isNull());
            // The same command to both devices; both must be refused.
            publish(broker.Port(), device + QStringLiteral("/set"), "dout.2.on");
        }
        // These topics had no results before, so index 0 answers the command.
        for (const QString &device : devices) {
            QVERIFY(sub.WaitFor(
                [&](const auto &) { return !sub.On(device + QStringLiteral("/result")).isEmpty(); }, 5000));
            // Only the start of the text is fixed; the rest of the refusal is not checked.
            QVERIFY(sub.On(device + QStringLiteral("/result")).at(0).startsWith("refused"));
        }
        // Gives time for further states, so the output would have shown "on" had the command gone
        // through.
        QTest::qWait(1500); // a state or two more
        // Every state received, before and after the commands, must show output 2 as "off"
        // wherever it was read.
        for (const QString &device : devices)
            for (const QByteArray &state : sub.On(device + QStringLiteral("/state"))) {
                const QString output =
                    json(state).value(QStringLiteral("dout_list")).toArray().at(1).toString();
                if (!output.isEmpty()) QCOMPARE(output, QStringLiteral("off")); // empty: not read yet
            }

        // No goodbye: the broker publishes the will (after about 1.5 keep-alive periods at
        // the latest; a closed socket tells it at once).
        dorvik.proc.kill();
        // The process was killed, so it could not say "offline" itself. Any "offline" below has to
        // be the broker's will.
        dorvik.proc.waitForFinished(3000);
        // Up to 10 s, to cover the keep-alive case noted above.
        QVERIFY(!waitPayload(
                     sub, root + QStringLiteral("/status"),
                     [](const QByteArray &p) { return p == "offline"; }, 10000)
                     .isNull());
    }

    // Events made while the broker is away wait in the outbox, also across a restart of the
    // program, and reach a persistent subscriber afterwards: none lost, in order.
    void eventsAcrossBrokerRestart() {
        // The broker must run before the subscriber connects, and again after its restart.
        QTemporaryDir dir;
        MosquittoBroker broker(dir.filePath(QStringLiteral("broker")));
        QVERIFY2(broker.Start(), broker.Log().constData());
        const QString root = QStringLiteral("site/three");
        // Only the converter's event topic matters here, e.g. "site/three/COM226/1/event".
        const QString topic = root + QStringLiteral("/COM%1/1/event").arg(Com);
        // Unlike the other subscribers here, this one has a fixed client id.
        MqttSubscriber sub(broker.Port(), {topic}, QStringLiteral("events-watcher"));
        // Confirms the broker is taking connections before the poller starts.
        QVERIFY(testutil::WaitForListener(broker.Port(), 1000));

        const QString link = dir.filePath(QStringLiteral("tty"));
        const int udp = testutil::FreeUdpPort();
        // One event every 250 ms, so the events keep coming while the broker is down.
        SimProcess sim(simArgs(link, udp, 250), 2);
        QVERIFY2(sim.Ready(), sim.Errors().constData());
        const QString file = dir.filePath(QStringLiteral("p.xml"));
        testutil::writeAll(file, project(udp).toUtf8());
        // The same broker arguments for both runs; no --mqtt-control, since no commands are sent.
        const QStringList mqtt{QStringLiteral("--mqtt"), broker.Url(root)};
        // Held by pointer so the first run can be replaced by a new Poller on the same folder.
        auto dorvik = std::make_unique<Poller>();
        dorvik->start(dir.path(), file, link, mqtt, testutil::FreeLoopbackPort(SOCK_STREAM));
        // At least three events must reach the subscriber before the broker goes away.
        QVERIFY(sub.WaitFor([&](const auto &) { return sub.On(topic).size() >= 3; }, 10000));

        // From here the poller has no broker; new events must wait in its outbox.
        broker.Stop();
        // At one event per 250 ms, 1.5 s is about 6 events made while the broker is down.
        QTest::qWait(1500);
        // The program stops and starts again while the broker is away.
        QCOMPARE(dorvik->stop(), 0);
        // Started on the same folder as the first run, so it finds what the first run left behind.
        dorvik = std::make_unique<Poller>();
        dorvik->start(dir.path(), file, link, mqtt, testutil::FreeLoopbackPort(SOCK_STREAM));
        // About 6 more events, at 250 ms each, before the broker returns.
        QTest::qWait(1500);
        // Counted after the restart, so the growth seen below comes from the outbox draining and
        // from new events.
        QVERIFY2(broker.Start(), broker.Log().constData());
        // Two waits of 1.5 s at one event per 250 ms make about 12 events while the broker was
        // away. These must all arrive within 20 s.
        const int seenBefore = int(sub.On(topic).size());
        // The first try comes within the back-off (at most 10 s); then the outbox drains.
        QVERIFY(sub.WaitFor([&](const auto &) { return sub.On(topic).size() >= seenBefore + 12; }, 20000));
        // The second run must also stop cleanly.
        QCOMPARE(dorvik->stop(), 0);

        // QoS 1 is at least once: a message whose acknowledgement was lost with the
        // connection comes again, right behind where it had been. Numbers come in order with
        // no gap; a repeat only ever goes back to a number already seen.
        QList<int> numbers;
        // The numbers in arrival order, used only to explain a failure.
        QStringList texts;
        for (const QByteArray &p : sub.On(topic)) {
            numbers << json(p).value(QStringLiteral("number")).toInt();
            // Keeps the text in step with numbers, one entry per message.
            texts << QString::number(numbers.back());
        }
        // The next number due; everything below it has already been seen in order.
        int expected = 1;
        for (const int n : numbers) {
            // Only the due number moves the count on. For 1 2 3 2 3 4 the repeated 2 and 3 come
            // when 4 is due and pass as repeats. For 1 3, the 3 comes when 2 is due and fails as a
            // gap.
            if (n == expected)
                ++expected;
            else
                QVERIFY2(n < expected, qPrintable(QStringLiteral("event %1 came when %2 was due: %3")
                                                      .arg(n)
                                                      .arg(expected)
                                                      .arg(texts.join(u' '))));
        }
        // expected - 1 is the highest number reached without a gap. It must lie more than five
        // events beyond what had arrived before the broker came back.
        QVERIFY2(expected > seenBefore + 6, qPrintable(QStringLiteral("only %1 events").arg(expected - 1)));
    }

    // Three pollers, each with its own simulator, on one broker under their own roots: one
    // subscriber sees them all.
    void threeSites() {
        // The three sites are subfolders of one temporary folder.
        QTemporaryDir dir;
        MosquittoBroker broker(dir.filePath(QStringLiteral("broker")));
        QVERIFY2(broker.Start(), broker.Log().constData());
        // One subscriber over the shared prefix sees all three roots.
        MqttSubscriber sub(broker.Port(), {QStringLiteral("plant/#")});
        // Both lists live to the end of the test. Being declared later, the pollers are destroyed
        // before the simulators.
        std::vector<std::unique_ptr<SimProcess>> sims;
        std::vector<std::unique_ptr<Poller>> pollers;
        for (int i = 1; i <= 3; ++i) {
            // Each site gets its own folder, pty link, project file, state and data.
            const QString site = dir.filePath(QStringLiteral("site%1").arg(i));
            const QString link = site + QStringLiteral("/tty");
            // The site folder must exist before the simulator creates its pty link in it.
            QDir().mkpath(site);
            // A separate UDP port per site, so the three simulators do not collide.
            const int udp = testutil::FreeUdpPort();
            // Events every 500 ms, so each converter has logged one within the 10 s wait below.
            sims.push_back(std::make_unique<SimProcess>(simArgs(link, udp, 500), 2));
            QVERIFY2(sims.back()->Ready(), sims.back()->Errors().constData());
            const QString file = site + QStringLiteral("/p.xml");
            testutil::writeAll(file, project(udp).toUtf8());
            pollers.push_back(std::make_unique<Poller>());
            // The roots are plant/b1, plant/b2 and plant/b3, all below the subscriber's plant/#.
            pollers.back()->start(site, file, link,
                                  {QStringLiteral("--mqtt"), broker.Url(QStringLiteral("plant/b%1").arg(i))},
                                  testutil::FreeLoopbackPort(SOCK_STREAM));
        }
        // Each root must show its own status, its own connected module and its own converter
        // events, each within 10 s.
        for (int i = 1; i <= 3; ++i) {
            const QString root = QStringLiteral("plant/b%1").arg(i);
            QVERIFY(!waitPayload(
                         sub, root + QStringLiteral("/status"),
                         [](const QByteArray &p) { return p == "online"; }, 10000)
                         .isNull());
            QVERIFY(!waitPayload(
                         sub, root + QStringLiteral("/COM%1/3/state").arg(Com),
                         [](const QByteArray &p) { return isLink(p, "connected"); }, 10000)
                         .isNull());
            QVERIFY(sub.WaitFor(
                [&](const auto &) {
                    return !sub.On(root + QStringLiteral("/COM%1/1/event").arg(Com)).isEmpty();
                },
                10000));
        }
        // Every poller must stop with exit code 0; otherwise the Poller destructor cleans up after
        // a failure.
        for (auto &p : pollers)
            QCOMPARE(p->stop(), 0);
    }
};

// No GUI is needed; the core application's event loop drives the child processes.
QTEST_GUILESS_MAIN(TestMqtt)
#include "tst_mqtt.moc"
