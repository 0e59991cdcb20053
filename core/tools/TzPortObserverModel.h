#pragma once

#include "core/model/TzTag.h"

#include <QList>
#include <QString>

#include <cstdint>
#include <functional>

class TzDevice;

// One row of the port observer: the last exchange of one register and function.
struct TzRowTick {
    enum Column {
        colIndex,
        colTime,
        colReg,
        colFunc,
        colTimeout,
        colValue,
        colName,
        colRequest,
        colAnswer,
        ColumnCount
    };

    uint32_t Index = 0;     // request id shown in the row
    uint64_t TickCount = 0; // ms, when its request was last shown
    QString RequestHex, RequestDec, AnswerHex, AnswerDec;
    QString Name;
    uint32_t Reg = 0, Func = 0; // the row key
    QString Cells[ColumnCount];
};

// The port observer without its widgets: for the one bound device, the last request and
// answer of each register and function, refreshed from the tags' exchange records.
// Main thread only. A bound device that is destroyed is let go automatically.
class TzPortObserverModel {
public:
    static const QStringList &ColumnTitles();
    // Bytes as "01.03.EA.61" and "1.3.234.97".
    static QString HexBytes(const QByteArray &b);
    static QString DecBytes(const QByteArray &b);

    TzPortObserverModel();
    ~TzPortObserverModel();
    TzPortObserverModel(const TzPortObserverModel &) = delete;
    TzPortObserverModel &operator=(const TzPortObserverModel &) = delete;

    TzDevice *Device() const { return fDevice; }
    // A different device clears the rows and shows its last exchanges.
    void SetDevice(TzDevice *device);
    void Bind(TzDevice *device) {
        if (device) SetDevice(device);
    }
    void Unbind(TzDevice *device) {
        if (device == fDevice) SetDevice(nullptr);
    }

    // The once-a-second refresh: tags with an answer are shown again.
    void Refresh();
    // The clear button: forget the answers of the device's tags and empty the rows.
    void Clear();
    void ClearGrid() { fRows.clear(); }

    void AddRequest(const TzPortObsRec &rec, bool lastUpdate);
    void AddAnswer(const TzPortObsRec &rec, bool lastUpdate);

    const QList<TzRowTick> &Rows() const { return fRows; }
    const TzRowTick *FindRowObj(uint32_t reg, uint32_t func) const;

    bool Paused = false;
    bool Hex = true;         // "Hex" or "Dec" rendering of new rows
    bool FilterFunc = false; // show only the function FuncIndex + 1
    int FuncIndex = 0;       // 0..5: functions 01h..06h
    bool FilterReg = false;  // show only the register RegText
    QString RegText = QStringLiteral("0");

private:
    void UpdateByDevice();
    bool forThisDevice(const TzPortObsRec &rec) const;
    TzRowTick *findRow(uint32_t reg, uint32_t func);

    TzDevice *fDevice = nullptr; // not owned
    QList<TzRowTick> fRows;
    int fListener = 0;
};
