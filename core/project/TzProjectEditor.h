#pragma once

#include "core/project/TzProject.h"
#include "core/tools/TzDeviceFinder.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <vector>

// The rules of the project editor without its widgets: what adding, editing, moving and
// removing lines and devices does to the open project, which input is refused (and which
// field the page then blinks), the texts and order of the tree, saving after every change,
// and starting and stopping the project. The page (TfrmProject) is a thin layer over it.
// Main thread only; the project is not owned.

// The field a refused edit is about; the page blinks it, shows the reason and nothing
// changes.
enum class TzEditField {
    None,       // done
    PortList,   // no port number in the name, the port belongs to another line, or no more lines fit
    IpAddress,  // not an IPv4 address, the address belongs to another line, or no more lines fit
    EthPort,    // converter port not a number from 1 to 65535
    EthTimeout, // converter time-out not a number from 50 to 10000 ms
    DevAddr,    // Modbus address not a number from 1 to 247, or taken on the line
    DevType,    // no device type chosen
    Template,   // the type's template did not load (the device is not added)
    NoLine,     // no line to work on
};

struct TzComLineInput {
    QString PortName; // "COM3"
    QString BaudRate = QStringLiteral("9600");
    int FormatIndex = 0; // into LineFormats()
    int PauseMs = DefaultLinePauseMs;
};

struct TzEthLineInput {
    QString Address = QStringLiteral("127.0.0.1");
    QString Port = QStringLiteral("40001");
    QString Timeout = QStringLiteral("50"); // ms
    int FormatIndex = 0;
    int PauseMs = DefaultLinePauseMs;
};

struct TzEditResult {
    TzEditField Refused = TzEditField::None;
    QString Why;                // why it was refused, as the operator reads it
    TzLine *Line = nullptr;     // the line added or edited, or the existing line to select
    TzDevice *Device = nullptr; // the device added
    // An Ethernet line with that converter address exists already: select it, add nothing.
    bool SelectedExisting = false;
    bool Done() const { return Refused == TzEditField::None && !SelectedExisting; }
};

// What a double click on a found device leads to.
struct TzFoundPlan {
    enum Action {
        Mismatch,       // its line exists with other settings: blink the line red
        ExistingDevice, // the line has a device at that address: select it, blink it green
        AddDevice,      // the line exists: open the device panel with the address
        AddLine,        // no line yet: add it from the found settings, then as AddDevice
    } What = AddLine;
    TzLine *Line = nullptr;
    TzDevice *Device = nullptr;
};

class TzProjectEditor {
public:
    // --- texts and tables -------------------------------------------------------------
    static constexpr int DefaultBaudRateIndex = 3; // 9600 in LineBaudRates()
    // The row of LineFormats() that matches the line (Contact ID, else parity and stop bits).
    static int LineFormatIndex(const TzLine &line);
    static QString LineNodeText(const TzLine &line);
    static QString DeviceNodeText(const TzDevice &device);
    // Trimmed, only digits and dots, four parts each 0..255, the first not 0.
    static bool IsValidIPv4(const QString &text);
    // Lines as the tree shows them: ascending by COM number (Ethernet lines have 0), stable.
    static std::vector<TzLine *> TreeOrder(const TzProject &project);
    // The project title bar: "Проект" without a project, else title - "folder".
    static QString TitleText(const TzProject *project);
    // "COM3  —  /dev/ttyUSB0": a COM name with the device the port map gives it (the name
    // alone when the map has none).
    static QString ComPortText(const QString &comName);
    // A line node's tooltip: the COM port's device path, or the converter with its time-out.
    static QString LineToolTip(const TzLine &line);
    // The line's settings say this when the stored time-out is outside what a line may wait
    // (a project file's value, kept as written): which value is used instead. Empty otherwise.
    static QString EthernetTimeoutNote(const TzLine &line);
    // What the operator confirms before a removal: "Удалить линию COM1 и 3 устройства?",
    // "Удалить устройство «Адрес 5, T240-X4» с линии COM1?".
    static QString RemoveQuestion(const TzLine &line);
    static QString RemoveQuestion(const TzDevice &device);

    explicit TzProjectEditor(TzProject *project = nullptr) : fProject(project) {}

    TzProject *Project() const { return fProject; }
    // Takes another project (or none); the current selection is cleared.
    void SetProject(TzProject *project);

    // The selection, as the tree set it last. A device selection also sets its line.
    TzLine *CurrentLine = nullptr;
    TzDevice *CurrentDevice = nullptr;
    void Select(TzLine *line);
    void Select(TzDevice *device);

    // --- lines ------------------------------------------------------------------------
    TzEditResult AddComLine(const TzComLineInput &in);
    TzEditResult AddEthernetLine(const TzEthLineInput &in);
    TzEditResult EditComLine(TzLine *line, const TzComLineInput &in);
    // The line's frame format is kept.
    TzEditResult EditEthernetLine(TzLine *line, const TzEthLineInput &in);
    // Stops the line and takes it out of the project with its devices (the project's
    // DeviceRemoving for each, then LineRemoving), then saves.
    void RemoveLine(TzLine *line);
    // Sets the flag; while the project polls, the line is started or stopped with it.
    void SetLineEnabled(TzLine *line, bool enabled);

    // --- devices ----------------------------------------------------------------------
    // Adds a device of DeviceTypes()[typeIndex] at an address from 1 to 247. Saves also
    // when the template fails to load (the device is then taken away again).
    TzEditResult AddDevice(TzLine *line, const QString &addrText, int typeIndex);
    // Tells the project's DeviceRemoving, unbinds the device, drops its pending
    // answers, frees it and saves.
    void RemoveDevice(TzDevice *device);
    // Moves a device to another line (not its own, and not onto a taken address) and saves
    // at once. False when refused.
    bool MoveDevice(TzDevice *device, TzLine *target);
    // The address-change rules (1..247, free on the line), then sort and save.
    bool ChangeDevAddr(TzDevice *device, int newAddr);
    void SetDeviceEnabled(TzDevice *device, bool enabled);

    // --- polling ----------------------------------------------------------------------
    bool IsWorking() const { return fProject && fProject->Status() == psWorking; }
    // Starts every enabled line and marks the project working. The texts of the lines
    // that did not start ("COM3: why").
    QStringList StartPolling();
    void StopPolling();
    QStringList LastStartErrors() const { return fStartErrors; }

    // --- link health while polling ----------------------------------------------------
    // An enabled device its polling line has lost (TzDeviceLink).
    static bool IsDeviceFailing(const TzDevice &device);
    // While the project polls: an enabled line that did not start, or all of whose judged
    // devices are lost.
    bool IsLineFailing(const TzLine &line) const;
    int FailingDeviceCount() const;

    // --- found devices ----------------------------------------------------------------
    // The project line of a found device: COM by number, Ethernet by address and port.
    TzLine *FindLineForFound(const TzFindDevice &found) const;
    // Same baud rate, parity and stop bits (COM), or the same converter (Ethernet).
    static bool LineMatchesFound(const TzLine &line, const TzFindDevice &found);
    // The project device a single click on a found device selects, or nullptr.
    TzDevice *FindFoundDevice(const TzFindDevice &found) const;
    TzFoundPlan PlanFoundAdd(const TzFindDevice &found) const;
    static TzComLineInput ComInputForFound(const TzFindDevice &found);
    static TzEthLineInput EthInputForFound(const TzFindDevice &found);

    // --- saving -----------------------------------------------------------------------
    // While set (the tree is being filled), check-box changes do not save.
    bool Loading = false;
    bool Save();
    int SaveCount() const { return fSaveCount; }
    QString LastSaveError() const { return fSaveError; }

    std::function<void(const QString &)> OnSaveFailed;

private:
    void detachDevice(TzDevice *device);
    static TzEditResult refuse(TzEditField field, const QString &why) {
        TzEditResult r;
        r.Refused = field;
        r.Why = why;
        return r;
    }
    // The port number of a COM line, or the refusal (no number, or another line's port).
    TzEditResult readComPort(const QString &portName, const TzLine *self, int &port) const;
    // Port and time-out of an Ethernet line, or the refusal.
    // `stored`: the line being edited, whose stored time-out is taken again as it stands.
    static TzEditResult readEthernet(const TzEthLineInput &in, int &port, int &timeout,
                                     const TzLine *stored = nullptr);
    static void applyFormat(TzLine &line, int formatIndex);
    // The project holds as many lines as a file may (TzProject::MaxLines): no line is added.
    bool full() const { return int(fProject->Lines().size()) >= TzProject::MaxLines; }
    // Restarts a line that was running, so that new settings reach its port.
    void restartIfRunning(TzLine *line, bool wasRunning);
    TzEditResult lineSettled(TzLine *line, bool wasRunning);

    TzProject *fProject;
    int fSaveCount = 0;
    QString fSaveError;
    QStringList fStartErrors;
};
