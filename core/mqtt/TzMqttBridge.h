#pragma once

#include "core/mqtt/TzMqttClient.h"
#include "core/mqtt/TzMqttOutbox.h"
#include "core/mqtt/TzMqttSettings.h"

#include <QObject>
#include <QStringList>
#include <QTimer>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>

class TzDevice;
class TzLine;
class TzProject;
class TzSession;
struct TzEventAdv;

// The program as a client of an MQTT broker, the same for the desktop program and the
// headless one. Under the root topic:
//   <root>/status                "online" (retained) while connected; "offline" as the will
//                                and on an orderly stop
//   <root>/<line>/<addr>/state   retained: StateJson, published when it changes, at most
//                                once a second
//   <root>/<line>/<addr>/event   one JSON object per event record, QoS 1, through the outbox
//   <root>/<line>/<addr>/set     commands in the direct-control grammar (only with Control)
//   <root>/<line>/<addr>/result  "success" or the refusal, for each command
// <line> is "COM7", or a converter's "host_port". Main thread only.
class TzMqttBridge : public QObject {
    Q_OBJECT
public:
    static constexpr int StateIntervalMs = 1000;
    static constexpr int MaxInFlight = 32; // outbox messages sent and not yet acknowledged

    // `outboxFile` empty: OutboxFile(settings).
    explicit TzMqttBridge(const TzMqttSettings &settings, const QString &outboxFile = {},
                          QObject *parent = nullptr);
    // Publishes "offline" and disconnects (the outbox keeps what was not acknowledged).
    ~TzMqttBridge() override;

    // The settings the program was started with (command line, environment, desktop
    // settings); IsSet() false: no bridge.
    static void SetProgramSettings(const TzMqttSettings &settings);
    // The program's settings from --mqtt (`url`, unset: the environment's DORVIK_MQTT, else
    // the desktop program's stored setting), --mqtt-ca and --mqtt-control. No URL anywhere:
    // no bridge, true. False with the reason in `error` for a URL that cannot be used.
    static bool ConfigureProgram(const std::optional<QString> &url, const QString &caFile, bool control,
                                 QString &error);
    static const TzMqttSettings &ProgramSettings();
    // The program's bridge following `session`, or nullptr when no broker is configured.
    static std::unique_ptr<TzMqttBridge> StartForProgram(TzSession &session);
    // The running program's bridge (the status bar, /metrics), or nullptr.
    static TzMqttBridge *Instance();

    // <state folder>/mqtt-outbox-<root with '/' as '_'>.sqlite: pollers with different roots
    // on one machine keep apart.
    static QString OutboxFile(const TzMqttSettings &settings);
    // "COM7", "192.168.1.10_4001": a line as one topic level.
    static QString LineTopic(const TzLine &line);

    // Follows the open project of the session (and takes the one open now).
    void FollowSession(TzSession &session);
    void SetProject(TzProject *project);
    // Opens the outbox and starts connecting.
    void Start();

    bool IsConnected() const { return fClient.IsConnected(); }
    int EventsWaiting() const { return fOutbox.Count(); }
    uint64_t EventsDropped() const { return fOutbox.Dropped(); }
    const TzMqttSettings &Settings() const { return fSettings; }
    QString LastError() const { return fClient.LastError(); }

    // Publishes the state of every device whose state changed since it was last published
    // (all of them after a reconnect). The number published. Runs on the bridge's timer;
    // public for the benchmark.
    int PublishChangedStates();
    // Every device's state again, changed or not, as after a reconnect. The number published.
    int RepublishStates() {
        fPublished.clear();
        return PublishChangedStates();
    }
    // The state object of one device (the device has a controller): its object in
    // "get_value", for a converter "zone_alarm_list" and "zone_fault_list", and "link".
    static std::string StateJson(TzDevice &device);

signals:
    // Connected, disconnected, or the number of waiting events changed.
    void StatusChanged();

private:
    void onConnected();
    void onEventMessage(const TzEventAdv &message);
    void onEventAdded(TzDevice *device);
    void onCommand(const QString &topic, const QByteArray &payload, bool retained);
    void pump();
    QString deviceTopic(const TzLine &line, const TzDevice &device) const;
    // Home Assistant: the device's configs when what its state holds (or which outputs
    // take commands) changed since they were last published. False when the client refused
    // a message (the connection is going).
    bool discover(const TzLine &line, TzDevice &device, const std::string &state);
    // The configs of a device gone from the project are cleared.
    void clearDiscovery(const QString &deviceTopic);
    // Clears retained configs at the broker; the outbox remembers each until the broker
    // acknowledged, so that it is cleared on a later connection when this one fails.
    void clearConfigs(const QStringList &topics);
    // Once per connection, after every device's state went out: the configs published
    // earlier (another run, another project) of devices the project no longer has are
    // cleared.
    void sweepConfigs();
    void publishPollerConfig();

    TzMqttSettings fSettings;
    QString fOutboxFile;
    TzMqttClient fClient;
    TzMqttOutbox fOutbox;
    TzProject *fProject = nullptr;
    QTimer fStateTimer;
    // The last state sent per device topic (not per device object: a device removed and
    // another added at its address must be published afresh only if its state differs).
    std::unordered_map<QString, std::string> fPublished;
    std::map<int, int64_t> fInFlight; // message id -> outbox id
    std::map<int, QString> fClearing; // message id -> config topic being cleared
    bool fSwept = false;              // sweepConfigs ran on this connection
    int64_t fLastSent = 0;            // outbox id of the last message handed to the client
    struct Discovered {
        std::string Shape;
        QStringList Topics; // retained configs published for the device
        bool Seen = false;  // in the project at the last sweep
    };
    std::map<QString, Discovered> fDiscovered; // by device topic
    QString fPendingMessage;                   // the formatted text of the record being added
    bool fHasPendingMessage = false;
};
