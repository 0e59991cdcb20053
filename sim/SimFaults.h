#pragma once

#include <QByteArray>
#include <QString>

#include <array>
#include <cstdint>
#include <deque>
#include <optional>
#include <random>

enum class SimFault { None, Silence, BadCrc, Exception, Garbage, Truncated, WrongSender, Type12 };

// Which fault, if any, hits the next request a device would answer. Each kind has a
// probability per request; the kinds are drawn in a fixed order and the first that hits
// wins. A script, when given, decides the first requests one by one before the random
// draw takes over. The same seed and the same requests give the same faults.
class SimFaults {
public:
    SimFaults();

    static std::optional<SimFault> KindFromName(const QString &name); // "silence", ...; "ok" is None
    static QString Name(SimFault kind);
    // Wrong-sender and type-12 datagrams exist only behind a converter.
    static bool UdpOnly(SimFault kind) { return kind == SimFault::WrongSender || kind == SimFault::Type12; }

    void SetSeed(uint64_t seed) { fRng.seed(seed); }
    void SetRate(SimFault kind, double rate) { fRates[size_t(kind)] = rate; }
    bool Any() const;
    bool AnyUdpOnly() const;
    // Lines "KIND" or "KIND*COUNT" ("ok" for no fault), blank lines and "#" comments
    // ignored. False with `error` set on a line that does not parse.
    bool LoadScript(const QString &path, QString *error);

    // The fault for the next request; `udp` tells whether it came in a datagram (a
    // scripted converter-only fault on a serial line passes as no fault).
    SimFault Next(bool udp);

    // Deterministic helpers for the fault's bytes.
    uint32_t Random(uint32_t below) { return uint32_t(fRng() % below); }
    // The answer after a fault changed it (Silence gives empty). Exception is built by
    // the caller, since the request is then not executed.
    QByteArray Apply(SimFault kind, const QByteArray &answer);

    static constexpr uint8_t ExceptionCode = 4; // "slave device failure"

private:
    double uniform() { return double(fRng() >> 11) * 0x1.0p-53; }

    std::mt19937_64 fRng;
    std::array<double, 8> fRates{};
    std::deque<SimFault> fScript;
};
