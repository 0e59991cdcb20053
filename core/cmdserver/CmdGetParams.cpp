#include "core/cmdserver/CmdJson.h"
#include "core/cmdserver/CmdMethods.h"

#include "core/devices/TzFrame.h"
#include "core/project/TzProject.h"

#include <algorithm>
#include <array>

TzServerMethodResult CmdGetValue(const nlohmann::json &aRequest) {
    const TzProject *project = CmdProject();
    if (!project) return {false, {}};

    struct List {
        const char *word;  // in "params"
        const char *key;   // in the reply
        const char *param; // for GetParamArray
        bool on;
    };
    std::array<List, 5> lists{{{"din", "din_list", "get_din", true},
                               {"dout", "dout_list", "get_dout", true},
                               {"ain", "ain_list", "get_ain", true},
                               {"aout", "aout_list", "get_aout", true},
                               {"power", "power_list", "get_power", true}}};
    const std::string params = JsonMemberText(aRequest, "params");
    const bool blank = std::all_of(params.begin(), params.end(),
                                   [](char c) { return static_cast<unsigned char>(c) <= ' '; });
    if (!blank)
        for (List &l : lists)
            l.on = params.find(l.word) != std::string::npos;

    nlohmann::ordered_json result = nlohmann::ordered_json::array();
    for (const auto &line : project->Lines()) {
        nlohmann::ordered_json j = LineToJSON(*line, {});
        if (j.is_null()) continue;
        nlohmann::ordered_json devices = nlohmann::ordered_json::array();
        for (const auto &d : line->DeviceList()) {
            if (!d->Frame) continue;
            nlohmann::ordered_json dj = DeviceToJSON(*d, {});
            for (const List &l : lists) {
                if (!l.on) continue;
                nlohmann::ordered_json values = nlohmann::ordered_json::array();
                for (const QString &v : d->Frame->GetParamArray(d.get(), QString::fromLatin1(l.param)))
                    values.push_back(v.toStdString());
                dj[l.key] = std::move(values);
            }
            devices.push_back(std::move(dj));
        }
        j["device_list"] = std::move(devices);
        result.push_back(std::move(j));
    }
    return {true, JsonCompact(result)};
}
