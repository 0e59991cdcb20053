#include "core/cmdserver/CmdJson.h"
#include "core/cmdserver/CmdMethods.h"

#include "core/devices/TzDeviceController.h"
#include "core/project/TzProject.h"

#include <QStringList>

#include <climits>
#include <cstdint>

namespace {

// An integer member within [lo, hi]. Fractions (also 5.0), strings, negatives below lo and
// numbers too large for any integer type fail.
bool intMember(const nlohmann::json &obj, const char *key, int64_t lo, int64_t hi, int &out) {
    const auto it = obj.find(key);
    if (it == obj.end()) return false;
    int64_t v = 0;
    if (it->is_number_unsigned()) {
        const uint64_t u = it->get<uint64_t>();
        if (u > uint64_t(INT64_MAX)) return false;
        v = int64_t(u);
    } else if (it->is_number_integer()) {
        v = it->get<int64_t>();
    } else {
        return false;
    }
    if (v < lo || v > hi) return false;
    out = int(v);
    return true;
}

// One action. Its address and line must name exactly one device: "device" 1..247, and either
// "ethernet" (the converter's host) with "port" 1..65535, or "comport" 1 or more (with both,
// the Ethernet form counts).
bool runElement(const TzProject &project, const nlohmann::json &el) {
    int addr = 0;
    if (!intMember(el, "device", 1, 247, addr)) return false;
    TzLine *line = nullptr;
    if (el.contains("ethernet")) {
        const auto &host = el.at("ethernet");
        int port = 0;
        if (!host.is_string() || !intMember(el, "port", 1, 65535, port)) return false;
        line = project.FindEthernetLine(QString::fromStdString(host.get<std::string>()), port);
    } else if (el.contains("comport")) {
        int com = 0;
        if (!intMember(el, "comport", 1, INT_MAX, com)) return false;
        line = project.FindSerialLine(com);
    }
    if (!line) return false;
    TzDevice *device = line->FindDevice(addr);
    if (!device || !device->Controller) return false;

    QStringList commands;
    if (el.contains("dout") && el.contains("state")) {
        int output = 0;
        int onOff = 0;
        const auto &state = el.at("state");
        if (!intMember(el, "dout", 0, INT_MAX, output)) return false;
        // A text goes to the controller as it is; a number only as the 0 or 1 a client means
        // by it.
        QString stateText;
        if (state.is_string())
            stateText = QString::fromStdString(state.get<std::string>());
        else if (intMember(el, "state", 0, 1, onOff))
            stateText = QString::number(onOff);
        else
            return false;
        commands << QStringLiteral("dout.") + QString::number(output) + u'.' + stateText;
    }
    if (el.contains("dout_mask")) {
        const auto &mask = el.at("dout_mask");
        if (!mask.is_string()) return false;
        commands << QStringLiteral("dout.mask.") + QString::fromStdString(mask.get<std::string>());
    }
    if (commands.isEmpty()) return false;
    QString answer;
    for (const QString &c : commands)
        answer = device->Controller->DirectControl(device, c);
    return answer == u"success";
}

} // namespace

TzServerMethodResult CmdControl(const nlohmann::json &aRequest) {
    const TzProject *project = CmdProject();
    if (!project) return {false, {}};
    const auto params = aRequest.find("params");
    if (params == aRequest.end() || !params->is_array()) return {false, "params expected"};
    for (const nlohmann::json &el : *params) {
        if (!el.is_object()) return {false, "params error"};
        bool ok = false;
        try {
            ok = runElement(*project, el);
        } catch (...) {
            return {false, "params error"};
        }
        if (!ok) return {false, "params error, line syntax"};
    }
    return {true, "\"success\""};
}
