#include "core/mqtt/TzMqttDiscovery.h"

#include "core/cmdserver/CmdJson.h"

#include <nlohmann/json.hpp>

namespace {

using Json = nlohmann::ordered_json;

struct ListKind {
    const char *key;       // in the state
    const char *component; // Home Assistant's
    const char *object;    // object id prefix
    const char *title;     // entity name prefix
    const char *unit;      // nullptr: none known
};
constexpr ListKind Kinds[] = {
    {"din_list", "binary_sensor", "din", "Вход", nullptr},
    {"dout_list", "switch", "dout", "Выход", nullptr},
    {"ain_list", "sensor", "ain", "Аналоговый вход", nullptr},
    {"power_list", "sensor", "power", "Питание", "V"},
};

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
    const Json j = Json::parse(state, nullptr, false);
    std::string shape;
    if (!j.is_object()) return shape;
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

    Json availability = Json::array();
    availability.push_back({{"topic", s(device.Root + QStringLiteral("/status"))},
                            {"payload_available", "online"},
                            {"payload_not_available", "offline"}});
    availability.push_back(
        {{"topic", stateTopic},
         {"value_template", "{{ 'online' if value_json.link == 'connected' else 'offline' }}"},
         {"payload_available", "online"},
         {"payload_not_available", "offline"}});

    auto add = [&](const char *component, const QString &object, Json config) {
        config["unique_id"] = s(node + u'_' + object);
        config["object_id"] = s(node + u'_' + object);
        config["device"] = dev;
        config["availability"] = availability;
        config["availability_mode"] = "all";
        out.push_back({QStringLiteral("%1/%2/%3/%4/config")
                           .arg(QLatin1String(Prefix), QLatin1String(component), node, object),
                       QByteArray::fromStdString(JsonCompact(config))});
    };

    for (ListKind k : Kinds) {
        if (!device.Switchable && std::string_view(k.component) == "switch") k.component = "binary_sensor";
        const auto it = j.find(k.key);
        if (it == j.end() || !it->is_array()) continue;
        for (size_t i = 0; i < it->size(); ++i) {
            const Json &v = (*it)[i];
            if (!v.is_string() || v.get<std::string>().empty()) continue;
            const int n = int(i) + 1;
            const QString object = QLatin1String(k.object) + QString::number(n);
            const std::string value =
                "{{ value_json." + std::string(k.key) + "[" + std::to_string(i) + "] }}";
            Json c;
            c["name"] = std::string(k.title) + " " + std::to_string(n);
            c["state_topic"] = stateTopic;
            c["value_template"] = value;
            if (std::string_view(k.component) == "binary_sensor") {
                c["payload_on"] = "on";
                c["payload_off"] = "off";
            } else if (std::string_view(k.component) == "switch") {
                c["command_topic"] = s(device.DeviceTopic + QStringLiteral("/set"));
                c["payload_on"] = "dout." + std::to_string(n) + ".on";
                c["payload_off"] = "dout." + std::to_string(n) + ".off";
                c["state_on"] = "on";
                c["state_off"] = "off";
            } else if (k.unit) {
                c["unit_of_measurement"] = k.unit;
                c["device_class"] = "voltage";
                c["state_class"] = "measurement";
            }
            add(k.component, object, std::move(c));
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
        config["availability_topic"] = s(device.Root + QStringLiteral("/status"));
        out.push_back({QStringLiteral("%1/sensor/%2/event/config").arg(QLatin1String(Prefix), node),
                       QByteArray::fromStdString(JsonCompact(config))});
    }
    return out;
}
