#pragma once

#include <QTimer>
#include <QWidget>

#include <cstdint>
#include <functional>

class QCheckBox;
class QLabel;
class QPlainTextEdit;
class QPushButton;
class QTabWidget;
class QTableWidget;
class TzDevice;
class TzEvent;

// The event page of the converter views: the event records of one bound device as a table
// and as text lines, the count of records the device still holds unread, and the switch
// that lets the line read the device's event log. One page serves every converter; the
// view that shows a converter moves it into its events tab and binds it to the device.
// New records come through the event hub; each record is shown once, counted by its serial
// in the device's event list. Both the table and the text keep the newest
// TzEventList::MaxEvents records. Main thread only.
class TfrEventObserver : public QWidget {
    Q_OBJECT
public:
    enum Column { colIndex, colTime, colCode, colText, colAddr, colRazdel, ColumnCount };
    static constexpr int InterfaceMs = 500;

    explicit TfrEventObserver(QWidget *parent = nullptr);
    ~TfrEventObserver() override;

    TzDevice *Device() const { return fDevice; }
    // Moves the page into `parent` (filling it) when one is given, then shows the device.
    void Bind(TzDevice *device, QWidget *parent = nullptr);
    // Lets the device go when it is the bound one.
    void Unbind(TzDevice *device);
    // Another device: the page is cleared and shows that device's records read so far
    // (only for an enabled, loaded device). The same device again changes nothing.
    void SetDevice(TzDevice *device);
    void ClearAll();
    // Appends one record to the table and the text.
    void ShowEvent(const TzEvent &event);
    // The text line of a record.
    static QString EventLine(const TzEvent &event);
    // The request switch: inverts the bound device's CanReadEvents and saves the project.
    void btnEventsClick();
    // The counter of unread records (the interface timer does this every 500 ms).
    void InterfaceTimerTick();

    // Saves the open project after the switch changed; empty: nothing is saved.
    std::function<void()> SaveProject;

    QTableWidget *Grid() const { return fGrid; }
    QPlainTextEdit *Memo() const { return fMemo; }
    QLabel *CountLabel() const { return fCount; }
    QPushButton *EventsButton() const { return fBtnEvents; }
    QCheckBox *EventsCheck() const { return fChkEvents; }
    QTabWidget *Tabs() const { return fTabs; }

private:
    void eventAdded(TzDevice *device);
    void showNew();

    TzDevice *fDevice = nullptr; // not owned
    uint64_t fShown = 0;         // serial of the next record of fDevice's list to show
    int fDestroyListener = 0;
    QPushButton *fBtnEvents;
    QCheckBox *fChkEvents;
    QLabel *fCount;
    QTabWidget *fTabs;
    QTableWidget *fGrid;
    QPlainTextEdit *fMemo;
    QTimer fTimer;
};
