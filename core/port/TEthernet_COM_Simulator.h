#pragma once

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <vector>

// One datagram to or from an Ethernet-to-RS-485 converter: a 5-byte header and the
// Modbus RTU frame. Sent: 10 hex, data length, sequence number (high byte first), 10 hex.
struct TEthernet_Q500_Pack {
    static constexpr int HeaderSize = 5;
    static constexpr int MaxSize = 261;
};

// A converter address.
struct TObjIPStrings {
    QString IP;
    uint16_t Port = 0;
    uint32_t valueIP = 0; // network byte order, as held in a socket address
    int SocketIndex = -1;
};

// One local UDP socket; its port equals the converter's port.
struct TPropertySockets {
    uint16_t Port = 0;
    bool RecvBind = false;
    bool Open = false;
};

// The UDP transport to converters. Used only by its port worker's thread.
// Sockets are bound to the converter's port on any local address with SO_REUSEADDR,
// so that a converter (or a simulated one) may bind the same port on another address.
class TEthernet_COM_Simulator {
public:
    TEthernet_COM_Simulator() = default;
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

    // Creates and binds one socket per local port; a socket that fails to bind stays
    // unbound and is skipped by Send. Opening again keeps the bound sockets and retries
    // the others.
    void Open();
    // Closes every open socket.
    void Close();

    // Drops waiting datagrams, then sends the frame to every address, numbering each
    // datagram. False on a socket error (the caller recreates the transport).
    bool Send(QByteArrayView ACommand);
    // Waits for the answer from an expected address. `result` is empty when none came
    // (time-out, or only wrong-sender datagrams for twice the wait time). False on a
    // socket error.
    bool Recv(QByteArray &result);
    // Reads and drops every datagram already waiting on any socket.
    void ClearAllEvents();
    // True when an address entry has this sender address (network byte order) and the
    // datagram arrived on a socket whose port is that entry's port.
    bool IsExpectedSource(uint32_t senderAddr, uint16_t socketPort) const;

    uint16_t Number = 0xFFFF; // sequence number of the next datagram
    const std::vector<TObjIPStrings> &Addresses() const { return AIPStrings; }
    const std::vector<TPropertySockets> &Sockets() const { return WorkSocketsPropertys; }

private:
    std::vector<TObjIPStrings> AIPStrings;
    std::vector<int> WorkSockets; // descriptors, -1 when closed
    std::vector<TPropertySockets> WorkSocketsPropertys;
    int AWaitTime = 500;
};
