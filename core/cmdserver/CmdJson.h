#pragma once

#include <nlohmann/json.hpp>

#include <string>

class TzDevice;
class TzLine;

// What LineToJSON and DeviceToJSON add beyond the settings.
struct TzCmdListOptions {
    bool Devices = false;   // "device_list" in each line
    bool Registers = false; // "reg_list" in each device
};

// A member read as text: a string gives its value, a number or a Boolean its JSON text
// ("7", "1.5", "true"); a missing member, null, an object or an array gives "".
std::string JsonMemberText(const nlohmann::json &aObject, const char *aKey);

// `aText` as a JSON string literal, quotes included: quotes, backslashes and control
// characters escaped, other characters kept as UTF-8 (ill-formed bytes become U+FFFD).
std::string JsonQuote(const std::string &aText);

// The line's settings, every value a string, keys in the order clients rely on: "line",
// "active", "protocol", "mode", then "host" and "port" (Ethernet) or "port", "format",
// "baudrate", "bytesize", "parity", "stopbits" (serial), then "device_count" and, with
// the option, "device_list". Null for a line without a port object. Main thread.
nlohmann::ordered_json LineToJSON(const TzLine &aLine, TzCmdListOptions aOptions);

// "device", "ver", "addr", "active" and, with the register option, "reg_list": one
// {"reg", "value"} per regularly polled tag, in tag order. Main thread.
nlohmann::ordered_json DeviceToJSON(const TzDevice &aDevice, TzCmdListOptions aOptions);

// Compact JSON text of a command result (no spaces between tokens).
std::string JsonCompact(const nlohmann::ordered_json &aValue);
