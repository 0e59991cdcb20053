/*
 * Provides the shared frame for relay-module views. It builds a header row, a left column of
 * settings buttons and a content column, plus the RS-485 pop-up panel. Derived views extend it
 * through the protected helpers (header values, buttons, pop-up panels, status strips) and supply
 * loadState and drawState. UpdateByDevice resets the header, fills the RS-485 fields from the
 * device and its line, then calls loadState followed by InterfaceTimerTick. InterfaceTimerTick
 * runs every InterfaceMs while the view is visible, and also when the controller signals a change
 * to the shown device. At most one pop-up is open, tracked by fCurrentPanel; opening one fades it
 * in, gives its button the glow and dims every strip.
 */
#include "gui/panels/t340rz/TfrT340RzView.h"

#include "core/devices/t340rz/TzT340RzController.h"
#include "core/engine/TzLine.h"
#include "core/model/TzDevice.h"
#include "gui/widgets/TzBlinker.h"
#include "gui/widgets/TzBusySpinner.h"
#include "gui/widgets/TzImageStorage.h"
#include "gui/widgets/TzTheme.h"

#include <QComboBox>
#include <QGraphicsDropShadowEffect>
#include <QGraphicsOpacityEffect>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QTime>
#include <QVBoxLayout>

namespace {

// The combo index is the position in this list. rebuildLineFields looks up the line's baud by its
// text, and Rs485Apply sends the index.
const QStringList BaudTexts{QStringLiteral("1200"),  QStringLiteral("2400"),  QStringLiteral("4800"),
                            QStringLiteral("9600"),  QStringLiteral("14400"), QStringLiteral("19200"),
                            QStringLiteral("28800"), QStringLiteral("38400"), QStringLiteral("57600"),
                            QStringLiteral("115200")};
// Indices 0..3 must match the mapping in rebuildLineFields: 0 means none of the other cases, 1 is
// parity 1, 2 is parity 2, 3 is two stop bits.
const QStringList FormatTexts{QStringLiteral("MODBUS RTU 8N1"), QStringLiteral("MODBUS RTU 8O1"),
                              QStringLiteral("MODBUS RTU 8E1"), QStringLiteral("MODBUS RTU 8N2")};

QLabel *caption(const QString &text, QWidget *parent) {
    auto *l = new QLabel(text, parent);
    l->setProperty("caption", true);
    return l;
}

} // namespace

TfrT340RzView::TfrT340RzView(TzT340RzController *controller, const QString &title,
                             TzDeviceViewRegistry &registry, QWidget *parent)
    : TzDeviceView(controller, parent), fRz(controller), fRegistry(registry) {
    setObjectName(controller->FrameName());
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(6);

    auto *header = new QFrame(this);
    header->setObjectName(QStringLiteral("rzHeader"));
    header->setStyleSheet(QStringLiteral("#rzHeader { background: %1; border-radius: 4px; }")
                              .arg(QColor(ThemeHeaderColor).name()));
    fHeader = new QHBoxLayout(header);
    fHeader->setContentsMargins(12, 6, 12, 6);
    fHeader->setSpacing(8);
    auto *labTitle = new QLabel(title, header);
    labTitle->setStyleSheet(QStringLiteral("font-size: 18pt; font-weight: bold; color: #FFFFFF;"));
    fHeader->addWidget(labTitle);
    fHeader->addSpacing(24);
    // The index is taken after the title and its spacing but before the stretch. Values inserted
    // there stay left of the stretch, while the ID, spinner and "!" added after it stay at the
    // right end.
    fHeaderInsertAt = fHeader->count();
    fHeader->addStretch(1);
    fHeader->addWidget(caption(QStringLiteral("ID:"), header));
    fLabID = new QLabel(IoUnknownMac, header);
    fLabID->setStyleSheet(QStringLiteral("font-weight: bold; color: #FFFFFF;"));
    fHeader->addWidget(fLabID);
    fAniMAC = new TzBusySpinner(header);
    fHeader->addWidget(fAniMAC);
    fLabNeedReset = new QLabel(QStringLiteral("!"), header);
    fLabNeedReset->setStyleSheet(QStringLiteral("font-size: 16pt; font-weight: bold; color: #FF5252;"));
    fLabNeedReset->setToolTip(QStringLiteral("Настройки будут применены после перезапуска устройства"));
    fLabNeedReset->hide();
    fHeader->addWidget(fLabNeedReset);
    // Each value takes three slots (caption, value, spacing). The header reads: title, Адрес,
    // Версия ПО, stretch, ID.
    fLabAddr = addHeaderValue(QStringLiteral("Адрес"));
    fLabVerPO = addHeaderValue(QStringLiteral("Версия ПО"));
    outer->addWidget(header);

    auto *body = new QHBoxLayout;
    body->setSpacing(8);
    fButtons = new QVBoxLayout;
    fButtons->setSpacing(6);
    body->addLayout(fButtons);
    fContent = new QVBoxLayout;
    fContent->setSpacing(8);
    body->addLayout(fContent, 1);
    outer->addLayout(body, 1);

    // One effect is shared by all buttons: PopupPanel installs it on the opening button, and Qt
    // moves an installed effect off its previous widget.
    fGlow = new QGraphicsDropShadowEffect(this);
    fGlow->setOffset(0, 0);
    fGlow->setBlurRadius(22);
    fGlow->setColor(QColor(0x2A, 0x8F, 0xD4));
    fGlow->setEnabled(false);

    // "Устройство": the RS-485 settings.
    QVBoxLayout *rs;
    // Returns a hidden frame and hands back its body layout through rs.
    fPanRS485 = makePanel(QStringLiteral("Устройство"), rs);
    auto *grid = new QGridLayout;
    fTxtAddr = new QLineEdit(fPanRS485);
    fTxtAddr->setToolTip(QStringLiteral("Адрес прибора\r\nДиапазон: 1..247"));
    fCbBaud = new QComboBox(fPanRS485);
    fCbBaud->addItems(BaudTexts);
    fCbFormat = new QComboBox(fPanRS485);
    fCbFormat->addItems(FormatTexts);
    fTxtTimeout = new QLineEdit(fPanRS485);
    fAniDevice = new TzBusySpinner(fPanRS485);
    grid->addWidget(caption(QStringLiteral("Адрес"), fPanRS485), 0, 0);
    grid->addWidget(fTxtAddr, 0, 1);
    grid->addWidget(caption(QStringLiteral("Скорость"), fPanRS485), 1, 0);
    grid->addWidget(fCbBaud, 1, 1);
    grid->addWidget(caption(QStringLiteral("Формат"), fPanRS485), 2, 0);
    grid->addWidget(fCbFormat, 2, 1);
    grid->addWidget(caption(QStringLiteral("Тайм-аут"), fPanRS485), 3, 0);
    grid->addWidget(fTxtTimeout, 3, 1);
    grid->addWidget(new QLabel(QStringLiteral("сек"), fPanRS485), 3, 2);
    grid->addWidget(fAniDevice, 3, 3);
    rs->addLayout(grid);
    auto *apply = new QPushButton(QStringLiteral("Принять"), fPanRS485);
    apply->setObjectName(QStringLiteral("btnRS485_Apply"));
    apply->setToolTip(QStringLiteral("Настройки будут применены после перезапуска устройства"));
    rs->addWidget(apply);
    connect(apply, &QPushButton::clicked, this, &TfrT340RzView::Rs485Apply);
    fBtnRS485 = addSettingsButton(QStringLiteral("Устройство"), fPanRS485);

    fInterfaceTimer.setInterval(InterfaceMs);
    connect(&fInterfaceTimer, &QTimer::timeout, this, &TfrT340RzView::InterfaceTimerTick);
    fSaveProjectTimer.setInterval(SaveDelayMs);
    fSaveProjectTimer.setSingleShot(true);
    // Single-shot, and start() restarts a running timer. A burst of saveProjectSoon calls
    // therefore saves once, SaveDelayMs after the last one.
    connect(&fSaveProjectTimer, &QTimer::timeout, this, [this] {
        if (fRegistry.SaveProject) fRegistry.SaveProject();
    });
    // Ignores signals for other devices and while hidden; showEvent catches up on a hidden view.
    const auto redraw = [this](TzDevice *d) {
        if (d == fDevice && isVisible()) InterfaceTimerTick();
    };
    connect(fRz, &TzIoModuleController::Updated, this, redraw);
    connect(fRz, &TzIoModuleController::StateReset, this, redraw);
}

// --- building -----------------------------------------------------------------------------

QLabel *TfrT340RzView::addHeaderValue(const QString &text) {
    QWidget *header = fHeader->parentWidget();
    insertHeaderWidget(caption(text, header));
    auto *l = new QLabel(QStringLiteral("..."), header);
    l->setStyleSheet(QStringLiteral("font-weight: bold; font-size: 12pt; color: #FFFFFF;"));
    l->setMinimumWidth(70);
    insertHeaderWidget(l);
    // Advances the insert point by three per call, so the next value follows this one's spacing.
    fHeader->insertSpacing(fHeaderInsertAt++, 12);
    return l;
}

void TfrT340RzView::insertHeaderWidget(QWidget *widget) {
    fHeader->insertWidget(fHeaderInsertAt++, widget);
}

QPushButton *TfrT340RzView::addSettingsButton(const QString &text, QFrame *panel) {
    // "\r\n" in captions becomes "\n" so the button text breaks lines, as in the restart button's
    // two-line caption.
    auto *b = new QPushButton(QString(text).replace(QStringLiteral("\r\n"), QStringLiteral("\n")), this);
    b->setFixedSize(136, 56);
    fButtons->addWidget(b);
    // With no panel (the restart button), no pop-up is wired and the caller connects its own slot.
    if (panel) connect(b, &QPushButton::clicked, this, [this, b, panel] { PopupPanel(b, panel); });
    return b;
}

void TfrT340RzView::addResetButton() {
    // The stretch pushes the restart button to the bottom. Buttons added after this call would
    // land below it.
    fButtons->addStretch(1);
    fBtnReset = addSettingsButton(QStringLiteral("Перезагруз.\r\nустройство"), nullptr);
    connect(fBtnReset, &QPushButton::clicked, this, &TfrT340RzView::RestartClick);
}

QFrame *TfrT340RzView::makePanel(const QString &title, QVBoxLayout *&body) {
    // Belongs to no layout: PopupPanel positions it by hand over the content. It fills its
    // background so the content beneath doesn't show through.
    auto *f = new QFrame(this);
    f->setProperty("floating", true);
    f->setAutoFillBackground(true);
    body = new QVBoxLayout(f);
    body->setContentsMargins(12, 8, 12, 12);
    auto *t = new QLabel(title, f);
    t->setStyleSheet(QStringLiteral("font-weight: bold; font-size: 11pt; color: #FFFFFF;"));
    body->addWidget(t);
    f->hide();
    return f;
}

QFrame *TfrT340RzView::makeStrip(const QString &title, TzBusySpinner *&spinner, QVBoxLayout *&body) {
    auto *f = new QFrame(this);
    f->setProperty("panel", true);
    body = new QVBoxLayout(f);
    body->setContentsMargins(10, 6, 10, 8);
    auto *top = new QHBoxLayout;
    top->addWidget(caption(title, f));
    spinner = new TzBusySpinner(f);
    top->addWidget(spinner);
    top->addStretch(1);
    body->addLayout(top);
    // Every strip gets an opacity effect here, which is why PopupPanel and CloseAllPanels can cast
    // graphicsEffect() to QGraphicsOpacityEffect.
    auto *fade = new QGraphicsOpacityEffect(f);
    fade->setOpacity(1.0);
    f->setGraphicsEffect(fade);
    fStrips.push_back(f);
    fContent->addWidget(f);
    return f;
}

QPixmap TfrT340RzView::OutputPixmap(int status, int size) {
    switch (status) {
    case dosON:
        return TzImageStorage::Picture(QStringLiteral("relayOn"), size);
    case dosWait:
        return TzImageStorage::Picture(QStringLiteral("relayMid"), size);
    // Example at size 24: pen width max(1.5, 2) = 2, low level y = 14.88, high level y = 9.12, and
    // the wave runs from x 2.4 to 21.6 with two pulses.
    case dosShim: {
        // The "on" picture crossed by a square wave.
        QPixmap p = TzImageStorage::Picture(QStringLiteral("relayOn"), size);
        QPainter painter(&p);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(QColor(0xFF, 0xD5, 0x4F), std::max(1.5, size / 12.0)));
        const double s = size, y0 = s * 0.62, y1 = s * 0.38;
        const QPointF wave[] = {{s * 0.1, y0}, {s * 0.3, y0}, {s * 0.3, y1}, {s * 0.5, y1},
                                {s * 0.5, y0}, {s * 0.7, y0}, {s * 0.7, y1}, {s * 0.9, y1}};
        painter.drawPolyline(wave, 8);
        return p;
    }
    // Off and any unknown status share the "off" picture.
    default:
        return TzImageStorage::Picture(QStringLiteral("relayOff"), size);
    }
}

QString TfrT340RzView::TimeText(qint64 ms) {
    // Example: 3723004 ms gives "01:02:03.004". QTime::addMSecs wraps past midnight.
    return QTime(0, 0).addMSecs(int(ms)).toString(QStringLiteral("hh:mm:ss.zzz"));
}

std::optional<int> TfrT340RzView::intField(QLineEdit *field, int min, int max) {
    bool ok = false;
    const int v = field->text().trimmed().toInt(&ok);
    // Bounds are inclusive, and the text is trimmed first. An empty field, non-numeric text or a
    // value like 248 for the address blinks red.
    if (ok && v >= min && v <= max) return v;
    TzBlinker::BlinkRed(field);
    return std::nullopt;
}

// --- panels -------------------------------------------------------------------------------

void TfrT340RzView::PopupPanel(QPushButton *button, QFrame *panel) {
    // Compared before closing, because CloseAllPanels clears fCurrentPanel. Clicking the open
    // panel's button just closes it.
    const bool reopen = fCurrentPanel == panel;
    CloseAllPanels();
    if (reopen) return;
    fCurrentPanel = panel;
    fCurrentButton = button;
    panel->adjustSize();
    const QPoint at = button->mapTo(this, QPoint(button->width() + 4, 0));
    // The panel opens 4 px right of the button, top-aligned, with y clamped to keep it inside the
    // view. Example: view 400 high, panel 150, button at y 320 gives min(320, 250) = 250. A panel
    // taller than the view goes to y 0.
    panel->move(at.x(), std::max(0, std::min(at.y(), height() - panel->height())));
    // Each opening installs a new effect, replacing the previous one. The animation is parented to
    // the panel and deletes itself when it finishes.
    auto *fade = new QGraphicsOpacityEffect(panel);
    panel->setGraphicsEffect(fade);
    auto *anim = new QPropertyAnimation(fade, "opacity", panel);
    anim->setDuration(330);
    anim->setStartValue(0.0);
    anim->setEndValue(1.0);
    panel->show();
    panel->raise();
    anim->start(QAbstractAnimation::DeleteWhenStopped);
    button->setGraphicsEffect(fGlow);
    fGlow->setEnabled(true);
    for (QFrame *s : fStrips)
        static_cast<QGraphicsOpacityEffect *>(s->graphicsEffect())->setOpacity(FadedStrip);
}

void TfrT340RzView::CloseAllPanels() {
    if (fCurrentPanel) fCurrentPanel->hide();
    fCurrentPanel = nullptr;
    fCurrentButton = nullptr;
    // The glow stays installed on the last button but is disabled, so the next PopupPanel only has
    // to move it and re-enable it.
    fGlow->setEnabled(false);
    for (QFrame *s : fStrips)
        static_cast<QGraphicsOpacityEffect *>(s->graphicsEffect())->setOpacity(1.0);
}

void TfrT340RzView::mousePressEvent(QMouseEvent *event) {
    // A press that reaches the view itself closes the open pop-up before the base handling.
    CloseAllPanels();
    TzDeviceView::mousePressEvent(event);
}

bool TfrT340RzView::Rs485Apply() {
    if (!fDevice) return false;
    // Every check runs before any return, so each bad field blinks in the same attempt. Format is
    // -1 when its combo has no selection.
    const auto addr = intField(fTxtAddr, 1, 247);
    const auto timeout = intField(fTxtTimeout, 0, 600);
    const int format = fCbFormat->currentIndex();
    if (format < 0) TzBlinker::BlinkRed(fCbFormat);
    if (!addr || !timeout || format < 0) return false;
    // Baud and format go as list indices. On success the panel closes and the header refreshes at
    // once.
    if (!fRz->ApplyRs485(fDevice, {*addr, fCbBaud->currentIndex(), format, *timeout})) {
        // Found by the object name set when the panel was built.
        TzBlinker::BlinkRed(fPanRS485->findChild<QPushButton *>(QStringLiteral("btnRS485_Apply")));
        return false;
    }
    CloseAllPanels();
    InterfaceTimerTick();
    return true;
}

void TfrT340RzView::RestartClick() {
    // Needs both a device and its state; otherwise the click does nothing.
    if (!fDevice || !baseState()) return;
    fRz->Restart(fDevice);
    CloseAllPanels();
    // Rebuilds everything after the restart request, resetting the header to placeholders first.
    UpdateByDevice();
}

// --- display ------------------------------------------------------------------------------

TzIoModuleState *TfrT340RzView::baseState() const {
    return fRz->ModuleState(fDevice);
}

void TfrT340RzView::rebuildLineFields() {
    // Only a TzLine supplies serial settings; any other line leaves the combos unchanged.
    const auto *line = fDevice ? dynamic_cast<const TzLine *>(fDevice->Line) : nullptr;
    if (!line) return;
    // A baud missing from BaudTexts gives index -1, leaving the combo with no selection.
    fCbBaud->setCurrentIndex(BaudTexts.indexOf(QString::number(line->BaudRate())));
    // Two stop bits is checked first, so 8N2 wins whatever the parity.
    fCbFormat->setCurrentIndex(line->StopBits() == 2 ? 3
                               : line->Parity() == 1 ? 1
                               : line->Parity() == 2 ? 2
                                                     : 0);
}

void TfrT340RzView::UpdateByDevice() {
    // Placeholders are set before the checks, so a view with no device or state shows "..." and no
    // stale values.
    fLabID->setText(IoUnknownMac);
    for (QLabel *l : {fLabAddr, fLabVerPO})
        l->setText(QStringLiteral("..."));
    if (!fDevice || !baseState()) {
        CloseAllPanels();
        return;
    }
    fLabAddr->setText(QString::number(fDevice->DevAddr));
    fTxtAddr->setText(QString::number(fDevice->DevAddr));
    rebuildLineFields();
    fTxtTimeout->setText(QString::number(baseState()->DevTimeout));
    // loadState runs before the tick, so drawState sees what the derived view just loaded.
    loadState();
    InterfaceTimerTick();
}

void TfrT340RzView::InterfaceTimerTick() {
    const TzIoModuleState *s = baseState();
    if (!s) return;
    fLabID->setText(s->MAC);
    fLabVerPO->setText(s->VerPO);
    fLabNeedReset->setVisible(s->NeedReset);
    // Busy marks spin for the groups of this device that are still unread.
    fAniMAC->SetBusy(s->Busy.test(igMac));
    fAniDevice->SetBusy(s->Busy.test(igDevice));
    // Stays disabled until the device group has been read.
    fPanRS485->setEnabled(s->IsReady(igDevice));
    // Skipped while the operator is typing in the field or has this panel open, so an edit isn't
    // overwritten every tick.
    if (s->IsReady(igDevice) && !fTxtTimeout->hasFocus() && fCurrentPanel != fPanRS485)
        fTxtTimeout->setText(QString::number(s->DevTimeout));
    drawState();
}

void TfrT340RzView::showEvent(QShowEvent *event) {
    TzDeviceView::showEvent(event);
    // Draws at once rather than waiting one interval for the first tick.
    InterfaceTimerTick();
    fInterfaceTimer.start();
}

void TfrT340RzView::hideEvent(QHideEvent *event) {
    // Stopped first, so no tick runs on a hidden view.
    fInterfaceTimer.stop();
    TzDeviceView::hideEvent(event);
}
