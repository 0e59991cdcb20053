/*
 * Builds the two device-type descriptors for the protocol converter, one per firmware. Each pairs
 * a display name, a number and identifier strings with a factory that makes a TzQ500GwController
 * from the matching profile.
 */
#include "core/devices/q500gw/Q500GwTypes.h"

#include "core/devices/q500gw/TzQ500GwController.h"

TzDeviceType Q500Gw131Type() {
    return {QStringLiteral("Q500-GW 1.31"),
            131,
            QStringLiteral("05989BA5-8860-4842-984A-6A95F8A1C835"),
            QStringLiteral("Q500_GW_131"),
            QStringLiteral("TfrQ500_GW_131"),
            [] {
                // The factory passes the same frame name as the descriptor's fifth field, so the
                // controller and its type agree on it.
                return std::make_unique<TzQ500GwController>(TzQ500GwProfile::Firmware131(),
                                                            QStringLiteral("TfrQ500_GW_131"));
            }};
}

TzDeviceType Q500Gw200Type() {
    return {QStringLiteral("Q500-GW 2.00"),
            200,
            QStringLiteral("BAB3EE7B-41AA-4C48-A780-500E3DFDA7A2"),
            QStringLiteral("Q500_GW_200"),
            QStringLiteral("TfrQ500_GW_200"),
            [] {
                return std::make_unique<TzQ500GwController>(TzQ500GwProfile::Firmware200(),
                                                            QStringLiteral("TfrQ500_GW_200"));
            }};
}
