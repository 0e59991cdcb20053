#include "core/sensors/TzSensorCollector.h"

#include "core/project/TzSession.h"
#include "core/util/XmlUtils.h"

#include <QFileInfo>

TzSensorCollector::TzSensorCollector(QObject *parent) : QObject(parent) {
    fTimer.setSingleShot(true); // each tick sets the next (nextTick)
    fTimer.setTimerType(Qt::PreciseTimer);
    connect(&fTimer, &QTimer::timeout, this, &TzSensorCollector::tick);
}

// The database, destroyed after the timer, stores the rows still queued.
TzSensorCollector::~TzSensorCollector() = default;

void TzSensorCollector::FollowSession(TzSession &session) {
    SetProject(session.Project());
    connect(&session, &TzSession::ProjectOpened, this, &TzSensorCollector::SetProject);
    connect(&session, &TzSession::ProjectClosing, this, [this](TzProject *p) {
        if (fProject == p) SetProject(nullptr);
    });
}

void TzSensorCollector::SetProject(TzProject *project) {
    if (fProject == project) return;
    Stop();
    if (fProject) disconnect(fProject, nullptr, this, nullptr);
    fDatabase.CancelReads();
    fDatabase.SetDBFile(QString()); // after the rows still queued for the old file
    fPacks.clear();
    fProject = project;
    if (project) {
        connect(project, &TzProject::StatusChanged, this, [this](TzProjectStatus s) {
            if (s == psWorking)
                Start();
            else
                Stop();
        });
        LoadConfig();
        if (project->Status() == psWorking) Start();
    }
    emit PacksChanged();
}

QString TzSensorCollector::SensorsFolder() const {
    return fProject ? fProject->Path + u'/' + FolderName : QString();
}

bool TzSensorCollector::ensureDatabase() {
    if (!fProject) return false;
    const QString file = SensorsFolder() + u'/' + DatabaseFileName;
    if (fDatabase.DBFile() != file) fDatabase.SetDBFile(file);
    return true;
}

// --- packs ----------------------------------------------------------------------------------

bool TzSensorCollector::AddSensorPack(const QString &aApiKey, const QStringList &aFields) {
    if (!TzSensorPack::IsValidApiKey(aApiKey) || FindSensorPack(aApiKey) ||
        aFields.size() > TzSensorPack::SlotCount)
        return false;
    auto pack = std::make_unique<TzSensorPack>();
    pack->ApiKey = aApiKey;
    for (int i = 0; i < aFields.size(); ++i) {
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
    const auto it =
        std::find_if(fPacks.begin(), fPacks.end(), [&](const auto &p) { return p->ApiKey == aApiKey; });
    if (it != fPacks.end()) {
        fPacks.erase(it);
        emit PacksChanged();
    }
    SaveConfig();
    return true;
}

void TzSensorCollector::RemoveAllPacks() {
    fPacks.clear();
    SaveConfig();
    emit PacksChanged();
}

TzSensorPack *TzSensorCollector::FindSensorPack(const QString &aApiKey) const {
    for (const auto &p : fPacks)
        if (p->ApiKey == aApiKey) return p.get();
    return nullptr;
}

bool TzSensorCollector::LoadConfig() {
    if (!fProject) return false;
    const QString file = SensorsFolder() + u'/' + ConfigFileName;
    if (!QFileInfo::exists(file)) return false;
    pugi::xml_document doc;
    if (!LoadXmlFile(file, "sensor_config", doc, fLastError)) return false;
    fPacks.clear();
    for (pugi::xml_node n = doc.document_element().child("pack_list").child("pack"); n;
         n = n.next_sibling("pack")) {
        auto pack = std::make_unique<TzSensorPack>();
        if (!pack->LoadConfig(n) || FindSensorPack(pack->ApiKey)) continue;
        fPacks.push_back(std::move(pack));
    }
    emit PacksChanged();
    return true;
}

bool TzSensorCollector::SaveConfig() {
    if (!fProject) return false;
    pugi::xml_document doc;
    pugi::xml_node decl = doc.append_child(pugi::node_declaration);
    decl.append_attribute("version") = "1.0";
    decl.append_attribute("encoding") = "UTF-8";
    pugi::xml_node list = doc.append_child("sensor_config").append_child("pack_list");
    for (const auto &p : fPacks)
        p->SaveConfig(list);
    return SaveXmlFile(SensorsFolder() + u'/' + ConfigFileName, doc, fLastError, true);
}

// --- the cycle ------------------------------------------------------------------------------

void TzSensorCollector::Start() {
    nextTick();
}

// Rows are stamped in whole seconds: a timer left to drift would now and then tick twice in
// one second and skip the next. Each tick is set for the middle of a second, an interval
// after the last one.
void TzSensorCollector::nextTick() {
    const int interval = fInterval;
    const int ms = QTime::currentTime().msec();
    fTimer.start(interval % 1000 == 0 ? interval + 500 - ms : interval);
}

void TzSensorCollector::Stop() {
    fTimer.stop();
}

void TzSensorCollector::tick() {
    nextTick();
    Collect();
    SaveValues();
}

void TzSensorCollector::Collect() {
    if (!fProject) return;
    const QDateTime now = QDateTime::currentDateTime();
    for (const auto &pack : fPacks) {
        pack->CollectedAt = now;
        for (TzSensor &s : pack->SensorList) {
            if (!s.Enabled) continue;
            s.IsNull = true;
            s.Error = false;
            const TzLine *line = s.LineByEthernet ? fProject->FindEthernetLine(s.LineEthHost, s.LineEthPort)
                                                  : fProject->FindSerialLine(s.LineComPort);
            const TzDevice *device = line ? line->FindDevice(s.DevAddr) : nullptr;
            // A device that is not polled keeps its last values, and so does a lost one: they
            // are no reading.
            if (!device || !device->Frame || !device->Enabled() || !line->Enabled || device->Link.IsLost())
                continue;
            TzInOutValue v;
            if (!device->GetValue(TzInOutValueType(s.SensorType), s.SensorIndex, v)) continue;
            s.Error = v.Error;
            s.ErrorCode = v.ErrorCode;
            s.ErrorStr = v.ErrorStr;
            if (v.Error || v.IsNull) continue;
            bool ok = false;
            const float value = v.Value.toFloat(&ok);
            if (!ok) continue;
            s.SetValue(value);
            s.IsNull = false;
        }
    }
}

int TzSensorCollector::SaveValues() {
    if (!fProject || fProject->Status() != psWorking || fPacks.empty() || !ensureDatabase()) return 0;
    int queued = 0;
    for (const auto &pack : fPacks) {
        if (!pack->CollectedAt.isValid()) continue; // not read yet
        TzSensRow row;
        for (size_t i = 0; i < row.size(); ++i) {
            const TzSensor &s = pack->SensorList[i];
            // A slot that is off holds 0, as it always has; a failed reading holds NULL.
            row[i].IsNull = s.Enabled && s.IsNull;
            row[i].Value = s.Enabled ? s.Value() : 0.0f;
        }
        if (fDatabase.AddPack(pack->ApiKey, TzSensorDatabase::UnixTimeOf(pack->CollectedAt), row)) ++queued;
    }
    return queued;
}

void TzSensorCollector::ReadRows(const QString &apiKey, const QString &sessionId, const QDateTime &from,
                                 const QDateTime &to, TzSensReadProc proc) {
    ensureDatabase();
    fDatabase.Select(apiKey, sessionId, TzSensorDatabase::UnixTimeOf(from), TzSensorDatabase::UnixTimeOf(to),
                     std::move(proc));
}
