// dorvik-sim: simulated devices on pseudo-terminals and behind a simulated UDP converter.
// One thread: a poll() loop over the transports, waking at least every 100 ms to move
// the devices' live values on.

#include "SimOptions.h"
#include "SimSerialLink.h"
#include "SimUdpLink.h"
#include "version/DorvikVersion.h"

#include <QCoreApplication>

#include <csignal>
#include <cstdio>
#include <ctime>
#include <memory>
#include <random>

namespace {

volatile std::sig_atomic_t gStopSignal = 0;

void onStopSignal(int sig) {
    gStopSignal = sig;
}

constexpr auto TickInterval = std::chrono::milliseconds(100);

int fail(const QString &message, int code) {
    std::fprintf(stderr, "dorvik-sim: %s\n", qPrintable(message));
    return code;
}

} // namespace

int main(int argc, char *argv[]) {
    QCoreApplication app(argc, argv);
    QStringList args = QCoreApplication::arguments();
    args.removeFirst();

    SimOptions options;
    QString message;
    switch (SimOptions::FromArguments(args, options, message)) {
    case SimOptions::Parse::Help:
        std::fputs(qPrintable(message), stdout);
        return 0;
    case SimOptions::Parse::Version:
        std::printf("dorvik-sim %s\n", DorvikVersion());
        return 0;
    case SimOptions::Parse::Error:
        return fail(message + QStringLiteral(" (see --help)"), 2);
    case SimOptions::Parse::Run:
        break;
    }

    SimFaults faults;
    for (const auto &[kind, rate] : options.FaultRates)
        faults.SetRate(kind, rate);
    // Without --seed the draws differ from run to run; the seed is told so that a run can
    // be repeated.
    const uint64_t seed = options.Seed ? *options.Seed : std::random_device{}();
    faults.SetSeed(seed);
    if (faults.Any() && !options.Seed)
        std::fprintf(stderr, "dorvik-sim: fault seed %llu\n", static_cast<unsigned long long>(seed));
    if (!options.FaultScript.isEmpty() && !faults.LoadScript(options.FaultScript, &message))
        return fail(QStringLiteral("--fault-script: ") + message, 2);
    if (faults.AnyUdpOnly())
        for (const auto &[addr, port] : options.UdpEndpoints)
            if (!addr.startsWith(QStringLiteral("127.")))
                return fail(QStringLiteral(
                                "wrong-sender and type-12 faults need loopback converter addresses, not %1")
                                .arg(addr),
                            2);

    std::vector<std::unique_ptr<SimDevice>> devices;
    std::vector<SimDevice *> devicePtrs;
    for (const auto &[addr, type] : options.Devices) {
        auto d = SimDevice::Create(type, addr, options.DeviceOptions, &message);
        if (!d) return fail(message, 1);
        devicePtrs.push_back(d.get());
        devices.push_back(std::move(d));
    }
    SimSlave slave(devicePtrs);

    SimContext ctx;
    ctx.Slave = &slave;
    ctx.Faults = &faults;
    ctx.Wire.Baud = options.Baud;
    ctx.Wire.BitsPerChar = options.BitsPerChar;
    ctx.Wire.AnswerDelayMs = options.AnswerDelayMs;
    ctx.Verbose = options.Verbose;

    // Signals are caught before any link exists, so that a stop always removes the links.
    struct sigaction sa {};
    sa.sa_handler = onStopSignal;
    sigemptyset(&sa.sa_mask);
    ::sigaction(SIGINT, &sa, nullptr);
    ::sigaction(SIGTERM, &sa, nullptr);
    std::signal(SIGPIPE, SIG_IGN);

    std::vector<std::unique_ptr<SimLink>> links;
    for (const QString &link : options.SerialLinks)
        links.push_back(std::make_unique<SimSerialLink>(ctx, link));
    for (const auto &[addr, port] : options.UdpEndpoints)
        links.push_back(std::make_unique<SimUdpLink>(ctx, addr, port));
    for (auto &l : links)
        if (!l->Open(&message)) return fail(message, 1);
    for (auto &l : links)
        std::printf("%s\n", qPrintable(l->ReadyText()));
    std::fflush(stdout);

    SimClock::time_point nextTick = SimClock::now();
    std::vector<pollfd> fds;
    std::vector<SimLink *> owners;
    while (!gStopSignal) {
        SimClock::time_point now = SimClock::now();
        if (now >= nextTick) {
            for (auto &d : devices)
                d->Tick(ctx.Ms(now));
            nextTick = now + TickInterval;
        }
        SimClock::time_point wake = nextTick;
        fds.clear();
        owners.clear();
        for (auto &l : links) {
            const size_t before = fds.size();
            l->CollectPollFds(fds, now);
            owners.insert(owners.end(), fds.size() - before, l.get());
            if (const auto d = l->Deadline(); d && *d < wake) wake = *d;
        }
        // To the microsecond: at 115200 baud an exchange crosses the wire in under 2 ms, and a
        // wait rounded up to whole milliseconds would add most of a millisecond to each.
        const auto waitNs = std::max<int64_t>(std::chrono::nanoseconds(wake - now).count(), 0);
        const timespec wait{time_t(waitNs / 1000000000), long(waitNs % 1000000000)};
        const int ready = ::ppoll(fds.data(), nfds_t(fds.size()), &wait, nullptr);
        if (ready < 0 && errno != EINTR) {
            std::perror("dorvik-sim: poll");
            return 1;
        }
        now = SimClock::now();
        for (size_t i = 0; ready > 0 && i < fds.size(); ++i)
            if (fds[i].revents) owners[i]->HandlePoll(fds[i], now);
        for (auto &l : links)
            l->HandleTimers(now);
    }

    std::fprintf(stderr, "dorvik-sim: signal %d: stopping after %d requests, %d answers, %d faults\n",
                 int(gStopSignal), ctx.Requests, ctx.Answers, ctx.FaultsInjected);
    links.clear(); // removes the serial links
    return 0;
}
