#pragma once

#include "core/sensors/TzSensor.h"

#include <QDateTime>
#include <QString>
#include <pugixml.hpp>

#include <array>

// Up to eight sensors stored together as one row per collection cycle, in the database
// table named after ApiKey. Main thread only.
class TzSensorPack {
public:
    static constexpr int SlotCount = 8;

    // Exactly 16 ASCII letters and digits: the key names a database table, so nothing else
    // may reach SQL.
    static bool IsValidApiKey(const QString &key);

    QString ApiKey;
    std::array<TzSensor, SlotCount> SensorList; // slot i is SensorList[i - 1]
    QDateTime CollectedAt;                      // local time of the last Collect
    // Sensor elements of the file that were read but did not load, as they stood (NodeXml):
    // written back, so that a save loses nothing the operator wrote.
    QList<QByteArray> KeptSensors;

    TzSensor &Slot(int id) { return SensorList[size_t(id - 1)]; }
    const TzSensor &Slot(int id) const { return SensorList[size_t(id - 1)]; }

    // A "pack" element with the kept sensor elements, then one "sensor" element per enabled
    // slot, in slot order. The kept ones come first: of two elements of one slot the later
    // counts, so read again they change nothing.
    void SaveConfig(pugi::xml_node parent) const;
    // Reads the "apikey" text as it stands and the sensors; false when the key is not valid
    // (the pack is then not to be collected). Sensors with an id outside 1..8 are ignored; at
    // most eight sensor elements are read. `badSensors` (optional) receives, for each sensor
    // element read that does not load, its number among the pack's sensor elements (from 1);
    // such elements are kept (KeptSensors).
    bool LoadConfig(const pugi::xml_node &node, QList<int> *badSensors = nullptr);
};
