/*
 * Builds Home Assistant MQTT discovery configs from a device's state JSON. Shape reduces a state
 * to a fingerprint of the device name, its version, and which entries of each known list hold a
 * value, so a caller can tell when the set of entities changed. Configs turns each non-empty entry
 * of those lists into one config (topic plus compact JSON), and adds an event sensor when the
 * device has events. NodeId gives the id that ties a device's entities together and links them to
 * the poller's node.
 */
#include "core/mqtt/TzMqttDiscovery.h"

#include "core/cmdserver/CmdJson.h"

#include <nlohmann/json.hpp>

#include <algorithm>

namespace {

using Json = nlohmann::ordered_json;

// One row per state list: entry i becomes entity number i + 1 of this component.
struct ListKind {
    const char *key;         // in the state
    const char *component;   // Home Assistant's
    const char *object;      // object id prefix
    const char *title;       // entity name prefix
    const char *unit;        // nullptr: none known
    const char *deviceClass; // nullptr: none
};
constexpr ListKind Kinds[] = {
    {"din_list", "binary_sensor", "din", "Вход", nullptr, nullptr},
    {"dout_list", "switch", "dout", "Выход", nullptr, nullptr},
    {"ain_list", "sensor", "ain", "Аналоговый вход", "V", "voltage"},
    {"power_list", "sensor", "power", "Питание", "V", "voltage"},
    {"zone_alarm_list", "binary_sensor", "zone_alarm", "Тревога зоны", nullptr, "safety"},
    {"zone_fault_list", "binary_sensor", "zone_fault", "Неисправность зоны", nullptr, "problem"},
};
// A converter's "ain_list": its zones' values.
constexpr ListKind ZoneValues{"ain_list", "sensor", "zone", "Зона", nullptr, nullptr};

// Every character that is not an ASCII letter or digit becomes '_', so "COM7/12" gives "COM7_12";
// non-ASCII letters are replaced too.
QString idText(QString text) {
    for (QChar &c : text)
        if (!c.isLetterOrNumber() || c.unicode() > 0x7f) c = u'_';
    return text;
}

std::string s(const QString &text) {
    return text.toStdString();
}

} // namespace

QString TzMqttDiscovery::NodeId(const QString &deviceTopic) {
    return QStringLiteral("dorvik_") + idText(deviceTopic);
}

std::string TzMqttDiscovery::Shape(const std::string &state) {
    // Parses without exceptions: invalid JSON gives a non-object value, and the shape is then "".
    const Json j = Json::parse(state, nullptr, false);
    std::string shape;
    if (!j.is_object()) return shape;
    // For example, device "X", ver "1" and din_list ["on","","off"] give "X|1|din_list:101|".
    shape += j.value("device", "") + '|' + j.value("ver", "") + '|';
    for (const ListKind &k : Kinds) {
        const auto it = j.find(k.key);
        if (it == j.end() || !it->is_array()) continue;
        shape += k.key;
        shape += ':';
        for (const auto &v : *it)
            shape += v.is_string() && !v.get<std::string>().empty() ? '1' : '0';
        shape += '|';
    }
    return shape;
}

std::vector<TzMqttDiscoveryConfig> TzMqttDiscovery::Configs(const TzMqttDiscoveryDevice &device,
                                                            const std::string &state) {
    std::vector<TzMqttDiscoveryConfig> out;
    const Json j = Json::parse(state, nullptr, false);
    if (!j.is_object()) return out;
    const QString node = NodeId(device.DeviceTopic);
    const std::string stateTopic = s(device.DeviceTopic + QStringLiteral("/state"));

    Json dev;
    dev["identifiers"] = Json::array({s(node)});
    dev["name"] = s(device.Name);
    dev["model"] = s(device.Model);
    dev["sw_version"] = s(device.Version);
    dev["manufacturer"] = "Dorvik";
    dev["via_device"] = s(NodeId(device.Root));

    // With availability_mode "all", an entity is available only while the poller's status is
    // "online" and the device's link is "connected".
    Json availability = Json::array();
    availability.push_back({{"topic", s(device.Root + QStringLiteral("/status"))},
                            {"payload_available", "online"},
                            {"payload_not_available", "offline"}});
    availability.push_back(
        {{"topic", stateTopic},
         {"value_template", "{{ 'online' if value_json.link == 'connected' else 'offline' }}"},
         {"payload_available", "online"},
         {"payload_not_available", "offline"}});

    // Fills the shared fields and forms the topic <Prefix>/<component>/<node>/<object>/config,
    // e.g. the third input gets object "din3".
    auto add = [&](std::string_view component, const QString &object, Json config) {
        config["unique_id"] = s(node + u'_' + object);
        config["object_id"] = s(node + u'_' + object);
        config["device"] = dev;
        config["availability"] = availability;
        config["availability_mode"] = "all";
        out.push_back({QStringLiteral("%1/%2/%3/%4/config")
                           .arg(QLatin1String(Prefix),
                                QLatin1String(component.data(), qsizetype(component.size())), node, object),
                       QByteArray::fromStdString(JsonCompact(config))});
    };

    // A state that has "zone_alarm_list" is taken to be a converter's.
    const bool converter = j.contains("zone_alarm_list");
    for (const ListKind &kind : Kinds) {
        const ListKind &k = converter && std::string_view(kind.key) == "ain_list" ? ZoneValues : kind;
        const auto it = j.find(k.key);
        if (it == j.end() || !it->is_array()) continue;
        for (size_t i = 0; i < it->size(); ++i) {
            const Json &v = (*it)[i];
            // An empty or non-string entry (not read) gets no entity, just as Shape marks it '0'.
            if (!v.is_string() || v.get<std::string>().empty()) continue;
            const int n = int(i) + 1;
            std::string_view component = k.component;
            // An output not listed in Switches is published as a read-only binary sensor with
            // on/off payloads.
            if (component == "switch" &&
                std::find(device.Switches.begin(), device.Switches.end(), n) == device.Switches.end())
                component = "binary_sensor";
            const QString object = QLatin1String(k.object) + QString::number(n);
            // Index i stays zero-based in the template while the entity number n is i + 1: entry 0
            // is read as value_json.din_list[0] for "Вход 1".
            const std::string value = "value_json." + std::string(k.key) + "[" + std::to_string(i) + "]";
            Json c;
            c["name"] = std::string(k.title) + " " + std::to_string(n);
            c["state_topic"] = stateTopic;
            if (component == "sensor") {
                // Numbers come as the poller's locale writes them ("21,50" in a Russian one);
                // an empty value (not read) is no number.
                c["value_template"] = "{{ " + value + " | replace(',', '.') | float(none) }}";
                c["state_class"] = "measurement";
            } else {
                c["value_template"] = "{{ " + value + " }}";
            }
            if (k.unit) c["unit_of_measurement"] = k.unit;
            if (k.deviceClass) c["device_class"] = k.deviceClass;
            if (component == "binary_sensor") {
                c["payload_on"] = "on";
                c["payload_off"] = "off";
            } else if (component == "switch") {
                c["command_topic"] = s(device.DeviceTopic + QStringLiteral("/set"));
                // Commands go to <device topic>/set in the direct-control grammar; output 2 sends
                // "dout.2.on" or "dout.2.off".
                c["payload_on"] = "dout." + std::to_string(n) + ".on";
                c["payload_off"] = "dout." + std::to_string(n) + ".off";
                c["state_on"] = "on";
                c["state_off"] = "off";
            }
            add(component, object, std::move(c));
        }
    }
    if (device.Events) {
        Json c;
        c["name"] = "Последнее событие";
        c["state_topic"] = s(device.DeviceTopic + QStringLiteral("/event"));
        c["value_template"] = "{{ value_json.text }}";
        c["json_attributes_topic"] = s(device.DeviceTopic + QStringLiteral("/event"));
        // The event topic is not retained: its entity only needs the poller.
        Json config = c;
        config["unique_id"] = s(node + QStringLiteral("_event"));
        config["object_id"] = s(node + QStringLiteral("_event"));
        config["device"] = dev;
        // Only the poller's status governs this entity; the device's link state is not checked.
        config["availability_topic"] = s(device.Root + QStringLiteral("/status"));
        out.push_back({QStringLiteral("%1/sensor/%2/event/config").arg(QLatin1String(Prefix), node),
                       QByteArray::fromStdString(JsonCompact(config))});
    }
    return out;
}
