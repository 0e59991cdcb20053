/*
 * Chooses and applies simulated faults for a device's answers. Names maps each kind to its
 * command-line word. A script loaded from a file, used entry by entry, and then per-kind rates
 * decide which fault the next request gets. Apply turns a correct answer into faulty bytes with
 * the same generator, so a fixed seed repeats a run.
 */
#include "SimFaults.h"

#include "core/modbus/ModbusFrame.h"

#include <QFile>
#include <QTextStream>

namespace {
// Rows follow the enum order, so Name can index by the kind's value.
constexpr std::array<std::pair<SimFault, const char *>, 8> Names{{{SimFault::None, "ok"},
                                                                  {SimFault::Silence, "silence"},
                                                                  {SimFault::BadCrc, "badcrc"},
                                                                  {SimFault::Exception, "exception"},
                                                                  {SimFault::Garbage, "garbage"},
                                                                  {SimFault::Truncated, "truncated"},
                                                                  {SimFault::WrongSender, "wrongsender"},
                                                                  {SimFault::Type12, "type12"}}};
// Bounds how many entries one KIND*COUNT line may add to the script.
constexpr int MaxScriptRepeat = 1000000;
} // namespace

// Seeded from the system's random device until SetSeed is called.
SimFaults::SimFaults() : fRng(std::random_device{}()) {}

std::optional<SimFault> SimFaults::KindFromName(const QString &name) {
    for (const auto &[kind, text] : Names)
        if (name == QLatin1String(text)) return kind;
    return std::nullopt;
}

QString SimFaults::Name(SimFault kind) {
    return QLatin1String(Names[size_t(kind)].second);
}

bool SimFaults::Any() const {
    for (double r : fRates)
        if (r > 0) return true;
    // A loaded script counts even when all its entries are "ok".
    return !fScript.empty();
}

bool SimFaults::AnyUdpOnly() const {
    if (fRates[size_t(SimFault::WrongSender)] > 0 || fRates[size_t(SimFault::Type12)] > 0) return true;
    for (SimFault f : fScript)
        if (UdpOnly(f)) return true;
    return false;
}

bool SimFaults::LoadScript(const QString &path, QString *error) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        *error = QStringLiteral("cannot read %1: %2").arg(path, file.errorString());
        return false;
    }
    QTextStream in(&file);
    std::deque<SimFault> script;
    for (int lineNo = 1; !in.atEnd(); ++lineNo) {
        // Everything after the first # is dropped before trimming, so "silence*3 # note" reads as
        // silence three times.
        const QString line = in.readLine().section(u'#', 0, 0).trimmed();
        if (line.isEmpty()) continue;
        const QString kindText = line.section(u'*', 0, 0).trimmed();
        int repeat = 1;
        bool ok = true;
        // Without a star the count is 1. With one, the text after the first star must parse as a
        // whole number, so "badcrc*" or "badcrc*x" fails.
        if (line.contains(u'*')) repeat = line.section(u'*', 1).trimmed().toInt(&ok);
        const auto kind = KindFromName(kindText);
        if (!kind || !ok || repeat < 1 || repeat > MaxScriptRepeat) {
            *error = QStringLiteral("%1:%2: expected KIND or KIND*COUNT, got \"%3\"")
                         .arg(path)
                         .arg(lineNo)
                         .arg(line);
            return false;
        }
        // The script is built in a local deque and replaces the current one only after every line
        // parses, so a bad file leaves the previous script in place.
        script.insert(script.end(), size_t(repeat), *kind);
    }
    fScript = std::move(script);
    return true;
}

SimFault SimFaults::Next(bool udp) {
    if (!fScript.empty()) {
        const SimFault f = fScript.front();
        fScript.pop_front();
        // A scripted entry is used up even when it cannot apply on a serial line.
        return UdpOnly(f) && !udp ? SimFault::None : f;
    }
    // Kinds are tried from Silence upward; index 0, None, has no rate. With rates of 0.1 for
    // silence and for badcrc, badcrc hits only when silence missed, about 0.9 × 0.1 = 9 percent of
    // requests.
    for (size_t k = 1; k < fRates.size(); ++k) {
        const auto kind = SimFault(k);
        if (fRates[k] <= 0 || (UdpOnly(kind) && !udp)) continue;
        if (uniform() < fRates[k]) return kind;
    }
    return SimFault::None;
}

QByteArray SimFaults::Apply(SimFault kind, const QByteArray &answer) {
    switch (kind) {
    case SimFault::Silence:
        return {};
    case SimFault::BadCrc: {
        QByteArray a = answer;
        // The XOR value is 1..255, never 0, so the last byte always changes.
        a[a.size() - 1] = char(a.back() ^ (1 + Random(255)));
        return a;
    }
    case SimFault::Garbage: {
        QByteArray a;
        // Garbage is 1 to 16 random bytes.
        const int n = 1 + int(Random(16));
        for (int i = 0; i < n; ++i)
            a.append(char(Random(256)));
        if (ModbusCRCValid(a)) a[0] = char(a[0] ^ 0x5A); // by chance a frame: spoil it
        return a;
    }
    case SimFault::Truncated: // at least one byte goes, at least one stays
        // For a 5-byte answer, 1 + Random(3) keeps 1 to 3 bytes; an answer of up to two bytes
        // keeps one.
        return answer.left(answer.size() <= 2 ? 1 : 1 + int(Random(uint32_t(answer.size() - 2))));
    // None, Exception and the converter-only kinds return the answer unchanged here.
    default:
        return answer;
    }
}
