#include "core/cmdserver/CmdJson.h"

#include "core/engine/TzLine.h"
#include "core/model/TzDevice.h"

namespace {

std::string flag(bool on) {
    return on ? "true" : "false";
}

// Serial parity and stop-bit settings as the line list shows them; "" for settings a
// client cannot name (mark, space, one and a half stop bits).
std::string parityText(int parity) {
    switch (parity) {
    case 0:
        return "N";
    case 1:
        return "O";
    case 2:
        return "E";
    default:
        return {};
    }
}

std::string stopBitsText(int stopBits) {
    switch (stopBits) {
    case 0:
        return "1";
    case 2:
        return "2";
    default:
        return {};
    }
}

} // namespace

std::string JsonMemberText(const nlohmann::json &aObject, const char *aKey) {
    if (!aObject.is_object()) return {};
    const auto it = aObject.find(aKey);
    if (it == aObject.end()) return {};
    if (it->is_string()) return it->get<std::string>();
    if (it->is_number() || it->is_boolean()) return it->dump();
    return {};
}

std::string JsonQuote(const std::string &aText) {
    return nlohmann::json(aText).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string JsonCompact(const nlohmann::ordered_json &aValue) {
    return aValue.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

nlohmann::ordered_json LineToJSON(const TzLine &aLine, TzCmdListOptions aOptions) {
    if (!aLine.FreePort()) return nullptr;
    const bool ethernet = aLine.IsEthernet();
    nlohmann::ordered_json j = nlohmann::ordered_json::object();
    j["line"] = ethernet ? aLine.EthernetAddr.toStdString() + ":" + std::to_string(aLine.EthernetPort)
                         : "COM" + std::to_string(aLine.ComPort());
    j["active"] = flag(aLine.Enabled);
    j["protocol"] = aLine.WorkMode == wmContactID ? "contact_id" : "modbus";
    j["mode"] = ethernet ? "ethernet" : "comport";
    if (ethernet) {
        j["host"] = aLine.EthernetAddr.toStdString();
        j["port"] = std::to_string(aLine.EthernetPort);
    } else {
        const std::string parity = parityText(aLine.Parity());
        const std::string stopBits = stopBitsText(aLine.StopBits());
        j["port"] = std::to_string(aLine.ComPort());
        j["format"] = "MODBUS RTU 8" + parity + stopBits;
        j["baudrate"] = std::to_string(aLine.BaudRate());
        j["bytesize"] = std::to_string(aLine.ByteSize());
        j["parity"] = parity;
        j["stopbits"] = stopBits;
    }
    j["device_count"] = std::to_string(aLine.DeviceList().size());
    if (aOptions.Devices) {
        nlohmann::ordered_json devices = nlohmann::ordered_json::array();
        for (const auto &d : aLine.DeviceList())
            devices.push_back(DeviceToJSON(*d, aOptions));
        j["device_list"] = std::move(devices);
    }
    return j;
}

nlohmann::ordered_json DeviceToJSON(const TzDevice &aDevice, TzCmdListOptions aOptions) {
    nlohmann::ordered_json j = nlohmann::ordered_json::object();
    j["device"] = aDevice.DevName.toStdString();
    j["ver"] = std::to_string(aDevice.DevVerPO);
    j["addr"] = std::to_string(aDevice.DevAddr);
    j["active"] = flag(aDevice.Enabled());
    if (aOptions.Registers) {
        nlohmann::ordered_json regs = nlohmann::ordered_json::array();
        for (const auto &t : aDevice.TagList()) {
            if (!t->Regular) continue;
            nlohmann::ordered_json r = nlohmann::ordered_json::object();
            r["reg"] = t->OPCName.toStdString();
            r["value"] = t->ValueStr.toStdString();
            regs.push_back(std::move(r));
        }
        j["reg_list"] = std::move(regs);
    }
    return j;
}
