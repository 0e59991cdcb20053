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

// What one received datagram is to the exchange waiting for its answer, by its number.
// Converters differ in what they put there: most echo the request's number, some put one of
// their own or always the same. Only a number of this exchange makes an answer by itself.
enum class TzDatagramKind {
    Malformed,   // no answer datagram (short, another version or type, a length past its end)
    WrongSender, // well-formed, from no converter of the transport
    Late,        // from a converter, numbered for a datagram of one of the last exchanges
    Unnumbered,  // from a converter, numbered for none of ours: an answer if it answers the request
    Answer,      // from a converter, numbered for a datagram of this exchange
};

// Reads one datagram as the answer wait does. `expectedSource`: it came from one of the
// transport's converters, on that converter's port. `awaited`: the numbers of the datagrams
// sent in this exchange (empty: any number is this exchange's). `earlier`: the numbers of the
// last few exchanges before it. The header's length is checked against the bytes received,
// never trusted. `frame` holds the Modbus frame for Late, Unnumbered and Answer, and is empty
// otherwise. No socket, no wait: the whole decision lives here.
TzDatagramKind ReadConverterDatagram(QByteArrayView bytes, bool expectedSource,
                                     const std::vector<uint16_t> &awaited,
                                     const std::vector<uint16_t> &earlier, QByteArray &frame);

// The datagram numbers of the recent exchanges and what the converter does with them. Kept
// across a recreated transport, so that numbering and what was learnt go on.
struct TzExchangeNumbers {
    static constexpr size_t MaxAwaited = 64;      // this exchange's: its attempts, one per address
    static constexpr size_t EarlierExchanges = 8; // how many exchanges back an answer counts as late
    std::vector<uint16_t> Sent;                   // this exchange's, the latest MaxAwaited
    std::vector<std::vector<uint16_t>> Earlier;   // the last exchanges', oldest first
    std::vector<uint16_t> EarlierFlat;            // the same, in one list
    // False once the converter answered with a number of none of ours: its numbers are its own,
    // so one that happens to be ours says nothing about lateness. True again after EchoesToTrust
    // answers in a row carried this exchange's number.
    static constexpr int EchoesToTrust = 2;
    bool Echoes = true;
    int EchoRun = 0;

    // A new exchange begins: this exchange's numbers become the newest earlier ones.
    void BeginExchange();
    void NoteSent(uint16_t number);
};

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
class TzConverterTransport {
public:
    TzConverterTransport();
    ~TzConverterTransport();
    TzConverterTransport(const TzConverterTransport &) = delete;
    TzConverterTransport &operator=(const TzConverterTransport &) = delete;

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
    // Waits for the answer from an expected address: a datagram numbered for this exchange
    // (any number when nothing was sent since ForgetSent), or one numbered for none of the
    // recent exchanges whose frame is a whole, checked answer to the last request sent
    // (address, function, length, checksum): a converter that does not echo the number. One
    // numbered for an earlier exchange is a late answer and skipped, unless the converter has
    // shown that its numbers are its own. `result` is empty when none came (time-out,
    // cancelled, or only wrong-sender datagrams for twice the wait time). False on a socket
    // error.
    bool Recv(QByteArray &result);
    // A new exchange begins: answers to datagrams sent before are late and not taken.
    void ForgetSent() { fNumbers.BeginExchange(); }
    const TzExchangeNumbers &ExchangeNumbers() const { return fNumbers; }
    void SetExchangeNumbers(const TzExchangeNumbers &numbers) { fNumbers = numbers; }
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
    TzExchangeNumbers fNumbers;
    QByteArray fRequest; // the last frame sent
    int fCancelFd = -1;
    int AWaitTime = 500;
};
