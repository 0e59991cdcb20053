#pragma once

#include "core/project/TzProject.h"
#include "core/sensors/TzSensorDatabase.h"
#include "core/sensors/TzSensorPack.h"

#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QTimer>

#include <array>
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
    // A config.xml that does not load is renamed to this name (beside it) before the packs
    // are next saved over it.
    static inline const QString UnreadableSuffix = QStringLiteral(".unreadable");
    // Packs collected at most. Each pack is a table of its own, and a row into one of P tables
    // costs a scan of SQLite's AUTOINCREMENT list of all P: a cycle costs about P * P / 2, and
    // at this bound it is stored in a fraction of its second. Packs beyond it are kept in the
    // file, not collected.
    static constexpr int MaxPacks = 1000;
    static_assert(2 * MaxPacks <= TzSensorDatabase::MaxQueuedRows,
                  "the store queues a cycle or two at least");
    // Problems of a configuration said one by one; the rest are counted.
    static constexpr int MaxProblemTexts = 20;

    // Why a pack of config.xml is not collected.
    enum TzKeptReason { krNoKey, krBadKey, krSameKey, krTooMany };
    // A "pack" element of config.xml that is not collected: nothing is read or stored for it,
    // and it is written back as it stood.
    struct TzKeptPack {
        QString ApiKey; // the "apikey" text; empty without one
        TzKeptReason Reason = krBadKey;
        std::array<QString, TzSensorPack::SlotCount> Fields; // the sensors as far as they load
        size_t Before = 0;                                   // collected packs before it in the file
        QByteArray Xml;                                      // the element as it stood
    };
    // The reason as the configuration page shows it.
    static QString KeptReasonText(TzKeptReason reason);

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
    // letters and digits, a pack (collected or kept) has that key already, MaxPacks are
    // collected, or a text does not parse. Saves the configuration.
    bool AddSensorPack(const QString &aApiKey, const QStringList &aFields);
    // Removes the pack with that key (exact) and saves; true also when there was none.
    bool RemoveSensorPack(const QString &aApiKey);
    void RemoveAllPacks();
    TzSensorPack *FindSensorPack(const QString &aApiKey) const;
    // The packs collected, in file order.
    const std::vector<std::unique_ptr<TzSensorPack>> &PackList() const { return fPacks; }
    // The packs of the file that are not collected, in file order.
    const std::vector<TzKeptPack> &KeptPacks() const { return fKept; }
    // Removes a kept pack (the operator's choice) and saves.
    void RemoveKeptPack(size_t index);

    // The project's config.xml. LoadConfig: false, nothing changed, without a project or
    // file, or when the file does not load (ConfigProblems says why; the file is left as it is
    // until the packs are next saved, which first renames it with UnreadableSuffix). Packs
    // without a valid key, any pack after the first with its key and packs beyond MaxPacks
    // are kept (KeptPacks). SaveConfig: false without a project or when the file cannot be
    // written.
    bool LoadConfig();
    bool SaveConfig();
    QString LastError() const { return fLastError; }
    // What the last load of the configuration found wrong, one text each naming the file:
    // a file that does not load, packs not collected, sensors not loaded. Each is also
    // logged (dorvik.sensors).
    QStringList ConfigProblems() const { return fProblems; }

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
    // polls: the cycle's rows together, to be stored in one transaction. The number of rows
    // queued (0 also when the store refused them: TzSensorDatabase::AddRows).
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
    QString configFile() const;
    void keep(const pugi::xml_node &node, const TzSensorPack &pack, TzKeptReason reason);

    QPointer<TzProject> fProject;
    std::vector<std::unique_ptr<TzSensorPack>> fPacks;
    std::vector<TzKeptPack> fKept;
    QStringList fProblems;
    QString fUnreadable; // a config.xml that did not load, not yet renamed
    QTimer fTimer;
    int fInterval = DefaultIntervalMs;
    TzSensorDatabase fDatabase;
    QString fLastError;
};
