#pragma once

#include <QByteArray>
#include <QString>

#include <string>
#include <vector>

// Home Assistant's MQTT discovery for one device: retained configs under
// homeassistant/<component>/<node>/<object>/config that describe the device (identifiers,
// name, model, firmware, the poller it is reached through) and one entity per value of its
// state: binary_sensor per discrete input, switch per output that takes direct control
// (commands in the direct-control grammar on the device's /set topic; other outputs are
// binary sensors), sensor per analog input (volts) and supply (volts), and for a converter
// (its state has "zone_alarm_list") sensor per zone value (no unit: the zone's sensor
// decides it) and binary_sensor per zone alarm ("safety") and zone fault ("problem"); the
// last event for devices that read events. Every entity reads the device's state (or
// event) topic and is available while the poller is online and the device answers.
struct TzMqttDiscoveryConfig {
    QString Topic;
    QByteArray Payload; // compact JSON
};

struct TzMqttDiscoveryDevice {
    QString Root;        // the poller's root topic
    QString DeviceTopic; // <root>/<line>/<addr>
    QString Name;        // shown in Home Assistant
    QString Model;       // the device type's name
    QString Version;     // firmware
    bool Events = false; // the device reads an event log
    // The outputs (from 1) whose direct control its controller takes: those are switches.
    std::vector<int> Switches;
};

class TzMqttDiscovery {
public:
    static constexpr const char *Prefix = "homeassistant";

    // The configs for the device whose state object (as published) is `state`. Values that
    // are empty in the state (a zone the project does not watch) get no entity.
    static std::vector<TzMqttDiscoveryConfig> Configs(const TzMqttDiscoveryDevice &device,
                                                      const std::string &state);
    // What decides the configs besides the device's switches: which values the state has.
    static std::string Shape(const std::string &state);
    // "dorvik_site_one_COM7_3": a device's id, the same at every start.
    static QString NodeId(const QString &deviceTopic);
};
