/*
 * Parses dotted IPv4 text group by group in host order, converting with htonl only on success, so
 * `addr` is untouched on failure.
 */
#include "core/util/Ipv4Address.h"

#include <arpa/inet.h>

bool ParseDottedIPv4(const QString &text, uint32_t &addr) {
    uint32_t hostOrder = 0;
    int groups = 0;
    int digits = 0;
    uint32_t group = 0;
    // The loop runs one step past the end so the last group closes like a dotted one; "1..2.3" and
    // "1.2.3." fail on an empty group.
    for (qsizetype i = 0; i <= text.size(); ++i) {
        if (i == text.size() || text.at(i) == QLatin1Char('.')) {
            if (digits == 0 || groups == 4) return false;
            hostOrder = (hostOrder << 8) | group;
            ++groups;
            digits = 0;
            group = 0;
            continue;
        }
        const char16_t c = text.at(i).unicode();
        if (c < u'0' || c > u'9') // ASCII only: QChar::isDigit would take other scripts' digits
            return false;
        group = group * 10 + uint32_t(c - u'0');
        if (group > 255) // also stops any overflow on long digit runs
            return false;
        ++digits;
    }
    if (groups != 4) return false;
    addr = htonl(hostOrder);
    return true;
}
