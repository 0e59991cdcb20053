/*
 * Times the simulated serial line and carries one request through the devices on behalf of a link.
 * Exchange finds the addressed device, draws a fault, lets the slave execute the frame unless the
 * fault is an exception, passes the answer through the fault, and stamps its departure time from
 * the wire model. It also counts requests, answers and injected faults in the shared context.
 */
#include "SimLink.h"

#include "core/modbus/ModbusPdu.h"

#include <cstdio>

// Whole microseconds, rounded down: 8 characters at 9600 baud with 10 bits each give 80 * 1000000
// / 9600 = 8333 µs. A baud of 0 or less means no wire time.
SimClock::duration SimWire::CharsTime(int chars) const {
    if (Baud <= 0) return {};
    return std::chrono::microseconds(int64_t(chars) * BitsPerChar * 1000000 / Baud);
}

SimClock::duration SimWire::FrameGap() const {
    const SimClock::duration minimum = std::chrono::milliseconds(2);
    if (Baud <= 0) return minimum;
    // 3.5 characters written as 35 tenths: at 9600 baud and 10 bits this is 35 * 10 * 100000 /
    // 9600 = 3645 µs; at 38400 baud it would be 911 µs, so the 2 ms floor applies.
    const auto gap = std::chrono::microseconds(int64_t(35) * BitsPerChar * 100000 / Baud);
    return std::max<SimClock::duration>(gap, minimum);
}

SimExchange SimLink::Exchange(const QByteArray &frame, SimClock::time_point start, SimClock::time_point now,
                              bool udp) {
    SimExchange x;
    const int64_t nowMs = fCtx.Ms(now);
    // With no addressee nothing answers and the frame is not counted in Requests.
    SimDevice *d = fCtx.Slave->Addressee(frame, nowMs);
    if (!d) {
        fCtx.Slave->Process(frame, nowMs); // a broadcast is still executed
        if (fCtx.Verbose)
            std::fprintf(stderr, "dorvik-sim: %lld ms: %s: %s -> no answer\n", static_cast<long long>(nowMs),
                         udp ? "udp" : "serial", frame.toHex(' ').constData());
        return x;
    }
    ++fCtx.Requests;
    // A fault is drawn only when some fault is configured, and the draw is told which transport
    // asked.
    x.Fault = fCtx.Faults->Any() ? fCtx.Faults->Next(udp) : SimFault::None;
    if (x.Fault == SimFault::Exception) // the device refuses: nothing is executed
        x.Answer =
            ModbusExceptionAnswer{uint8_t(frame[0]), uint8_t(frame[1]), SimFaults::ExceptionCode}.Frame();
    else
        x.Answer = fCtx.Faults->Apply(x.Fault, fCtx.Slave->Process(frame, nowMs));
    if (x.Fault != SimFault::None) ++fCtx.FaultsInjected;
    if (!x.Answer.isEmpty()) ++fCtx.Answers;
    // Counted from when the request began arriving. For example, an 8-byte request and a 5-byte
    // answer at 9600 baud 8N1 give 13 * 10 * 1000000 / 9600 = 13541 µs after start, plus the
    // answer delay. An empty answer still gets a Due.
    x.Due = start + fCtx.Wire.CharsTime(int(frame.size() + x.Answer.size())) +
            std::chrono::milliseconds(fCtx.Wire.AnswerDelayMs);
    if (fCtx.Verbose)
        std::fprintf(stderr, "dorvik-sim: %lld ms: %s: %s -> %s%s\n", static_cast<long long>(nowMs),
                     udp ? "udp" : "serial", frame.toHex(' ').constData(),
                     x.Answer.isEmpty() ? "no answer" : x.Answer.toHex(' ').constData(),
                     x.Fault == SimFault::None
                         ? ""
                         : qPrintable(QStringLiteral(" (fault %1)").arg(SimFaults::Name(x.Fault))));
    return x;
}
