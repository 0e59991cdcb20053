#pragma once

#include <QStringView>

#include <nlohmann/json.hpp>

#include <string>
#include <string_view>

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
// The same, appended to `out`.
void AppendJsonQuoted(std::string &out, std::string_view aText);
// The same for the UTF-8 form of `aText` (QString::toStdString), without making that copy.
void AppendJsonQuoted(std::string &out, QStringView aText);

// Compact JSON text written straight into one string, exactly as JsonCompact prints the same
// value, without building a tree: the replies that list a whole project are built with it.
// The caller keeps objects and arrays balanced and gives each member its key first; keys are
// the program's own names, plain ASCII that needs no escape.
class TzJsonText {
public:
    void BeginObject() { open('{'); }
    void EndObject() { close('}'); }
    void BeginArray() { open('['); }
    void EndArray() { close(']'); }
    void Key(std::string_view aKey);
    void String(std::string_view aValue);
    void String(QStringView aValue);
    void Member(std::string_view aKey, std::string_view aValue) {
        Key(aKey);
        String(aValue);
    }
    void Member(std::string_view aKey, QStringView aValue) {
        Key(aKey);
        String(aValue);
    }
    void Member(std::string_view aKey, const char *aValue) { Member(aKey, std::string_view(aValue)); }
    // A whole number as a JSON string ("12"), as the replies give numbers.
    void Member(std::string_view aKey, long long aValue);
    void Reserve(size_t aBytes);
    std::string Take();

private:
    void open(char c);
    void close(char c);
    void separate() {
        if (fComma) put(',');
    }
    // Room for n more bytes at the end of the text; commit() says where the written part ends.
    char *room(size_t n) {
        if (fOut.size() - fLen < n) grow(n);
        return fOut.data() + fLen;
    }
    void grow(size_t n);
    void commit(const char *end) { fLen = size_t(end - fOut.data()); }
    void put(char c) { *room(1) = c, ++fLen; }
    void put(std::string_view s);

    std::string fOut;    // the text in its first fLen bytes; the rest is room
    size_t fLen = 0;
    bool fComma = false; // a value ended here: the next value or key needs a comma
};

// Opens the line's object with its settings, every value a string, keys in the order
// clients rely on: "line", "active", "protocol", "mode", then "host" and "port" (Ethernet) or
// "port", "format", "baudrate", "bytesize", "parity", "stopbits" (serial), then
// "device_count". The caller adds what else it lists and closes the object. False, with
// nothing written, for a line without a port object. Main thread.
bool WriteLineSettings(TzJsonText &aOut, const TzLine &aLine);

// Opens the device's object with "device", "ver", "addr", "active"; the caller closes it.
// Main thread.
void WriteDeviceSettings(TzJsonText &aOut, const TzDevice &aDevice);

// The whole line: its settings and, with the options, "device_list" with each device's
// settings and "reg_list" (one {"reg", "value"} per regularly polled tag, in tag order).
// Nothing for a line without a port object. Main thread.
void WriteLine(TzJsonText &aOut, const TzLine &aLine, TzCmdListOptions aOptions);

// Compact JSON text of a command result (no spaces between tokens).
std::string JsonCompact(const nlohmann::ordered_json &aValue);
