#pragma once

#include "core/devices/TzDeviceController.h"
#include "core/devices/q500gw/TzQ500GwState.h"

#include <QByteArray>
#include <QDate>
#include <QList>
#include <QObject>
#include <QTime>

#include <optional>

class TzTag;

// What differs between the converter's firmware generations.
struct TzQ500GwProfile {
    int DevVer = 200;           // record format for TzEvent::Calc
    int RelayStatesID = 103000; // the template's relay-states tag
    int EventTagID = 3584;      // the oldest unread record
    int EventRecordBytes = 35;  // a whole answer carrying it
    int EventIndexOffset = 5;   // where the record's number stands in that answer
    int MarkReadID = 3600;      // 2.00 reads it, 1.31 writes the record's number to it
    bool MarkReadByWrite = false;
    bool RelaysIntoDOs = false;   // relay states also go to the device's DOs table
    bool HasConfiguration = true; // configuration tags and tables, web sending, extended save/load

    static const TzQ500GwProfile &Firmware200();
    static const TzQ500GwProfile &Firmware131();
};

// What a zone's state shows, from an event code in one of its state bytes: an alarm
// (intrusion, fire, flood, a silent or entry alarm, a forced door or case), a fault of the
// zone's line or equipment (break, short circuit, lost connection, equipment, thermometer or
// supply failure), or neither.
enum class TzZoneCondition { Normal, Alarm, Fault };
TzZoneCondition ZoneCondition(int code);

// Which configuration table to read from the device.
enum class TzQ500GwTable { Zones, Relays, Sections };

// The controller of the Q500-GW converter, one instance per firmware (its profile). It binds
// each device (state object, added tags, hooks), decodes every answer of its tags into the
// state of the answer's own device, reads the event log while the device has unread
// records, and carries the operator's actions to the device. Views draw from State() and
// redraw on the signals; nothing here knows a view. Main thread only.
class TzQ500GwController : public QObject, public TzDeviceController {
    Q_OBJECT
public:
    TzQ500GwController(const TzQ500GwProfile &profile, QString frameName);

    const TzQ500GwProfile &Profile() const { return fProfile; }
    // The device's state when it is exactly this firmware's state class, else nullptr.
    TzQ500GwState *State(TzDevice *device) const;
    // The device's event records when it is a converter bound to this controller.
    const TzEventList *Events(const TzDevice *device) const override;
    // The configuration and web-sending holder (firmware 2.00), else nullptr.
    TzQ500Gw200AltObject *State200(TzDevice *device) const;

    void DoDeviceBinding(TzDevice *aDevice) override;
    void DoDeviceUnbind(TzDevice *aDevice) override;
    // "get_dout": 256 texts ("on", "off", empty while unknown); "get_ain": 512 zone values
    // with two decimals, empty while unknown.
    // Beyond the command server's lists, for the MQTT state: "get_zone_alarm" and
    // "get_zone_fault", 512 texts "on" / "off" by whether the zone's state bytes hold an
    // alarm or a fault code (ZoneCondition), empty while the state is unknown.
    QStringList GetParamArray(TzDevice *aDevice, const QString &aParam) override;
    // The chosen relays by text: "dout.<n>.<state>" or "dout.mask.<mask>" (TzDoutCommand),
    // "success", "bad syntax", "bad state", "bad dout params" or "bad dout mask".
    QString DirectControl(TzDevice *aDevice, const QString &aCommands) override;
    // The chosen relays.
    bool TakesControl(TzDevice *aDevice, int aRelay) override;
    // Relay aIndex := aState (1 on, 0 off); "bad dout params" when the relay is not chosen
    // or the write was refused.
    QString SetRelayState(TzDevice *aDevice, int aIndex, int aState);
    // A mask of "0", "1", "_" for relays 1..255 (character k for relay k+1): every relay
    // it switches must be chosen, else nothing is written ("bad dout params").
    QString SetRelayAllState(TzDevice *aDevice, const QString &aStateMask);

    // --- zone and relay lists --------------------------------------------------------
    // The syntax check of a zone or relay list ("1-10, 20, 30"); an empty text passes.
    static bool CheckIntervalStr(const QString &text);
    // Lists may be changed, and tags removed, only while the device is not polled (it is
    // disabled or its line is stopped): answer records of a polling line point at tags.
    static bool IsEditing(const TzDevice *device);
    // Adds the value and state tags of each zone of `list` not yet chosen (1..512). False,
    // with nothing added, when the text fails the check or holds an unreadable item.
    bool AddZones(TzDevice *device, const QString &list);
    bool AddRelays(TzDevice *device, const QString &list); // relays 1..255
    // False, with nothing removed, while the device is polled.
    bool RemoveZone(TzDevice *device, int zone);
    bool RemoveAllZones(TzDevice *device);
    bool RemoveRelay(TzDevice *device, int relay);
    bool RemoveAllRelays(TzDevice *device);
    // The chosen zones and relays, ascending.
    static QList<int> Zones(const TzDevice *device);
    static QList<int> Relays(const TzDevice *device);
    // The relay's description, kept as its tag's hint (saved with the project).
    bool SetRelayDescription(TzDevice *device, int relay, const QString &text);
    static QString RelayDescription(const TzDevice *device, int relay);

    // --- control ---------------------------------------------------------------------
    // Writes 24 (arm) or 109 (disarm) to the zone's state register.
    bool ArmZone(TzDevice *device, int zone, bool arm);
    // Switches a chosen relay on or off and shows it as waiting until the next relay-states
    // answer. Only on a connected line; a relay not chosen (no tag) is refused.
    bool SetRelay(TzDevice *device, int relay, bool on);
    // Switches a relay the other way (a relay waiting for its state sends nothing).
    bool ToggleRelay(TzDevice *device, int relay);
    // Sets the device clock; a part given as nullopt (or invalid) is sent marked invalid.
    bool SetClock(TzDevice *device, std::optional<QDate> date, std::optional<QTime> time);
    // The clock write without its checksum (13 bytes).
    static QByteArray ClockFrame(int addr, std::optional<QDate> date, std::optional<QTime> time);
    // Queues the reads of one configuration table (32, 8 or 1 tags); false on a stopped line.
    bool RequestConfig(TzDevice *device, TzQ500GwTable table);

    // --- hooks (installed on bound devices) ------------------------------------------
    void TagCallback(TzTag *tag);
    void EventsRequestProc(TzDevice *device);
    void SaveToXMLHook(TzDevice *device, pugi::xml_node node);
    bool LoadFromXMLHook(TzDevice *device, pugi::xml_node node);

signals:
    void ZonesChanged(TzDevice *device);          // zones chosen or removed
    void ZoneUpdated(TzDevice *device, int zone); // a value or state answer
    void RelaysChanged(TzDevice *device);         // relays chosen, removed, switched or read
    void HeaderChanged(TzDevice *device);         // firmware version or clock
    void EventCountersChanged(TzDevice *device);  // EventsRemain and the event numbers
    void ConfigChanged(TzDevice *device);         // a configuration table was decoded

private:
    void bindTag(TzTag *tag);
    void parseZoneValue(TzTag *tag, int zone);
    void parseZoneState(TzTag *tag, int zone);
    void parseRelayStates(TzTag *tag);
    void parseVersion(TzTag *tag);
    void parseClock(TzTag *tag);
    void parseCounters(TzTag *tag);
    void parseEvent(TzTag *tag);
    void parseMarkRead(TzTag *tag);
    void parseConfig(TzTag *tag);
    bool removeTags(TzDevice *device, const QList<int> &ids);

    TzQ500GwProfile fProfile;
};
