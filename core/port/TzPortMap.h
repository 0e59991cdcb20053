#pragma once

#include <QMap>
#include <QMutex>
#include <QSet>
#include <QString>
#include <QStringList>

// The program-wide map from COM numbers (kept in project files) to device paths:
// serialports.ini ([Ports], COMn=PATH) in the program data folder. Enumeration gives each
// serial device it finds the next free number and saves the map, so numbers stay stable;
// overrides (--port COMn=PATH) hold for one run and are never saved. Thread-safe.
class TzPortMap {
public:
    static TzPortMap &Instance();

    // The map file; by default <XDG data home>/Sabrel/Dorvik/serialports.ini.
    void SetFileName(const QString &fileName);
    QString FileName() const;
    // Devices to look for during enumeration; by default /dev/serial/by-id/* first, then
    // /dev/ttyS*, ttyUSB*, ttyACM*, ttyAMA* that exist. Tests point it elsewhere.
    void SetScanPatterns(const QStringList &globs);

    // "COM7=/dev/pts/3": a one-run override. False for malformed text.
    bool AddOverride(const QString &assignment);
    void ClearOverrides();

    // The device path of COM n: the override, else the saved map; empty when unknown.
    QString PathFor(int comNumber) const;
    // Reloads the file, finds the machine's serial devices, numbers new ones, saves the map
    // when it changed, and returns "COMn" names of every mapped port in number order.
    QStringList Enumerate();

private:
    TzPortMap();
    // Rereads the file into fSaved (a missing file leaves fSaved as it is: nothing, or what
    // could not be saved); const so that PathFor sees edits made since the last call.
    void loadLocked() const;
    bool saveLocked() const;

    mutable QMutex fMutex;
    QString fFileName;
    QStringList fScanPatterns;
    mutable QMap<int, QString> fSaved;
    // The file's other lines, kept as they are when the map is written back: everything
    // before the [Ports] section, its comments, and everything after it.
    mutable QStringList fHeadLines, fPortsComments, fTailLines;
    // Lines of the file already warned about: the file is reread on every look-up.
    mutable QSet<QString> fWarnedLines;
    QMap<int, QString> fOverrides;
};

// Appends the machine's COM port names ("COM1", ...) to aList (the port map's enumeration).
void EnumComPorts(QStringList *aList);
