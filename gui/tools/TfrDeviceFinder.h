#pragma once

#include "core/tools/TzDeviceFinder.h"

#include <QMap>
#include <QWidget>

#include <functional>

class QCheckBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QProgressBar;
class QPushButton;
class QRadioButton;
class QToolButton;
class QTreeWidget;
class QTreeWidgetItem;

// What the project editor passes to search one line.
struct TzLineForSearch {
    TzPortType LineType = pitComPort;
    int ComPort = 0;
    QString Host_Addr;
    int Host_Port = 0;
    int BaudRate = 0;
    int Parity = 0;
    int StopBits = 0;
};

// The device finder page over the finder engine (TzDeviceFinder): ports, formats and baud
// rates to try, the addresses, the time-out and checksum options, and the result tree with
// one node per port and one per device found. A single click on a found device asks the
// host to select it in the project, a double click to add it. Main thread only.
class TfrDeviceFinder : public QWidget {
    Q_OBJECT
public:
    static inline const QString CaptionFind = QStringLiteral("    Поиск");
    static inline const QString CaptionStop = QStringLiteral("   Стоп");
    static inline const QString PortFailedText = QStringLiteral("порт занят или недоступен");
    static inline const QString PortPolledText =
        QStringLiteral("порт опрашивается этой программой: остановите опрос, чтобы искать на нём");
    static inline const QString AddressHint = QStringLiteral(
        "Допускается перечисление через запятую и интервалы\r\nНапример: 1-10, 20, 30, 40, 50-100\r\n");

    explicit TfrDeviceFinder(QWidget *parent = nullptr);
    ~TfrDeviceFinder() override;

    // Rebuild the lists: ports from the port map (all checked; "COM1".."COM255" when the map
    // lists none), formats (8N1 checked), baud rates (115200 checked).
    void FillComPorts();
    void FillFormats();
    void FillBaudRates();

    // Starts a search, or stops the running one.
    void btnFindClick();
    bool InProgress() const { return fFinder.InProgress(); }
    // Prepares the page for one line (its port, format and rate only, addresses 1-247,
    // adaptive time-out, checksum on) and starts. An Ethernet line checks no port: nothing starts.
    void DoSearchByLine(const TzLineForSearch &line);

    // The found device a result node stands for, or nullptr.
    const TzFindDevice *FoundDeviceOf(const QTreeWidgetItem *item) const;
    QTreeWidgetItem *PortNode(int comPort) const;

    std::function<void(const TzFindDevice &)> OnFindedDeviceSelect;
    std::function<void(const TzFindDevice &)> OnFindedDeviceAdd;
    // The host's project: whether this program polls the COM port now (the finder cannot
    // open such a port), and how to stop that polling. Before a search the checked ports
    // are checked against it only, and the operator chooses: stop polling, search the other
    // ports, or cancel. Unset: no port is polled.
    std::function<bool(int comPort)> IsPortPolled;
    std::function<void()> StopPolling;

    TzDeviceFinder &Finder() { return fFinder; }
    QListWidget *PortList() const { return fPorts; }
    QListWidget *FormatList() const { return fFormats; }
    QListWidget *BaudList() const { return fBauds; }
    QCheckBox *PortAll() const { return fPortAll; }
    QCheckBox *FormatAll() const { return fFormatAll; }
    QCheckBox *BaudAll() const { return fBaudAll; }
    QLineEdit *AddressEdit() const { return fAddr; }
    QRadioButton *AdaptiveButton() const { return fAdaptive; }
    QRadioButton *ManualButton() const { return fManual; }
    QLineEdit *TimeoutEdit() const { return fTimeout; }
    QCheckBox *CrcBox() const { return fCrc; }
    QPushButton *FindButton() const { return fFind; }
    QTreeWidget *Tree() const { return fTree; }
    QProgressBar *Progress() const { return fProgress; }
    QLabel *ProgressLabel() const { return fProgressText; }

signals:
    void SearchFinished();

private:
    struct PortProgress {
        int TasksDone = 0, TasksTotal = 0, AddressesDone = 0, AddressesTotal = 0;
    };
    void startSearch();
    void stopSearch();
    // Asks about the checked ports this program polls: false to cancel the search; on
    // "Искать на других портах" they leave `ports`.
    bool letGoOfPolledPorts(QList<int> &ports);
    void clearResults();
    void onProgress(const TzFindProgressRec &p);
    void onFound(const TzFindDevice &d);
    void onPortError(int comPort, int code, const QString &text);
    void updateProgress();
    QListWidget *makeList(const QString &caption, QCheckBox *&all, QWidget *parent, QLayout *into,
                          QToolButton **refresh = nullptr);

    TzDeviceFinder fFinder;
    QListWidget *fPorts, *fFormats, *fBauds;
    QCheckBox *fPortAll, *fFormatAll, *fBaudAll;
    QLineEdit *fAddr, *fTimeout;
    QRadioButton *fAdaptive, *fManual;
    QCheckBox *fCrc;
    QPushButton *fFind;
    QTreeWidget *fTree;
    QProgressBar *fProgress;
    QLabel *fProgressText;
    QMap<int, PortProgress> fProgressByPort;
};
