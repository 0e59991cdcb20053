/*
 * Connects the open project's devices to an MQTT broker. Each device's state JSON goes out
 * retained under Root/line/address/state, with Home Assistant discovery configs beside it; its
 * events pass through an on-disk outbox to .../event; commands arrive on .../set. The client's
 * signals drive the flow: Connected republishes status, configs, outbox and states, Acknowledged
 * removes delivered events and confirms config clearings, and Disconnected forgets what was in
 * flight so it is sent again. A timer started by SetProject calls PublishChangedStates.
 * EventMessage is paired with the EventAdded that follows it.
 */
#include "core/mqtt/TzMqttBridge.h"

#include "core/cmdserver/CmdJson.h"
#include "core/cmdserver/CmdMethods.h"
#include "core/cmdserver/TzMetrics.h"
#include "core/config/ProgramFolders.h"
#include "core/devices/TzDeviceController.h"
#include "core/events/EventCodeText.h"
#include "core/events/TzEventHub.h"
#include "core/events/TzEventList.h"
#include "core/model/TzDeviceType.h"
#include "core/mqtt/TzMqttDiscovery.h"
#include "core/mqtt/TzMqttStore.h"
#include "core/project/TzSession.h"

#include <QSet>

namespace {

// Filled by ConfigureProgram or SetProgramSettings; StartForProgram builds no bridge until it is
// set.
TzMqttSettings gProgramSettings;
// The first bridge constructed, cleared by its destructor; the metrics callback reads it through
// Instance and writes nothing while it is null.
TzMqttBridge *gInstance = nullptr;

// Payloads of Root/status; publishPollerConfig declares the same texts as payload_on and
// payload_off, so they must change together.
const QByteArray Online = QByteArrayLiteral("online");
const QByteArray Offline = QByteArrayLiteral("offline");

// Characters that may not stand in one topic level.
QString topicLevel(QString text) {
    // Each offending character becomes '_': a line named "A/B+1" gives the level "A_B_1", so a
    // line name cannot add levels or wildcards to a topic.
    for (QChar &c : text)
        if (c == u'/' || c == u'+' || c == u'#' || c == u':' || c.unicode() < 0x20) c = u'_';
    return text;
}

const char *linkText(const TzDevice &device) {
    // lkUnknown breaks out to the shared return, as does any state without a case.
    switch (device.Link.State()) {
    case lkConnected:
        return "connected";
    case lkLost:
        return "lost";
    case lkUnknown:
        break;
    }
    return "unknown";
}

// ISO 8601 with the local offset: "2026-12-14T09:15:02+03:00".
QString isoWithOffset(const QDateTime &time) {
    // Converting to a fixed offset equal to the local one keeps the instant but makes ISODate
    // write the numeric offset.
    return time.toOffsetFromUtc(time.offsetFromUtc()).toString(Qt::ISODate);
}

} // namespace

TzMqttBridge::TzMqttBridge(const TzMqttSettings &settings, const QString &outboxFile, QObject *parent)
    : QObject(parent), fSettings(settings),
      fOutboxFile(outboxFile.isEmpty() ? OutboxFile(settings) : outboxFile) {
    // Only the first bridge becomes the instance; a later one stays unregistered while it lives.
    if (!gInstance) gInstance = this;
    connect(&fClient, &TzMqttClient::Connected, this, &TzMqttBridge::onConnected);
    connect(&fClient, &TzMqttClient::Disconnected, this, [this] {
        // What was in flight is sent again, in order, on the next connection; so are the
        // clearings of configs.
        fInFlight.clear();
        fClearing.clear();
        fLastSent = 0;
        emit StatusChanged();
    });
    connect(&fClient, &TzMqttClient::Acknowledged, this, [this](int mid) {
        // Clearing ids are checked first; an id in neither map, such as a state or config publish,
        // is ignored. An acknowledged event frees a slot, so pump sends the next one.
        if (const auto cleared = fClearing.find(mid); cleared != fClearing.end()) {
            fOutbox.ConfigCleared(cleared->second);
            fClearing.erase(cleared);
            return;
        }
        const auto it = fInFlight.find(mid);
        if (it == fInFlight.end()) return;
        fOutbox.Remove(it->second);
        fInFlight.erase(it);
        pump();
        emit StatusChanged();
    });
    connect(&fClient, &TzMqttClient::MessageArrived, this, &TzMqttBridge::onCommand);
    // The hub announces a record's formatted text just before the record itself; onEventMessage
    // stores it for the onEventAdded that follows.
    connect(&TzEventHub::Instance(), &TzEventHub::EventMessage, this, &TzMqttBridge::onEventMessage);
    connect(&TzEventHub::Instance(), &TzEventHub::EventAdded, this, &TzMqttBridge::onEventAdded);
    connect(&fStateTimer, &QTimer::timeout, this, &TzMqttBridge::PublishChangedStates);
}

TzMqttBridge::~TzMqttBridge() {
    fClient.Stop(fSettings.Root + QStringLiteral("/status"), Offline);
    if (gInstance == this) gInstance = nullptr;
}

void TzMqttBridge::SetProgramSettings(const TzMqttSettings &settings) {
    gProgramSettings = settings;
}

bool TzMqttBridge::ConfigureProgram(const std::optional<QString> &url, const QString &caFile, bool control,
                                    QString &error) {
    // Source order: the url argument, then DORVIK_MQTT, then the desktop program's stored setting.
    // Nothing configured, or a stored file that fails to load, returns true with the settings left
    // empty; errors name their source, as "--mqtt: " followed by the parser's text.
    QString text = url ? *url : qEnvironmentVariable("DORVIK_MQTT");
    const char *where = url ? "--mqtt" : "DORVIK_MQTT";
    // Cleared first, so a false return never leaves an earlier configuration in force.
    gProgramSettings = {};
    TzMqttSettings s;
    s.CaFile = caFile;
    s.Control = control;
    if (text.trimmed().isEmpty()) {
        // The desktop program's setting; its CA file and control switch unless the command
        // line gives them.
        TzMqttStored stored;
        const QString file = TzMqttStored::DefaultFile();
        // A load failure only warns and clears the error, so the program runs without MQTT.
        if (!TzMqttStored::Load(file, stored, error)) {
            qCWarning(lcMqtt).noquote() << "the stored broker setting is not used:" << error;
            error.clear();
            return true;
        }
        if (stored.Url.isEmpty()) return true;
        text = stored.FullUrl();
        where = "Mqtt.xml";
        // A CA file from the command line wins over the stored one; control is on when either
        // source enables it.
        if (s.CaFile.isEmpty()) s.CaFile = stored.CaFile;
        s.Control = s.Control || stored.Control;
    }
    if (!TzMqttSettings::Parse(text, s, error)) {
        error = QString::fromLatin1(where) + QStringLiteral(": ") + error;
        return false;
    }
    // Checked only for a CA file given by argument; a stored CA file with a plain URL passes.
    if (!caFile.isEmpty() && !s.Tls) {
        error = QStringLiteral("--mqtt-ca needs an mqtts:// URL");
        return false;
    }
    gProgramSettings = s;
    return true;
}

const TzMqttSettings &TzMqttBridge::ProgramSettings() {
    return gProgramSettings;
}

TzMqttBridge *TzMqttBridge::Instance() {
    return gInstance;
}

std::unique_ptr<TzMqttBridge> TzMqttBridge::StartForProgram(TzSession &session) {
    if (!gProgramSettings.IsSet()) return nullptr;
    // The metric families are registered once per process; the callback looks up Instance at each
    // call, so it serves whichever bridge exists then.
    static bool metrics = false;
    if (!metrics) {
        metrics = true;
        TzMetrics::AddProgramFamilies([](std::string &out) {
            const TzMqttBridge *b = Instance();
            if (!b) return;
            out += "# HELP dorvik_mqtt_connected 1 while the MQTT broker is connected.\n"
                   "# TYPE dorvik_mqtt_connected gauge\n"
                   "dorvik_mqtt_connected ";
            out += b->IsConnected() ? "1\n" : "0\n";
            out += "# HELP dorvik_mqtt_outbox_messages Events waiting for the MQTT broker.\n"
                   "# TYPE dorvik_mqtt_outbox_messages gauge\n"
                   "dorvik_mqtt_outbox_messages ";
            out += std::to_string(b->EventsWaiting()) + "\n";
            out += "# HELP dorvik_mqtt_outbox_dropped_total Events dropped from the full MQTT outbox.\n"
                   "# TYPE dorvik_mqtt_outbox_dropped_total counter\n"
                   "dorvik_mqtt_outbox_dropped_total ";
            out += std::to_string(b->EventsDropped()) + "\n";
        });
    }
    // Built with an empty outbox path, so the file name comes from OutboxFile.
    auto bridge = std::make_unique<TzMqttBridge>(gProgramSettings);
    bridge->FollowSession(session);
    bridge->Start();
    return bridge;
}

QString TzMqttBridge::OutboxFile(const TzMqttSettings &settings) {
    // Every character but letters, digits, '-' and '.' becomes '_': Root "plant/a 1" gives
    // "mqtt-outbox-plant_a_1.sqlite", one outbox per root.
    QString name = settings.Root;
    for (QChar &c : name)
        if (!c.isLetterOrNumber() && c != u'-' && c != u'.') c = u'_';
    return ProgramStateDir() + QStringLiteral("mqtt-outbox-") + name + QStringLiteral(".sqlite");
}

QString TzMqttBridge::LineTopic(const TzLine &line) {
    return topicLevel(line.LineName());
}

QString TzMqttBridge::deviceTopic(const TzLine &line, const TzDevice &device) const {
    return fSettings.Root + u'/' + LineTopic(line) + u'/' + QString::number(device.DevAddr);
}

void TzMqttBridge::FollowSession(TzSession &session) {
    connect(&session, &TzSession::ProjectOpened, this, &TzMqttBridge::SetProject);
    connect(&session, &TzSession::ProjectClosing, this, [this] { SetProject(nullptr); });
    SetProject(session.Project());
}

void TzMqttBridge::SetProject(TzProject *project) {
    // The devices of a project that is closed leave Home Assistant with it.
    if (fProject != project)
        for (auto it = fDiscovered.begin(); it != fDiscovered.end();)
            clearDiscovery((it++)->first);
    fProject = project;
    // States and pending event text belong to the old project, so every state of the new one is
    // published afresh.
    fPublished.clear();
    fHasPendingMessage = false;
    if (fProject)
        fStateTimer.start(StateIntervalMs);
    else
        fStateTimer.stop();
}

void TzMqttBridge::Start() {
    // An outbox that cannot open still takes events in memory, lost at exit.
    if (!fOutbox.Open(fOutboxFile))
        qCWarning(lcMqtt).noquote() << "the outbox cannot be kept on disk:" << fOutbox.Error()
                                    << "- events wait in memory for this run only";
    else if (fOutbox.Count() > 0)
        qCInfo(lcMqtt).noquote() << fOutbox.Count() << "events wait in the outbox from an earlier run";
    fClient.Start(fSettings, fSettings.Root + QStringLiteral("/status"), Offline);
}

void TzMqttBridge::onConnected() {
    // Order matters: status and subscription come first, then caches are reset so every config and
    // state goes out again, then pending clearings, the outbox and the states.
    fClient.Publish(fSettings.Root + QStringLiteral("/status"), Online, 1, true);
    fClient.Subscribe(fSettings.Root + QStringLiteral("/+/+/set"), 1);
    fPublished.clear(); // every state again: the broker may have lost its retained ones
    for (auto &[topic, d] : fDiscovered)
        d.Shape.clear(); // and every config
    fSwept = false;
    publishPollerConfig();
    // Configs whose clearing did not reach the broker before.
    QStringList gone;
    // Configs marked gone in the outbox are cleared again, whether or not their earlier clearing
    // reached the broker.
    for (const auto &[topic, isGone] : fOutbox.Configs())
        if (isGone) gone << topic;
    clearConfigs(gone);
    // The outbox is resent from its head; an event whose acknowledgement was lost with the
    // connection reaches the broker twice.
    fInFlight.clear();
    fLastSent = 0;
    pump();
    PublishChangedStates();
    emit StatusChanged();
}

std::string TzMqttBridge::StateJson(TzDevice &device) {
    TzJsonText out;
    WriteDeviceValues(out, device);
    // Beyond "get_value": what a converter's zone states mean.
    for (const auto &[key, param] :
         {std::pair{"zone_alarm_list", "get_zone_alarm"}, std::pair{"zone_fault_list", "get_zone_fault"}}) {
        const QStringList values = device.Controller->GetParamArray(&device, QLatin1String(param));
        // A list is added only when the controller returns values; an empty result writes no key.
        if (values.isEmpty()) continue;
        out.Key(key);
        out.BeginArray();
        for (const QString &v : values)
            out.String(v);
        out.EndArray();
    }
    out.Member("link", linkText(device));
    // Closes the object that WriteDeviceValues left open, with the link state as its last member.
    out.EndObject();
    return out.Take();
}

int TzMqttBridge::PublishChangedStates() {
    // Returns how many states were published; 0 without a project or connection.
    if (!fProject || !fClient.IsConnected()) return 0;
    int published = 0;
    for (auto &[topic, d] : fDiscovered)
        d.Seen = false;
    for (const auto &line : fProject->Lines()) {
        for (const auto &d : line->DeviceList()) {
            if (!d->Controller) continue;
            std::string state = StateJson(*d);
            const QString topic = deviceTopic(*line, *d);
            auto found = fDiscovered.find(topic);
            if (found != fDiscovered.end()) found->second.Seen = true;
            // operator[] creates an empty entry on the first visit, so each device's first
            // non-empty state is published.
            std::string &last = fPublished[topic];
            if (state == last) continue;
            const QByteArray payload(state.data(), qsizetype(state.size()));
            // A refused publish ends the pass with last unchanged, so the device is retried at the
            // next tick. The clearing and sweep below are skipped, since devices not yet visited
            // would look gone.
            if (!fClient.Publish(topic + QStringLiteral("/state"), payload, 1, true)) return published;
            // A failed discovery also leaves last unchanged, so state and configs both go out
            // again next time.
            if (!discover(*line, *d, state)) return published;
            last = std::move(state);
            ++published;
        }
    }
    for (auto it = fDiscovered.begin(); it != fDiscovered.end();) {
        const auto next = std::next(it);
        if (!it->second.Seen) clearDiscovery(it->first);
        it = next;
    }
    // Runs once per connection, after the first pass that visited every device.
    if (!fSwept) sweepConfigs();
    return published;
}

void TzMqttBridge::onEventMessage(const TzEventAdv &message) {
    // Formatted while the record is decoded, just before the record is announced.
    fPendingMessage = message.Msg;
    fHasPendingMessage = true;
}

void TzMqttBridge::onEventAdded(TzDevice *device) {
    // The pending text is consumed even when the event is dropped below, so it cannot attach to a
    // later record.
    const bool hasMessage = fHasPendingMessage;
    fHasPendingMessage = false;
    const TzEventList *events = EventsOf(device);
    const auto *line = device ? dynamic_cast<const TzLine *>(device->Line) : nullptr;
    // The device's Line must be a TzLine to build the topic; without it, or without events,
    // nothing is sent.
    if (!events || events->Count() == 0 || !line) return;
    const TzEvent &e = events->Last();
    nlohmann::ordered_json j;
    j["number"] = e.Index;
    j["code"] = e.Code;
    j["text"] = EventCodeToText(e.Code).toStdString();
    // IDs of 0 or less become JSON null, so the section and user keys are present in every event.
    if (e.Razdel_ID > 0)
        j["section"] = e.Razdel_ID;
    else
        j["section"] = nullptr;
    if (!e.Razdel_Hint.isEmpty()) j["section_name"] = e.Razdel_Hint.toStdString();
    if (e.User_ID > 0)
        j["user"] = e.User_ID;
    else
        j["user"] = nullptr;
    if (!e.User_name.isEmpty()) j["user_name"] = e.User_name.toStdString();
    j["time"] =
        isoWithOffset(e.Timestamp.isValid() ? e.Timestamp : QDateTime::currentDateTime()).toStdString();
    j["decoded"] = !e.BadData;
    // A message goes with decoded records only, and only when its text was announced just before.
    if (!e.BadData && hasMessage) j["message"] = fPendingMessage.toStdString();
    const std::string text = JsonCompact(j);
    // Stored in the outbox first, so the event survives a disconnect; pump then sends it
    // unretained.
    fOutbox.Add(deviceTopic(*line, *device) + QStringLiteral("/event"), QByteArray::fromStdString(text));
    pump();
    emit StatusChanged();
}

void TzMqttBridge::pump() {
    if (!fClient.IsConnected()) return;
    // At most MaxInFlight events wait for acknowledgement: with 3 in flight, room is MaxInFlight −
    // 3.
    const int room = MaxInFlight - int(fInFlight.size());
    if (room <= 0) return;
    // Each accepted publish advances fLastSent; the first refusal stops the loop, so the next pump
    // resumes at that message.
    for (const TzMqttOutbox::Message &m : fOutbox.After(fLastSent, room)) {
        const int mid = fClient.Publish(m.Topic, m.Payload, 1, false);
        if (mid <= 0) return;
        fInFlight[mid] = m.Id;
        fLastSent = m.Id;
    }
}

void TzMqttBridge::onCommand(const QString &topic, const QByteArray &payload, bool retained) {
    const QString prefix = fSettings.Root + u'/';
    // Only Root/<line>/<address>/set passes: for Root "dorvik", "dorvik/Line_1/5/set" gives three
    // parts and is answered on "dorvik/Line_1/5/result".
    if (!topic.startsWith(prefix) || !topic.endsWith(QStringLiteral("/set"))) return;
    const QStringList parts = topic.mid(prefix.size()).split(u'/');
    if (parts.size() != 3) return;
    const QString resultTopic = prefix + parts[0] + u'/' + parts[1] + QStringLiteral("/result");
    // A command kept by the broker was meant for some earlier moment: switching outputs with
    // it now, at every connect, would be a surprise.
    if (retained) {
        qCWarning(lcMqtt).noquote() << "retained command on" << topic << "ignored";
        return;
    }
    auto answer = [&](const QString &text) { fClient.Publish(resultTopic, text.toUtf8(), 1, false); };
    if (!fSettings.Control) {
        answer(QStringLiteral("refused: commands over MQTT are off (--mqtt-control)"));
        return;
    }
    bool ok = false;
    const int addr = parts[1].toInt(&ok);
    TzDevice *device = nullptr;
    // Lines are matched by their topic level; only the first line with a matching level is
    // searched.
    if (fProject && ok)
        for (const auto &line : fProject->Lines())
            if (LineTopic(*line) == parts[0]) {
                device = line->FindDevice(addr);
                break;
            }
    // A non-numeric address, an unknown line or address, or a device without a controller all
    // answer "no such device".
    if (!device || !device->Controller) {
        answer(QStringLiteral("no such device"));
        return;
    }
    const QString result = device->Controller->DirectControl(device, QString::fromUtf8(payload).trimmed());
    answer(result.isEmpty() ? QStringLiteral("not supported by this device") : result);
}

// Returns false when a config publish is refused; Shape then stays old, so the whole set is
// published again next time.
bool TzMqttBridge::discover(const TzLine &line, TzDevice &device, const std::string &state) {
    const QString topic = deviceTopic(line, device);
    Discovered &d = fDiscovered[topic];
    d.Seen = true;
    TzMqttDiscoveryDevice what;
    for (int n = 1; n <= device.DO_Count; ++n)
        if (device.Controller->TakesControl(&device, n)) what.Switches.push_back(n);
    // The shape joins the state's discovery shape with the switch list, as "...switches:1,3,", so
    // configs go out only when either changes.
    std::string shape = TzMqttDiscovery::Shape(state) + "switches:";
    for (const int n : what.Switches)
        shape += std::to_string(n) + ',';
    if (shape == d.Shape) return true;
    what.Root = fSettings.Root;
    what.DeviceTopic = topic;
    const TzDeviceType *type = FindDeviceType(device.DevGUID);
    what.Model = type ? type->DevName : device.DevName;
    // Without a device name, the model and address are used, as "model 5".
    what.Name = device.DevName.isEmpty() ? what.Model + QStringLiteral(" ") + QString::number(device.DevAddr)
                                         : device.DevName;
    what.Version = QString::number(device.DevVerPO);
    what.Events = EventsOf(&device) != nullptr;
    QStringList topics;
    for (const TzMqttDiscoveryConfig &c : TzMqttDiscovery::Configs(what, state)) {
        // Topics published before a refusal are still recorded in the outbox, so a later sweep or
        // clearing can find them.
        if (!fClient.Publish(c.Topic, c.Payload, 1, true)) {
            fOutbox.KeepConfigs(topics);
            return false;
        }
        topics << c.Topic;
    }
    fOutbox.KeepConfigs(topics);
    // Entities the device no longer has.
    QStringList old;
    for (const QString &t : std::as_const(d.Topics))
        if (!topics.contains(t)) old << t;
    clearConfigs(old);
    d.Topics = topics;
    d.Shape = std::move(shape);
    return true;
}

void TzMqttBridge::clearDiscovery(const QString &deviceTopic) {
    const auto it = fDiscovered.find(deviceTopic);
    if (it == fDiscovered.end()) return;
    // An empty retained message removes the entity (and the device with its last one).
    clearConfigs(it->second.Topics);
    fDiscovered.erase(it);
}

void TzMqttBridge::clearConfigs(const QStringList &topics) {
    // Marked gone before publishing, so a clearing the broker never acknowledges is repeated at
    // the next connect; accepted ones wait in fClearing until their acknowledgement calls
    // ConfigCleared.
    fOutbox.ConfigsGone(topics);
    for (const QString &t : topics)
        if (const int mid = fClient.Publish(t, {}, 1, true); mid > 0) fClearing[mid] = t;
}

void TzMqttBridge::sweepConfigs() {
    if (!fProject || !fClient.IsConnected()) return;
    fSwept = true;
    // By device, not by entity: a device of the project whose values are not all read yet
    // gets the rest of its entities later, and must not lose them meanwhile.
    QSet<QString> nodes;
    for (const auto &line : fProject->Lines())
        for (const auto &d : line->DeviceList())
            if (d->Controller) nodes.insert(TzMqttDiscovery::NodeId(deviceTopic(*line, *d)));
    QStringList stale;
    for (const auto &[topic, gone] : fOutbox.Configs()) {
        // levels[2] is the node: a recorded config whose topic does not have five levels, or whose
        // node is no device of the project, is cleared.
        const QStringList levels = topic.split(u'/'); // prefix/component/node/object/config
        if (!gone && (levels.size() != 5 || !nodes.contains(levels[2]))) stale << topic;
    }
    clearConfigs(stale);
}

void TzMqttBridge::publishPollerConfig() {
    // A binary_sensor following Root/status, grouped under a device named after Root and published
    // retained at each connection.
    const QString node = TzMqttDiscovery::NodeId(fSettings.Root);
    nlohmann::ordered_json c;
    c["name"] = "Связь с брокером";
    c["unique_id"] = (node + QStringLiteral("_status")).toStdString();
    c["object_id"] = (node + QStringLiteral("_status")).toStdString();
    c["state_topic"] = (fSettings.Root + QStringLiteral("/status")).toStdString();
    c["payload_on"] = "online";
    c["payload_off"] = "offline";
    c["device_class"] = "connectivity";
    c["device"] = {{"identifiers", nlohmann::ordered_json::array({node.toStdString()})},
                   {"name", "Dorvik " + fSettings.Root.toStdString()},
                   {"model", "Dorvik"},
                   {"manufacturer", "Dorvik"}};
    fClient.Publish(
        QStringLiteral("%1/binary_sensor/%2/status/config").arg(QLatin1String(TzMqttDiscovery::Prefix), node),
        QByteArray::fromStdString(JsonCompact(c)), 1, true);
}
