/*
 * Turns the simulator's command line into SimOptions, checking the form and range of every value
 * and stopping at the first bad one with a message. FromArguments declares all options on a
 * QCommandLineParser and handles parse errors, help, version and stray arguments first. It then
 * reads transports, devices, wire timing, event interval, fault rates, script and seed in that
 * order. Later checks rely on earlier ones: a converter-only fault needs the UDP endpoints that
 * were already read. On Error, `out` may already be partly filled. description builds the help
 * text, listing each type from SimDeviceTypes.
 */
#include "SimOptions.h"

#include "SimDeviceTypes.h"
#include "core/util/Ipv4Address.h"

#include <QCommandLineParser>
#include <QRegularExpression>

namespace {

// The description --help shows: what the simulator is, one line per device type, the
// faults and the ready lines.
QString description() {
    // The negative field width left-aligns each type name in 13 columns, so the help texts line
    // up.
    QString types;
    for (const SimDeviceType &t : SimDeviceTypes())
        types += QStringLiteral("  %1  %2\n")
                     .arg(QString::fromLatin1(t.Name), -13)
                     .arg(QString::fromLatin1(t.Help));
    return QStringLiteral("Simulated RS-485 Modbus RTU devices on pseudo-terminals and behind a simulated\n"
                          "Ethernet-to-RS-485 converter (UDP).\n"
                          "\n"
                          "TYPE is one of:\n") +
           types +
           QStringLiteral(
               "Every device answers on every transport. KIND is silence, badcrc, exception, garbage,\n"
               "truncated, wrongsender or type12 (the last two behind the converter only); RATE is the\n"
               "probability per request, 0..1. A fault script has one KIND or KIND*COUNT per line (ok:\n"
               "no fault) for the first requests; then the rates apply.\n"
               "Prints \"serial LINK ready\" / \"udp ADDR:PORT ready\" when listening; stops on SIGINT or "
               "SIGTERM.");
}

// Both bounds are inclusive. `out` is written only on success, so a rejected value leaves the
// default in place; text that is not a number, including empty text, fails toInt.
bool parseInt(const QString &text, int lo, int hi, int &out) {
    bool ok = false;
    const int v = text.toInt(&ok);
    if (!ok || v < lo || v > hi) return false;
    out = v;
    return true;
}

} // namespace

SimOptions::Parse SimOptions::FromArguments(const QStringList &args, SimOptions &out, QString &message) {
    QCommandLineParser p;
    p.setApplicationDescription(description());
    // Single-dash words such as -serial are read like --serial instead of as bundled one-letter
    // options.
    p.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    const QCommandLineOption help({QStringLiteral("h"), QStringLiteral("help")},
                                  QStringLiteral("Show this help."));
    const QCommandLineOption serial(
        QStringLiteral("serial"),
        QStringLiteral("Create a pseudo-terminal and link its device to LINK (repeatable)."),
        QStringLiteral("LINK"));
    const QCommandLineOption udp(QStringLiteral("udp"),
                                 QStringLiteral("Answer converter datagrams on ADDR:PORT (repeatable)."),
                                 QStringLiteral("ADDR:PORT"));
    const QCommandLineOption device(QStringLiteral("device"),
                                    QStringLiteral("A device at Modbus address ADDR (1..247) (repeatable)."),
                                    QStringLiteral("ADDR:TYPE"));
    const QCommandLineOption baud(QStringLiteral("baud"),
                                  QStringLiteral("Emulate the wire time of this baud rate (default: none)."),
                                  QStringLiteral("N"));
    const QCommandLineOption format(
        QStringLiteral("format"),
        QStringLiteral("Character format for the wire time, e.g. 8N1, 8E1, 8N2 (8N1)."),
        QStringLiteral("FORMAT"));
    const QCommandLineOption delay(QStringLiteral("answer-delay"),
                                   QStringLiteral("Extra milliseconds before each answer (0)."),
                                   QStringLiteral("MS"));
    const QCommandLineOption fault(QStringLiteral("fault"), QStringLiteral("Inject a fault (repeatable)."),
                                   QStringLiteral("KIND:RATE"));
    const QCommandLineOption script(QStringLiteral("fault-script"),
                                    QStringLiteral("Faults for the first requests, one per line."),
                                    QStringLiteral("FILE"));
    const QCommandLineOption seed(QStringLiteral("seed"), QStringLiteral("Seed of the fault draws."),
                                  QStringLiteral("N"));
    const QCommandLineOption events(QStringLiteral("event-interval"),
                                    QStringLiteral("Milliseconds between converter events; 0: none (5000)."),
                                    QStringLiteral("MS"));
    const QCommandLineOption verbose(QStringLiteral("verbose"),
                                     QStringLiteral("Log every request on stderr."));
    const QCommandLineOption version({QStringLiteral("v"), QStringLiteral("version")},
                                     QStringLiteral("Show the version and exit."));
    p.addOptions(
        {help, version, serial, udp, device, baud, format, delay, fault, script, seed, events, verbose});

    // The parser takes the first entry as the program name, and the caller passes the arguments
    // without it, so a name is put in front.
    if (!p.parse(QStringList{QStringLiteral("dorvik-sim")} + args)) {
        message = p.errorText();
        return Parse::Error;
    }
    // Help and version are answered before any value is checked, so -h shows help even beside bad
    // values; only parse errors such as an unknown option come first.
    if (p.isSet(help)) {
        message = p.helpText();
        return Parse::Help;
    }
    if (p.isSet(version)) return Parse::Version;
    if (!p.positionalArguments().isEmpty()) {
        message = QStringLiteral("unexpected argument: %1").arg(p.positionalArguments().first());
        return Parse::Error;
    }
    // Sets the message and yields Error, so each check stays one line; fields read before the
    // failure stay in `out`.
    auto fail = [&](const QString &m) {
        message = m;
        return Parse::Error;
    };

    out.SerialLinks = p.values(serial);
    for (const QString &link : out.SerialLinks)
        if (link.isEmpty()) return fail(QStringLiteral("--serial needs a path"));

    for (const QString &u : p.values(udp)) {
        const qsizetype colon = u.lastIndexOf(u':');
        uint32_t addr = 0;
        int port = 0;
        if (colon < 0 || !ParseDottedIPv4(u.left(colon), addr) || !parseInt(u.mid(colon + 1), 1, 65535, port))
            return fail(QStringLiteral("--udp %1: expected ADDR:PORT with a dotted IPv4 address").arg(u));
        out.UdpEndpoints.append({u.left(colon), port});
    }

    for (const QString &d : p.values(device)) {
        // The split is at the first colon, so the type is everything after it; 1..247 is the
        // Modbus unicast range.
        const qsizetype colon = d.indexOf(u':');
        int addr = 0;
        if (colon < 0 || !parseInt(d.left(colon), 1, 247, addr))
            return fail(QStringLiteral("--device %1: expected ADDR:TYPE with ADDR from 1 to 247").arg(d));
        const QString type = d.mid(colon + 1);
        if (!SimDevice::TypeNames().contains(type))
            return fail(QStringLiteral("--device %1: unknown type %2 (one of %3)")
                            .arg(d, type, SimDevice::TypeNames().join(QStringLiteral(", "))));
        // Linear scan over the devices accepted so far: "--device 5:A --device 5:B" fails on the
        // second.
        for (const auto &[a, t] : out.Devices)
            if (a == addr) return fail(QStringLiteral("--device %1: address %2 is taken").arg(d).arg(addr));
        out.Devices.append({addr, type});
    }
    // Checked only after all lists are read, so the missing-device message wins over the
    // missing-transport one.
    if (out.Devices.isEmpty()) return fail(QStringLiteral("no --device given"));
    if (out.SerialLinks.isEmpty() && out.UdpEndpoints.isEmpty())
        return fail(QStringLiteral("no transport given (--serial or --udp)"));

    if (p.isSet(baud) && !parseInt(p.value(baud), 50, 4000000, out.Baud))
        return fail(QStringLiteral("--baud %1: expected a baud rate from 50 to 4000000").arg(p.value(baud)));
    if (p.isSet(format)) {
        const QString f = p.value(format).toUpper();
        // Matched after uppercasing, so "8e1" is accepted and stored as "8E1". Data bits 5..8,
        // parity N, E or O, and 1 or 2 stop bits.
        static const QRegularExpression re(QStringLiteral("^([5-8])([NEO])([12])$"));
        const auto m = re.match(f);
        if (!m.hasMatch())
            return fail(QStringLiteral("--format %1: expected e.g. 8N1, 8E1, 8O1, 8N2").arg(p.value(format)));
        out.Format = f;
        // Start bit + data bits + one parity bit unless N + stop bits: 8E1 gives 1 + 8 + 1 + 1 =
        // 11, 8N1 gives 10, 7N1 gives 9.
        out.BitsPerChar = 1 + m.captured(1).toInt() + (m.captured(2) == u"N" ? 0 : 1) + m.captured(3).toInt();
    }
    if (p.isSet(delay) && !parseInt(p.value(delay), 0, 60000, out.AnswerDelayMs))
        return fail(QStringLiteral("--answer-delay %1: expected 0..60000 milliseconds").arg(p.value(delay)));
    // 0..86400000 ms, one day at most; 0 turns converter events off, as the help says.
    if (p.isSet(events) && !parseInt(p.value(events), 0, 86400000, out.DeviceOptions.EventIntervalMs))
        return fail(
            QStringLiteral("--event-interval %1: expected milliseconds, 0 or more").arg(p.value(events)));

    for (const QString &f : p.values(fault)) {
        // Without a colon, left(-1) is the whole text, so the kind may still parse, but the rate
        // stays 0 with ok false and the value is rejected.
        const qsizetype colon = f.indexOf(u':');
        const auto kind = SimFaults::KindFromName(f.left(colon));
        bool ok = false;
        const double rate = colon < 0 ? 0 : f.mid(colon + 1).toDouble(&ok);
        // KindFromName yields nothing for unknown names, and the None kind is refused as a rate.
        // The negated range test also rejects NaN, because both comparisons are false for it.
        if (!kind || *kind == SimFault::None || !ok || !(rate >= 0 && rate <= 1))
            return fail(
                QStringLiteral("--fault %1: expected KIND:RATE with KIND one of silence, badcrc, exception, "
                               "garbage, truncated, wrongsender, type12 and RATE from 0 to 1")
                    .arg(f));
        // Converter-only kinds need a UDP endpoint, which works because the endpoints were read
        // above.
        if (SimFaults::UdpOnly(*kind) && out.UdpEndpoints.isEmpty())
            return fail(QStringLiteral("--fault %1: needs --udp").arg(f));
        out.FaultRates.append({*kind, rate});
    }
    // Only the path is kept; the file is not opened here, and it stays empty when the option is
    // absent.
    out.FaultScript = p.value(script);
    if (p.isSet(seed)) {
        bool ok = false;
        // toULongLong rejects signs and non-digits. Without --seed, Seed stays empty and the
        // choice is left to the caller.
        const qulonglong s = p.value(seed).toULongLong(&ok);
        if (!ok) return fail(QStringLiteral("--seed %1: expected a non-negative integer").arg(p.value(seed)));
        out.Seed = s;
    }
    // Run is returned only when every check passed.
    out.Verbose = p.isSet(verbose);
    return Parse::Run;
}
