#pragma once

#include "core/tools/TzPortObserverModel.h"

#include <QTimer>
#include <QWidget>

class QCheckBox;
class QComboBox;
class QFrame;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QTableWidget;

// The port observer page: for the one device bound to it, the last request and answer of
// each register and function, refreshed once a second from the tags' exchange records.
// It only reads; it sends nothing. A bound device that is removed or freed is let go
// (the model listens for destroyed devices, and the editor unbinds it first).
class TfrPortObserver : public QWidget {
    Q_OBJECT
public:
    static constexpr int RefreshMs = 1000;

    explicit TfrPortObserver(QWidget *parent = nullptr);
    ~TfrPortObserver() override;

    TzPortObserverModel &Model() { return fModel; }
    TzDevice *Device() const { return fModel.Device(); }
    void Bind(TzDevice *device);
    void Unbind(TzDevice *device);
    void SetDevice(TzDevice *device);

    // The refresh tick: new exchanges into the rows, rows into the grid.
    void Refresh();
    void Clear();

    QTableWidget *Grid() const { return fGrid; }
    QPushButton *PauseButton() const { return fPause; }
    QPushButton *FiltersButton() const { return fFiltersButton; }
    QPushButton *ClearButton() const { return fClear; }
    QFrame *FilterPanel() const { return fFilterPanel; }
    QRadioButton *HexButton() const { return fHex; }
    QRadioButton *DecButton() const { return fDec; }
    QCheckBox *FuncFilter() const { return fFuncFilter; }
    QComboBox *FuncList() const { return fFuncList; }
    QCheckBox *RegFilter() const { return fRegFilter; }
    QLineEdit *RegEdit() const { return fRegEdit; }

private:
    void syncGrid();
    void readFilters();

    TzPortObserverModel fModel;
    int fDestroyListener = 0;
    QTimer fTimer;
    QTableWidget *fGrid;
    QPushButton *fFiltersButton, *fClear, *fPause;
    QFrame *fFilterPanel;
    QRadioButton *fHex, *fDec;
    QCheckBox *fFuncFilter, *fRegFilter;
    QComboBox *fFuncList;
    QLineEdit *fRegEdit;
};
