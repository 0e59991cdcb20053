#pragma once

#include "core/engine/TzLineStats.h"
#include "core/engine/TzModbusAnswer.h"
#include "core/model/TzDevice.h"
#include "core/model/TzDeviceLine.h"
#include "core/model/TzLineFormats.h"
#include "core/port/TzFreePort.h"
#include "core/util/XmlUtils.h"

#include <QByteArrayView>
#include <QObject>
#include <QTimer>
#include <pugixml.hpp>

#include <functional>
#include <memory>
#include <vector>

// One communication channel (a COM port or a UDP converter) with its devices, its port
// worker and its poll scheduler. Lives on the main thread; owns its devices, its pending
// answer records and its port.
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

    bool GetModbusRegisters(TzDevice *device);
    bool GetModbusRegRTU(TzTag *tag) override;
    bool SetModbusRegRTU(TzTag *tag, double value) override;
    // A frame a panel composed itself; its answer is not matched to anything.
    bool SendMsgToComPort(QByteArrayView msg, int priority);
    // One result from the port worker (main thread).
    void ModbusAsyncAnswer(const TzAnswerRec &rec);
    void ClearAnswerListByDevice(TzDevice *device) override;
    void ClearAnswerListByTag(TzTag *tag) override;
    bool IsConnected() const override { return Connected; }

    // The scheduler ticks; the timers call them every 10 and 100 ms while the line runs
    // (the 10 ms tick rests while the answers of the requests it queued are awaited and
    // slows down to at most 100 ms while no device is due; the 100 ms one rests while no
    // device has events to read).
    void OprosTimerTimer();
    void EventsTimerTimer();
    bool TimersActive() const { return fPolling; }
    bool PollTickActive() const { return fOprosTimer.isActive(); }
    int PollTickIntervalMs() const { return fOprosTimer.interval(); }
    bool EventsTickActive() const { return fEventsTimer.isActive(); }

    const std::vector<std::unique_ptr<TzModbusAnswer>> &ModbusAnswerList() const { return fAnswers; }
    const TzLineStats &Stats() const { return fStats; }
signals:
    // A device of the line was lost or connected again (not: reset by a stop).
    void DeviceLinkChanged(TzDevice *device);

public:
    // True when the line polls and every enabled device on it that has been judged is lost
    // (and at least one is).
    bool AllDevicesLost() const;

private:
    bool queueRequest(TzTag *tag, const TStringBytes &frame, int priority, int func);
    void forget(const std::function<bool(const TzModbusAnswer &)> &match);
    // Called whenever answer records leave: once none is pending, a poll check is posted at
    // once rather than left to the next tick, which would leave the wire idle up to 10 ms.
    void answersDone();
    bool awaitingAnswers();
    int msUntilDue() const;
    void setPollTick(int ms);
    // The link verdict of a result for one of the device's requests (TzDeviceLink).
    enum class LinkChange { None, Changed, Back };
    LinkChange judgeLink(TzDevice *device, const TzAnswerRec &rec);
    // Takes back the device's reads that have not been sent: a lost device costs its line
    // one probe per cycle, not a time-out per tag. Writes stay queued. The reads taken back
    // end as time-outs (timeOutUnsent).
    void withdrawReads(TzDevice *device);
    // A polled tag of a lost device whose read its cycle does not send.
    void timeOutUnsent(TzTag *tag);
    // Ends every read in fUnsent as a time-out; run where no answer is being processed.
    void timeOutUnsent();
    // The processing of one result: the tag's value, quality and callbacks; the exchange
    // record only for a request that went out (`exchanged`).
    void processResult(std::unique_ptr<TzModbusAnswer> record, const TzAnswerRec &rec, bool exchanged);
    void resetLinks();
    // Tells listeners; a loss, and a return from one (`back`), also the log.
    void linkChanged(TzDevice *device, bool back);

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
    // Pending answer records, oldest first. Main thread only: the port worker hands
    // results over on the main thread, so no lock is needed.
    std::vector<std::unique_ptr<TzModbusAnswer>> fAnswers;
    // Reads of lost devices that will not go out, waiting to end as time-outs.
    std::vector<std::unique_ptr<TzModbusAnswer>> fUnsent;
    // The record being processed, unlinked from fAnswers while callbacks run; cleared
    // when its tag or device goes away meanwhile.
    TzModbusAnswer *fInProcess = nullptr;
    bool fInProcessGone = false;
    QTimer fOprosTimer;
    QTimer fEventsTimer;
    bool fPolling = false; // the scheduler runs: from LineStart to LineStop
    // While a lost device's cycle is queued, the first read it asks for goes out as a probe
    // and the rest are refused.
    TzDevice *fProbe = nullptr;
    bool fProbeSent = false;
    TzLineStats fStats;
};
