#pragma once

#include "core/events/TzEventList.h"
#include "core/model/TzDeviceState.h"

#include <QString>
#include <pugixml.hpp>

#include <array>
#include <cstdint>
#include <memory>

class TzDevice;

// How a relay row shows its relay: the last state read, or waiting after a switch until
// the next relay-states answer.
enum TzRelayStatus { grsOFF, grsON, grsWAIT };

// Last known state of one relay (for the command server and the relay rows).
struct TzDiscretOutParams {
    bool IsUsed = false; // a state has been read
    bool Value = false;  // on
    bool Error = false;
    QString ErrorStr;
};

// What a zone cell shows for a read that got no answer.
inline QString ZoneTimeoutText() {
    return QStringLiteral("Timeout");
}

// Last known value and state of one zone, with the texts the zones grid shows.
struct TzAnalogInParams {
    bool IsUsed = false; // a value has been read
    float Value = 0;
    bool ValueError = false; // Modbus exception on the value register
    QString ValueErrorStr;
    bool StatusError = false;
    QString StatusErrorStr;
    int Status = -1; // the state word of the last good answer; -1 until then and after a failed read
    // Grid cells; empty until the first answer. ValueText is the value, "Timeout", or the
    // exception code ("02h"); Status1Text is the high state byte with its event text (or
    // "Timeout" / the exception code), Status2Text the low byte.
    QString ValueText;
    QString Status1Text;
    QString Status2Text;
};

// The converter's configuration tables as last read (firmware 2.00). Rows are empty until
// read, and cleared when the converter reports the entry as not configured.
struct TzQ500GwDevConfig {
    TzDevice *Device = nullptr;                        // the device these tables belong to, not owned
    std::array<std::array<QString, 5>, 512> ZoneList;  // zone, device address, loop, section, zone type
    std::array<std::array<QString, 3>, 255> RelayList; // relay, device address, relay on that device
    std::array<std::array<QString, 2>, 64> RazdelList; // section, section identifier
};

class TzQ500GwWebTargets;

// The web-sending settings of a converter as the project file holds them: the device
// element's own children (everything but its tags), kept as read and written back as they
// are, but for "web_send", which the targets write.
struct TzQ500GwWebConfig {
    TzQ500GwWebConfig();
    ~TzQ500GwWebConfig();
    TzDevice *Device = nullptr;                  // not owned
    pugi::xml_document Saved;                    // a "kept" element holding the children
    std::unique_ptr<TzQ500GwWebTargets> Targets; // made from Saved when the device is bound
};

// Per-device state of a Q500-GW (TzDevice::AltObject), shared by both firmwares: what the
// views draw and the command server answers, decoded from every answer of the device
// whether or not a view shows it. Arrays are indexed from 0: zone z at AINs[z - 1],
// relay r at DOUTs[r - 1] and RelayStatus[r - 1]. Main thread only.
class TzQ500GwState : public TzDeviceState {
public:
    std::array<TzDiscretOutParams, 256> DOUTs;
    std::array<TzAnalogInParams, 512> AINs;
    std::array<TzRelayStatus, 255> RelayStatus{}; // grsOFF until read
    // The device clock as the header shows it: "dd.mm.yy" and "hh:mm:ss", "..." while
    // unknown or when the device marks the part invalid.
    QString DateText = QStringLiteral("...");
    QString TimeText = QStringLiteral("...");
    int NewestEvent = 0; // event numbers as the device reports them
    int OldestEvent = 0;
    TzEventList EventList;

    // One event read cycle at a time: set when the record is asked for, cleared when the
    // record was refused or its mark-as-read has been answered, or at the deadline
    // (engine clock, ms) when an answer got lost.
    bool EventCycleBusy = false;
    uint64_t EventCycleDeadline = 0;
};

class TzQ500Gw200AltObject final : public TzQ500GwState {
public:
    TzQ500GwDevConfig DevConfig;
    TzQ500GwWebConfig WebConfig;
};

class TzQ500Gw131AltObject final : public TzQ500GwState {};
