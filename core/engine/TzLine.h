#pragma once

#include "core/engine/TzLinePoller.h"
#include "core/model/TzDevice.h"
#include "core/model/TzDeviceLine.h"
#include "core/model/TzLineFormats.h"
#include "core/port/TzFreePort.h"
#include "core/util/XmlUtils.h"

#include <QByteArrayView>
#include <QObject>
#include <pugixml.hpp>

#include <functional>
#include <memory>
#include <vector>

// One communication channel (a COM port or a UDP converter) with its devices, its port
// worker and its poller (TzLinePoller: the poll scheduler and the answer matching). Lives
// on the main thread; owns its devices, its poller and its port.
class TzLine : public QObject, public TzDeviceLine {
    Q_OBJECT
public:
    // `port` replaces the line's own port facade (tests pass one over a scripted channel).
    explicit TzLine(std::unique_ptr<TzFreePort> port = nullptr);
    ~TzLine() override;

    // --- configuration ---------------------------------------------------------------
    int ComPort() const { return fComPort; }
    void SetComPort(int value) { fComPort = value; }
    int BaudRate() const { return fBaudRate; }
    void SetBaudRate(int value) { fBaudRate = value; }
    int ByteSize() const { return fByteSize; }
    void SetByteSize(int value) { fByteSize = value; }
    int Parity() const { return fParity; }
    void SetParity(int value) { fParity = value; }
    int StopBits() const { return fStopBits; }
    void SetStopBits(int value) { fStopBits = value; }
    int LineType() const { return fLineType; }
    // Also selects WorkMode: wmContactID for type 4, wmClassic otherwise.
    void SetLineType(int value);
    // "8N1"-style text of ByteSize 8, parity and stop bits (unknown values give no letter).
    QString FormatText() const;
    // The converter the line reaches its devices through instead of COM ComPort();
    // copied into the port at LineStart. EthernetTimeout: ms per answer wait, as stored (a
    // project file's value is kept as written, also outside the range a line may wait).
    bool ByEthernet = false;
    QString EthernetAddr;
    int EthernetPort = 0;
    int EthernetTimeout = 0;
    // What the port waits: EthernetTimeout held to MinEthernetTimeoutMs..MaxEthernetTimeoutMs.
    int EffectiveEthernetTimeout() const;
    bool EthernetTimeoutHeld() const { return ByEthernet && EffectiveEthernetTimeout() != EthernetTimeout; }
    bool IsEthernet() const { return ByEthernet; }
    // The pause the port keeps after each request, ms, 0..MaxLinePauseMs (a serial line
    // never less than its frame-ending silence, see TzFreePort::PauseMs). A line whose file
    // names none waits DefaultLinePauseMs and is saved without one; a stored value outside
    // the range, or not a number, is used held to the range (or as the default) and saved
    // as it was written.
    int PauseMs() const;
    bool HasPause() const { return fHasPause; }
    // A value the line already waits leaves it as stored (a line without a pause stays so).
    void SetPauseMs(int ms);
    // The name exchange records carry: "host:port" of a converter, else the COM number.
    QString ChannelName() const override {
        return TzChannelName(ByEthernet, EthernetAddr, EthernetPort, fComPort);
    }
    // The name users see and the commands and metrics carry: "COM7", or "host:port" of a
    // converter.
    QString LineName() const { return ByEthernet ? ChannelName() : QStringLiteral("COM%1").arg(fComPort); }

    TzWorkMode WorkMode = wmClassic;
    std::function<void(TzLine *)> OnChange;
    bool Enabled = false;
    TzFreePort *FreePort() const { return fPort.get(); }

    // --- devices ---------------------------------------------------------------------
    const std::vector<std::unique_ptr<TzDevice>> &DeviceList() const { return fDevices; }
    // The device at that address, created (and appended) when there is none.
    TzDevice *AddDevice(int addr);
    TzDevice *FindDevice(int addr) const;
    void RemoveDevice(int addr);
    void RemoveDevice(TzDevice *device);
    // Moves a device to another index of the list (the editor reorders devices).
    void MoveDevice(TzDevice *device, int newIndex);
    // Takes a device out of the line without freeing it (the editor moves devices between
    // lines); its pending answer records are dropped first. nullptr when it is not here.
    std::unique_ptr<TzDevice> TakeDevice(TzDevice *device);
    // Appends a device taken from another line; from here on it belongs to this line.
    TzDevice *AdoptDevice(std::unique_ptr<TzDevice> device);

    // --- project file ----------------------------------------------------------------
    // Device elements that did not load are written back unchanged where they stood.
    bool SaveToXML(pugi::xml_node parent) const;
    // False when a required attribute is missing; that and each device or tag element that
    // did not load (kept for the save) are reported in `issues`, when given.
    bool LoadFromXML(const pugi::xml_node &node, TzLoadIssues *issues = nullptr);

    // --- running ---------------------------------------------------------------------
    bool Connected = false;
    TzModbusMode ModbusMode = mmRTU;
    bool EventsRedPriority = true;

    // Opens the port (types 2 and 3, when Enabled) and runs the timers (types 1 and 3).
    // False, with nothing started, when the port cannot be opened; the reason is
    // FreePort()->OpenErrorText().
    bool LineStart();
    bool LineStop();

    bool GetModbusRegisters(TzDevice *device) { return fPoller.GetModbusRegisters(device); }
    bool GetModbusRegRTU(TzTag *tag) override { return fPoller.GetModbusRegRTU(tag); }
    bool SetModbusRegRTU(TzTag *tag, double value) override { return fPoller.SetModbusRegRTU(tag, value); }
    // A frame a panel composed itself; its answer is not matched to anything.
    bool SendMsgToComPort(QByteArrayView msg, int priority);
    // One result from the port worker (main thread).
    void ModbusAsyncAnswer(const TzAnswerRec &rec) { fPoller.ModbusAsyncAnswer(rec); }
    void ClearAnswerListByDevice(TzDevice *device) override { fPoller.ClearAnswerListByDevice(device); }
    void ClearAnswerListByTag(TzTag *tag) override { fPoller.ClearAnswerListByTag(tag); }
    bool IsConnected() const override { return Connected; }

    // The scheduler ticks (TzLinePoller).
    void OprosTimerTimer() { fPoller.OprosTimerTimer(); }
    void EventsTimerTimer() { fPoller.EventsTimerTimer(); }
    bool TimersActive() const { return fPoller.TimersActive(); }
    bool PollTickActive() const { return fPoller.PollTickActive(); }
    int PollTickIntervalMs() const { return fPoller.PollTickIntervalMs(); }
    bool EventsTickActive() const { return fPoller.EventsTickActive(); }

    const std::vector<std::unique_ptr<TzModbusAnswer>> &ModbusAnswerList() const {
        return fPoller.ModbusAnswerList();
    }
    const TzLineStats &Stats() const { return fPoller.Stats(); }
signals:
    // A device of the line was lost or connected again (not: reset by a stop).
    void DeviceLinkChanged(TzDevice *device);

public:
    // True when the line polls and every enabled device on it that has been judged is lost
    // (and at least one is).
    bool AllDevicesLost() const { return fPoller.AllDevicesLost(); }

private:
    // What the poller sees of this line: its devices and settings, and its port's queue.
    class PollTarget final : public TzPollTarget {
    public:
        explicit PollTarget(TzLine &line) : fLine(line) {}
        const std::vector<std::unique_ptr<TzDevice>> &Devices() const override { return fLine.fDevices; }
        bool PollsModbus() const override { return fLine.fLineType == ltModbus; }
        bool Enabled() const override { return fLine.Enabled; }
        bool EventsFirst() const override { return fLine.EventsRedPriority; }
        TzModbusMode Mode() const override { return fLine.ModbusMode; }
        QString ChannelName() const override { return fLine.ChannelName(); }
        QString LineName() const override { return fLine.LineName(); }
        bool Queue(const TStringBytes &frame, int devAddr, int priority, uint32_t &uid) override;
        std::vector<uint32_t> Withdraw(const std::vector<uint32_t> &uids) override;
        void LinkChanged(TzDevice *device) override { emit fLine.DeviceLinkChanged(device); }

    private:
        TzLine &fLine;
    };

    int fComPort = 0;
    int fBaudRate = 0;
    int fByteSize = 0;
    int fParity = 0;
    int fStopBits = 0;
    int fLineType = 0;
    bool fHasPause = false;
    QString fPauseText; // the "pause" attribute as written
    std::unique_ptr<TzFreePort> fPort;
    std::vector<std::unique_ptr<TzDevice>> fDevices;
    // Device elements of the file that did not load.
    KeptXmlElements fKeptDevices;
    PollTarget fPollTarget{*this};
    TzLinePoller fPoller{fPollTarget};
};
