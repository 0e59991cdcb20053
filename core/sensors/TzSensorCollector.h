#pragma once

#include "core/project/TzProject.h"
#include "core/sensors/TzSensorDatabase.h"
#include "core/sensors/TzSensorPack.h"

#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QTimer>

#include <memory>
#include <vector>

class TzSession;

// The sensor collector: the open project's sensor packs (config.xml in the project's
// "sensors" folder) and, while the project polls, one collection cycle a second that reads
// every enabled sensor from the value tables the device controllers keep and queues one row
// per pack in the project's sensor database (database.s3db beside config.xml). It follows
// the session: a project opening loads its packs, the project's polling starts and stops
// the cycle, a project closing stores the rows still queued and lets the project go. The
// desktop program and the headless one each make one. Main thread only.
class TzSensorCollector : public QObject {
    Q_OBJECT
public:
    static constexpr int DefaultIntervalMs = 1000;
    static inline const QString FolderName = QStringLiteral("sensors");
    static inline const QString ConfigFileName = QStringLiteral("config.xml");
    static inline const QString DatabaseFileName = QStringLiteral("database.s3db");

    explicit TzSensorCollector(QObject *parent = nullptr);
    ~TzSensorCollector() override;

    // From now on the collector works on the session's open project.
    void FollowSession(TzSession &session);
    // Lets the current project go (its queued rows still reach its file) and takes
    // `project` (nullptr: none): its packs are loaded, and the cycle runs while it polls.
    void SetProject(TzProject *project);
    TzProject *Project() const { return fProject; }
    // <project folder>/sensors; empty without a project.
    QString SensorsFolder() const;
    TzSensorDatabase &Database() { return fDatabase; }

    // --- packs ------------------------------------------------------------------------
    // A pack from a key and up to eight field texts (slot i from text i; a blank text
    // leaves the slot off). Refused (false, nothing changes) when the key is not 16 ASCII
    // letters and digits, a pack has that key already, or a text does not parse. Saves the
    // configuration.
    bool AddSensorPack(const QString &aApiKey, const QStringList &aFields);
    // Removes the pack with that key (exact) and saves; true also when there was none.
    bool RemoveSensorPack(const QString &aApiKey);
    void RemoveAllPacks();
    TzSensorPack *FindSensorPack(const QString &aApiKey) const;
    const std::vector<std::unique_ptr<TzSensorPack>> &PackList() const { return fPacks; }

    // The project's config.xml. LoadConfig: false, nothing changed, without a project or
    // file; packs without a valid key, and any pack after the first with its key, are
    // dropped. SaveConfig: false without a project or when the file cannot be written.
    bool LoadConfig();
    bool SaveConfig();
    QString LastError() const { return fLastError; }

    // --- the cycle --------------------------------------------------------------------
    void Start();
    void Stop();
    bool Started() const { return fTimer.isActive(); }
    // Between cycles, ms (1000). Whole seconds are kept in the middle of a wall-clock second.
    int Interval() const { return fInterval; }
    void SetInterval(int ms) { fInterval = ms; }
    // Reads every enabled sensor and stamps each pack with the time of reading. A sensor
    // whose line, device (enabled, with a controller, not lost) or value is missing, or whose
    // value has an error or is not a number, is null this cycle; the others are read all the
    // same.
    void Collect();
    // Queues one row per pack, stamped with the time of its Collect, while the project
    // polls. The number of rows queued.
    int SaveValues();
    // Reads a pack's stored rows (TzSensorDatabase::Select) from the project's database.
    void ReadRows(const QString &apiKey, const QString &sessionId, const QDateTime &from, const QDateTime &to,
                  TzSensReadProc proc);

signals:
    // The pack list changed: loaded, a pack added or removed, the project changed.
    void PacksChanged();

private:
    void tick();
    void nextTick();
    // Sets the database to the project's file when it is not yet.
    bool ensureDatabase();

    QPointer<TzProject> fProject;
    std::vector<std::unique_ptr<TzSensorPack>> fPacks;
    QTimer fTimer;
    int fInterval = DefaultIntervalMs;
    TzSensorDatabase fDatabase;
    QString fLastError;
};
