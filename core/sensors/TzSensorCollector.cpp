/*
 * Keeps the open project's sensor packs and, while the project polls, drives a self-rearming timer
 * whose ticks read sensors and hand one row per pack to the database writer. SetProject is the
 * hinge: it stops the cycle, drops the old project's packs and reads, and points the database at
 * nothing before LoadConfig fills fPacks and fKept from the new project's config.xml. Pack edits
 * change fPacks and fKept and then rewrite the file through SaveConfig. Each tick runs Collect,
 * which stamps and fills the packs, and then SaveValues, which turns them into queued rows. The
 * database file is opened lazily by ensureDatabase on the first save or read.
 */
#include "core/sensors/TzSensorCollector.h"

#include "core/project/TzSession.h"
#include "core/util/XmlUtils.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QSet>

#include <optional>

TzSensorCollector::TzSensorCollector(QObject *parent) : QObject(parent) {
    // A repeating timer would keep its own period; single-shot lets nextTick aim each tick afresh
    // at the middle of a wall-clock second.
    fTimer.setSingleShot(true); // each tick sets the next (nextTick)
    fTimer.setTimerType(Qt::PreciseTimer);
    connect(&fTimer, &QTimer::timeout, this, &TzSensorCollector::tick);
}

// The database, destroyed after the timer, stores the rows still queued.
TzSensorCollector::~TzSensorCollector() = default;

// Takes the session's current project at once, then follows it: any project opened replaces it.
void TzSensorCollector::FollowSession(TzSession &session) {
    SetProject(session.Project());
    connect(&session, &TzSession::ProjectOpened, this, &TzSensorCollector::SetProject);
    connect(&session, &TzSession::ProjectClosing, this, [this](TzProject *p) {
        // A closing project that is not the one followed is ignored, so closing an unrelated
        // project does not drop the packs.
        if (fProject == p) SetProject(nullptr);
    });
}

void TzSensorCollector::SetProject(TzProject *project) {
    // Re-setting the same project would otherwise stop the cycle and reload the packs for nothing.
    if (fProject == project) return;
    Stop();
    // Drops the StatusChanged lambda connected below for the old project, so that its polling no
    // longer starts or stops this cycle.
    if (fProject) disconnect(fProject, nullptr, this, nullptr);
    // Bumps the read generation, so reads still queued for the old project's file deliver no rows.
    fDatabase.CancelReads();
    fDatabase.SetDBFile(QString()); // after the rows still queued for the old file
    // Cleared before the new project loads, so that without a project, or with one that has no
    // config.xml, the pack list is empty.
    fPacks.clear();
    fKept.clear();
    fProblems.clear();
    fUnreadable.clear();
    fProject = project;
    if (project) {
        // Polling drives the cycle: the psWorking status starts it and any other status stops it.
        connect(project, &TzProject::StatusChanged, this, [this](TzProjectStatus s) {
            if (s == psWorking)
                Start();
            else
                Stop();
        });
        LoadConfig();
        // A project that is already polling when taken gets no StatusChanged signal, so the cycle
        // is started here.
        if (project->Status() == psWorking) Start();
    }
    emit PacksChanged();
}

QString TzSensorCollector::SensorsFolder() const {
    // For a project at /data/p1 this gives /data/p1/sensors; without a project it is empty, and
    // configFile then yields only "/config.xml".
    return fProject ? fProject->Path + u'/' + FolderName : QString();
}

QString TzSensorCollector::configFile() const {
    return SensorsFolder() + u'/' + ConfigFileName;
}

bool TzSensorCollector::ensureDatabase() {
    if (!fProject) return false;
    const QString file = SensorsFolder() + u'/' + DatabaseFileName;
    // SetDBFile queues a reopen on the writer thread each time, so it is called only when the path
    // differs.
    if (fDatabase.DBFile() != file) fDatabase.SetDBFile(file);
    return true;
}

// --- packs ----------------------------------------------------------------------------------

bool TzSensorCollector::AddSensorPack(const QString &aApiKey, const QStringList &aFields) {
    // Refusals come before anything changes: an invalid key, a collected pack with the key, more
    // than SlotCount texts, or MaxPacks packs already collected.
    if (!TzSensorPack::IsValidApiKey(aApiKey) || FindSensorPack(aApiKey) ||
        aFields.size() > TzSensorPack::SlotCount || int(fPacks.size()) >= MaxPacks)
        return false;
    // A key held by a pack that is kept but not collected is refused as well, so the file never
    // holds two packs with one key.
    for (const TzKeptPack &k : fKept)
        if (k.ApiKey == aApiKey) return false;
    auto pack = std::make_unique<TzSensorPack>();
    pack->ApiKey = aApiKey;
    for (int i = 0; i < aFields.size(); ++i) {
        // Slot i gets sensor ID i + 1. A text that does not parse returns false before the pack is
        // pushed, so the list is left as it was.
        TzSensor &s = pack->SensorList[size_t(i)];
        s.ID = i + 1;
        if (!TzSensor::ParseFieldForSensor(aFields[i], s)) return false;
    }
    fPacks.push_back(std::move(pack));
    SaveConfig();
    emit PacksChanged();
    return true;
}

bool TzSensorCollector::RemoveSensorPack(const QString &aApiKey) {
    // Only the first pack with that exact key is removed; AddSensorPack and LoadConfig keep keys
    // distinct among collected packs.
    const auto it =
        std::find_if(fPacks.begin(), fPacks.end(), [&](const auto &p) { return p->ApiKey == aApiKey; });
    if (it != fPacks.end()) {
        // The kept packs after it stay where they stood.
        const size_t at = size_t(it - fPacks.begin());
        for (TzKeptPack &k : fKept)
            if (k.Before > at) --k.Before;
        fPacks.erase(it);
        emit PacksChanged();
    }
    // The file is saved even when no pack had the key, which also renames an unreadable config.xml
    // aside.
    SaveConfig();
    return true;
}

void TzSensorCollector::RemoveKeptPack(size_t index) {
    // An index past the end is ignored and nothing is saved.
    if (index >= fKept.size()) return;
    fKept.erase(fKept.begin() + qsizetype(index));
    SaveConfig();
    emit PacksChanged();
}

void TzSensorCollector::RemoveAllPacks() {
    // Kept packs go too, so the next save writes an empty pack_list.
    fPacks.clear();
    fKept.clear();
    SaveConfig();
    emit PacksChanged();
}

TzSensorPack *TzSensorCollector::FindSensorPack(const QString &aApiKey) const {
    for (const auto &p : fPacks)
        if (p->ApiKey == aApiKey) return p.get();
    return nullptr;
}

QString TzSensorCollector::KeptReasonText(TzKeptReason reason) {
    switch (reason) {
    case krNoKey:
        return QStringLiteral("не собирается: нет API ключа");
    case krBadKey:
        return QStringLiteral("не собирается: API ключ не из 16 латинских букв и цифр");
    case krSameKey:
        return QStringLiteral("не собирается: такой API ключ уже есть выше");
    case krTooMany:
        return QStringLiteral("не собирается: собирается не более %1 блоков").arg(MaxPacks);
    }
    return {};
}

// Records a pack that is not collected: its key and field texts for display, and the element's XML
// so that it is written back unchanged.
void TzSensorCollector::keep(const pugi::xml_node &node, const TzSensorPack &pack, TzKeptReason reason) {
    TzKeptPack k;
    k.ApiKey = pack.ApiKey;
    k.Reason = reason;
    for (int id = 1; id <= TzSensorPack::SlotCount; ++id)
        k.Fields[size_t(id - 1)] = pack.Slot(id).ToString();
    // The count of packs collected so far is the kept pack's place among them: 0 means before
    // every collected pack.
    k.Before = fPacks.size();
    k.Xml = NodeXml(node);
    fKept.push_back(std::move(k));
}

bool TzSensorCollector::LoadConfig() {
    if (!fProject) return false;
    const QString file = configFile();
    if (!QFileInfo::exists(file)) return false;
    pugi::xml_document doc;
    // On a parse failure the packs, kept packs and config state of the previous load stay as they
    // were; only the problem text and fUnreadable change.
    if (!LoadXmlFile(file, "sensor_config", doc, fLastError)) {
        // Whatever the file holds is the operator's: it is not written over unseen.
        fUnreadable = file;
        fProblems = {QStringLiteral("%1; no sensor pack is collected. The file is left as it is; a change of "
                                    "the packs first renames it to %2")
                         .arg(fLastError, ConfigFileName + UnreadableSuffix)};
        qCWarning(lcSensors).noquote() << fProblems.first();
        emit PacksChanged();
        return false;
    }
    // A successful load replaces all previous state, so packs of an earlier load never mix with
    // this file's.
    fUnreadable.clear();
    fProblems.clear();
    fPacks.clear();
    fKept.clear();
    // Packs beyond the bound are said in one text; the others one by one, up to a point.
    int number = 0, tooMany = 0, unsaid = 0;
    QSet<QString> keys; // of the packs collected
    // Only the first MaxProblemTexts texts are kept; every later one only raises the unsaid count,
    // which becomes one summary text after the loop.
    const auto problem = [&](const QString &text) {
        if (fProblems.size() < MaxProblemTexts)
            fProblems << text;
        else
            ++unsaid;
    };
    for (pugi::xml_node n = doc.document_element().child("pack_list").child("pack"); n;
         n = n.next_sibling("pack")) {
        ++number;
        auto pack = std::make_unique<TzSensorPack>();
        QList<int> badSensors;
        // Loads the pack's sensors; the result says whether the key is valid, and badSensors lists
        // sensor elements that did not load.
        const bool validKey = pack->LoadConfig(n, &badSensors);
        // A hand-made key may be any length: the texts cut it.
        const QString key =
            pack->ApiKey.size() > 40 ? pack->ApiKey.left(40) + QStringLiteral("...") : pack->ApiKey;
        const QString which =
            QStringLiteral("%1: pack %2 (apikey \"%3\")").arg(file, QString::number(number), key);
        std::optional<TzKeptReason> kept;
        QString why;
        // The checks run in order, so a pack lacking the attribute is reported as having no key
        // rather than a bad one, and a duplicate is reported only when its key is valid.
        if (!n.attribute("apikey")) {
            kept = krNoKey;
            why = QStringLiteral("it has no apikey");
        } else if (!validKey) {
            kept = krBadKey;
            why = QStringLiteral("the key is not 16 Latin letters and digits");
        } else if (keys.contains(pack->ApiKey)) {
            kept = krSameKey;
            why = QStringLiteral("an earlier pack has that key");
        } else if (int(fPacks.size()) >= MaxPacks) {
            kept = krTooMany;
            ++tooMany;
        }
        if (kept) {
            keep(n, *pack, *kept);
            if (!why.isEmpty())
                problem(which + QStringLiteral(" is not collected: ") + why +
                        QStringLiteral("; it is kept in the file as it is"));
            continue;
        }
        // Sensors that did not load are reported, but their pack is still collected.
        for (int bad : badSensors)
            problem(which +
                    QStringLiteral(
                        ": sensor element %1 is not valid and is not collected; it is kept in the file")
                        .arg(bad));
        keys.insert(pack->ApiKey);
        fPacks.push_back(std::move(pack));
    }
    // The summary texts are appended without the MaxProblemTexts check, so at most two texts go
    // past it.
    if (unsaid)
        fProblems << QStringLiteral("%1: %2 more problems of that kind").arg(file, QString::number(unsaid));
    if (tooMany)
        fProblems << QStringLiteral(
                         "%1: %2 packs after the first %3 are not collected (at most %3 are); they are "
                         "kept in the file as they are")
                         .arg(file, QString::number(tooMany), QString::number(MaxPacks));
    for (const QString &p : std::as_const(fProblems))
        qCWarning(lcSensors).noquote() << p;
    emit PacksChanged();
    return true;
}

bool TzSensorCollector::SaveConfig() {
    if (!fProject) return false;
    const QString file = configFile();
    // A config.xml that failed to load is moved aside before being overwritten, and only while the
    // same file is still there.
    if (!fUnreadable.isEmpty() && fUnreadable == file && QFileInfo::exists(file)) {
        QString aside = file + UnreadableSuffix;
        // If config.xml.unreadable already exists, a timestamp such as -20240101-120000 is
        // appended so that the earlier copy is not lost.
        if (QFileInfo::exists(aside))
            aside += u'-' + QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-hhmmss"));
        if (!QFile::rename(file, aside)) {
            fLastError = QStringLiteral("%1: cannot be renamed to %2").arg(file, aside);
            qCWarning(lcSensors).noquote() << fLastError;
            // When the rename fails, nothing is written and fUnreadable stays set, so the next
            // save tries the rename again.
            return false;
        }
        qCWarning(lcSensors).noquote() << QStringLiteral("%1: did not load; renamed to %2").arg(file, aside);
    }
    // Cleared here so later saves write over the new file without another rename.
    fUnreadable.clear();
    pugi::xml_document doc;
    pugi::xml_node decl = doc.append_child(pugi::node_declaration);
    decl.append_attribute("version") = "1.0";
    decl.append_attribute("encoding") = "UTF-8";
    pugi::xml_node list = doc.append_child("sensor_config").append_child("pack_list");
    // Each kept element goes to SaveWithKept with its Before count and stored XML, together with
    // the number of collected packs and a callback that writes collected pack i.
    KeptXmlElements kept;
    for (const TzKeptPack &k : fKept)
        kept.emplace_back(k.Before, k.Xml);
    SaveWithKept(list, fPacks.size(), kept, [&](size_t i) { fPacks[i]->SaveConfig(list); });
    return SaveXmlFile(file, doc, fLastError, true);
}

// --- the cycle ------------------------------------------------------------------------------

void TzSensorCollector::Start() {
    // The first tick comes one interval from now, aligned like every later tick.
    nextTick();
}

// Rows are stamped in whole seconds: a timer left to drift would now and then tick twice in
// one second and skip the next. Each tick is set for the middle of a second, an interval
// after the last one.
void TzSensorCollector::nextTick() {
    // For a whole-second interval the timer aims at the middle of a second: at 12:00:00.300 with
    // 1000 ms it waits 1200 ms, until 12:00:01.500; at 12:00:00.700 it waits 800 ms, until the
    // same point. Any other interval is used as it stands.
    const int interval = fInterval;
    const int ms = QTime::currentTime().msec();
    fTimer.start(interval % 1000 == 0 ? interval + 500 - ms : interval);
}

void TzSensorCollector::Stop() {
    fTimer.stop();
}

void TzSensorCollector::tick() {
    // The next tick is set before the work, so the time Collect and SaveValues take does not push
    // the schedule back.
    nextTick();
    Collect();
    SaveValues();
}

// Each enabled sensor is first marked null and error-free, so that a sensor skipped by any check
// below is stored as NULL this cycle.
void TzSensorCollector::Collect() {
    if (!fProject) return;
    const QDateTime now = QDateTime::currentDateTime();
    for (const auto &pack : fPacks) {
        // Every pack gets the same timestamp, including packs whose sensors all fail.
        pack->CollectedAt = now;
        for (TzSensor &s : pack->SensorList) {
            if (!s.Enabled) continue;
            s.IsNull = true;
            s.Error = false;
            // The line is found by Ethernet host and port or by serial port, whichever the sensor
            // names; then the device is found by its address on that line.
            const TzLine *line = s.LineByEthernet ? fProject->FindEthernetLine(s.LineEthHost, s.LineEthPort)
                                                  : fProject->FindSerialLine(s.LineComPort);
            const TzDevice *device = line ? line->FindDevice(s.DevAddr) : nullptr;
            // A device that is not polled keeps its last values, and so does a lost one: they
            // are no reading.
            if (!device || !device->Controller || !device->Enabled() || !line->Enabled ||
                device->Link.IsLost())
                continue;
            TzInOutValue v;
            // The error fields are copied even when the value is missing, so a device-reported
            // error shows on the sensor while its row holds NULL.
            if (!device->GetValue(TzInOutValueType(s.SensorType), s.SensorIndex, v)) continue;
            s.Error = v.Error;
            s.ErrorCode = v.ErrorCode;
            s.ErrorStr = v.ErrorStr;
            if (v.Error || v.IsNull) continue;
            bool ok = false;
            const float value = v.Value.toFloat(&ok);
            // A value that does not convert to float leaves the sensor null and does not change
            // its stored value.
            if (!ok) continue;
            s.SetValue(value);
            s.IsNull = false;
        }
    }
}

int TzSensorCollector::SaveValues() {
    // Nothing is queued unless the project polls and has packs; ensureDatabase opens the project's
    // file on the first save.
    if (!fProject || fProject->Status() != psWorking || fPacks.empty() || !ensureDatabase()) return 0;
    std::vector<TzSensQueuedRow> rows;
    rows.reserve(fPacks.size());
    for (const auto &pack : fPacks) {
        // A pack not yet stamped by Collect has nothing to store.
        if (!pack->CollectedAt.isValid()) continue; // not read yet
        TzSensQueuedRow &r = rows.emplace_back();
        r.Table = pack->ApiKey;
        r.UnixTime = TzSensorDatabase::UnixTimeOf(pack->CollectedAt);
        for (size_t i = 0; i < r.Row.size(); ++i) {
            const TzSensor &s = pack->SensorList[i];
            // A slot that is off holds 0, as it always has; a failed reading holds NULL.
            r.Row[i].IsNull = s.Enabled && s.IsNull;
            r.Row[i].Value = s.Enabled ? s.Value() : 0.0f;
        }
    }
    const int count = int(rows.size());
    // AddRows takes the whole cycle at once; when it refuses them, 0 is returned and no row of the
    // cycle is stored.
    return !rows.empty() && fDatabase.AddRows(std::move(rows)) ? count : 0;
}

void TzSensorCollector::ReadRows(const QString &apiKey, const QString &sessionId, const QDateTime &from,
                                 const QDateTime &to, TzSensReadProc proc) {
    // Opens the project's file first so that a read before any save still finds the stored rows;
    // without a project the database keeps its current file.
    ensureDatabase();
    fDatabase.Select(apiKey, sessionId, TzSensorDatabase::UnixTimeOf(from), TzSensorDatabase::UnixTimeOf(to),
                     std::move(proc));
}
