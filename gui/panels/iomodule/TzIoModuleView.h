#pragma once

#include "core/devices/iomodule/TzIoModuleState.h"
#include "gui/panels/TzDeviceView.h"

#include <QTimer>

#include <vector>

class QGraphicsDropShadowEffect;
class QHBoxLayout;
class QLabel;
class QPushButton;
class QVBoxLayout;
class QGroupBox;
class TzBusySpinner;
class TzIoClockPanel;
class TzIoLogicPanel;
class TzIoRs485Panel;
class TzIoModuleController;
class TzLinkMark;

// What the I/O module views share: the header (title, address, firmware, clock, identifier,
// the "!" of settings that need a restart; under them the mark of a lost link), the settings
// buttons in the left column whose panels pop up beside them, the status strips that fade
// while a panel is open and are drawn stale (with the clock and the other live header
// values) while the device is lost, the busy marks, the restart button and the 500 ms
// interface timer. Everything drawn comes from the shown device's state: busy marks spin for
// the groups still being read for THAT device, panels and strips are enabled by its
// readiness. All decoding and writes are the controller's. Main thread only.
class TzIoModuleView : public TzDeviceView {
    Q_OBJECT
public:
    static constexpr int InterfaceMs = 500;
    static constexpr int SaveDelayMs = 1000; // after the last keystroke in a description
    static constexpr int FadeMs = 330;
    static constexpr qreal FadedOpacity = 0.25;

    TzIoModuleView(TzIoModuleController *module, TzDeviceViewRegistry &registry, const QString &title,
                   bool hasClock, QWidget *parent = nullptr);

    TzIoModuleController *Module() const { return fModule; }
    // The shown device's state (ConfigInfo), or nullptr.
    TzIoModuleState *ConfigInfo() const;

    QLabel *AddrLabel() const { return fLabAddr; }
    QLabel *VersionLabel() const { return fLabVerPO; }
    QLabel *DateLabel() const { return fLabDate; }
    QLabel *TimeLabel() const { return fLabTime; }
    QLabel *IdLabel() const { return fLabID; }
    QLabel *NeedResetLabel() const { return fLabNeedReset; }
    QPushButton *RestartButton() const { return fBtnReset; }
    // The settings panel now open, or nullptr.
    QWidget *CurrPanel() const { return fCurrPanel; }
    // The busy marks of a group (several where the view shows the group in several places).
    std::vector<TzBusySpinner *> BusyMarks(TzIoGroup g) const;

    // --- operator actions (also used by tests) ----------------------------------------
    // A settings button: opens its panel beside it (a second click closes it).
    void PopupPanel(QPushButton *button);
    void CloseAllPanel();
    void ClosePopups() override { CloseAllPanel(); }
    // "Перезагруз. устройство".
    void RestartClick();
    void InterfaceTimerTick();

protected:
    void UpdateByDevice() override;
    void mousePressEvent(QMouseEvent *event) override; // a click on the background closes the panels
    void hideEvent(QHideEvent *event) override;        // and so does another device type's view
    void resizeEvent(QResizeEvent *event) override;

    // The type's part of the display rebuild and of the interface tick.
    virtual void LoadState(TzIoModuleState &s) = 0;
    virtual void DrawState(TzIoModuleState &s) = 0;
    // A group of the shown device was parsed (refill the panel that shows it).
    virtual void GroupUpdated(TzIoModuleState &, int) {}

    // --- building, for the type's constructor ----------------------------------------
    QVBoxLayout *StatusLayout() const { return fStatus; }
    // A settings button in the left column with its panel (a child of this view, hidden);
    // the panel is enabled while `ready` is read.
    QPushButton *AddSettingsButton(const QString &text, QWidget *panel, TzIoGroup ready);
    // Ends the left column with the restart button.
    void AddRestartButton();
    // A value of the type's own in the header, after the common ones, with its caption and
    // the busy mark of its group; it starts "...".
    QLabel *AddHeaderValue(const QString &caption, TzIoGroup busy);
    // A busy mark for the group, a child of `parent`.
    TzBusySpinner *AddBusy(TzIoGroup g, QWidget *parent);
    // A status strip: faded while a settings panel is open.
    void AddStrip(QWidget *strip) { fStrips.push_back(strip); }
    // A strip of the input pictures first..last, numbered, with the inputs' busy mark; enabled
    // while the inputs are read. Input n's picture goes to pictures[n - 1].
    QGroupBox *AddInputsStrip(const QString &title, int first, int last, QLabel **pictures);
    // What the shared settings panels do when applied: the RS-485 and clock panels close, the
    // logic panel shows "!"; the clock panel opens with the time of now. Any may be nullptr.
    void WireSettingsPanels(TzIoRs485Panel *rs485, TzIoLogicPanel *logic, TzIoClockPanel *clock,
                            QPushButton *clockButton);
    // Widgets enabled while the group is read.
    void EnableWith(QWidget *w, TzIoGroup ready);
    // Shows "!" until the next display rebuild (an apply whose settings need no restart
    // record but the operator should notice).
    void ShowNeedResetMark() { fMarkShown = true; }
    // Saves the project once, a second after the last call (descriptions being typed).
    void ScheduleSave() { fSaveProjectTimer.start(); }
    bool SavePending() const { return fSaveProjectTimer.isActive(); }

    TzDeviceViewRegistry &fRegistry;

private:
    void unpressAll();
    void placePanel(QWidget *panel, QPushButton *button);
    void applyOpacity();
    // Smaller header fonts while the normal ones would not fit; `tryNormal`: the width grew,
    // the normal fonts may fit again.
    void fitHeader(bool tryNormal);

    TzIoModuleController *fModule; // not owned; lives in the controller registry
    QLabel *fLabAddr, *fLabVerPO, *fLabDate = nullptr, *fLabTime = nullptr, *fLabID, *fLabNeedReset;
    TzLinkMark *fLinkMark;
    std::vector<QLabel *> fLiveValues; // header values the device reports as they are (clock, supply)
    bool fLost = false;                // the shown device's line has lost it (as last drawn)
    QHBoxLayout *fHeader;
    QLabel *fTitleLabel;
    bool fCompactHeader = false;
    int fHeaderAt = 0; // where AddHeaderValue puts the next value: before the identifier
    QVBoxLayout *fButtons;
    QVBoxLayout *fStatus;
    QPushButton *fBtnReset = nullptr;
    struct Settings {
        QPushButton *Button;
        QWidget *Panel;
    };
    std::vector<Settings> fSettings;
    std::vector<std::pair<TzIoGroup, TzBusySpinner *>> fBusy;
    std::vector<std::pair<TzIoGroup, QWidget *>> fEnabled;
    std::vector<QWidget *> fStrips;
    QWidget *fCurrPanel = nullptr;
    TzDevice *fPanelsDevice = nullptr; // the device the settings panels were filled for
    QGraphicsDropShadowEffect *fGlow;
    bool fMarkShown = false;
    QTimer fInterfaceTimer;
    QTimer fSaveProjectTimer;
};
