#pragma once

#include "core/port/TzDCB.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>

// Transport result codes of an exchange.
enum : uint32_t {
    prOK = 0,
    prNoAnswer = 512,
    prBadCRC = 4626,
    prPortError = 0xFFFFFFFF, // the port is closed or in an error state
};

// The range of a converter's answer wait (ms) a line may have: the editor's bounds, and
// what a project file's value is held to, so that no file can make a silent converter
// hold its line for minutes.
constexpr int MinEthernetTimeoutMs = 50, MaxEthernetTimeoutMs = 10000;

// The name exchange records carry: "host:port" of a converter, else the COM number.
QString TzChannelName(bool byEthernet, const QString &ethernetAddr, int ethernetPort, int comPort);

// What opening a channel needs: a port facade's settings at the moment of its Start.
struct TzChannelSettings {
    int ComPort = 0;
    TzDCB DCB;
    TzTimeouts Timeouts;
    bool ByEthernet = false;
    QString EthernetAddr;
    int EthernetPort = 0;
    int EthernetTimeout = 0; // ms the converter's answer is waited for, per attempt
    int EthernetMaxErr = 3;  // attempts per exchange step

    QString ChannelName() const { return TzChannelName(ByEthernet, EthernetAddr, EthernetPort, ComPort); }
};

struct TzChannelOpenResult {
    uint32_t Code = 0; // 0, or an open code of TzSerialPort (spOpenFailed, ...)
    QString Text;      // why it failed, with the fix where there is one
};

// What came back from one step on the wire. The channel does not judge the bytes:
// checksums are the port facade's business.
struct TzChannelResult {
    QByteArray Data;      // as received, at most TStringBytes::MaxLength bytes
    uint32_t Code = prOK; // prOK with bytes, prNoAnswer without, prPortError (also: cancelled)
    uint32_t TimeMs = 0;  // duration of the step
};

// The wire under a port facade: a serial port or a UDP converter. Owned and used by one
// thread only, the facade's worker (or the main thread while no worker runs), which
// opens, reconfigures and closes it between exchanges. Open is the first call.
class TzChannel {
public:
    virtual ~TzChannel() = default;

    // Opens with these settings, closing first whatever was open. A channel whose open
    // failed stays usable: its steps fail the way its wire does when closed.
    virtual TzChannelOpenResult Open(const TzChannelSettings &settings) = 0;
    // True when nothing is left open.
    virtual bool Close() = 0;
    // The facade's work mode changes from `from` to `to` (never called when equal).
    virtual void ModeChanged(TzWorkMode from, TzWorkMode to) = 0;
    // Sends one request frame and collects the answer. `modbusRequest`: the frame is a
    // Modbus RTU request, so the read may end as soon as a complete answer to it has come;
    // otherwise (raw frames) only the wire's read rules end it.
    virtual TzChannelResult Exchange(const QByteArray &frame, bool modbusRequest) = 0;
    // Contact ID: waits for one message and acknowledges it where the wire wants that.
    virtual TzChannelResult Listen() = 0;
    // Drops whatever has arrived and not been taken: the rest of an answer that did not
    // belong to its request must not be read as the next one's.
    virtual void Purge() = 0;

    // The wire went away under the open channel (a serial device hung up or was unplugged):
    // the channel has closed itself and keeps the settings of its last Open for Reopen.
    // Cleared by Open, Close and a Reopen that succeeds.
    virtual bool Lost() const { return false; }
    // Opens a lost channel again with the settings of its last Open; true when it is open.
    virtual bool Reopen() { return false; }

    // A descriptor that becomes readable when the running step must end at once (the port
    // facade wants its channel for a control, or goes away): the step then ends with
    // prPortError and what it had. Set by the owner before Open; -1: never.
    void SetCancelFd(int fd) { fCancelFd = fd; }

protected:
    int CancelFd() const { return fCancelFd; }
    bool Cancelled() const;

private:
    int fCancelFd = -1;
};

// Makes the channel for a facade's settings. Called on the thread that will own it.
using TzChannelFactory = std::function<std::unique_ptr<TzChannel>(const TzChannelSettings &)>;

// The channel the settings ask for: a UDP converter when ByEthernet, else a serial port.
std::unique_ptr<TzChannel> MakeChannel(const TzChannelSettings &settings);
