/*
 * Builds the I/O module device view: a coloured header with the link mark, title and values, a
 * column of checkable settings buttons, a column of status strips, and floating settings panels
 * shown beside their buttons. The building helpers record each busy spinner against a TzIoGroup in
 * fBusy and each widget that waits for data in fEnabled. InterfaceTimerTick reads the device's
 * TzIoModuleState and drives the spinners, the enabling, the header texts, the "!" mark and the
 * opacity from it. It runs on a timer while the view is visible, after each Updated for this
 * device, and on StateReset. At most one panel is open at a time, tracked in fCurrPanel.
 */
#include "gui/panels/iomodule/TzIoModuleView.h"

#include "core/devices/iomodule/TzIoModuleController.h"
#include "core/model/TzDevice.h"
#include "gui/panels/TzLinkMark.h"
#include "gui/panels/iomodule/IoPanelParts.h"
#include "gui/panels/iomodule/TzIoClockPanel.h"
#include "gui/panels/iomodule/TzIoLogicPanel.h"
#include "gui/panels/iomodule/TzIoRs485Panel.h"
#include "gui/widgets/TzBusySpinner.h"
#include "gui/widgets/TzTheme.h"

#include <QFrame>
#include <QGraphicsDropShadowEffect>
#include <QGraphicsOpacityEffect>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

// The header's fonts (pt): normal, and compact where the header would not fit otherwise.
constexpr int TitlePt = 18, TitleCompactPt = 14, ValuePt = 12, ValueCompactPt = 10;

// Example: titleStyle(14) gives "font-size: 14pt; font-weight: bold; color: #FFFFFF;".
QString titleStyle(int pt) {
    return QStringLiteral("font-size: %1pt; font-weight: bold; color: #FFFFFF;").arg(pt);
}

QString valueStyle(int pt) {
    return QStringLiteral("font-weight: bold; font-size: %1pt; color: #FFFFFF;").arg(pt);
}

// The "headerValue" property marks the labels that fitHeader restyles. Each starts as "..." until
// the state fills it.
QLabel *headerValue(QWidget *parent) {
    auto *l = new QLabel(QStringLiteral("..."), parent);
    l->setProperty("headerValue", true);
    l->setStyleSheet(valueStyle(ValuePt));
    return l;
}

QLabel *headerCaption(const QString &text, QWidget *parent) {
    auto *l = new QLabel(text, parent);
    l->setProperty("caption", true);
    return l;
}

} // namespace

TzIoModuleView::TzIoModuleView(TzIoModuleController *module, TzDeviceViewRegistry &registry,
                               const QString &title, bool hasClock, QWidget *parent)
    : TzDeviceView(module, parent), fRegistry(registry), fModule(module) {
    setObjectName(module->FrameName());
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(6);

    auto *header = new QFrame(this);
    header->setObjectName(QStringLiteral("ioHeader"));
    header->setStyleSheet(QStringLiteral("#ioHeader { background: %1; border-radius: 4px; }")
                              .arg(QColor(ThemeHeaderColor).name()));
    // fHeader is the row layout that AddHeaderValue inserts into and fitHeader restyles; its
    // parent widget is the header frame.
    auto *h = fHeader = HeaderRows(header, fLinkMark);
    fTitleLabel = new QLabel(title, header);
    fTitleLabel->setStyleSheet(titleStyle(TitlePt));
    h->addWidget(fTitleLabel);
    h->addSpacing(18);
    fLabAddr = headerValue(header);
    fLabVerPO = headerValue(header);
    std::vector<std::pair<QString, QLabel *>> fields{{QStringLiteral("Адрес"), fLabAddr},
                                                     {QStringLiteral("Версия ПО"), fLabVerPO}};
    // Without a clock, fLabDate and fLabTime stay null, and UpdateByDevice and InterfaceTimerTick
    // test them before use. Only the date and time are live values that fade when the link is
    // lost, not the address or the software version.
    if (hasClock) {
        fLabDate = headerValue(header);
        fLabTime = headerValue(header);
        fields.emplace_back(QStringLiteral("Дата"), fLabDate);
        fields.emplace_back(QStringLiteral("Время"), fLabTime);
        fLiveValues = {fLabDate, fLabTime};
    }
    for (const auto &[text, label] : fields) {
        h->addWidget(headerCaption(text, header));
        h->addWidget(label);
        // Each busy mark sits right after its value.
        if (label == fLabDate) h->addWidget(AddBusy(igDate, header));
        if (label == fLabTime) h->addWidget(AddBusy(igTime, header));
        h->addSpacing(10);
    }
    // fHeaderAt is the position just before the stretch. AddHeaderValue inserts there, so any
    // values added later follow the fixed ones and stay left of the stretch and the ID.
    fHeaderAt = h->count();
    h->addStretch(1);
    h->addWidget(headerCaption(QStringLiteral("ID:"), header));
    fLabID = headerValue(header);
    fLabID->setObjectName(QStringLiteral("labID"));
    h->addWidget(fLabID);
    h->addWidget(AddBusy(igMac, header));
    // The "!" stays hidden until InterfaceTimerTick finds the state's NeedReset or fMarkShown set.
    fLabNeedReset = new QLabel(QStringLiteral("!"), header);
    fLabNeedReset->setObjectName(QStringLiteral("labNeedReset"));
    fLabNeedReset->setToolTip(QStringLiteral("Настройки будут применены после перезапуска устройства"));
    fLabNeedReset->setStyleSheet(QStringLiteral("font-size: 18pt; font-weight: bold; color: #F0B429;"));
    fLabNeedReset->hide();
    h->addWidget(fLabNeedReset);
    outer->addWidget(header);

    auto *body = new QHBoxLayout;
    body->setSpacing(10);
    fButtons = new QVBoxLayout;
    fButtons->setSpacing(6);
    body->addLayout(fButtons);
    fStatus = new QVBoxLayout;
    fStatus->setSpacing(8);
    body->addLayout(fStatus, 1);
    outer->addLayout(body, 1);

    // One glow effect is shared by all buttons. setGraphicsEffect moves it to the button whose
    // panel opens, and unpressAll disables it.
    fGlow = new QGraphicsDropShadowEffect(this);
    fGlow->setOffset(0, 0);
    fGlow->setBlurRadius(22);
    fGlow->setColor(QColor(0x2A, 0x8F, 0xD4));
    fGlow->setEnabled(false);

    fInterfaceTimer.setInterval(InterfaceMs);
    connect(&fInterfaceTimer, &QTimer::timeout, this, [this] {
        if (isVisible()) InterfaceTimerTick(); // a hidden view draws nothing
    });
    fInterfaceTimer.start();
    // Single-shot: each start waits SaveDelayMs and then calls SaveProject once, if the registry
    // has one set.
    fSaveProjectTimer.setInterval(SaveDelayMs);
    fSaveProjectTimer.setSingleShot(true);
    connect(&fSaveProjectTimer, &QTimer::timeout, this, [this] {
        if (fRegistry.SaveProject) fRegistry.SaveProject();
    });
    connect(module, &TzIoModuleController::Updated, this, [this](TzDevice *d, int group) {
        TzIoModuleState *s = ConfigInfo();
        // Answers for another device, or with no state, are ignored.
        if (d != fDevice || !s) return;
        GroupUpdated(*s, group);
        // What the answer made ready is enabled, and its busy mark stopped, at once.
        if (isVisible()) InterfaceTimerTick();
    });
    // Unlike the timer, this runs even while the view is hidden. InterfaceTimerTick itself returns
    // when there is no state.
    connect(module, &TzIoModuleController::StateReset, this, [this](TzDevice *d) {
        if (d == fDevice) InterfaceTimerTick();
    });
}

TzIoModuleState *TzIoModuleView::ConfigInfo() const {
    return fDevice ? fModule->ModuleState(fDevice) : nullptr;
}

// A group may have several spinners, for example a header value's mark and a strip's mark.
std::vector<TzBusySpinner *> TzIoModuleView::BusyMarks(TzIoGroup g) const {
    std::vector<TzBusySpinner *> out;
    for (const auto &[group, spinner] : fBusy)
        if (group == g) out.push_back(spinner);
    return out;
}

// --- building ------------------------------------------------------------------------------

QPushButton *TzIoModuleView::AddSettingsButton(const QString &text, QWidget *panel, TzIoGroup ready) {
    // Caption line breaks are reduced to "\n" for the 120×52 button.
    auto *b = new QPushButton(QString(text).replace(QStringLiteral("\r\n"), QStringLiteral("\n")), this);
    b->setFixedSize(120, 52);
    b->setCheckable(true);
    fButtons->addWidget(b);
    // The panel becomes a child of the view so it floats over the body. It stays hidden until
    // PopupPanel shows it, and disabled until its group is ready.
    panel->setParent(this);
    panel->hide();
    fSettings.push_back({b, panel});
    EnableWith(panel, ready);
    connect(b, &QPushButton::clicked, this, [this, b] { PopupPanel(b); });
    return b;
}

void TzIoModuleView::AddRestartButton() {
    // The stretch pushes the restart button to the bottom, so this is called after the settings
    // buttons are added.
    fButtons->addStretch(1);
    fBtnReset = new QPushButton(QStringLiteral("Перезагруз.\nустройство"), this);
    fBtnReset->setFixedSize(120, 52);
    fButtons->addWidget(fBtnReset);
    connect(fBtnReset, &QPushButton::clicked, this, &TzIoModuleView::RestartClick);
}

QLabel *TzIoModuleView::AddHeaderValue(const QString &caption, TzIoGroup busy) {
    QWidget *header = fHeader->parentWidget();
    QLabel *value = headerValue(header);
    // Caption, value and busy mark are inserted at fHeaderAt, which advances each time so the next
    // item goes after the last.
    for (QWidget *w : {static_cast<QWidget *>(headerCaption(caption, header)), static_cast<QWidget *>(value),
                       static_cast<QWidget *>(AddBusy(busy, header))})
        fHeader->insertWidget(fHeaderAt++, w);
    fHeader->insertSpacing(fHeaderAt++, 10);
    fLiveValues.push_back(value);
    return value;
}

TzBusySpinner *TzIoModuleView::AddBusy(TzIoGroup g, QWidget *parent) {
    auto *s = new TzBusySpinner(parent);
    fBusy.emplace_back(g, s);
    return s;
}

// pictures is indexed by input number, pictures[n - 1] for n in first..last, so it must hold at
// least last entries.
QGroupBox *TzIoModuleView::AddInputsStrip(const QString &title, int first, int last, QLabel **pictures) {
    QVBoxLayout *body;
    QHBoxLayout *titleRow;
    QGroupBox *box = IoStatusStrip(title, this, body, titleRow);
    titleRow->addWidget(AddBusy(igDins, box));
    auto *row = new QHBoxLayout;
    for (int n = first; n <= last; ++n) {
        pictures[n - 1] = IoPictureLabel(QStringLiteral("circleOff"), box);
        row->addWidget(pictures[n - 1]);
        row->addWidget(new QLabel(QString::number(n), box));
        row->addSpacing(14);
    }
    row->addStretch(1);
    body->addLayout(row);
    AddStrip(box);
    EnableWith(box, igDins);
    return box;
}

void TzIoModuleView::WireSettingsPanels(TzIoRs485Panel *rs485, TzIoLogicPanel *logic, TzIoClockPanel *clock,
                                        QPushButton *clockButton) {
    // Applying the RS-485 or clock panel closes all panels. Applying the logic panel keeps it open
    // and shows "!" instead.
    const auto close = [this] {
        CloseAllPanel();
        InterfaceTimerTick();
    };
    if (rs485) connect(rs485, &TzIoRs485Panel::Applied, this, close);
    if (clock) connect(clock, &TzIoClockPanel::Applied, this, close);
    if (logic)
        connect(logic, &TzIoLogicPanel::Applied, this, [this] {
            ShowNeedResetMark();
            InterfaceTimerTick();
        });
    // pressed comes before clicked, so the fields are set to now before the click opens the panel.
    if (clock && clockButton) connect(clockButton, &QPushButton::pressed, clock, &TzIoClockPanel::SetNow);
}

void TzIoModuleView::EnableWith(QWidget *w, TzIoGroup ready) {
    // The widget stays disabled until InterfaceTimerTick finds IsReady(ready) in the state.
    fEnabled.emplace_back(ready, w);
    w->setEnabled(false);
}

// --- settings panels ------------------------------------------------------------------------

void TzIoModuleView::unpressAll() {
    for (const Settings &s : fSettings)
        s.Button->setChecked(false);
    fGlow->setEnabled(false);
}

void TzIoModuleView::placePanel(QWidget *panel, QPushButton *button) {
    panel->adjustSize();
    // The panel goes 4 px to the right of the button, top-aligned, in the view's coordinates, then
    // is clamped inside the view. Example: view 600 wide, panel 300, at.x 400 gives x = min(400,
    // 300) = 300.
    const QPoint at = button->mapTo(this, QPoint(button->width() + 4, 0));
    const int x = std::max(0, std::min(at.x(), width() - panel->width()));
    const int y = std::max(0, std::min(at.y(), height() - panel->height()));
    panel->move(x, y);
}

void TzIoModuleView::PopupPanel(QPushButton *button) {
    QWidget *panel = nullptr;
    for (const Settings &s : fSettings)
        if (s.Button == button) panel = s.Panel;
    if (!panel) return;
    unpressAll();
    // Clicking the open panel's button again leaves reopen false, so that panel only closes.
    const bool reopen = fCurrPanel != panel;
    if (fCurrPanel) fCurrPanel->hide();
    fCurrPanel = nullptr;
    if (reopen) {
        placePanel(panel, button);
        panel->show();
        panel->raise();
        // The fade belongs to the panel and is deleted when it ends. Its opacity effect is
        // separate from the glow, which goes on the button.
        auto *fade = new QPropertyAnimation(OpacityEffect(panel), "opacity", panel);
        fade->setDuration(FadeMs);
        fade->setStartValue(0.0);
        fade->setEndValue(1.0);
        fade->start(QAbstractAnimation::DeleteWhenStopped);
        fCurrPanel = panel;
        button->setChecked(true);
        button->setGraphicsEffect(fGlow);
        fGlow->setEnabled(true);
        emit PopupOpened();
    }
    applyOpacity();
}

void TzIoModuleView::CloseAllPanel() {
    for (const Settings &s : fSettings)
        s.Panel->hide();
    fCurrPanel = nullptr;
    unpressAll();
    applyOpacity();
}

// An open settings panel fades the strips behind it; otherwise a lost device's strips and
// live header values are drawn stale.
void TzIoModuleView::applyOpacity() {
    // An open panel fades every strip to FadedOpacity whether or not the link is lost. With no
    // panel, a lost device gives StaleOpacity. The live values follow fLost only.
    for (QWidget *strip : fStrips)
        SetOpacity(strip, fCurrPanel ? FadedOpacity : fLost ? StaleOpacity : 1.0);
    for (QLabel *value : fLiveValues)
        SetOpacity(value, fLost ? StaleOpacity : 1.0);
}

void TzIoModuleView::resizeEvent(QResizeEvent *event) {
    TzDeviceView::resizeEvent(event);
    // Passing true lets a window that has grown go back to the normal fonts.
    fitHeader(true);
}

// The header keeps every value whole: where the normal fonts would not fit the width (a
// small window, a wide tree, a large scale factor), it takes smaller ones.
void TzIoModuleView::fitHeader(bool tryNormal) {
    QWidget *header = fHeader->parentWidget();
    const auto apply = [this, header](bool compact) {
        fTitleLabel->setStyleSheet(titleStyle(compact ? TitleCompactPt : TitlePt));
        for (QLabel *l : header->findChildren<QLabel *>())
            if (l->property("headerValue").toBool())
                l->setStyleSheet(valueStyle(compact ? ValueCompactPt : ValuePt));
        fHeader->setSpacing(compact ? 3 : 8);
        fCompactHeader = compact;
    };
    // Example: compact header, window widened. The normal fonts are tried first; if the header's
    // size hint is still wider than the view, it goes compact again. InterfaceTimerTick passes
    // false, so it only ever shrinks the fonts.
    if (fCompactHeader && tryNormal) apply(false);
    if (!fCompactHeader && header->layout()->sizeHint().width() > width()) apply(true);
}

void TzIoModuleView::mousePressEvent(QMouseEvent *event) {
    // A click that reaches the view itself, outside any panel or button, closes the open panel.
    CloseAllPanel();
    TzDeviceView::mousePressEvent(event);
}

void TzIoModuleView::hideEvent(QHideEvent *event) {
    if (!event->spontaneous()) CloseAllPanel(); // not when the window is only minimised
    TzDeviceView::hideEvent(event);
}

// --- state ------------------------------------------------------------------------------------

void TzIoModuleView::RestartClick() {
    // Restart needs a state. Clearing fMarkShown leaves the "!" to the state's NeedReset.
    if (!ConfigInfo()) return;
    fModule->Restart(fDevice);
    fMarkShown = false;
    CloseAllPanel();
    UpdateByDevice();
}

void TzIoModuleView::UpdateByDevice() {
    fMarkShown = false;
    // A panel open for one device never shows another's settings, nor what was typed for it.
    if (fDevice != fPanelsDevice) CloseAllPanel();
    fPanelsDevice = fDevice;
    for (QLabel *l : {fLabAddr, fLabVerPO, fLabDate, fLabTime})
        if (l) l->setText(QStringLiteral("..."));
    // The ID shows IoUnknownMac until the state supplies the MAC.
    fLabID->setText(IoUnknownMac);
    TzIoModuleState *s = ConfigInfo();
    if (!s) {
        // With no state the view still asks the link mark, with no device, whether to draw it as
        // lost.
        fLost = fLinkMark->Refresh(nullptr);
        CloseAllPanel();
        for (const auto &[g, w] : fEnabled)
            w->setEnabled(false);
        for (const auto &[g, spinner] : fBusy)
            spinner->SetBusy(false);
        fLabNeedReset->hide();
        return;
    }
    fLabAddr->setText(QString::number(fDevice->DevAddr));
    LoadState(*s);
    InterfaceTimerTick();
}

void TzIoModuleView::InterfaceTimerTick() {
    TzIoModuleState *s = ConfigInfo();
    if (!s) return;
    // The opacity is reapplied only when the lost flag changes.
    if (const bool lost = fLinkMark->Refresh(fDevice); lost != fLost) {
        fLost = lost;
        applyOpacity();
    }
    fLabID->setText(s->MAC);
    fLabVerPO->setText(s->VerPO);
    if (fLabDate) fLabDate->setText(s->Clock.BadDate ? QStringLiteral("...") : s->Clock.Date);
    if (fLabTime) fLabTime->setText(s->Clock.BadTime ? QStringLiteral("...") : s->Clock.Time);
    // fMarkShown is cleared by UpdateByDevice and RestartClick, so the mark set after a logic
    // apply lasts until one of them runs.
    fLabNeedReset->setVisible(s->NeedReset || fMarkShown);
    for (const auto &[g, spinner] : fBusy)
        spinner->SetBusy(s->Busy.test(g));
    for (const auto &[g, w] : fEnabled)
        w->setEnabled(s->IsReady(g));
    DrawState(*s);
    fitHeader(false); // the values just drawn may be longer than the ones before
}
