/*
 * Builds and drives one simulated Modbus slave. Create finds the type's factory row by name, loads
 * that type's template so its registers exist, then ticks at time zero so live values are filled
 * before any request. Tick keeps time from running back and hands it to the subclass's Update. The
 * clock helpers map the device clock onto six holding registers through an offset from host time,
 * and SimWave gives slowly drifting values.
 */
#include "SimDevice.h"

#include "SimDeviceTypes.h"
#include "core/model/TzDevice.h"

#include <cmath>
#include <numbers>

SimDevice::SimDevice(const QString &type, int address, const SimDeviceOptions &options)
    : fType(type), fAddress(address), fOptions(options) {}

SimDevice::~SimDevice() = default;

QStringList SimDevice::TypeNames() {
    QStringList names;
    for (const SimDeviceType &t : SimDeviceTypes())
        names.append(QString::fromLatin1(t.Name));
    return names;
}

std::unique_ptr<SimDevice> SimDevice::Create(const QString &type, int address,
                                             const SimDeviceOptions &options, QString *error) {
    std::unique_ptr<SimDevice> d;
    // Each row's name is compared exactly, case included.
    for (const SimDeviceType &t : SimDeviceTypes())
        if (type == QLatin1String(t.Name)) d = t.Make(address, options);
    if (!d) {
        if (error)
            *error = QStringLiteral("unknown device type %1 (one of %2)").arg(type, TypeNames().join(u", "));
        return nullptr;
    }
    // If the template fails, the device already made is dropped and LoadTemplate has set the
    // error.
    if (!d->LoadTemplate(error)) return nullptr;
    // Tick(0) runs Update once, so every live register holds a value before the first request.
    d->Tick(0);
    return d;
}

bool SimDevice::LoadTemplate(QString *error) {
    TzDevice tpl;
    if (!tpl.LoadFromRes(fType)) {
        if (error) *error = QStringLiteral("the template %1 cannot be loaded").arg(fType);
        return false;
    }
    for (const auto &t : tpl.TagList()) {
        // The read function picks the table; a write-only row falls back to its write function,
        // and a row with neither falls back to its register kind.
        int fn = t->ReadCmd() ? t->ReadCmd() : t->WriteCmd();
        SimSpace space;
        switch (fn) {
        case 1:
        case 5:
        case 15:
            space = SimSpace::Coils;
            break;
        case 2:
            space = SimSpace::DiscreteInputs;
            break;
        case 3:
        case 6:
        case 16:
            space = SimSpace::HoldingRegisters;
            break;
        case 4:
            space = SimSpace::InputRegisters;
            break;
        default: // no function: the register kind of the row decides
            static constexpr SimSpace byRegType[4] = {SimSpace::DiscreteInputs, SimSpace::Coils,
                                                      SimSpace::InputRegisters, SimSpace::HoldingRegisters};
            // Register kinds outside 0..3 add nothing for that row; 0 to 3 map to discrete inputs,
            // coils, input registers and holding registers.
            if (t->RegType() < 0 || t->RegType() > 3) continue;
            space = byRegType[t->RegType()];
        }
        // A segment size under 1 still makes one register: a row of size 0 at register 100 adds
        // just register 100.
        fRegs.Add(space, uint32_t(t->Reg()), uint32_t(std::max(t->SegSize(), 1)));
    }
    return true;
}

void SimDevice::Tick(int64_t nowMs) {
    // A call with an earlier time counts as the last one: Tick(500) after Tick(800) calls
    // Update(800).
    if (nowMs < fNow) nowMs = fNow;
    fNow = nowMs;
    Update(nowMs);
}

// The default hooks do nothing; subclasses override them to react to requests.
void SimDevice::AfterWrite(SimSpace, uint16_t, uint16_t) {}
void SimDevice::AfterRead(SimSpace, uint16_t, uint16_t) {}

QDateTime SimDevice::DeviceTime() const {
    return QDateTime::currentDateTime().addMSecs(fClockOffsetMs);
}

void SimDevice::SetDeviceTime(const QDateTime &t) {
    // The offset is taken against host local time when set, so the device clock then runs along
    // with the host: a time written one hour ahead stays one hour ahead on every later read.
    fClockOffsetMs = QDateTime::currentDateTime().msecsTo(t);
}

void SimDevice::PublishClock6(uint16_t addr) {
    const QDateTime now = DeviceTime();
    // Each part is stored as a plain binary number, the year with all four digits.
    const uint16_t parts[6] = {uint16_t(now.date().year()),   uint16_t(now.date().month()),
                               uint16_t(now.date().day()),    uint16_t(now.time().hour()),
                               uint16_t(now.time().minute()), uint16_t(now.time().second())};
    for (int i = 0; i < 6; ++i)
        fRegs.Set(SimSpace::HoldingRegisters, uint16_t(addr + i), parts[i]);
}

void SimDevice::ApplyClock6(uint16_t addr) {
    auto part = [&](int i) { return int(fRegs.Get(SimSpace::HoldingRegisters, uint16_t(addr + i))); };
    int year = part(0);
    // A year below 100 is read as a year of the 2000s.
    if (year < 100) year += 2000;
    const int month = part(1), hour = part(3), minute = part(4), second = part(5);
    // Hour, minute and second come from unsigned registers, so only their upper bounds need
    // checking. A day of 0 is refused, while a day past the month's end is cut below.
    if (month < 1 || month > 12 || part(2) < 1 || hour > 23 || minute > 59 || second > 59) return;
    // Day 31 written for month 4, which has 30 days, becomes 30.
    const int day = std::min(part(2), QDate(year, month, 1).daysInMonth());
    SetDeviceTime(QDateTime(QDate(year, month, day), QTime(hour, minute, second)));
}

void SimDevice::AddIdentity(uint16_t typeCode, uint16_t hwVersion, uint16_t id1, uint16_t id2, uint16_t id3,
                            uint16_t firmware) {
    const uint16_t values[6] = {typeCode, hwVersion, id1, id2, id3, firmware};
    fRegs.Add(SimSpace::InputRegisters, 36864, 6);
    for (int i = 0; i < 6; ++i)
        fRegs.Set(SimSpace::InputRegisters, uint16_t(36864 + i), values[i]);
}

double SimWave(int64_t nowMs, double base, double amplitude, int64_t periodMs, double phase) {
    // The time is taken modulo the period, which keeps the sine argument small however long the
    // simulator runs. With period 20000, time 25000 and phase 0, the fraction is 0.25, the peak.
    return base +
           amplitude * std::sin(2 * std::numbers::pi * double(nowMs % periodMs) / double(periodMs) + phase);
}
