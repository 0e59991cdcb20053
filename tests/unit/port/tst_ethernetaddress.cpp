/*
 * Tests how TzConverterTransport takes converter addresses and later recognises datagram senders.
 * AddAddress parses a strict dotted IPv4 text and a port. On success it records an entry with the
 * text, the port, the parsed value and the index of a socket, and sockets are shared by every
 * address on the same port. A refused address leaves both lists empty. IsExpectedSource then
 * matches a sender's parsed value against those entries together with the port of the socket the
 * datagram arrived on. The helper netAddr builds expected values in socket byte layout.
 */
#include "core/port/TzConverterTransport.h"
#include "core/util/Ipv4Address.h"

#include <QTest>

#include <cstring>

namespace {
// The address as a socket address holds it: first number in the first byte.
uint32_t netAddr(uint8_t a, uint8_t b, uint8_t c, uint8_t d) {
    // Copying the bytes in written order makes the integer match a socket address's memory layout
    // on any host; on a little-endian host netAddr(127, 0, 0, 2) reads back as 0x0200007F.
    const uint8_t bytes[4] = {a, b, c, d};
    uint32_t v;
    std::memcpy(&v, bytes, sizeof v);
    return v;
}
} // namespace

class TestEthernetAddress : public QObject {
    Q_OBJECT
private slots:
    void addAddress_data() {
        QTest::addColumn<QString>("ip");
        QTest::addColumn<int>("port");
        QTest::addColumn<bool>("accepted");
        QTest::addColumn<uint>("valueIP");

        // Each accepted row carries its expected parsed value; refused rows carry 0u, which
        // addAddress never reads because it returns first.
        QTest::newRow("loopback") << QStringLiteral("127.0.0.2") << 502 << true << netAddr(127, 0, 0, 2);
        QTest::newRow("private, port 1")
            << QStringLiteral("192.168.1.200") << 1 << true << netAddr(192, 168, 1, 200);
        QTest::newRow("all 255, port 65535")
            << QStringLiteral("255.255.255.255") << 65535 << true << netAddr(255, 255, 255, 255);
        // Each group is read as decimal, so "010" gives 10, not the octal value 8.
        QTest::newRow("leading zeros read as decimal")
            << QStringLiteral("010.001.000.099") << 4001 << true << netAddr(10, 1, 0, 99);

        const auto refused = [](const char *name, const QString &ip, int port) {
            QTest::newRow(name) << ip << port << false << 0u;
        };
        refused("any address", QStringLiteral("0.0.0.0"), 4001);
        refused("port 0", QStringLiteral("10.0.0.1"), 0);
        refused("port 65536", QStringLiteral("10.0.0.1"), 65536);
        refused("negative port", QStringLiteral("10.0.0.1"), -1);
        refused("group above 255", QStringLiteral("256.1.1.1"), 4001);
        refused("last group above 255", QStringLiteral("1.1.1.256"), 4001);
        // The first group exceeds even a 32-bit value, so it must be refused however the digits
        // are accumulated.
        refused("long digit run", QStringLiteral("99999999999.1.1.1"), 4001);
        refused("three groups", QStringLiteral("1.2.3"), 4001);
        refused("short form", QStringLiteral("127.1"), 4001);
        refused("five groups", QStringLiteral("1.2.3.4.5"), 4001);
        refused("leading space", QStringLiteral(" 1.2.3.4"), 4001);
        refused("trailing space", QStringLiteral("1.2.3.4 "), 4001);
        refused("letters", QStringLiteral("a.b.c.d"), 4001);
        refused("hex group", QStringLiteral("0x7f.0.0.1"), 4001);
        refused("empty inner group", QStringLiteral("1..2.3"), 4001);
        refused("empty first group", QStringLiteral(".1.2.3"), 4001);
        refused("trailing dot", QStringLiteral("1.2.3."), 4001);
        refused("sign", QStringLiteral("+1.2.3.4"), 4001);
        refused("minus", QStringLiteral("1.2.3.-4"), 4001);
        refused("non-ASCII digit", QStringLiteral("1.2.3.\u0664"), 4001);
        refused("empty", QString(), 4001);
        refused("host name", QStringLiteral("localhost"), 4001);
        refused("dotted host name", QStringLiteral("converter.plant.local"), 4001);
    }
    void addAddress() {
        QFETCH(QString, ip);
        QFETCH(int, port);
        QFETCH(bool, accepted);
        QFETCH(uint, valueIP);

        TzConverterTransport ecs;
        // A refusal must leave both the address list and the socket list untouched, which the
        // early branch checks.
        QCOMPARE(ecs.AddAddress(ip, port), accepted);
        if (!accepted) {
            QVERIFY(ecs.Addresses().empty());
            QVERIFY(ecs.Sockets().empty());
            return;
        }
        // One accepted address yields one entry whose SocketIndex 0 points at Sockets()[0], and
        // that socket must carry the same port.
        QCOMPARE(ecs.Addresses().size(), size_t(1));
        const TObjIPStrings &entry = ecs.Addresses().front();
        QCOMPARE(entry.IP, ip);
        QCOMPARE(int(entry.Port), port);
        QCOMPARE(entry.valueIP, uint32_t(valueIP));
        QCOMPARE(entry.SocketIndex, 0);
        QCOMPARE(int(ecs.Sockets().at(0).Port), port);
    }

    // The parser itself reads 0.0.0.0; only a converter address refuses it.
    void parserReadsAnyAddress() {
        // Starting from 1 proves the parser wrote the zero instead of leaving addr as it was.
        uint32_t addr = 1;
        QVERIFY(ParseDottedIPv4(QStringLiteral("0.0.0.0"), addr));
        QCOMPARE(addr, 0u);
    }

    void socketsSharedPerPort() {
        TzConverterTransport ecs;
        QVERIFY(ecs.AddAddress(QStringLiteral("127.0.0.2"), 5000));
        QVERIFY(ecs.AddAddress(QStringLiteral("127.0.0.3"), 5001));
        QVERIFY(!ecs.AddAddress(QStringLiteral("127.0.0.5"), 0));
        QVERIFY(ecs.AddAddress(QStringLiteral("127.0.0.4"), 5000));

        QCOMPARE(ecs.Sockets().size(), size_t(2));
        QCOMPARE(ecs.Sockets()[0].Port, uint16_t(5000));
        QCOMPARE(ecs.Sockets()[1].Port, uint16_t(5001));
        QCOMPARE(ecs.Addresses().size(), size_t(3));
        QCOMPARE(ecs.Addresses()[0].SocketIndex, 0);
        QCOMPARE(ecs.Addresses()[1].SocketIndex, 1);
        QCOMPARE(ecs.Addresses()[2].SocketIndex, 0);
        // AddAddress only lists sockets; none is opened or bound yet.
        for (const TPropertySockets &s : ecs.Sockets())
            QVERIFY(!s.Open && !s.RecvBind);

        // Clearing empties both lists, so socket indices restart: port 5001, which held socket 1
        // before, now gets index 0.
        ecs.ClearAdress();
        QVERIFY(ecs.Addresses().empty());
        QVERIFY(ecs.Sockets().empty());
        QVERIFY(ecs.AddAddress(QStringLiteral("127.0.0.4"), 5001));
        QCOMPARE(ecs.Addresses()[0].SocketIndex, 0);
    }

    // The sender must be a listed converter, and the datagram must have come in on the
    // socket of that converter's port (the sender's own port is not looked at).
    void expectedSource_data() {
        QTest::addColumn<uint>("sender");
        QTest::addColumn<int>("socketPort");
        QTest::addColumn<bool>("expected");
        QTest::newRow("first converter") << netAddr(127, 0, 0, 2) << 5000 << true;
        QTest::newRow("second converter") << netAddr(127, 0, 0, 4) << 5001 << true;
        QTest::newRow("first converter on the other port") << netAddr(127, 0, 0, 2) << 5001 << false;
        QTest::newRow("second converter on the other port") << netAddr(127, 0, 0, 4) << 5000 << false;
        QTest::newRow("unlisted host") << netAddr(127, 0, 0, 3) << 5000 << false;
        // The same four numbers in reverse byte order must not match, so the comparison depends on
        // the byte layout netAddr produces.
        QTest::newRow("byte-swapped address") << netAddr(2, 0, 0, 127) << 5000 << false;
    }
    void expectedSource() {
        QFETCH(uint, sender);
        QFETCH(int, socketPort);
        QFETCH(bool, expected);
        TzConverterTransport ecs;
        QVERIFY(ecs.AddAddress(QStringLiteral("127.0.0.2"), 5000));
        QVERIFY(ecs.AddAddress(QStringLiteral("127.0.0.4"), 5001));
        // socketPort names the socket the datagram arrived on, not the sender's own port.
        QCOMPARE(ecs.IsExpectedSource(sender, uint16_t(socketPort)), expected);
    }
};

QTEST_GUILESS_MAIN(TestEthernetAddress)
#include "tst_ethernetaddress.moc"
