/*
 * Answers a value request with a JSON array of lines, each with a device_list whose devices carry
 * the chosen value lists, read through the device's Frame. A line that WriteLineSettings refuses
 * is left out, and so is a device without a Frame. Every object is closed here, because the
 * writers called here leave them open.
 */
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
    // Params that are empty, or only spaces and control bytes, keep all five lists on. Otherwise a
    // list is on only when its word appears in the text, so "din ain" gives din_list and ain_list.
    const bool blank = std::all_of(params.begin(), params.end(),
                                   [](char c) { return static_cast<unsigned char>(c) <= ' '; });
    if (!blank)
        for (List &l : lists)
            l.on = params.find(l.word) != std::string::npos;

    TzJsonText out;
    out.BeginArray();
    for (const auto &line : project->Lines()) {
        if (!WriteLineSettings(out, *line)) continue;
        out.Key("device_list");
        out.BeginArray();
        for (const auto &d : line->DeviceList()) {
            if (!d->Frame) continue;
            WriteDeviceSettings(out, *d);
            for (const List &l : lists) {
                if (!l.on) continue;
                out.Key(l.key);
                out.BeginArray();
                for (const QString &v : d->Frame->GetParamArray(d.get(), QString::fromLatin1(l.param)))
                    out.String(v);
                out.EndArray();
            }
            out.EndObject();
        }
        out.EndArray();
        out.EndObject();
    }
    out.EndArray();
    return {true, out.Take()};
}
