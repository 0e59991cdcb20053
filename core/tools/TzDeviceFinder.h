#pragma once

#include "core/model/TStringBytes.h"
#include "core/model/TzLineFormats.h"
#include "core/port/TzFreePort.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QTimer>

#include <functional>
#include <memory>
#include <vector>

enum TzPortType { pitComPort, pitEthernet };

// A character format the finder can try.
// The finder scans the Modbus rows of LineFormats() over LineBaudRates(); rates are tried
// from the last to the first, fastest first.

// One combination to scan on one port.
struct TzOneTask {
    int ComPort = 0;
    QString Format;
    int BaudRate = 0;
    uint32_t Timeout = 0; // ms
    bool AdaptiveTimeout = true;
    bool Check_CRC = true;
    int ByteSize = 8, Parity = 0, StopBits = 0;
};

// A device that answered.
struct TzFindDevice {
    TzPortType PortType = pitComPort;
    int ComPort = 0;
    QString Host_Addr = QStringLiteral("127.0.0.1");
    int Host_Port = 1000;
    int Addr = 0;
    QString FormatStr;
    int BaudRate = 0;
    int Parity = 0;
    int StopBits = 0;
    TStringBytes Answer;
};

// Progress of one port: the address just answered, and how far the port has come.
struct TzFindProgressRec {
    int ComPort = 0;
    int BaudRate = 0;
    int ByteSize = 0, Parity = 0, StopBits = 0;
    QString FormatStr;
    int Position = 0; // the address just answered
    bool IsLast = false;
    int TasksDone = 0, TasksTotal = 0;         // format x rate combinations of this port
    int AddressesDone = 0, AddressesTotal = 0; // within the current combination
};

// What a search is asked to do.
struct TzFinderSettings {
    QList<int> ComPorts;  // checked ports, in list order
    QList<int> Formats;   // indexes of Modbus rows of LineFormats(), checked ones in list order
    QList<int> BaudRates; // checked rates (any order; scanned fastest first)
    QString AddressText = QStringLiteral("1-247");
    bool Adaptive = true;
    int ManualTimeout = 50; // ms, 5..5000 when not adaptive
    bool Check_CRC = true;
};

// Where a search is refused before anything starts; the page blinks that field.
enum class TzFinderRefusal { None, Timeout, Addresses, Nothing };

class TzDeviceFinder;

// The scan job of one port: its own port worker, its tasks run one after another, the
// addresses of one task queued together.
class TzOnePort : public QObject {
    Q_OBJECT
public:
    TzOnePort(TzDeviceFinder *finder, int comPort, QList<TzOneTask> tasks, QList<int> addresses);
    ~TzOnePort() override;
    void Start();

    int ComPort() const { return fComPort; }
    bool Completed() const { return fCompleted; }
    bool Failed() const { return fFailed; }
    int CurrTaskIndex() const { return fCurrTaskIndex; }
    int TaskCount() const { return int(fTasks.size()); }

private:
    struct Pending {
        uint32_t Code = 0;
        int DevAddr = 0;
        bool IsLast = false;
        QString FormatStr;
        int BaudRate = 0;
        bool Retried = false;
    };
    void OnePortTimer();
    void DoStep();
    void Pulse(int addr, int reg);
    void FindAsyncAnswer(const TzAnswerRec &rec);
    // A probe whose answer was garbled or not its own (a late answer of a poll stopped just
    // before, collisions) is sent once more; false when it could not be queued.
    bool reprobe(const Pending &entry);
    void taskDone();

    TzDeviceFinder *fFinder;
    int fComPort;
    QList<TzOneTask> fTasks;
    QList<int> fAddrList;
    std::unique_ptr<TzFreePort> fFreePort;
    QList<Pending> fAnswerList;
    QTimer fTimer;
    int fCurrTaskIndex = 0;
    int fAnswered = 0;
    bool fCanForward = true;
    bool fInProgress = false;
    bool fInStopProcess = false;
    bool fCompleted = false;
    bool fFailed = false;
};

// Scans serial ports over formats, baud rates and addresses for devices that answer a
// read of holding registers 60001-60002. Main thread only; each port job has its own
// worker thread, so ports are scanned at the same time.
class TzDeviceFinder : public QObject {
    Q_OBJECT
public:
    // `channels` makes the port jobs' channels (tests put scripted ones in); by default
    // serial ports.
    explicit TzDeviceFinder(QObject *parent = nullptr, TzChannelFactory channels = {});
    ~TzDeviceFinder() override;

    // Checks the settings and starts; the refusal names the field that is wrong.
    // Addresses must lie within 1..247 and give at least one address.
    TzFinderRefusal Start(const TzFinderSettings &settings);
    // Stops every port; answers arriving later are ignored. Found devices stay.
    void Stop();
    bool InProgress() const { return fInProgress; }

    // The adaptive read time-out: 1408 bit periods at the rate, whole ms.
    static uint32_t AdaptiveTimeout(int baudRate) { return baudRate > 0 ? uint32_t(1408000 / baudRate) : 0; }
    // The addresses of an address text (ascending, once each), and whether it is usable.
    static bool ParseAddresses(const QString &text, QList<int> &out);

    const std::vector<std::unique_ptr<TzFindDevice>> &FindedList() const { return fFinded; }
    const std::vector<std::unique_ptr<TzOnePort>> &PortList() const { return fPorts; }

    // Reported on the main thread.
    std::function<void(const TzFindDevice &)> OnDeviceFinded;
    std::function<void(const TzFindProgressRec &)> OnDeviceFindProgress;
    // The port could not be opened: its code and the reason (with the fix where there is one).
    std::function<void(int comPort, int errorCode, const QString &text)> OnPortError;
    std::function<void()> OnFinished;

private:
    friend class TzOnePort;
    void checkCompleted();

    const TzChannelFactory fChannels;
    std::vector<std::unique_ptr<TzOnePort>> fPorts;
    std::vector<std::unique_ptr<TzFindDevice>> fFinded;
    QTimer fCompletionTimer;
    bool fInProgress = false;
};
