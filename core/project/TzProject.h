#pragma once

#include "core/engine/TzLine.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <memory>
#include <vector>

enum TzProjectStatus { psConfig, psFinding, psWorking };

// While set, SaveToXML succeeds without writing (bulk edits save once at their end).
extern bool SaveSuppressed;

// One open project: its lines and its file. Main thread only.
//
// It is also where several parts hear of its changes: the project page, the port observer,
// the sensor collector and the event and chart views follow its status and let go of a
// line or device before it leaves (the editor, which makes the structural edits, emits
// LineRemoving and DeviceRemoving).
class TzProject : public QObject {
    Q_OBJECT
public:
    TzProject() = default;
    // Stops every line, then frees the lines from the last to the first.
    ~TzProject();
    TzProject(const TzProject &) = delete;
    TzProject &operator=(const TzProject &) = delete;

    TzProjectStatus Status() const { return fStatus; }
    // Emits StatusChanged.
    void SetStatus(TzProjectStatus value);

    QString Title;
    QString Timestamp;
    QString Path;
    QString ProjFilename;
    bool Loading = false;

    const std::vector<std::unique_ptr<TzLine>> &Lines() const { return fLines; }
    TzLine *AddLine(std::unique_ptr<TzLine> line);
    void RemoveLine(TzLine *line);

    // The first serial line with this COM number (Ethernet lines have COM number 0).
    TzLine *FindLine(int port) const;
    // The first Ethernet line with exactly this address and, when port >= 1, this port.
    TzLine *FindLine(const QString &ethernetAddr, int ethernetPort) const;
    // The strict forms the finder's results and the command server use: the first serial line
    // with this COM number (Ethernet lines never match, whatever their COM number field holds),
    // the first Ethernet line with exactly this converter address and port.
    TzLine *FindSerialLine(int comPort) const;
    TzLine *FindEthernetLine(const QString &addr, int port) const;

    // Bounds of a project file. A Modbus line addresses at most 247 devices, each address
    // once. Every line runs its own worker thread and a 10 ms poll tick on the main thread.
    static constexpr int MaxDevicesPerLine = 247;
    static constexpr int MaxLines = 256;
    // What a loaded device and each of its tags take in memory, about (measured with the
    // largest template), for refusing a project that cannot fit before any of it is made. A
    // template's tag shares its definition with the other devices of its type; a tag of the
    // file has one of its own, with its texts.
    static constexpr qint64 BytesPerTemplateTag = 176;
    static constexpr qint64 BytesPerFileTag = 512;
    static constexpr qint64 BytesPerDevice = 4096;

    // Writes the project file (atomically). Refuses to overwrite a file whose document
    // element is not "project". Line elements that did not load are written back unchanged
    // where they stood. The reason of a failure is in LastError().
    bool SaveToXML();
    // Reads a project file into this empty project, binds every device to its type's
    // controller and merges the type's template. Refuses a file beyond the bounds above, with
    // an address twice on a line, or whose devices would need more memory than there is. The
    // reason of a failure is in LastError().
    bool LoadFromXML(const QString &aFilename);
    QString LastError() const { return fLastError; }
    // What the last load left out ("<file>:<line>: ..."), each also logged; those elements
    // are kept for the save.
    QStringList LoadWarnings() const { return fLoadWarnings; }

signals:
    void StatusChanged(TzProjectStatus status);
    // The device or line (with its devices, each told first) is about to leave the project:
    // let go of it. It is still whole.
    void DeviceRemoving(TzDevice *device);
    void LineRemoving(TzLine *line);

private:
    bool fail(const QString &why);
    // Makes the lines of a file whose bounds were checked; `text` is the file, for line numbers.
    bool makeLines(const QString &aFilename, const pugi::xml_node &linesNode, const QByteArray &text,
                   size_t firstNew);

    TzProjectStatus fStatus = psConfig;
    std::vector<std::unique_ptr<TzLine>> fLines;
    KeptXmlElements fKeptLines; // line elements of the file that did not load
    QString fLastError;
    QStringList fLoadWarnings;
};
