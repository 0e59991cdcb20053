#pragma once

#include "SimDevice.h"
#include "SimFaults.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>
#include <utility>

// The simulator's command line.
struct SimOptions {
    QStringList SerialLinks;
    QList<std::pair<QString, int>> UdpEndpoints; // address, port
    QList<std::pair<int, QString>> Devices;      // Modbus address, type
    int Baud = 0;
    QString Format = QStringLiteral("8N1");
    int BitsPerChar = 10;
    int AnswerDelayMs = 0;
    QList<std::pair<SimFault, double>> FaultRates;
    QString FaultScript;
    std::optional<uint64_t> Seed;
    SimDeviceOptions DeviceOptions;
    bool Verbose = false;

    enum class Parse { Run, Help, Version, Error };
    // Reads the arguments (without the program name). Error: `message` says why; Help:
    // `message` is the help text; Version: nothing to read, the caller prints its version.
    static Parse FromArguments(const QStringList &args, SimOptions &out, QString &message);
};
