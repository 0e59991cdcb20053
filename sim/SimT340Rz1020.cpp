/*
 * Gives SimIoModule the layout of a twelve-input, six-output module with a clock, type code 74,
 * and its summary-register addresses; all behaviour comes from the base class.
 */
#include "SimT340Rz1020.h"

namespace {

SimIoLayout layout() {
    SimIoLayout l;
    l.Type = QStringLiteral("T340_RZ_1020");
    l.TypeCode = 74;
    l.HwVersion = 2;
    l.Firmware = 101;
    l.IdWord2 = 0x3410;
    l.Inputs = 12;
    l.Outputs = 6;
    l.Clock = true;
    l.RegFilters = 60018;
    l.RegOutputs = 60062;
    l.RegResetCounters = 60069;
    l.RegInputs = 60070;
    l.RegCounters = 60071;
    return l;
}

} // namespace

SimT340Rz1020::SimT340Rz1020(int address, const SimDeviceOptions &options)
    : SimIoModule(layout(), address, options) {}
