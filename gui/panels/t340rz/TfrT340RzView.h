#pragma once

#include "gui/panels/TzDeviceView.h"

#include <QPixmap>
#include <QTimer>

#include <optional>
#include <vector>

class QComboBox;
class QFrame;
class QGraphicsDropShadowEffect;
class QHBoxLayout;
class QLabel;
class QLineEdit;
class QPushButton;
class QVBoxLayout;
class TzBusySpinner;
class TzT340RzController;
class TzIoModuleState;

// What the views of both relay modules share: the header (address, firmware, identifier,
// the "!" of settings that wait for a restart), the column of settings buttons whose
// panels pop up beside them one at a time, the RS-485 panel "Устройство", the restart
// button and the 500 ms interface timer. Busy indicators follow the shown device's own
// state, so a device's unread groups never show on another. All decoding and every write
// are the controller's. Main thread only.
class TfrT340RzView : public TzDeviceView {
    Q_OBJECT
public:
    static constexpr int InterfaceMs = 500;
    static constexpr int SaveDelayMs = 1000; // after a description changed
    static constexpr double FadedStrip = 0.25;

    TfrT340RzView(TzT340RzController *controller, const QString &title, TzDeviceViewRegistry &registry,
                  QWidget *parent);

    TzT340RzController *Rz() const { return fRz; }

    // --- operator actions (also used by tests) ----------------------------------------
    // Opens the panel of a settings button beside it (closing the one open); the same
    // button again closes it.
    void PopupPanel(QPushButton *button, QFrame *panel);
    void CloseAllPanels();
    QFrame *CurrentPanel() const { return fCurrentPanel; }
    // "Принять" of "Устройство": false (the refused field blinks red, the panel stays)
    // without a format, or when the line is not connected.
    bool Rs485Apply();
    void RestartClick();
    void InterfaceTimerTick();

    // --- controls ---------------------------------------------------------------------
    QLabel *AddrLabel() const { return fLabAddr; }
    QLabel *VersionLabel() const { return fLabVerPO; }
    QLabel *IdLabel() const { return fLabID; }
    QLabel *NeedResetLabel() const { return fLabNeedReset; }
    QPushButton *Rs485Button() const { return fBtnRS485; }
    QPushButton *ResetButton() const { return fBtnReset; }
    QFrame *Rs485Panel() const { return fPanRS485; }
    QLineEdit *Rs485Address() const { return fTxtAddr; }
    QComboBox *Rs485Baud() const { return fCbBaud; }
    QComboBox *Rs485Format() const { return fCbFormat; }
    QLineEdit *Rs485Timeout() const { return fTxtTimeout; }
    TzBusySpinner *MacSpinner() const { return fAniMAC; }
    TzBusySpinner *DeviceSpinner() const { return fAniDevice; }

protected:
    void UpdateByDevice() override;
    void mousePressEvent(QMouseEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

    // The shown device's state, or nullptr.
    TzIoModuleState *baseState() const;
    // The type's part of the display rebuild and of the interface timer.
    virtual void loadState() = 0;
    virtual void drawState() = 0;

    // Building blocks for the derived views.
    QVBoxLayout *ContentLayout() const { return fContent; }
    // A header value with its caption, starting "...", after the ones before it.
    QLabel *addHeaderValue(const QString &caption);
    void insertHeaderWidget(QWidget *widget);
    // A settings button in the left column; with a panel, it opens that panel.
    QPushButton *addSettingsButton(const QString &text, QFrame *panel);
    // A hidden pop-up panel with a title, child of this view.
    QFrame *makePanel(const QString &title, QVBoxLayout *&body);
    // A status strip: faded while a settings panel is open.
    QFrame *makeStrip(const QString &title, TzBusySpinner *&spinner, QVBoxLayout *&body);
    // The picture of an output's state: off, on, waiting, PWM.
    static QPixmap OutputPixmap(int status, int size = 24);
    // A time below 24 hours as "hh:nn:ss.zzz".
    static QString TimeText(qint64 ms);
    // A field's integer, or the field blinks red and nullopt when it is not one in range.
    static std::optional<int> intField(QLineEdit *field, int min, int max);
    // The restart button, last in the column.
    void addResetButton();
    void saveProjectSoon() { fSaveProjectTimer.start(); }

private:
    void rebuildLineFields();

    TzT340RzController *fRz; // not owned
    TzDeviceViewRegistry &fRegistry;
    QHBoxLayout *fHeader;
    int fHeaderInsertAt = 0; // where the next header value goes: before the identifier
    QVBoxLayout *fButtons;
    QVBoxLayout *fContent;
    QLabel *fLabAddr, *fLabVerPO, *fLabID, *fLabNeedReset;
    TzBusySpinner *fAniMAC, *fAniDevice;
    QPushButton *fBtnRS485, *fBtnReset = nullptr;
    QFrame *fPanRS485;
    QLineEdit *fTxtAddr, *fTxtTimeout;
    QComboBox *fCbBaud, *fCbFormat;
    QFrame *fCurrentPanel = nullptr;
    QPushButton *fCurrentButton = nullptr;
    QGraphicsDropShadowEffect *fGlow;
    std::vector<QFrame *> fStrips;
    QTimer fInterfaceTimer;
    QTimer fSaveProjectTimer;
};
