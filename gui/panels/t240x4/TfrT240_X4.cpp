/*
 * Shows and configures a T240-X4 module on top of TzIoModuleView. The constructor makes five
 * settings panels, each tied to a settings button and an I/O group, adds busy marks for the
 * groups, and builds status strips for discrete inputs, outputs, analog inputs, and case and
 * supplies. LoadState fills the panels and the output descriptions, GroupUpdated refreshes the
 * part of one panel whose group was read, and DrawState repaints the status strips from the state.
 */
#include "gui/panels/t240x4/TfrT240_X4.h"

#include "core/devices/iomodule/IoModuleParsers.h"
#include "core/devices/t240x4/TzT240X4Controller.h"
#include "core/model/TzDevice.h"
#include "gui/panels/iomodule/IoPanelParts.h"
#include "gui/panels/iomodule/TzIoClockPanel.h"
#include "gui/panels/iomodule/TzIoInputsPanel.h"
#include "gui/panels/iomodule/TzIoLogicPanel.h"
#include "gui/panels/iomodule/TzIoRs485Panel.h"
#include "gui/panels/t240x4/TzT240AnalogPanel.h"
#include "gui/widgets/TzBusySpinner.h"
#include "gui/widgets/TzImageStorage.h"

#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include <cmath>

TzDeviceView *TfrT240_X4::Create(TzDeviceController *controller, TzDeviceViewRegistry &registry,
                                 QWidget *parent) {
    // Returns null for any controller that is not a TzT240X4Controller.
    auto *c = dynamic_cast<TzT240X4Controller *>(controller);
    return c ? new TfrT240_X4(c, registry, parent) : nullptr;
}

TfrT240_X4::TfrT240_X4(TzT240X4Controller *controller, TzDeviceViewRegistry &registry, QWidget *parent)
    : TzIoModuleView(controller, registry, QStringLiteral("T240-X4"), true, parent), fT240(controller) {
    fRs485 = new TzIoRs485Panel(controller);
    fInputs = new TzIoInputsPanel(controller, T240X4::Inputs, T240X4::Inputs);
    fLogic = new TzIoLogicPanel(controller, T240X4::Outputs);
    fAnalog = new TzT240AnalogPanel(controller);
    fClock = new TzIoClockPanel(controller);

    // Order matters: element 1 is the filter button, which gets its own busy mark below, and
    // element 4 is handed to WireSettingsPanels.
    fSettingsButtons = {AddSettingsButton(QStringLiteral("Устройство"), fRs485, igDevice),
                        AddSettingsButton(QStringLiteral("Дискретные\r\nвходы"), fInputs, igFilter),
                        AddSettingsButton(QStringLiteral("Логика и\r\nШИМ"), fLogic, igLogic),
                        AddSettingsButton(QStringLiteral("Аналоговые\r\nвходы"), fAnalog, igAinConf),
                        AddSettingsButton(QStringLiteral("Системные\r\nнастройки"), fClock, igSystem)};
    AddRestartButton();
    // The busy marks beside the titles of the panels they stand for.
    for (auto [panel, group] : {std::pair<QFrame *, TzIoGroup>{fRs485, igDevice},
                                {fLogic, igLogic},
                                {fAnalog, igAinConf},
                                {fClock, igSystem}})
        IoPanelAddToTitle(panel, AddBusy(group, panel));
    fInputs->FilterTitle()->layout()->addWidget(AddBusy(igFilter, fInputs->FilterTitle()));
    fInputs->CounterTitle()->layout()->addWidget(AddBusy(igImpulse, fInputs->CounterTitle()));
    EnableWith(fInputs->CounterSection(), igImpulse);
    // The filter button's own mark: the filters are still being read.
    AddBusy(igFilter, fSettingsButtons[1])->move(2, 2);

    QVBoxLayout *status = StatusLayout();
    status->addWidget(
        AddInputsStrip(QStringLiteral("Дискретные входы"), 1, T240X4::Inputs, fDinPictures.data()));
    status->addWidget(buildOutputs());
    status->addWidget(buildAnalog());
    status->addWidget(buildCaseAndSupplies());
    status->addStretch(1);

    WireSettingsPanels(fRs485, fLogic, fClock, fSettingsButtons[4]);
    // Runs only once every panel and strip exists.
    UpdateByDevice();
}

QWidget *TfrT240_X4::buildOutputs() {
    QVBoxLayout *body;
    QHBoxLayout *title;
    QGroupBox *box = IoStatusStrip(QStringLiteral("Дискретные выходы"), this, body, title);
    title->addWidget(AddBusy(igDouts, box));
    auto *grid = new QGridLayout;
    // n runs from 1, and the arrays are indexed n-1. Each lambda captures its own n, so each
    // button toggles its own output.
    for (int n = 1; n <= T240X4::Outputs; ++n) {
        auto *b = new QPushButton(QStringLiteral("Реле #%1").arg(n), box);
        b->setMinimumWidth(90);
        QLabel *pic = IoPictureLabel(QStringLiteral("relayOff"), box);
        auto *edit = new QLineEdit(box);
        edit->setPlaceholderText(QStringLiteral("Описание"));
        grid->addWidget(b, n - 1, 0);
        grid->addWidget(pic, n - 1, 1);
        grid->addWidget(edit, n - 1, 2);
        EnableWith(b, igDouts);
        EnableWith(pic, igDouts);
        connect(b, &QPushButton::clicked, this, [this, n] { OutputButtonClick(n); });
        connect(edit, &QLineEdit::textEdited, this, [this, n](const QString &t) { DescriptionEdited(n, t); });
        fDoutButtons[size_t(n - 1)] = b;
        fDoutPictures[size_t(n - 1)] = pic;
        fDoutEdits[size_t(n - 1)] = edit;
    }
    grid->setColumnStretch(2, 1);
    body->addLayout(grid);
    AddStrip(box);
    return box;
}

QWidget *TfrT240_X4::buildAnalog() {
    QVBoxLayout *body;
    QHBoxLayout *title;
    QGroupBox *box = IoStatusStrip(QStringLiteral("Аналоговые входы"), this, body, title);
    title->addWidget(AddBusy(igAins, box));
    auto *grid = new QGridLayout;
    for (int n = 1; n <= T240X4::AnalogInputs; ++n) {
        QLabel *pic = IoPictureLabel(QStringLiteral("circleOff"), box);
        // Same text that DrawState shows for an input that is not lit.
        auto *value = new QLabel(QStringLiteral("0.00 В"), box);
        value->setMinimumWidth(80);
        value->setStyleSheet(QStringLiteral("font-weight: bold;"));
        QLabel *alarm = IoPictureLabel(QStringLiteral("alarmLow"), box);
        // Hidden until DrawState sees a low or high flag.
        alarm->hide();
        grid->addWidget(pic, n - 1, 0);
        grid->addWidget(new QLabel(QString::number(n), box), n - 1, 1);
        grid->addWidget(value, n - 1, 2);
        grid->addWidget(alarm, n - 1, 3);
        fAinPictures[size_t(n - 1)] = pic;
        fAinValues[size_t(n - 1)] = value;
        fAinAlarms[size_t(n - 1)] = alarm;
    }
    grid->setColumnStretch(4, 1);
    body->addLayout(grid);
    AddStrip(box);
    EnableWith(box, igAins);
    return box;
}

QWidget *TfrT240_X4::buildCaseAndSupplies() {
    auto *box = new QGroupBox(this);
    auto *h = new QHBoxLayout(box);
    fLabBox = new QLabel(QStringLiteral("ЗАКРЫТ"), box);
    fLabPower1 = new QLabel(QStringLiteral("..."), box);
    fLabPower2 = new QLabel(QStringLiteral("..."), box);
    for (auto [caption, label] : {std::pair{QStringLiteral("Корпус"), fLabBox},
                                  {QStringLiteral("Питание 1"), fLabPower1},
                                  {QStringLiteral("Питание 2"), fLabPower2}}) {
        auto *c = new QLabel(caption, box);
        c->setProperty("caption", true);
        label->setStyleSheet(QStringLiteral("font-weight: bold;"));
        label->setMinimumWidth(70);
        h->addWidget(c);
        h->addWidget(label);
        h->addSpacing(16);
    }
    h->addStretch(1);
    AddStrip(box);
    return box;
}

// Returns the label's "picture" property as a string, which is empty when the property is unset.
QString TfrT240_X4::PictureName(const QLabel *label) {
    return label->property("picture").toString();
}

// --- operator actions ----------------------------------------------------------------------

void TfrT240_X4::OutputButtonClick(int n) {
    // Ignored while there is no device or no configuration info.
    if (!fDevice || !ConfigInfo()) return;
    Module()->ToggleOutput(fDevice, n);
    InterfaceTimerTick();
}

void TfrT240_X4::DescriptionEdited(int n, const QString &text) {
    // Saves only when SetOutputHint reports true.
    if (Module()->SetOutputHint(fDevice, n, text)) ScheduleSave();
}

// --- drawing -----------------------------------------------------------------------------------

void TfrT240_X4::LoadState(TzIoModuleState &base) {
    // The static_cast is unchecked; the state must really be a TzT240_X4_AltObject.
    auto &s = static_cast<TzT240_X4_AltObject &>(base);
    fRs485->Fill(fDevice);
    fInputs->Fill(fDevice);
    fLogic->Fill(fDevice);
    fAnalog->Fill(fDevice);
    fClock->Fill(fDevice);
    for (int n = 1; n <= T240X4::Outputs; ++n)
        fDoutEdits[size_t(n - 1)]->setText(s.DOUTs[size_t(n - 1)].Hint);
}

void TfrT240_X4::GroupUpdated(TzIoModuleState &s, int group) {
    if (group == igLogic) fLogic->SelectOutput(s.CurrDoutIndx);
    if (group == igAinConf) fAnalog->SelectInput(s.CurrAinIndx);
    if (group == igDevice) fRs485->ShowTimeout(s.DevTimeout);
}

void TfrT240_X4::DrawState(TzIoModuleState &base) {
    auto &s = static_cast<TzT240_X4_AltObject &>(base);
    fLabBox->setText(s.BoxOpen ? QStringLiteral("ОТКРЫТ") : QStringLiteral("ЗАКРЫТ"));
    fLabPower1->setText(IoVoltsText(s.Powers[0]));
    fLabPower2->setText(IoVoltsText(s.Powers[1]));
    // The inputs panel is redrawn only while it is the panel on show.
    if (CurrPanel() == fInputs) fInputs->DrawState(s);
    for (int n = 1; n <= T240X4::Inputs; ++n)
        IoShowPicture(fDinPictures[size_t(n - 1)],
                      s.DINs[size_t(n - 1)] ? QStringLiteral("circleOn") : QStringLiteral("circleOff"));
    for (int n = 1; n <= T240X4::Outputs; ++n)
        IoShowPicture(fDoutPictures[size_t(n - 1)], IoOutputPictureName(s.DOUTs[size_t(n - 1)].Status));
    for (int n = 1; n <= T240X4::AnalogInputs; ++n) {
        const T240X4::TzAnalogInParams &a = s.AINs[size_t(n - 1)];
        // Inputs at or above 0.01 are lit, and NaN counts as lit too. For example, 0.005 shows off
        // with "0.00 В", while 0.02 shows on with the IoVoltsText value.
        const bool lit = a.Value >= 0.01f || std::isnan(a.Value);
        IoShowPicture(fAinPictures[size_t(n - 1)],
                      lit ? QStringLiteral("circleOn") : QStringLiteral("circleOff"));
        fAinValues[size_t(n - 1)]->setText(lit ? IoVoltsText(a.Value) : QStringLiteral("0.00 В"));
        QLabel *alarm = fAinAlarms[size_t(n - 1)];
        alarm->setVisible(a.FlagMinU || a.FlagMaxU);
        // When both flags are set, the high-voltage picture and tip win.
        if (a.FlagMaxU) {
            IoShowPicture(alarm, QStringLiteral("alarmHigh"));
            alarm->setToolTip(QStringLiteral("Повышенное напряжение"));
        } else if (a.FlagMinU) {
            IoShowPicture(alarm, QStringLiteral("alarmLow"));
            alarm->setToolTip(QStringLiteral("Пониженное напряжение"));
        }
    }
}
