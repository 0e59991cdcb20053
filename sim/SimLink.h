#pragma once

#include "SimFaults.h"
#include "SimSlave.h"

#include <QByteArray>
#include <QString>

#include <chrono>
#include <optional>
#include <poll.h>
#include <vector>

using SimClock = std::chrono::steady_clock;

// Line timing of the simulated RS-485 side: with a baud rate, an answer leaves only
// after the request and the answer would have crossed the wire, plus the answer delay.
struct SimWire {
    int Baud = 0;         // 0: no wire time
    int BitsPerChar = 10; // start + data + parity + stop bits
    int AnswerDelayMs = 0;

    SimClock::duration CharsTime(int chars) const;
    // The pause that ends a frame on the serial line: 3.5 characters, at least 2 ms.
    SimClock::duration FrameGap() const;
};

// What every transport shares: the devices, the faults, the timing, the counters.
struct SimContext {
    SimSlave *Slave = nullptr;
    SimFaults *Faults = nullptr;
    SimWire Wire;
    SimClock::time_point Start = SimClock::now();
    bool Verbose = false;                              // one stderr line per request
    int Requests = 0, Answers = 0, FaultsInjected = 0; // requests addressed to a device

    int64_t Ms(SimClock::time_point t) const {
        return std::chrono::duration_cast<std::chrono::milliseconds>(t - Start).count();
    }
};

// One request as a transport hands it on, and what goes back.
struct SimExchange {
    QByteArray Answer; // empty: nothing is sent
    SimFault Fault = SimFault::None;
    SimClock::time_point Due; // when the answer leaves
};

// A transport: a pseudo-terminal or a UDP socket. The simulator's loop polls the
// descriptors it names, hands it readable events and wakes it at its deadline.
class SimLink {
public:
    explicit SimLink(SimContext &ctx) : fCtx(ctx) {}
    virtual ~SimLink() = default;
    SimLink(const SimLink &) = delete;
    SimLink &operator=(const SimLink &) = delete;

    // Opens the transport; false with `error` set when it cannot.
    virtual bool Open(QString *error) = 0;
    // "serial LINK ready" and the like, printed once every transport is open.
    virtual QString ReadyText() const = 0;
    // Descriptors to wait on now (none while backing off).
    virtual void CollectPollFds(std::vector<pollfd> &fds, SimClock::time_point now) = 0;
    virtual void HandlePoll(const pollfd &fd, SimClock::time_point now) = 0;
    // The next moment the link has something to do without input.
    virtual std::optional<SimClock::time_point> Deadline() const = 0;
    virtual void HandleTimers(SimClock::time_point now) = 0;

protected:
    // Executes one request frame that started arriving at `start`: draws the fault,
    // builds the answer and its departure time.
    SimExchange Exchange(const QByteArray &frame, SimClock::time_point start, SimClock::time_point now,
                         bool udp);

    SimContext &fCtx;
};
