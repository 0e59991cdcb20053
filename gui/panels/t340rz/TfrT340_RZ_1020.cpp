/*
 * Builds the T340-RZ-1020 view out of shared iomodule panels: RS-485, two TzIoInputsPanel
 * instances (debounce filter and pulse counter), logic and clock. Each panel has a settings button
 * and busy indicators, and the status area holds two input strips and a strip of six output
 * buttons with pictures. LoadState refills all five panels from the device, and GroupUpdated
 * reselects the logic panel's output or shows the device timeout. DrawState redraws every picture
 * each time, but draws an inputs panel only while that panel is the current one.
 */
#include "gui/panels/t340rz/TfrT340_RZ_1020.h"

#include "core/devices/t340rz/TzT340Rz1020Controller.h"
#include "core/model/TzDevice.h"
#include "gui/panels/iomodule/IoPanelParts.h"
#include "gui/panels/iomodule/TzIoClockPanel.h"
#include "gui/panels/iomodule/TzIoInputsPanel.h"
#include "gui/panels/iomodule/TzIoLogicPanel.h"
#include "gui/panels/iomodule/TzIoRs485Panel.h"
#include "gui/widgets/TzBusySpinner.h"

#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

TzDeviceView *TfrT340_RZ_1020::Create(TzDeviceController *controller, TzDeviceViewRegistry &registry,
                                      QWidget *parent) {
    // Returns nullptr when the controller is not a TzT340Rz1020Controller.
    auto *c = dynamic_cast<TzT340Rz1020Controller *>(controller);
    return c ? new TfrT340_RZ_1020(c, registry, parent) : nullptr;
}

TfrT340_RZ_1020::TfrT340_RZ_1020(TzT340Rz1020Controller *controller, TzDeviceViewRegistry &registry,
                                 QWidget *parent)
    : TzIoModuleView(controller, registry, QStringLiteral("T340-RZ-1020"), true, parent) {
    fRs485 = new TzIoRs485Panel(controller);
    fFilters =
        new TzIoInputsPanel(controller, T340RZ1020::FilterInputs, 0, nullptr, QStringLiteral("Вход №%1:"));
    fCounters = new TzIoInputsPanel(controller, 0, T340RZ1020::Inputs);
    fLogic = new TzIoLogicPanel(controller, T340RZ1020::Outputs);
    fClock = new TzIoClockPanel(controller);
    // The order of this array matters: index 2 is the pulse-counter button, which gets its own
    // busy indicator below, and index 4 is the system-settings button handed to
    // WireSettingsPanels.
    fSettingsButtons = {AddSettingsButton(QStringLiteral("Устройство"), fRs485, igDevice),
                        AddSettingsButton(QStringLiteral("Фильтр\r\nдребезга"), fFilters, igFilter),
                        AddSettingsButton(QStringLiteral("Счётчик\r\nимпульсов"), fCounters, igImpulse),
                        AddSettingsButton(QStringLiteral("Логика и\r\nШИМ"), fLogic, igLogic),
                        AddSettingsButton(QStringLiteral("Системные\r\nнастройки"), fClock, igSystem)};
    AddRestartButton();
    // The RS-485, logic and clock panels take their busy indicator in the panel title. The filter
    // and counter panels expose separate title widgets, which are handled next.
    for (auto [panel, group] :
         {std::pair<QFrame *, TzIoGroup>{fRs485, igDevice}, {fLogic, igLogic}, {fClock, igSystem}})
        IoPanelAddToTitle(panel, AddBusy(group, panel));
    fFilters->FilterTitle()->layout()->addWidget(AddBusy(igFilter, fFilters->FilterTitle()));
    // "aniImpulse" on the button, "aniImpulse2" in the panel.
    AddBusy(igImpulse, fSettingsButtons[2])->move(2, 2);
    fCounters->CounterTitle()->layout()->addWidget(AddBusy(igImpulse, fCounters->CounterTitle()));

    QVBoxLayout *status = StatusLayout();
    // Both strips write into the same fDinPictures array, each for its own input range (1..6 and
    // 7..12).
    status->addWidget(AddInputsStrip(QStringLiteral("Дискретные входы 24В"), 1, 6, fDinPictures.data()));
    status->addWidget(AddInputsStrip(QStringLiteral("Дискретные входы 220В"), 7, 12, fDinPictures.data()));
    status->addWidget(buildOutputs());
    status->addStretch(1);

    WireSettingsPanels(fRs485, fLogic, fClock, fSettingsButtons[4]);
    UpdateByDevice();
}

QWidget *TfrT340_RZ_1020::buildOutputs() {
    QVBoxLayout *body;
    QHBoxLayout *titleRow;
    QGroupBox *box = IoStatusStrip(QStringLiteral("Дискретные выходы"), this, body, titleRow);
    titleRow->addWidget(AddBusy(igDouts, box));
    auto *grid = new QGridLayout;
    for (int n = 1; n <= T340RZ1020::Outputs; ++n) {
        auto *b = new QPushButton(QStringLiteral("Реле #%1").arg(n), box);
        b->setMinimumWidth(90);
        QLabel *pic = IoPictureLabel(QStringLiteral("relayOff"), box);
        // Three rows: outputs 1..3 use columns 0 and 1, and outputs 4..6 use columns 3 and 4.
        // Output 5, for example, goes to row 1, column 3. Column 2 is a 24-pixel gap, and the
        // stretch on column 5 keeps the grid to the left.
        const int row = (n - 1) % 3, col = (n - 1) / 3 * 3;
        grid->addWidget(b, row, col);
        grid->addWidget(pic, row, col + 1);
        EnableWith(b, igDouts);
        EnableWith(pic, igDouts);
        connect(b, &QPushButton::clicked, this, [this, n] { OutputButtonClick(n); });
        fDoutButtons[size_t(n - 1)] = b;
        fDoutPictures[size_t(n - 1)] = pic;
    }
    grid->setColumnMinimumWidth(2, 24);
    grid->setColumnStretch(5, 1);
    body->addLayout(grid);
    AddStrip(box);
    return box;
}

void TfrT340_RZ_1020::OutputButtonClick(int n) {
    // The same guard as the other module views: nothing happens without a device and a
    // configuration.
    if (!fDevice || !ConfigInfo()) return;
    Module()->ToggleOutput(fDevice, n);
    InterfaceTimerTick();
}

// The state argument is unused; every panel fills itself from fDevice.
void TfrT340_RZ_1020::LoadState(TzIoModuleState &) {
    fRs485->Fill(fDevice);
    fFilters->Fill(fDevice);
    fCounters->Fill(fDevice);
    fLogic->Fill(fDevice);
    fClock->Fill(fDevice);
}

void TfrT340_RZ_1020::GroupUpdated(TzIoModuleState &s, int group) {
    if (group == igLogic) fLogic->SelectOutput(s.CurrDoutIndx);
    if (group == igDevice) fRs485->ShowTimeout(s.DevTimeout);
}

void TfrT340_RZ_1020::DrawState(TzIoModuleState &base) {
    auto &s = static_cast<TzT340_RZ_1020_AltObject &>(base);
    // Only the visible inputs panel is drawn; a hidden one is refreshed when it is drawn again
    // while current.
    if (CurrPanel() == fFilters) fFilters->DrawState(s);
    if (CurrPanel() == fCounters) fCounters->DrawState(s);
    for (int n = 1; n <= T340RZ1020::Inputs; ++n)
        IoShowPicture(fDinPictures[size_t(n - 1)],
                      s.DINs[size_t(n - 1)] ? QStringLiteral("circleOn") : QStringLiteral("circleOff"));
    for (int n = 1; n <= T340RZ1020::Outputs; ++n)
        IoShowPicture(fDoutPictures[size_t(n - 1)], IoOutputPictureName(s.DOUTs[size_t(n - 1)].Status));
}
