#pragma once

#include "SimRegisters.h"

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <memory>

// Settings every simulated device shares.
struct SimDeviceOptions {
    int EventIntervalMs = 5000; // converters log a new event this often; 0: only on writes
};

// One simulated Modbus slave: its register tables built from the type's template plus
// the registers its panel reads, and the behaviour behind them. Single-threaded: the
// simulator's loop calls everything. Times are monotonic milliseconds since the
// simulator started; the device clock is the host's local time plus an offset that
// clock writes move.
class SimDevice {
public:
    virtual ~SimDevice();
    SimDevice(const SimDevice &) = delete;
    SimDevice &operator=(const SimDevice &) = delete;

    // The type names --device accepts: the names of the carried templates.
    static QStringList TypeNames();
    // A device of that type at that address; nullptr with `error` set when the type is
    // unknown or its template cannot be loaded.
    static std::unique_ptr<SimDevice> Create(const QString &type, int address,
                                             const SimDeviceOptions &options, QString *error);

    int Address() const { return fAddress; }
    const QString &TypeName() const { return fType; }
    SimRegisters &Registers() { return fRegs; }
    const SimRegisters &Registers() const { return fRegs; }

    // Brings the live values up to `nowMs`. Called before every request and at least
    // every 100 ms.
    void Tick(int64_t nowMs);
    // True while the device restarts and answers nothing.
    bool Silent(int64_t nowMs) const { return nowMs < fSilentUntil; }

    // A write request stored new values into [addr, addr + count) of `space`.
    virtual void AfterWrite(SimSpace space, uint16_t addr, uint16_t count);
    // A read request was answered from [addr, addr + count) of `space`.
    virtual void AfterRead(SimSpace space, uint16_t addr, uint16_t count);

protected:
    SimDevice(const QString &type, int address, const SimDeviceOptions &options);

    // Makes every register of the type's template exist, in the table its read (else
    // write) function addresses. False when the template cannot be loaded.
    bool LoadTemplate(QString *error);
    // Refreshes the live registers; `nowMs` never goes back.
    virtual void Update(int64_t nowMs) = 0;

    int64_t Now() const { return fNow; }
    const SimDeviceOptions &Options() const { return fOptions; }
    // Stops answering for `ms` milliseconds, as a module does while it restarts.
    void Restart(int ms) { fSilentUntil = fNow + ms; }

    QDateTime DeviceTime() const;
    void SetDeviceTime(const QDateTime &t);
    // The clock as six holding registers: year (four digits), month, day, hour, minute,
    // second. Apply takes a write into them; a day beyond the month's end is cut to it,
    // other values out of range leave the clock as it was.
    void PublishClock6(uint16_t addr);
    void ApplyClock6(uint16_t addr);

    // Input registers 36864..36869: type code, hardware version, three identifier
    // words, firmware version.
    void AddIdentity(uint16_t typeCode, uint16_t hwVersion, uint16_t id1, uint16_t id2, uint16_t id3,
                     uint16_t firmware);

    SimRegisters fRegs;

private:
    QString fType;
    int fAddress;
    SimDeviceOptions fOptions;
    int64_t fNow = 0;
    int64_t fSilentUntil = 0;
    int64_t fClockOffsetMs = 0;
};

// A slow sine for drifting values: base + amplitude * sin(2 pi t / period + phase).
double SimWave(int64_t nowMs, double base, double amplitude, int64_t periodMs, double phase = 0);
