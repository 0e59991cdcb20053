/*
 * Builds the T340-RZ-0010 view on top of TzIoModuleView: a power value in the header, a status
 * strip of twenty outputs (state picture, toggle button, description field), and two settings
 * panels, RS-485 and PWM, each reached by its own settings button. Operator actions go through
 * Module() or the typed controller f0010 and then run InterfaceTimerTick at once. The overrides
 * LoadState, GroupUpdated and DrawState receive the module state and cast it to
 * TzT340_RZ_0010_AltObject. The PWM panel edits one output at a time: SelectShim stores the chosen
 * output in the state's CurrShimIndx and fills the fields from it, and ShimApply writes the fields
 * back to that same index. Any change of a PWM field reruns RecalcShim, so the read-only closed
 * and open times track the fields.
 */
#include "gui/panels/t340rz/TfrT340_RZ_0010.h"

#include "core/devices/t340rz/TzT340Rz0010Controller.h"
#include "core/model/TzDevice.h"
#include "gui/panels/iomodule/IoPanelParts.h"
#include "gui/panels/iomodule/TzIoRs485Panel.h"
#include "gui/widgets/TzBlinker.h"
#include "gui/widgets/TzBusySpinner.h"
#include "gui/widgets/TzImageStorage.h"
#include "gui/widgets/TzNumberField.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTime>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

// Tooltip texts for the PWM fields; the ranges they state are the same limits buildShimPanel gives
// the spin boxes (1..240, 50..36000, 0..1000).
const QString ScaleHint = QStringLiteral(
    "Единица счёта ШИМ:\r\nДиапазон: 1..240\r\n\r\n(соответствует значениям единицы счёта 0,01 - 2,4 с)\r\n");
const QString PeriodHint = QStringLiteral(
    "Период генератора ШИМ \r\nДиапазон: 50..36000\r\n\r\n(соответствует значениям периода 0,5 с - 24 "
    "ч \r\nв зависимости от значения единицы счёта ШИМ).\r\n");
const QString KoefHint =
    QStringLiteral("Коэффициент заполнения ШИМ\r\nДиапазон: 0..1000\r\n\r\n(0 - выход разомкнут, "
                   "1000 - выход замкнут;\r\nв десятых долях процента от периода)\r\n");
const QString SafeHint =
    QStringLiteral("Безопасное состояние выхода\r\n(выставляется сразу после включения или перезагрузки)");
const QString ButtonsHint = QStringLiteral("\"По умолчанию\" заполняет поля значениями по умолчанию;\r\n"
                                           "\"Применить\" записывает их в выбранный выход");

// A time below 24 hours as "hh:nn:ss.zzz".
QString timeText(qint64 ms) {
    // Adds the milliseconds to midnight and formats the result, so 1500 gives "00:00:01.500";
    // QTime wraps past midnight, so a longer span would be shown modulo one day.
    return QTime(0, 0).addMSecs(int(ms)).toString(QStringLiteral("hh:mm:ss.zzz"));
}

// Adds one labelled row to the grid: the caption in column 0, the IoNumberField spin box in column
// 1 and an info mark carrying the hint in column 2. It returns the spin box so the caller can read
// it and connect to it.
QSpinBox *field(QGridLayout *grid, int row, const QString &text, const QString &hint, int min, int max,
                int value, QWidget *parent) {
    auto *caption = new QLabel(text, parent);
    caption->setProperty("caption", true);
    QSpinBox *edit = IoNumberField(min, max, value, parent);
    grid->addWidget(caption, row, 0);
    grid->addWidget(edit, row, 1);
    grid->addWidget(IoInfoMark(hint, parent), row, 2);
    return edit;
}

} // namespace

// The dynamic_cast yields nullptr for a controller of any other type, and the factory then creates
// nothing.
TzDeviceView *TfrT340_RZ_0010::Create(TzDeviceController *controller, TzDeviceViewRegistry &registry,
                                      QWidget *parent) {
    auto *c = dynamic_cast<TzT340Rz0010Controller *>(controller);
    return c ? new TfrT340_RZ_0010(c, registry, parent) : nullptr;
}

// Order matters: fRs485 and fPanShim (created by buildShimPanel) must exist before
// AddSettingsButton is handed them, because fPanShim is null until then. f0010 keeps the
// controller typed, which ShimApply needs to reach ApplyShim.
TfrT340_RZ_0010::TfrT340_RZ_0010(TzT340Rz0010Controller *controller, TzDeviceViewRegistry &registry,
                                 QWidget *parent)
    : TzIoModuleView(controller, registry, QStringLiteral("T340-RZ-0010"), false, parent), f0010(controller) {
    fLabPower = AddHeaderValue(QStringLiteral("Питание"), igPower);
    fRs485 = new TzIoRs485Panel(controller);
    buildShimPanel();
    fBtnRS485 = AddSettingsButton(QStringLiteral("Устройство"), fRs485, igDevice);
    fBtnLogic = AddSettingsButton(QStringLiteral("Широтно импульсная модуляция"), fPanShim, igShim);
    fBtnLogic->setText(QStringLiteral("Широтно\nимпульсная\nмодуляция"));
    fBtnLogic->setFixedHeight(66); // three lines
    AddRestartButton();
    // Each panel gets the busy indicator of its own group (igDevice, igShim), placed in the
    // panel's title.
    IoPanelAddToTitle(fRs485, AddBusy(igDevice, fRs485));
    IoPanelAddToTitle(fPanShim, AddBusy(igShim, fPanShim));

    QVBoxLayout *status = StatusLayout();
    status->addWidget(buildOutputs());
    status->addStretch(1);

    // Only the RS-485 panel is passed here; the other three slots stay nullptr for this module.
    WireSettingsPanels(fRs485, nullptr, nullptr, nullptr);
    // Called last, only after the header value, both panels and the output strip have been
    // created.
    UpdateByDevice();
}

TzT340_RZ_0010_AltObject *TfrT340_RZ_0010::state() const {
    // A plain static_cast of ConfigInfo(), so the result is null whenever ConfigInfo() is null;
    // SelectShim and ShimApply check for that before use.
    return static_cast<TzT340_RZ_0010_AltObject *>(ConfigInfo());
}

QWidget *TfrT340_RZ_0010::buildOutputs() {
    QVBoxLayout *body;
    QHBoxLayout *titleRow;
    QGroupBox *box = IoStatusStrip(QStringLiteral("Дискретные выходы"), this, body, titleRow);
    box->setObjectName(QStringLiteral("panDoutBtns"));
    titleRow->addWidget(AddBusy(igDouts, box));
    auto *grid = new QGridLayout;
    grid->setHorizontalSpacing(8);
    grid->setVerticalSpacing(4);
    // The loop is 1-based, and output n lives in fDouts[n - 1].
    for (int n = 1; n <= Outputs; ++n) {
        DoutControl &c = fDouts[size_t(n - 1)];
        c.Image = IoPictureLabel(QStringLiteral("relayOff"), box);
        c.Button = new QPushButton(QStringLiteral("#%1").arg(n), box);
        c.Button->setFixedWidth(56);
        c.Edit = new QLineEdit(box);
        c.Edit->setPlaceholderText(QStringLiteral("Описание"));
        // Two columns of ten: outputs 1..10 start at grid column 0 and outputs 11..20 at column 4,
        // with row (n - 1) % 10. Output 13, for example, goes to row 2, columns 4 to 6.
        const int col = n <= 10 ? 0 : 4, row = (n - 1) % 10;
        grid->addWidget(c.Image, row, col);
        grid->addWidget(c.Button, row, col + 1);
        grid->addWidget(c.Edit, row, col + 2);
        // The descriptions stay editable throughout.
        EnableWith(c.Button, igDouts);
        EnableWith(c.Image, igDouts);
        // The lambdas capture n by value, so each button and edit reports its own 1-based output
        // number.
        connect(c.Button, &QPushButton::clicked, this, [this, n] { OutputButtonClick(n); });
        connect(c.Edit, &QLineEdit::textEdited, this,
                [this, n](const QString &t) { DescriptionEdited(n, t); });
    }
    // Column 3 is left empty and serves as the gap between the two halves.
    grid->setColumnMinimumWidth(3, 16);
    body->addLayout(grid);
    AddStrip(box);
    return box;
}

// Builds the PWM panel. It has no parent here because the constructor hands it to
// AddSettingsButton afterwards.
void TfrT340_RZ_0010::buildShimPanel() {
    fPanShim = new QFrame;
    fPanShim->setObjectName(QStringLiteral("panShimBtns"));
    QVBoxLayout *body = IoPanelLayout(fPanShim, QStringLiteral("Широтно-импульсная модуляция"));

    auto *selectors = new QGridLayout;
    for (int n = 1; n <= Outputs; ++n) {
        auto *b = new QToolButton(fPanShim);
        b->setText(QStringLiteral("#%1").arg(n));
        b->setIcon(TzImageStorage::Icon(QStringLiteral("circleOff"), 12));
        b->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
        b->setFixedWidth(72);
        // Selectors form four rows of five: row (n - 1) / 5, column (n - 1) % 5. Output 7, for
        // example, lands at row 1, column 1.
        selectors->addWidget(b, (n - 1) / 5, (n - 1) % 5);
        fShims[size_t(n - 1)] = b;
        connect(b, &QToolButton::clicked, this, [this, n] { SelectShim(n); });
    }
    body->addLayout(selectors);

    auto *row = new QHBoxLayout;
    auto *grid = new QGridLayout;
    // The starting values 1, 100 and 0 are the same values that ShimDefaults restores.
    fTxtShimScale = field(grid, 0, QStringLiteral("Единица счёта ШИМ"), ScaleHint, 1, 240, 1, fPanShim);
    fTxtShimPeriod =
        field(grid, 1, QStringLiteral("Значение периода ШИМ"), PeriodHint, 50, 36000, 100, fPanShim);
    fTxtShimKoef = field(grid, 2, QStringLiteral("Коэф-т заполнения ШИМ"), KoefHint, 0, 1000, 0, fPanShim);
    fChkCloseEnabled = new QCheckBox(QStringLiteral("Замкнуто при включении"), fPanShim);
    fChkCloseEnabled->setObjectName(QStringLiteral("chkCloseEnabled"));
    grid->addWidget(fChkCloseEnabled, 3, 0, 1, 2);
    grid->addWidget(IoInfoMark(SafeHint, fPanShim), 3, 2);
    row->addLayout(grid);

    auto *calc = new QGroupBox(fPanShim);
    calc->setObjectName(QStringLiteral("panShim"));
    auto *cl = new QGridLayout(calc);
    auto *calcTitle = new QLabel(QStringLiteral("Расчёт ШИМ"), calc);
    calcTitle->setProperty("caption", true);
    cl->addWidget(calcTitle, 0, 0, 1, 2);
    // Both calculator fields are read-only and start at "00:00:00.000" until RecalcShim runs.
    fTxtClosed = new QLineEdit(timeText(0), calc);
    fTxtOpen = new QLineEdit(timeText(0), calc);
    for (QLineEdit *e : {fTxtClosed, fTxtOpen})
        e->setReadOnly(true);
    cl->addWidget(new QLabel(QStringLiteral("Замкнуто"), calc), 1, 0);
    cl->addWidget(fTxtClosed, 1, 1);
    cl->addWidget(new QLabel(QStringLiteral("Разомкнуто"), calc), 2, 0);
    cl->addWidget(fTxtOpen, 2, 1);
    auto *format = new QLabel(QStringLiteral("Формат: Часы:Мин:Сек.мсек"), calc);
    format->setProperty("hint", true);
    cl->addWidget(format, 3, 0, 1, 2);
    row->addWidget(calc);
    body->addLayout(row);

    auto *buttons = new QHBoxLayout;
    auto *defaults = new QPushButton(QStringLiteral("По умолчанию"), fPanShim);
    defaults->setObjectName(QStringLiteral("btnDOUT_Default"));
    auto *apply = new QPushButton(fPanShim);
    apply->setObjectName(QStringLiteral("btnShim_Apply"));
    apply->setMinimumWidth(130);
    // The apply button has no text of its own. The label inside it carries IoApplyText for the
    // selected output, starting with output 1, and the button's height is sized from that label
    // plus 12.
    fLabApply = new QLabel(IoApplyText(1), apply);
    fLabApply->setObjectName(QStringLiteral("labDOUT_Apply"));
    fLabApply->setAlignment(Qt::AlignCenter);
    apply->setMinimumHeight(fLabApply->sizeHint().height() + 12);
    auto *applyLayout = new QHBoxLayout(apply);
    applyLayout->setContentsMargins(4, 2, 4, 2);
    applyLayout->addWidget(fLabApply);
    buttons->addWidget(defaults);
    buttons->addWidget(apply);
    buttons->addWidget(IoInfoMark(ButtonsHint, fPanShim));
    buttons->addStretch(1);
    body->addLayout(buttons);

    // valueChanged also fires on setValue calls from code, so SelectShim and ShimDefaults trigger
    // a recalculation whenever they change a value.
    for (QSpinBox *e : {fTxtShimScale, fTxtShimPeriod, fTxtShimKoef})
        connect(e, &QSpinBox::valueChanged, this, &TfrT340_RZ_0010::RecalcShim);
    connect(defaults, &QPushButton::clicked, this, &TfrT340_RZ_0010::ShimDefaults);
    connect(apply, &QPushButton::clicked, this, &TfrT340_RZ_0010::ShimApply);
}

// --- operator actions ---------------------------------------------------------------------

void TfrT340_RZ_0010::OutputButtonClick(int n) {
    // Does nothing without a device or a configuration. Otherwise it toggles output n and runs the
    // interface tick straight away.
    if (!fDevice || !ConfigInfo()) return;
    Module()->ToggleOutput(fDevice, n);
    InterfaceTimerTick();
}

void TfrT340_RZ_0010::DescriptionEdited(int n, const QString &text) {
    // A save is scheduled only when SetOutputHint returns true.
    if (Module()->SetOutputHint(fDevice, n, text)) ScheduleSave();
}

void TfrT340_RZ_0010::SelectShim(int n) {
    TzT340_RZ_0010_AltObject *s = state();
    // An output number outside 1..Outputs, or a missing state, leaves the panel unchanged, and
    // this includes a stored CurrShimIndx that is out of range.
    if (!s || n < 1 || n > Outputs) return;
    s->CurrShimIndx = n;
    // Only the selector of output n gets the circleOn icon; all the others are reset to circleOff.
    for (int k = 1; k <= Outputs; ++k)
        fShims[size_t(k - 1)]->setIcon(
            TzImageStorage::Icon(k == n ? QStringLiteral("circleOn") : QStringLiteral("circleOff"), 12));
    fLabApply->setText(IoApplyText(n));
    const T340RZ0010::TzDiscretOutParams &o = s->DOUTs[size_t(n - 1)];
    fTxtShimScale->setValue(o.ShimScale);
    fTxtShimPeriod->setValue(o.ShimPeriod);
    fTxtShimKoef->setValue(o.ShimKoef);
    // The box shows the safe state the module reported for this output.
    fChkCloseEnabled->setChecked(o.ShimSafe != 0);
    // Called explicitly because setValue emits valueChanged only when a value actually differs. If
    // the new output has the same three numbers as the previous one, nothing else would refresh
    // the calculator.
    RecalcShim();
}

void TfrT340_RZ_0010::ShimDefaults() {
    // Only fills the fields; nothing is written to the module until ShimApply runs.
    fTxtShimScale->setValue(1);
    fTxtShimPeriod->setValue(100);
    fTxtShimKoef->setValue(0);
    fChkCloseEnabled->setChecked(false);
}

bool TfrT340_RZ_0010::ShimApply() {
    TzT340_RZ_0010_AltObject *s = state();
    if (!s) return false;
    // A value corrected just now has not been seen: it is shown, not written.
    if (!TzNumberField::CheckAll(fPanShim)) return false;
    // Writes to the output stored in CurrShimIndx, not to any number passed in, so the selected
    // output is the one that receives the four values.
    if (!f0010->ApplyShim(fDevice, s->CurrShimIndx, fTxtShimScale->value(), fTxtShimPeriod->value(),
                          fTxtShimKoef->value(), fChkCloseEnabled->isChecked())) {
        // The label's parent is the apply button itself, so it is the button that blinks on
        // failure.
        TzBlinker::BlinkRed(fLabApply->parentWidget());
        return false;
    }
    InterfaceTimerTick();
    return true;
}

void TfrT340_RZ_0010::RecalcShim() {
    const auto times = TzT340Rz0010Controller::CalcShim(fTxtShimScale->value(), fTxtShimPeriod->value(),
                                                        fTxtShimKoef->value());
    // CalcShim returns optional times. The open time is updated only when the closed time is
    // present as well, and a missing time leaves the previous text in place.
    if (times.Closed) fTxtClosed->setText(timeText(*times.Closed));
    if (times.Closed && times.Open) fTxtOpen->setText(timeText(*times.Open));
}

// --- display ------------------------------------------------------------------------------

void TfrT340_RZ_0010::LoadState(TzIoModuleState &base) {
    // Fills the RS-485 panel and the twenty descriptions from the state, then selects the stored
    // PWM output so the panel's fields match it.
    auto &s = static_cast<TzT340_RZ_0010_AltObject &>(base);
    fRs485->Fill(fDevice);
    for (int n = 1; n <= Outputs; ++n)
        fDouts[size_t(n - 1)].Edit->setText(s.DOUTs[size_t(n - 1)].Hint);
    SelectShim(s.CurrShimIndx);
}

void TfrT340_RZ_0010::GroupUpdated(TzIoModuleState &s, int group) {
    // The PWM blocks and the safe states refill the PWM panel's fields.
    if (group == igShim) SelectShim(s.CurrShimIndx);
    if (group == igDevice) fRs485->ShowTimeout(s.DevTimeout);
}

void TfrT340_RZ_0010::DrawState(TzIoModuleState &base) {
    auto &s = static_cast<TzT340_RZ_0010_AltObject &>(base);
    // The power value shows "..." until the power group is ready.
    fLabPower->setText(s.IsReady(igPower) ? IoVoltsText(s.Power) : QStringLiteral("..."));
    for (int n = 1; n <= Outputs; ++n)
        IoShowPicture(fDouts[size_t(n - 1)].Image, IoOutputPictureName(s.DOUTs[size_t(n - 1)].Status));
}
