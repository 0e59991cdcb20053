#pragma once

#include "gui/panels/TzDeviceView.h"

#include <QPointer>
#include <QTimer>

#include <array>
#include <vector>

class QDateEdit;
class QFrame;
class QGraphicsDropShadowEffect;
class QLabel;
class QPlainTextEdit;
class QPushButton;
class QStackedWidget;
class QTableWidget;
class QTimeEdit;
class QToolButton;
class QVBoxLayout;
class TfrChartView;
class TfrEventObserver;
class TfrQ500GwConfig;
class TfrQ500GwWebView;
class TzLinkMark;
class TzQ500GwController;
class TzRelayPanel;

// The view of the Q500-GW converter, firmware 2.00 (TfrQ500_GW_200) and 1.31
// (TfrQ500_GW_131): one implementation, the differences read from the controller's
// profile (1.31 has no configuration and web-sending pages). It shows one device at a time:
// the header (address, firmware, device clock; under them the mark of a lost link), the
// zones grid with values and states, the relay rows, the shared event and configuration
// pages. It draws from the device's state in the controller and redraws from the
// controller's signals for the device it shows; all decoding and every write are the
// controller's. While the line has lost the device its zones read "Timeout" from the moment
// it is lost (their reads end so from its next cycle on) and its clock and relays are drawn
// stale; the state keeps what was decoded. Lists change only while the
// device is not polled (the interface timer enables the controls); each change saves the
// project. Main thread only.
class TfrQ500Gw : public TzDeviceView {
    Q_OBJECT
public:
    enum Page { pgZones, pgRelays, pgEvents, pgCharts, pgConfig, pgWeb, PageCount };
    enum ZoneColumn { colZone, colValue, colStatus1, colStatus2, colDescription, ZoneColumnCount };
    static constexpr int InterfaceMs = 500;
    static constexpr int SaveDelayMs = 2000; // after a relay description changed
    static constexpr int RelayCount = 255;

    TfrQ500Gw(TzQ500GwController *controller, TzDeviceViewRegistry &registry, QWidget *parent = nullptr);
    // The registry's factory: a view for a converter controller, nullptr for any other.
    static TzDeviceView *Create(TzDeviceController *controller, TzDeviceViewRegistry &registry,
                                QWidget *parent);

    TzQ500GwController *Q500() const { return fQ500; }
    // The configuration page (firmware 2.00), else nullptr.
    TfrQ500GwConfig *ConfigPage() const;

    // --- operator actions (also used by tests) ----------------------------------------
    void ShowPage(Page page);
    // "Применить" of the add panels: false (the memo blinks red, the panel stays) when the
    // list is refused.
    bool ZoneAddApply();
    bool RelayAddApply();
    // "Удалить": the zone of the selected row; nothing without a selected row.
    void ZoneRemoveClick();
    void RemoveAllZones();
    // Arm or disarm the zone of the selected row.
    void ZoneSecurityClick(bool arm);
    void SetDeleteMode(bool on);
    void RelayDeleteClick(int relay);
    void RemoveAllRelays();
    void RelayPictureClick(int relay);
    void RelayDescriptionEdited(int relay, const QString &text);
    void ToggleDateTimePanel();
    void DateTimeApply();
    // The hint for a grid cell under the pointer (viewport coordinates); hidden elsewhere.
    void ZoneHintAt(const QPoint &viewportPos);
    // Enables the list controls while editing, the writes while polling; follows the shown
    // device's link.
    void InterfaceTimerTick();

    // --- controls ---------------------------------------------------------------------
    QLabel *AddrLabel() const { return fLabAddr; }
    QLabel *VersionLabel() const { return fLabVer; }
    QLabel *DateLabel() const { return fLabDate; }
    QLabel *TimeLabel() const { return fLabTime; }
    QPushButton *PageButton(Page page) const { return fPageButtons[size_t(page)]; }
    QStackedWidget *Pages() const { return fPages; }
    QWidget *PageWidget(Page page) const { return fPageWidgets[size_t(page)]; }
    // The page button that carries the glow.
    QWidget *GlowingButton() const;
    QTableWidget *Grid() const { return fGrid; }
    QPushButton *ZoneAddButton() const { return fBtnZoneAdd; }
    QPushButton *ZoneRemoveButton() const { return fBtnZoneRemove; }
    QToolButton *ZoneRemoveMenuButton() const { return fBtnZoneRemoveMenu; }
    QPushButton *ZoneSecurityOn() const { return fBtnArm; }
    QPushButton *ZoneSecurityOff() const { return fBtnDisarm; }
    QFrame *ZoneAddPanel() const { return fPanZoneAdd; }
    QPlainTextEdit *ZoneAddMemo() const { return fMemoZoneAdd; }
    QPushButton *RelayAddButton() const { return fBtnRelayAdd; }
    QPushButton *RelayRemoveButton() const { return fBtnRelayRemove; }
    QToolButton *RelayRemoveMenuButton() const { return fBtnRelayRemoveMenu; }
    QFrame *RelayAddPanel() const { return fPanRelayAdd; }
    QPlainTextEdit *RelayAddMemo() const { return fMemoRelayAdd; }
    TzRelayPanel *RelayRow(int relay) const { return fRelayRows[size_t(relay - 1)]; }
    // The relay rows' box inside their scroll area.
    QWidget *RelayList() const { return fRelayList; }
    QToolButton *ClockButton() const { return fBtnClock; }
    QFrame *DateTimePanel() const { return fPanDateTime; }
    QDateEdit *DatePicker() const { return fDate; }
    QTimeEdit *TimePicker() const { return fTime; }
    QPushButton *DateTimeApplyButton() const { return fBtnDateTimeApply; }
    QFrame *ZoneHint() const { return fPanZoneHint; }
    QLabel *ZoneHintLabel() const { return fLabZoneHint; }
    int RowOfZone(int zone) const { return fRowByZone[size_t(zone - 1)]; }

protected:
    void UpdateByDevice() override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void buildHeader(QVBoxLayout *outer);
    QWidget *buildZonesPage();
    QWidget *buildRelaysPage();
    QFrame *buildAddPanel(const QString &title, QPlainTextEdit *&memo, bool (TfrQ500Gw::*apply)());
    void buildDateTimePanel();
    void toggleUnder(QFrame *panel, QWidget *anchor);
    void rebuildGrid();
    void drawZone(int zone);
    void drawHeader();
    void drawRelays();
    // While the shown device is lost: the header mark, "Timeout" in its zones, its clock and
    // relays drawn stale.
    void refreshLink();
    void zonesChanged(TzDevice *device);
    void zoneUpdated(TzDevice *device, int zone);
    void relaysChanged(TzDevice *device);
    void headerChanged(TzDevice *device);
    void configChanged(TzDevice *device);
    void bindSharedPages();
    void releaseSharedPages();
    int selectedZone() const;
    void save();

    TzQ500GwController *fQ500; // not owned; lives in the controller registry
    TzDeviceViewRegistry &fRegistry;
    bool fHasConfig;
    QPointer<TfrEventObserver> fEvents;
    QPointer<TfrQ500GwConfig> fConfig;
    QPointer<TfrQ500GwWebView> fWeb;
    QPointer<TfrChartView> fCharts;
    TzDevice *fPagesDevice = nullptr; // the device the shared pages were bound to by this view

    QLabel *fLabAddr, *fLabVer, *fLabDate, *fLabTime;
    TzLinkMark *fLinkMark;
    bool fLost = false; // the shown device's line has lost it (as last drawn)
    QToolButton *fBtnClock;
    std::array<QPushButton *, PageCount> fPageButtons{};
    std::array<QWidget *, PageCount> fPageWidgets{};
    QStackedWidget *fPages;
    QGraphicsDropShadowEffect *fGlow;

    QTableWidget *fGrid;
    std::array<int, 512> fRowByZone{};
    QPushButton *fBtnZoneAdd, *fBtnZoneRemove, *fBtnArm, *fBtnDisarm;
    QToolButton *fBtnZoneRemoveMenu;
    QFrame *fPanZoneAdd;
    QPlainTextEdit *fMemoZoneAdd;
    QFrame *fPanZoneHint;
    QLabel *fLabZoneHint;

    QPushButton *fBtnRelayAdd, *fBtnRelayRemove;
    QToolButton *fBtnRelayRemoveMenu;
    QFrame *fPanRelayAdd;
    QPlainTextEdit *fMemoRelayAdd;
    QWidget *fRelayList;
    std::vector<TzRelayPanel *> fRelayRows;

    QFrame *fPanDateTime;
    QDateEdit *fDate;
    QTimeEdit *fTime;
    QPushButton *fBtnDateTimeApply;

    QTimer fInterfaceTimer;
    QTimer fSaveProjectTimer;
};
