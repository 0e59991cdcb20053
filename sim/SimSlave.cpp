#include "SimSlave.h"

#include "core/modbus/ModbusFrame.h"

namespace {

uint16_t word(QByteArrayView f, int at) {
    return uint16_t(uint8_t(f[at]) << 8 | uint8_t(f[at + 1]));
}

void appendWord(QByteArray &a, uint16_t v) {
    a.append(char(v >> 8));
    a.append(char(v & 0xFF));
}

bool isBitSpace(SimSpace s) {
    return s == SimSpace::Coils || s == SimSpace::DiscreteInputs;
}

} // namespace

QByteArray SimSlave::WithCrc(QByteArray pdu) {
    const uint16_t crc = ModbusCRC16(pdu);
    pdu.append(char(crc & 0xFF));
    pdu.append(char(crc >> 8));
    return pdu;
}

QByteArray SimSlave::Exception(uint8_t addr, uint8_t func, uint8_t code) {
    QByteArray a;
    a.append(char(addr)).append(char(func | 0x80)).append(char(code));
    return WithCrc(a);
}

int SimSlave::RequestLength(QByteArrayView partial) {
    if (partial.size() < 2) return 0;
    switch (uint8_t(partial[1])) {
    case 1:
    case 2:
    case 3:
    case 4:
    case 5:
    case 6:
        return 8;
    case 15:
    case 16:
        return partial.size() < 7 ? 0 : 9 + uint8_t(partial[6]);
    default:
        return 0;
    }
}

SimDevice *SimSlave::Addressee(QByteArrayView frame, int64_t nowMs) const {
    if (frame.size() < 4 || !ModbusCRCValid(frame)) return nullptr;
    const int addr = uint8_t(frame[0]);
    for (SimDevice *d : fDevices)
        if (d->Address() == addr && !d->Silent(nowMs)) return d;
    return nullptr;
}

QByteArray SimSlave::Process(QByteArrayView frame, int64_t nowMs) {
    if (frame.size() < 4 || !ModbusCRCValid(frame)) return {};
    if (frame[0] == 0) { // broadcast: every device executes it, none answers
        for (SimDevice *d : fDevices) {
            if (d->Silent(nowMs)) continue;
            d->Tick(nowMs);
            execute(*d, frame.first(frame.size() - 2));
        }
        return {};
    }
    SimDevice *d = Addressee(frame, nowMs);
    if (!d) return {};
    d->Tick(nowMs);
    return execute(*d, frame.first(frame.size() - 2));
}

// `f` is the frame without its checksum.
QByteArray SimSlave::execute(SimDevice &d, QByteArrayView f) {
    const auto addr = uint8_t(f[0]), func = uint8_t(f[1]);
    SimRegisters &regs = d.Registers();
    auto fail = [&](uint8_t code) { return Exception(addr, func, code); };
    QByteArray a;
    a.append(char(addr)).append(char(func));

    switch (func) {
    case 1:
    case 2:
    case 3:
    case 4: {
        static constexpr SimSpace spaces[4] = {SimSpace::Coils, SimSpace::DiscreteInputs,
                                               SimSpace::HoldingRegisters, SimSpace::InputRegisters};
        const SimSpace space = spaces[func - 1];
        if (f.size() != 6) return fail(3);
        const uint16_t start = word(f, 2), qty = word(f, 4);
        const int maxQty = isBitSpace(space) ? 2000 : 125;
        if (qty < 1 || qty > maxQty) return fail(3);
        if (!regs.Exists(space, start, qty)) return fail(2);
        if (isBitSpace(space)) {
            const int bytes = (qty + 7) / 8;
            a.append(char(bytes));
            for (int i = 0; i < bytes; ++i) {
                uint8_t b = 0;
                for (int k = 0; k < 8 && i * 8 + k < qty; ++k)
                    if (regs.Bit(space, uint16_t(start + i * 8 + k))) b |= uint8_t(1u << k);
                a.append(char(b));
            }
        } else {
            a.append(char(qty * 2));
            for (int i = 0; i < qty; ++i)
                appendWord(a, regs.Get(space, uint16_t(start + i)));
        }
        d.AfterRead(space, start, qty);
        return WithCrc(a);
    }
    case 5: {
        if (f.size() != 6) return fail(3);
        const uint16_t coil = word(f, 2), value = word(f, 4);
        if (value != 0xFF00 && value != 0x0000) return fail(3);
        if (!regs.Writable(SimSpace::Coils, coil)) return fail(2);
        regs.SetBit(SimSpace::Coils, coil, value == 0xFF00);
        d.AfterWrite(SimSpace::Coils, coil, 1);
        return WithCrc(f.toByteArray());
    }
    case 6: {
        if (f.size() != 6) return fail(3);
        const uint16_t reg = word(f, 2);
        if (!regs.Writable(SimSpace::HoldingRegisters, reg)) return fail(2);
        regs.Set(SimSpace::HoldingRegisters, reg, word(f, 4));
        d.AfterWrite(SimSpace::HoldingRegisters, reg, 1);
        return WithCrc(f.toByteArray());
    }
    case 15:
    case 16: {
        if (f.size() < 7) return fail(3);
        const uint16_t start = word(f, 2), qty = word(f, 4);
        const int bytes = uint8_t(f[6]);
        const bool coils = func == 15;
        const int maxQty = coils ? 1968 : 123;
        const int wantBytes = coils ? (qty + 7) / 8 : qty * 2;
        if (qty < 1 || qty > maxQty || bytes != wantBytes || f.size() != 7 + bytes) return fail(3);
        const SimSpace space = coils ? SimSpace::Coils : SimSpace::HoldingRegisters;
        if (!regs.Writable(space, start, qty)) return fail(2);
        for (int i = 0; i < qty; ++i) {
            if (coils)
                regs.SetBit(space, uint16_t(start + i), (uint8_t(f[7 + i / 8]) >> (i % 8)) & 1);
            else
                regs.Set(space, uint16_t(start + i), word(f, 7 + 2 * i));
        }
        d.AfterWrite(space, start, qty);
        appendWord(a, start);
        appendWord(a, qty);
        return WithCrc(a);
    }
    default:
        return fail(1);
    }
}
