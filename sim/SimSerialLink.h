#pragma once

#include "SimLink.h"

#include <deque>

// A pseudo-terminal whose slave side is published as a symbolic link: the master polls
// the slave side like a serial port. The master side stays open for the simulator's
// whole life; while no client has the slave side open, reading it fails (EIO / hang-up)
// and the link backs off instead of spinning. The link is removed when the link object
// goes away; a stale symbolic link at the same path is replaced, anything else there is
// left alone and refused.
class SimSerialLink : public SimLink {
public:
    SimSerialLink(SimContext &ctx, QString linkPath);
    ~SimSerialLink() override;

    bool Open(QString *error) override;
    QString ReadyText() const override;
    void CollectPollFds(std::vector<pollfd> &fds, SimClock::time_point now) override;
    void HandlePoll(const pollfd &fd, SimClock::time_point now) override;
    std::optional<SimClock::time_point> Deadline() const override;
    void HandleTimers(SimClock::time_point now) override;

private:
    void noClient(SimClock::time_point now);
    void dispatchComplete(SimClock::time_point now);
    void dispatch(const QByteArray &frame, SimClock::time_point now);

    QString fLink, fSlavePath;
    bool fLinked = false;
    int fMaster = -1;
    bool fBackingOff = false;
    SimClock::time_point fBackoffUntil{};
    QByteArray fBuffer;
    SimClock::time_point fFirstByte{}, fLastByte{};
    struct Outgoing {
        SimClock::time_point Due;
        QByteArray Bytes;
    };
    std::deque<Outgoing> fOut; // in order of departure
};
