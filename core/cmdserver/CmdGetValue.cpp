/*
 * Writes device values as JSON. WriteDeviceValues adds the settings and the chosen lists of one
 * device, each read from its Controller, and CmdGetValue wraps them in the array of lines.
 * WriteDeviceValues leaves the device object open, and CmdGetValue closes it after each device.
 * CmdGetValue skips devices with no Controller and lines that WriteLineSettings refuses.
 */
#include "core/cmdserver/CmdJson.h"
#include "core/cmdserver/CmdMethods.h"

#include "core/devices/TzDeviceController.h"
#include "core/project/TzProject.h"

#include <algorithm>
#include <array>

namespace {

struct List {
    const char *word;  // in "params"
    const char *key;   // in the reply
    const char *param; // for GetParamArray
};
// Bit i of a list mask selects Lists[i], so din is 1, dout 2, ain 4, aout 8 and power 16.
constexpr std::array<List, 5> Lists{{{"din", "din_list", "get_din"},
                                     {"dout", "dout_list", "get_dout"},
                                     {"ain", "ain_list", "get_ain"},
                                     {"aout", "aout_list", "get_aout"},
                                     {"power", "power_list", "get_power"}}};

} // namespace

void WriteDeviceValues(TzJsonText &aOut, TzDevice &aDevice, unsigned aLists) {
    WriteDeviceSettings(aOut, aDevice);
    for (size_t i = 0; i < Lists.size(); ++i) {
        if (!(aLists & (1u << i))) continue;
        aOut.Key(Lists[i].key);
        aOut.BeginArray();
        for (const QString &v :
             aDevice.Controller->GetParamArray(&aDevice, QString::fromLatin1(Lists[i].param)))
            aOut.String(v);
        aOut.EndArray();
    }
}

TzServerMethodResult CmdGetValue(const nlohmann::json &aRequest) {
    const TzProject *project = CmdProject();
    if (!project) return {false, {}};

    unsigned lists = AllValueLists;
    const std::string params = JsonMemberText(aRequest, "params");
    const bool blank = std::all_of(params.begin(), params.end(),
                                   [](char c) { return static_cast<unsigned char>(c) <= ' '; });
    // For example, "dout,power" sets bits 1 and 4, a mask of 18. A text naming none of the words
    // gives a mask of 0, and each device then has only its settings. A params array reads as empty
    // text and so counts as blank.
    if (!blank) {
        lists = 0;
        for (size_t i = 0; i < Lists.size(); ++i)
            if (params.find(Lists[i].word) != std::string::npos) lists |= 1u << i;
    }

    TzJsonText out;
    out.BeginArray();
    for (const auto &line : project->Lines()) {
        if (!WriteLineSettings(out, *line)) continue;
        out.Key("device_list");
        out.BeginArray();
        for (const auto &d : line->DeviceList()) {
            if (!d->Controller) continue;
            WriteDeviceValues(out, *d, lists);
            out.EndObject();
        }
        out.EndArray();
        out.EndObject();
    }
    out.EndArray();
    return {true, out.Take()};
}
