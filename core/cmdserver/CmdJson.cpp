/*
 * Builds JSON text by hand for the command replies. TzJsonText appends keys, strings and members
 * into a buffer sized ahead and tracks whether the next item needs a comma, and the Write
 * functions lay out lines, devices and registers in it. Strings take a fast path that copies bytes
 * or UTF-16 units directly and escapes only control characters, quote and backslash. Ill-formed
 * UTF-8, or UTF-16 with a lone surrogate, goes through the JSON library's output with replacement
 * instead.
 */
#include "core/cmdserver/CmdJson.h"

#include "core/engine/TzLine.h"
#include "core/model/TzDevice.h"

#include <algorithm>
#include <array>
#include <charconv>

namespace {

// Whether the library would print the text unchanged (well-formed UTF-8, no overlong forms,
// no surrogates, nothing above U+10FFFF).
bool wellFormedUtf8(std::string_view s) {
    // Each lead byte fixes how many continuation bytes follow, and E0, ED, F0 and F4 narrow the
    // range of the second one. The narrower ranges shut out overlong forms after E0 and F0,
    // surrogates after ED, and code points above U+10FFFF after F4. C0, C1, F5..FF and stray
    // continuation bytes fail.
    size_t i = 0;
    while (i < s.size()) {
        const auto c = static_cast<unsigned char>(s[i]);
        if (c < 0x80) {
            ++i;
            continue;
        }
        int more = 0;
        unsigned char lo = 0x80, hi = 0xBF; // the range of the second byte
        if (c >= 0xC2 && c <= 0xDF) {
            more = 1;
        } else if (c >= 0xE0 && c <= 0xEF) {
            more = 2;
            if (c == 0xE0) lo = 0xA0;
            if (c == 0xED) hi = 0x9F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            more = 3;
            if (c == 0xF0) lo = 0x90;
            if (c == 0xF4) hi = 0x8F;
        } else {
            return false;
        }
        // The lead byte needs `more` bytes after it. For E2 82 at the end, 2 bytes remain from i
        // and 2 <= 2, so a cut sequence fails.
        if (s.size() - i <= size_t(more)) return false;
        for (int k = 1; k <= more; ++k) {
            const auto b = static_cast<unsigned char>(s[i + k]);
            if (k == 1 ? (b < lo || b > hi) : (b < 0x80 || b > 0xBF)) return false;
        }
        i += size_t(more) + 1;
    }
    return true;
}

// Bytes a JSON string cannot carry as they are: control characters, quote, backslash.
constexpr bool needsEscape(unsigned c) {
    return c < 0x20 || c == '"' || c == '\\';
}

// Writes the escape of a byte needsEscape names at `p` (at most six bytes); returns the end.
char *writeEscape(char *p, unsigned c) {
    static constexpr char Hex[] = "0123456789abcdef";
    *p++ = '\\';
    switch (c) {
    case '"':
    case '\\':
        *p++ = char(c);
        break;
    case '\b':
        *p++ = 'b';
        break;
    case '\t':
        *p++ = 't';
        break;
    case '\n':
        *p++ = 'n';
        break;
    case '\f':
        *p++ = 'f';
        break;
    case '\r':
        *p++ = 'r';
        break;
    default:
        *p++ = 'u';
        *p++ = '0';
        *p++ = '0';
        *p++ = Hex[c >> 4];
        *p++ = Hex[c & 0xF];
    }
    return p;
}

const char *flag(bool on) {
    return on ? "true" : "false";
}

// Serial parity and stop-bit settings as the line list shows them; "" for settings a
// client cannot name (mark, space, one and a half stop bits).
std::string_view parityText(int parity) {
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

std::string_view stopBitsText(int stopBits) {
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

// Strings come back as they are, and numbers and booleans as their JSON text: 5 gives "5" and true
// gives "true". Anything else, arrays included, gives an empty string.
std::string JsonMemberText(const nlohmann::json &aObject, const char *aKey) {
    if (!aObject.is_object()) return {};
    const auto it = aObject.find(aKey);
    if (it == aObject.end()) return {};
    if (it->is_string()) return it->get<std::string>();
    if (it->is_number() || it->is_boolean()) return it->dump();
    return {};
}

std::string JsonQuote(const std::string &aText) {
    std::string out;
    AppendJsonQuoted(out, aText);
    return out;
}

void AppendJsonQuoted(std::string &out, std::string_view aText) {
    if (!wellFormedUtf8(aText)) {
        // The library's own replacement of ill-formed sequences, byte for byte.
        out +=
            nlohmann::json(std::string(aText)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
        return;
    }
    out += '"';
    // Runs of bytes that need no escape, non-ASCII bytes included, are appended in one piece each,
    // and `plain` marks where the current run starts.
    size_t plain = 0; // start of the bytes not written yet
    for (size_t i = 0; i < aText.size(); ++i) {
        const auto c = static_cast<unsigned char>(aText[i]);
        if (!needsEscape(c)) continue;
        out.append(aText, plain, i - plain);
        plain = i + 1;
        char escape[6];
        out.append(escape, writeEscape(escape, c));
    }
    out.append(aText, plain, aText.size() - plain);
    out += '"';
}

namespace {

// Writes `aText` quoted as UTF-8 at `p`, which has room for 6 bytes a unit and the two quotes
// (the longest form, as \u001f); returns the end, or nullptr for a text with a lone
// surrogate, which only its UTF-8 conversion may write.
char *writeQuoted(char *p, QStringView aText) {
    const qsizetype n = aText.size();
    static constexpr auto Plain = [] {
        std::array<bool, 0x80> plain{};
        for (unsigned c = 0; c < 0x80; ++c)
            plain[c] = !needsEscape(c);
        return plain;
    }();
    *p++ = '"';
    for (qsizetype i = 0; i < n; ++i) {
        const char16_t u = aText[i].unicode();
        // Each UTF-16 unit takes the following number of bytes, so 6 per unit always suffices. A
        // unit below 0x80 takes 1, or up to 6 when escaped. A unit below 0x800 takes 2, any other
        // non-surrogate takes 3, and a high-low pair takes 4 for its two units.
        if (u < 0x80 && Plain[u]) {
            *p++ = char(u);
        } else if (u < 0x80) {
            p = writeEscape(p, u);
        } else if (u < 0x800) {
            *p++ = char(0xC0 | (u >> 6));
            *p++ = char(0x80 | (u & 0x3F));
        } else if (u < 0xD800 || u > 0xDFFF) {
            *p++ = char(0xE0 | (u >> 12));
            *p++ = char(0x80 | ((u >> 6) & 0x3F));
            *p++ = char(0x80 | (u & 0x3F));
        } else if (u <= 0xDBFF && i + 1 < n && aText[i + 1].unicode() >= 0xDC00 &&
                   aText[i + 1].unicode() <= 0xDFFF) {
            // For example, D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600, written as F0
            // 9F 98 80.
            const char32_t cp = 0x10000 + ((char32_t(u) - 0xD800) << 10) + (aText[++i].unicode() - 0xDC00);
            *p++ = char(0xF0 | (cp >> 18));
            *p++ = char(0x80 | ((cp >> 12) & 0x3F));
            *p++ = char(0x80 | ((cp >> 6) & 0x3F));
            *p++ = char(0x80 | (cp & 0x3F));
        } else {
            // This is reached by a high surrogate with no low one after it, or by a low surrogate
            // on its own. The callers drop what was already written.
            return nullptr;
        }
    }
    *p++ = '"';
    return p;
}

size_t quotedRoom(QStringView aText) {
    return 6 * size_t(aText.size()) + 2;
}

// Well-formed UTF-8 without a byte to escape: it goes between the quotes as it is.
bool plainText(std::string_view s) {
    return std::none_of(s.begin(), s.end(),
                        [](char c) { return needsEscape(static_cast<unsigned char>(c)); }) &&
           wellFormedUtf8(s);
}

} // namespace

void AppendJsonQuoted(std::string &out, QStringView aText) {
    const size_t start = out.size();
    // Room for the longest form is made first and trimmed to what was written. On failure the size
    // goes back to start, so no partial text stays.
    out.resize(start + quotedRoom(aText));
    if (const char *end = writeQuoted(out.data() + start, aText)) {
        out.resize(size_t(end - out.data()));
        return;
    }
    // A lone surrogate: the text goes the way of its UTF-8 conversion.
    out.resize(start);
    AppendJsonQuoted(out, std::string_view(aText.toString().toStdString()));
}

void TzJsonText::grow(size_t n) {
    // Doubles the buffer, or grows it further when one write needs more. Size 0 with fLen 0 and n
    // 6 gives 262, and size 1000 with fLen 990 and n 20 gives 2000.
    fOut.resize(std::max(2 * fOut.size(), fLen + n + 256));
}

void TzJsonText::put(std::string_view s) {
    std::copy(s.begin(), s.end(), room(s.size()));
    fLen += s.size();
}

void TzJsonText::Reserve(size_t aBytes) {
    if (fOut.size() < aBytes) fOut.resize(aBytes);
}

std::string TzJsonText::Take() {
    // Trims the buffer to the written bytes and resets fLen and the comma state, so the object can
    // build a new reply.
    fOut.resize(fLen);
    fLen = 0;
    fComma = false;
    return std::move(fOut);
}

// fComma is false right after an opening bracket or a key, and true after a value or a closing
// bracket.
void TzJsonText::open(char c) {
    separate();
    put(c);
    fComma = false;
}

void TzJsonText::close(char c) {
    put(c);
    fComma = true;
}

void TzJsonText::Key(std::string_view aKey) {
    // The four extra bytes are an optional comma, two quotes and the colon. The key is copied
    // unescaped, so it must need no escaping, as every key passed in this document does.
    char *p = room(aKey.size() + 4);
    if (fComma) *p++ = ',';
    *p++ = '"';
    p = std::copy(aKey.begin(), aKey.end(), p);
    *p++ = '"';
    *p++ = ':';
    commit(p);
    fComma = false;
}

void TzJsonText::String(std::string_view aValue) {
    separate();
    if (plainText(aValue)) {
        char *p = room(aValue.size() + 2);
        *p++ = '"';
        p = std::copy(aValue.begin(), aValue.end(), p);
        *p++ = '"';
        commit(p);
    } else {
        std::string quoted;
        AppendJsonQuoted(quoted, aValue);
        put(quoted);
    }
    fComma = true;
}

void TzJsonText::String(QStringView aValue) {
    separate();
    if (const char *end = writeQuoted(room(quotedRoom(aValue)), aValue)) {
        commit(end);
    } else {
        std::string quoted;
        AppendJsonQuoted(quoted, aValue);
        put(quoted);
    }
    fComma = true;
}

void TzJsonText::Member(std::string_view aKey, long long aValue) {
    Key(aKey);
    // The 24 bytes cover two quotes and up to 20 characters, the length of -9223372036854775808. A
    // value such as 115200 comes out quoted, as "115200".
    char *p = room(24);
    *p++ = '"';
    p = std::to_chars(p, p + 21, aValue).ptr;
    *p++ = '"';
    commit(p);
    fComma = true;
}

std::string JsonCompact(const nlohmann::ordered_json &aValue) {
    return aValue.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

bool WriteLineSettings(TzJsonText &aOut, const TzLine &aLine) {
    // A line whose FreePort is false writes nothing, and its caller skips it. Otherwise the object
    // is left open for the caller to extend and close.
    if (!aLine.FreePort()) return false;
    const bool ethernet = aLine.IsEthernet();
    aOut.BeginObject();
    aOut.Member("line", aLine.LineName());
    aOut.Member("active", flag(aLine.Enabled));
    aOut.Member("protocol", aLine.WorkMode == wmContactID ? "contact_id" : "modbus");
    aOut.Member("mode", ethernet ? "ethernet" : "comport");
    if (ethernet) {
        aOut.Member("host", aLine.EthernetAddr);
        aOut.Member("port", aLine.EthernetPort);
    } else {
        const std::string_view parity = parityText(aLine.Parity());
        const std::string_view stopBits = stopBitsText(aLine.StopBits());
        aOut.Member("port", aLine.ComPort());
        // For example, parity 2 and stop bits 0 give "MODBUS RTU 8E1". A setting with no name
        // leaves its part out, as in "MODBUS RTU 8N".
        std::string format = "MODBUS RTU 8";
        format.append(parity).append(stopBits);
        aOut.Member("format", format);
        aOut.Member("baudrate", aLine.BaudRate());
        aOut.Member("bytesize", aLine.ByteSize());
        aOut.Member("parity", parity);
        aOut.Member("stopbits", stopBits);
    }
    aOut.Member("device_count", static_cast<long long>(aLine.DeviceList().size()));
    // Only for a line whose file names a pause, so that other lines are listed as before.
    if (aLine.HasPause()) aOut.Member("pause", aLine.PauseMs());
    return true;
}

void WriteDeviceSettings(TzJsonText &aOut, const TzDevice &aDevice) {
    aOut.BeginObject();
    aOut.Member("device", aDevice.DevName);
    aOut.Member("ver", aDevice.DevVerPO);
    aOut.Member("addr", aDevice.DevAddr);
    aOut.Member("active", flag(aDevice.Enabled()));
}

void WriteLine(TzJsonText &aOut, const TzLine &aLine, TzCmdListOptions aOptions) {
    if (!WriteLineSettings(aOut, aLine)) return;
    if (aOptions.Devices) {
        aOut.Key("device_list");
        aOut.BeginArray();
        for (const auto &d : aLine.DeviceList()) {
            WriteDeviceSettings(aOut, *d);
            // Registers are only written inside a device list, and only tags marked Regular are
            // listed.
            if (aOptions.Registers) {
                aOut.Key("reg_list");
                aOut.BeginArray();
                for (const auto &t : d->TagList()) {
                    if (!t->Regular) continue;
                    aOut.BeginObject();
                    aOut.Member("reg", t->OPCName());
                    aOut.Member("value", t->ValueStr);
                    aOut.EndObject();
                }
                aOut.EndArray();
            }
            aOut.EndObject();
        }
        aOut.EndArray();
    }
    aOut.EndObject();
}
