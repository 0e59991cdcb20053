#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <cstdint>
#include <memory>
#include <vector>

class TzUdpInbox;
class TzUdpSharedSocket;

// One datagram to or from an Ethernet-to-RS-485 converter: a 5-byte header and the
// Modbus RTU frame. Sent: 10 hex, data length, sequence number (high byte first), 10 hex.
struct TEthernet_Q500_Pack {
    static constexpr int HeaderSize = 5;
    static constexpr int MaxSize = 261;
};

// What one received datagram is to the exchange waiting for its answer.
enum class TzDatagramKind {
    Malformed,   // no answer datagram (short, another version or type, a length past its end)
    WrongSender, // well-formed, from no converter of the transport
    Late,        // from a converter, numbered for no datagram of this exchange
    Answer,      // the answer: `frame` holds its Modbus frame
};

// Reads one datagram as the answer wait does. `expectedSource`: it came from one of the
// transport's converters, on that converter's port. `awaited`: the numbers of the datagrams
// sent in this exchange (empty: any number is taken). The header's length is checked against
// the bytes received, never trusted. No socket, no wait: the whole decision lives here.
TzDatagramKind ReadConverterDatagram(QByteArrayView bytes, bool expectedSource,
                                     const std::vector<uint16_t> &awaited, QByteArray &frame);

// A converter address.
struct TObjIPStrings {
    QString IP;
    uint16_t Port = 0;
    uint32_t valueIP = 0; // network byte order, as held in a socket address
    int SocketIndex = -1;
};

// One local UDP socket (the program's shared socket of that port); its port equals the
// converter's port.
struct TPropertySockets {
    uint16_t Port = 0;
    bool RecvBind = false;
    bool Open = false;
};

// The UDP transport to converters. Used only by its port worker's thread.
// Its sockets are the program's shared sockets of the converters' ports (TzUdpSharedSocket),
// bound on any local address with SO_REUSEADDR, so that a converter (or a simulated one)
// may bind the same port on another address; what they receive from this transport's
// converters comes to its own inbox.
class TEthernet_COM_Simulator {
public:
    TEthernet_COM_Simulator();
    ~TEthernet_COM_Simulator();
    TEthernet_COM_Simulator(const TEthernet_COM_Simulator &) = delete;
    TEthernet_COM_Simulator &operator=(const TEthernet_COM_Simulator &) = delete;

    // Closes any open socket, then empties the address and socket lists.
    void ClearAdress();
    // Adds a converter address. The address must be a strict dotted IPv4 address
    // (four decimal groups 0..255) other than 0.0.0.0, and the port 1..65535; anything
    // else is refused (false) and nothing is added.
    bool AddAddress(const QString &IP, int Port);
    void SetWaitTime(int ms) { AWaitTime = ms; }
    int GetWaitTime() const { return AWaitTime; }
    // Recv ends at once, without a result, when this descriptor becomes readable (-1: never).
    void SetCancelFd(int fd) { fCancelFd = fd; }

    // Takes the shared socket of each local port; a socket that fails to bind stays
    // unbound and is skipped by Send. Opening again keeps the bound sockets and retries
    // the others.
    void Open();
    // Lets go of every socket (the last user of a port closes it).
    void Close();

    // Drops waiting datagrams, then sends the frame to every address, numbering each
    // datagram. False on a socket error (the caller recreates the transport).
    bool Send(QByteArrayView ACommand);
    // Waits for the answer from an expected address that carries the number of a datagram
    // sent since ForgetSent (any number when none was). `result` is empty when none came
    // (time-out, cancelled, or only wrong-sender datagrams for twice the wait time). False
    // on a socket error.
    bool Recv(QByteArray &result);
    // A new exchange begins: answers to datagrams sent before are late and not taken.
    void ForgetSent() { fSent.clear(); }
    // Reads and drops every datagram already waiting for this transport.
    void ClearAllEvents();
    // True when an address entry has this sender address (network byte order) and the
    // datagram arrived on a socket whose port is that entry's port.
    bool IsExpectedSource(uint32_t senderAddr, uint16_t socketPort) const;

    uint16_t Number = 0xFFFF; // sequence number of the next datagram
    const std::vector<TObjIPStrings> &Addresses() const { return AIPStrings; }
    const std::vector<TPropertySockets> &Sockets() const { return WorkSocketsPropertys; }

private:
    // False on a socket error.
    bool pumpAll();
    // Waits `ms` unless cancelled first; true when cancelled.
    bool pauseCancelled(int ms) const;

    std::vector<TObjIPStrings> AIPStrings;
    std::vector<std::shared_ptr<TzUdpSharedSocket>> WorkSockets; // null when closed
    std::vector<TPropertySockets> WorkSocketsPropertys;
    std::unique_ptr<TzUdpInbox> fInbox;
    std::vector<uint16_t> fSent; // numbers sent since ForgetSent, the latest MaxAwaited
    int fCancelFd = -1;
    int AWaitTime = 500;
};
