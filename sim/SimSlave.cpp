/*
 * Decodes Modbus RTU request frames for a set of simulated devices and answers them. RequestLength
 * lets a transport cut frames out of a byte stream, and Addressee and Process check the checksum
 * and pick a device by its address byte. execute then runs the function against that device's
 * SimRegisters. Each device is ticked with the request time before the request runs, and gets
 * AfterRead or AfterWrite after a successful read or write so it can react to what was touched.
 * Process strips the two checksum bytes before execute sees the frame.
 */
#include "SimSlave.h"

#include "core/modbus/ModbusFrame.h"
#include "core/modbus/ModbusPdu.h"

namespace {

bool isBitSpace(SimSpace s) {
    return s == SimSpace::Coils || s == SimSpace::DiscreteInputs;
}

} // namespace

int SimSlave::RequestLength(QByteArrayView partial) {
    if (partial.size() < 2) return 0;
    // Functions 1 to 6 have fixed 8-byte requests: address, function, two words and a two-byte
    // checksum.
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
        // For 15 and 16, byte 6 is the data byte count, so the frame is 7 header bytes, then that
        // many data bytes, then 2 checksum bytes; writing two registers has a byte count of 4 and
        // a length of 13. Until byte 6 has arrived, 0 is returned.
        return partial.size() < 7 ? 0 : 9 + uint8_t(partial[6]);
    default:
        return 0;
    }
}

SimDevice *SimSlave::Addressee(QByteArrayView frame, int64_t nowMs) const {
    if (frame.size() < 4 || !ModbusCRCValid(frame)) return nullptr;
    const int addr = uint8_t(frame[0]);
    // The first device with the address that is not silent answers, so a silent device lets a
    // later one with the same address take the request.
    for (SimDevice *d : fDevices)
        if (d->Address() == addr && !d->Silent(nowMs)) return d;
    return nullptr;
}

QByteArray SimSlave::Process(QByteArrayView frame, int64_t nowMs) {
    if (frame.size() < 4 || !ModbusCRCValid(frame)) return {};
    // Silent devices are skipped, and each remaining device is ticked and executes the frame; the
    // answers it builds are dropped.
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
    auto fail = [&](uint8_t code) { return ModbusExceptionAnswer{addr, func, code}.Frame(); };

    switch (ModbusFunction(func)) {
    case ModbusFunction::ReadCoils:
    case ModbusFunction::ReadDiscreteInputs:
    case ModbusFunction::ReadHoldingRegisters:
    case ModbusFunction::ReadInputRegisters: {
        // Indexed by function code minus 1: function 3 reads holding registers and function 4
        // reads input registers, the reverse of the SimSpace order.
        static constexpr SimSpace spaces[4] = {SimSpace::Coils, SimSpace::DiscreteInputs,
                                               SimSpace::HoldingRegisters, SimSpace::InputRegisters};
        const std::optional<ModbusReadRequest> r = ModbusReadRequest::Parse(f);
        if (!r) return fail(3);
        const SimSpace space = spaces[func - 1];
        const uint16_t start = r->Start, qty = r->Quantity;
        const int maxQty = isBitSpace(space) ? 2000 : 125;
        // Quantity limits are checked before existence, so an oversized read gets exception 3 even
        // for addresses that do not exist.
        if (qty < 1 || qty > maxQty) return fail(3);
        if (!regs.Exists(space, start, qty)) return fail(2);
        ModbusReadAnswer answer{addr, r->Function, {}};
        if (isBitSpace(space)) {
            // Bits are packed eight per byte with the lowest address in bit 0; for example, 10
            // coils give 2 bytes, the second using only bits 0 and 1.
            const int bytes = (qty + 7) / 8;
            for (int i = 0; i < bytes; ++i) {
                uint8_t b = 0;
                for (int k = 0; k < 8 && i * 8 + k < qty; ++k)
                    if (regs.Bit(space, uint16_t(start + i * 8 + k))) b |= uint8_t(1u << k);
                answer.Data.append(char(b));
            }
        } else {
            for (int i = 0; i < qty; ++i)
                AppendModbusWord(answer.Data, regs.Get(space, uint16_t(start + i)));
        }
        // AfterRead runs after the values have been copied into the answer, so a device that
        // changes registers when they are read affects only later reads.
        d.AfterRead(space, start, qty);
        return answer.Frame();
    }
    case ModbusFunction::WriteSingleCoil: {
        const std::optional<ModbusWriteSingle> w = ModbusWriteSingle::Parse(f);
        if (!w) return fail(3);
        // Only the two standard coil values are accepted; any other value gets exception 3 and
        // writes nothing.
        if (w->Value != ModbusCoilOn && w->Value != ModbusCoilOff) return fail(3);
        if (!regs.Writable(SimSpace::Coils, w->Register)) return fail(2);
        regs.SetBit(SimSpace::Coils, w->Register, w->Value == ModbusCoilOn);
        d.AfterWrite(SimSpace::Coils, w->Register, 1);
        return w->Frame();
    }
    case ModbusFunction::WriteSingleRegister: {
        const std::optional<ModbusWriteSingle> w = ModbusWriteSingle::Parse(f);
        if (!w) return fail(3);
        if (!regs.Writable(SimSpace::HoldingRegisters, w->Register)) return fail(2);
        regs.Set(SimSpace::HoldingRegisters, w->Register, w->Value);
        d.AfterWrite(SimSpace::HoldingRegisters, w->Register, 1);
        return w->Frame();
    }
    case ModbusFunction::WriteMultipleCoils:
    case ModbusFunction::WriteMultipleRegisters: {
        const std::optional<ModbusWriteMultiple> w = ModbusWriteMultiple::Parse(f);
        if (!w) return fail(3);
        const uint16_t start = w->Start, qty = w->Quantity;
        const bool coils = w->Function == ModbusFunction::WriteMultipleCoils;
        const int maxQty = coils ? 1968 : 123;
        // For example, 10 coils need 2 data bytes and 3 registers need 6; a byte count that does
        // not match gets exception 3.
        const int wantBytes = coils ? (qty + 7) / 8 : qty * 2;
        if (qty < 1 || qty > maxQty || w->Data.size() != wantBytes) return fail(3);
        const SimSpace space = coils ? SimSpace::Coils : SimSpace::HoldingRegisters;
        // The whole range must be writable before any value is stored, so a refused write changes
        // nothing.
        if (!regs.Writable(space, start, qty)) return fail(2);
        for (int i = 0; i < qty; ++i) {
            if (coils)
                regs.SetBit(space, uint16_t(start + i), (uint8_t(w->Data[i / 8]) >> (i % 8)) & 1);
            else
                regs.Set(space, uint16_t(start + i), ModbusWord(w->Data, 2 * i));
        }
        // AfterWrite runs once for the whole range, after every value has been stored.
        d.AfterWrite(space, start, qty);
        return w->EchoFrame();
    }
    }
    // Function codes that fall outside the switch get exception 1.
    return fail(1);
}
