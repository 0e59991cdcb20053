/*
 * Builds the "Логика и ШИМ" panel: a row of output selectors with LEDs, a grid of PWM and logic
 * fields, the "Расчёт ШИМ" calculator, and the default and apply buttons. SelectOutput copies the
 * chosen output's TzLogicOutParams from the controller's state into the fields. recalc then
 * derives the calculator times, and updateEnabling decides which logic fields are open. The
 * calculator works both ways: a change to period or duty refreshes the times, and " Установить"
 * turns the times back into period and duty through ShimFromTimes. ApplyClick collects the fields
 * into a TzLogicApply and sends it with the current output to ApplyLogic.
 */
#include "gui/panels/iomodule/TzIoLogicPanel.h"

#include "core/devices/iomodule/IoModuleParsers.h"
#include "core/devices/iomodule/TzIoModuleController.h"
#include "gui/panels/iomodule/IoPanelParts.h"
#include "gui/widgets/TzBlinker.h"
#include "gui/widgets/TzImageStorage.h"
#include "gui/widgets/TzNumberField.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSpinBox>
#include <QTimeEdit>
#include <QVBoxLayout>

namespace {

// A function's position in this list is the code read from LogicFunc and sent as Func.
const QStringList Functions{QStringLiteral("Откл."),      QStringLiteral("Сигнал"),
                            QStringLiteral("X AND Y"),    QStringLiteral("X OR Y"),
                            QStringLiteral("X XOR Y"),    QStringLiteral("Импульс"),
                            QStringLiteral("RS-триггер"), QStringLiteral("Имп.Реле-X")};
// These values must equal the positions in Functions: 0 "Откл.", 1 "Сигнал", 5 "Импульс", 7
// "Имп.Реле-X".
enum { fnOff = 0, fnSignal = 1, fnPulse = 5, fnPulseRelay = 7 };
const QStringList Examples{
    QStringLiteral("(A) секунду ВКЛ, секунду ВЫКЛ"), QStringLiteral("(B) ВКЛ и ВЫКЛ за секунду"),
    QStringLiteral("(C) ВКЛ на 1 сек,  ВЫКЛ на 4 сек"), QStringLiteral("(D) ВКЛ на 5 сек, ВЫКЛ на 15 сек")};
// Closed and open milliseconds for each entry of Examples, in the same order. For example, entry
// (C) gives 1000 ms closed and 4000 ms open.
constexpr int ExampleMs[4][2] = {{1000, 1000}, {500, 500}, {1000, 4000}, {5000, 15000}};

QTimeEdit *timeField(QWidget *parent) {
    auto *t = new QTimeEdit(parent);
    t->setDisplayFormat(QStringLiteral("HH:mm:ss.zzz"));
    // Starting at midnight means msOf reads 0 until the field is set.
    t->setTime(QTime(0, 0));
    return t;
}

// Milliseconds from midnight to the field's time: "00:00:01.500" gives 1500.
int64_t msOf(const QTimeEdit *t) {
    return QTime(0, 0).msecsTo(t->time());
}

} // namespace

TzIoLogicPanel::TzIoLogicPanel(TzIoModuleController *module, int outputs, QWidget *parent)
    : QFrame(parent), fModule(module) {
    setObjectName(QStringLiteral("panDOUT"));
    QVBoxLayout *l = IoPanelLayout(this, QStringLiteral("Логика и ШИМ"));
    fSelectorRow = new QWidget(this);
    auto *sel = new QHBoxLayout(fSelectorRow);
    sel->setContentsMargins(0, 0, 0, 0);
    // Selectors are 1-based. The LED to the left of each button is lit by SelectOutput for the
    // chosen output only.
    for (int n = 1; n <= outputs; ++n) {
        auto *b = new QPushButton(QStringLiteral("Реле\n#%1").arg(n), fSelectorRow);
        b->setFixedSize(64, 44);
        auto *led = new QLabel(fSelectorRow);
        led->setPixmap(TzImageStorage::Picture(QStringLiteral("circleOff"), 12));
        sel->addWidget(led);
        sel->addWidget(b);
        connect(b, &QPushButton::clicked, this, [this, n] { SelectOutput(n); });
        fSelectors.push_back(b);
        fLeds.push_back(led);
    }
    sel->addStretch(1);
    l->addWidget(fSelectorRow);

    auto *cols = new QHBoxLayout;
    auto *grid = new QGridLayout;
    int row = 0;
    // Puts a caption, a field and an optional info mark on the current grid row, then moves to the
    // next row. It returns the caption so the caller can enable and disable it together with its
    // field.
    auto add = [&](const QString &caption, QWidget *field, const QString &hint) {
        auto *c = new QLabel(caption, this);
        grid->addWidget(c, row, 0);
        grid->addWidget(field, row, 1);
        if (!hint.isEmpty()) grid->addWidget(IoInfoMark(hint, this), row, 2);
        ++row;
        return c;
    };
    auto *pwmTitle = new QLabel(QStringLiteral("Широтно-импульсная модуляция"), this);
    pwmTitle->setStyleSheet(QStringLiteral("font-weight: bold;"));
    grid->addWidget(pwmTitle, row++, 0, 1, 3);
    // The ranges match the hints: the period runs 1..65535 and starts at 100, the two duties run
    // 0..1000 and start at 0.
    fPeriod = IoNumberField(1, 65535, 100, this);
    fDuty = IoNumberField(0, 1000, 0, this);
    fSafe = IoNumberField(0, 1000, 0, this);
    add(QStringLiteral("Значение периода ШИМ"), fPeriod,
        QStringLiteral("Период ШИМ в десятых долях секунды\r\nДиапазон: 1..65535"));
    add(QStringLiteral("Коэф-т заполнения ШИМ"), fDuty,
        QStringLiteral("Доля периода, в течение которой выход замкнут, в десятых долях процента\r\n"
                       "Диапазон: 0..1000 (0 - ШИМ выключен)"));
    add(QStringLiteral("Аварийный коэф-т ШИМ"), fSafe,
        QStringLiteral("Коэффициент заполнения при потере связи\r\nДиапазон: 0..1000"));
    auto *logicTitle = new QLabel(QStringLiteral("Логика управления"), this);
    logicTitle->setStyleSheet(QStringLiteral("font-weight: bold;"));
    grid->addWidget(logicTitle, row++, 0, 1, 3);
    fFunc = new QComboBox(this);
    fFunc->addItems(Functions);
    fDelayType = new QComboBox(this);
    fDelayType->addItems({QStringLiteral("Нет"), QStringLiteral("Полож."), QStringLiteral("Отриц.")});
    fDelay = IoNumberField(1, 65535, 5, this);
    fX = new QComboBox(this);
    fY = new QComboBox(this);
    // The sources always offer 12 inputs. Combo index k stands for input k + 1, because LogicX and
    // LogicY are 1-based.
    for (int n = 1; n <= 12; ++n) {
        fX->addItem(QStringLiteral("Вход #%1").arg(n));
        fY->addItem(QStringLiteral("Вход #%1").arg(n));
    }
    fInv = new QCheckBox(QStringLiteral("Инверсия сигнала"), this);
    add(QStringLiteral("Тип логической функции"), fFunc,
        QStringLiteral("Функция, по которой выход следует за входами X и Y.\r\n"
                       "Сменить функцию можно, только если она отключена (\"Откл.\")"));
    QWidget *typeCaption = add(QStringLiteral("Тип задержки сигнала"), fDelayType, {});
    fDelayCaption = add(QStringLiteral("Задержка сигнала"), fDelay,
                        QStringLiteral("Задержка или длительность импульса в десятых долях секунды\r\n"
                                       "Диапазон: 1..65535"));
    QWidget *xCaption = add(QStringLiteral("Источник сигнала X"), fX, {});
    fYCaption = add(QStringLiteral("Источник сигнала Y"), fY, {});
    grid->addWidget(fInv, row++, 0, 1, 3);
    // updateEnabling switches these together. fFunc is not in the list, so the function can always
    // be changed.
    fLogicFields = {fDelayType, typeCaption, fDelay, fDelayCaption, fX, xCaption, fY, fYCaption, fInv};
    cols->addLayout(grid);

    auto *calc = new QFrame(this);
    calc->setObjectName(QStringLiteral("panShim"));
    calc->setFrameShape(QFrame::StyledPanel);
    auto *c = new QGridLayout(calc);
    auto *calcTitle = new QLabel(QStringLiteral("Расчёт ШИМ"), calc);
    calcTitle->setStyleSheet(QStringLiteral("font-weight: bold;"));
    c->addWidget(calcTitle, 0, 0, 1, 2);
    fClosed = timeField(calc);
    fOpen = timeField(calc);
    c->addWidget(new QLabel(QStringLiteral("Замкнуто"), calc), 1, 0);
    c->addWidget(fClosed, 1, 1);
    c->addWidget(new QLabel(QStringLiteral("Разомкнуто"), calc), 2, 0);
    c->addWidget(fOpen, 2, 1);
    c->addWidget(new QLabel(QStringLiteral("Формат: Часы:Мин:Сек.мсек"), calc), 3, 0, 1, 2);
    fExamples = new QComboBox(calc);
    fExamples->addItems(Examples);
    // With no entry shown, choosing any entry, even the first, fires activated.
    fExamples->setCurrentIndex(-1);
    c->addWidget(new QLabel(QStringLiteral("Примеры"), calc), 4, 0);
    c->addWidget(fExamples, 4, 1);
    fSetTimes = new QPushButton(QStringLiteral(" Установить"), calc);
    c->addWidget(fSetTimes, 5, 0, 1, 2);
    cols->addWidget(calc, 0, Qt::AlignTop);
    l->addLayout(cols);

    auto *buttons = new QHBoxLayout;
    fDefault = new QPushButton(QStringLiteral("По умолчанию"), this);
    fApply = new QPushButton(IoApplyText(1), this);
    buttons->addWidget(fDefault);
    buttons->addStretch(1);
    buttons->addWidget(fApply);
    l->addLayout(buttons);

    // Any change to a PWM value refreshes the calculator times, including values set by
    // SelectOutput and SetTimesClick.
    for (QSpinBox *s : {fPeriod, fDuty, fSafe})
        connect(s, &QSpinBox::valueChanged, this, &TzIoLogicPanel::recalc);
    // Changing the function by hand re-evaluates which logic fields are open.
    connect(fFunc, &QComboBox::currentIndexChanged, this, &TzIoLogicPanel::updateEnabling);
    connect(fExamples, &QComboBox::activated, this, &TzIoLogicPanel::ExampleChosen);
    connect(fSetTimes, &QPushButton::clicked, this, &TzIoLogicPanel::SetTimesClick);
    connect(fDefault, &QPushButton::clicked, this, &TzIoLogicPanel::DefaultClick);
    connect(fApply, &QPushButton::clicked, this, &TzIoLogicPanel::ApplyClick);
}

void TzIoLogicPanel::Fill(TzDevice *device) {
    fDevice = device;
    const TzIoModuleState *s = fModule->ModuleState(device);
    // Without a state, output 1 is chosen. SelectOutput then sets the LEDs and the apply text but
    // leaves the fields as they are.
    SelectOutput(s ? s->CurrDoutIndx : 1);
}

void TzIoLogicPanel::SelectOutput(int n) {
    // An n outside the built selectors is ignored; with 0 outputs every call returns here.
    if (n < 1 || n > int(fSelectors.size())) return;
    fCurrent = n;
    // Example: n = 2 lights the LED at k = 1 and turns the others off.
    for (size_t k = 0; k < fLeds.size(); ++k)
        fLeds[k]->setPixmap(TzImageStorage::Picture(
            int(k) + 1 == n ? QStringLiteral("circleOn") : QStringLiteral("circleOff"), 12));
    fApply->setText(IoApplyText(n));
    TzIoModuleState *s = fModule->ModuleState(fDevice);
    const TzLogicOutParams *o = s ? s->LogicOut(n) : nullptr;
    // When output n has no parameters, the LEDs, the apply text and fCurrent follow n, but the
    // fields keep the previous output's values.
    if (!o) return;
    // Storing the choice in the state lets the next Fill reopen the same output.
    s->CurrDoutIndx = n;
    fPeriod->setValue(o->ShimPeriod);
    fDuty->setValue(o->ShimKoef);
    fSafe->setValue(o->ShimKoefSecure);
    fFunc->setCurrentIndex(o->LogicFunc);
    fDelayType->setCurrentIndex(o->LogicType);
    fDelay->setValue(o->LogicLag);
    // LogicX and LogicY are 1-based: a value of 1 selects "Вход #1" at index 0.
    fX->setCurrentIndex(o->LogicX - 1);
    fY->setCurrentIndex(o->LogicY - 1);
    fInv->setChecked(o->LogicInv != 0);
    // These are called directly because setValue and setCurrentIndex signal only on a change. An
    // output whose values equal the previous one's would otherwise keep old times, and the
    // enabling would not reflect its own CanModify.
    recalc();
    updateEnabling();
}

void TzIoLogicPanel::DefaultClick() {
    // Only the fields change. ApplyClick must send them. Y defaults to input 2 (index 1), X to
    // input 1.
    fPeriod->setValue(100);
    fDuty->setValue(0);
    fSafe->setValue(0);
    fFunc->setCurrentIndex(fnOff);
    fDelayType->setCurrentIndex(0);
    fDelay->setValue(5);
    fX->setCurrentIndex(0);
    fY->setCurrentIndex(1);
    fInv->setChecked(false);
}

// The delay, sources and inversion are open only while the function is off and may be
// changed; the delay makes no sense for "Импульс", Y none for the one-input functions.
void TzIoLogicPanel::updateEnabling() {
    TzIoModuleState *s = fModule->ModuleState(fDevice);
    const TzLogicOutParams *o = s ? s->LogicOut(fCurrent) : nullptr;
    const int f = fFunc->currentIndex();
    // Everything stays closed when the output has no parameters in the state, or while the list
    // shows any function other than "Откл.".
    const bool open = f == fnOff && o && o->CanModify;
    for (QWidget *w : fLogicFields)
        w->setEnabled(open);
    const bool delay = open && f != fnPulse;
    fDelay->setEnabled(delay);
    fDelayCaption->setEnabled(delay);
    const bool y = open && f != fnSignal && f != fnPulse && f != fnPulseRelay;
    fY->setEnabled(y);
    fYCaption->setEnabled(y);
}

void TzIoLogicPanel::recalc() {
    // ShimTimes from IoModuleParsers turns period and duty into closed and open milliseconds.
    // These are cast to int for addMSecs.
    const TzShimTimes t = ShimTimes(fPeriod->value(), fDuty->value());
    fClosed->setTime(QTime(0, 0).addMSecs(int(t.ClosedMs)));
    fOpen->setTime(QTime(0, 0).addMSecs(int(t.OpenMs)));
}

void TzIoLogicPanel::ExampleChosen(int k) {
    // Only the four rows of ExampleMs are valid. -1 (no entry) and other indices are ignored.
    if (k < 0 || k > 3) return;
    fClosed->setTime(QTime(0, 0).addMSecs(ExampleMs[k][0]));
    fOpen->setTime(QTime(0, 0).addMSecs(ExampleMs[k][1]));
}

bool TzIoLogicPanel::SetTimesClick() {
    const auto r = ShimFromTimes(msOf(fClosed), msOf(fOpen));
    // An empty result leaves period and both duties untouched.
    if (!r) {
        TzBlinker::BlinkRed(fClosed);
        TzBlinker::BlinkRed(fOpen);
        return false;
    }
    // The times are saved first, because each setValue below fires recalc, which rewrites both
    // time fields.
    const QTime closed = fClosed->time(), open = fOpen->time();
    fPeriod->setValue(r->first);
    fDuty->setValue(r->second);
    // The emergency duty is set to the same value as the working duty.
    fSafe->setValue(r->second);
    // The operator's times stay as typed, not as the rounded period gives them back.
    fClosed->setTime(closed);
    fOpen->setTime(open);
    return true;
}

TzLogicApplyResult TzIoLogicPanel::ApplyClick() {
    // A value corrected just now has not been seen: it is shown, not written.
    if (!TzNumberField::CheckAll(this)) return TzLogicApplyResult::NotSent;
    TzLogicApply a;
    a.Period = fPeriod->value();
    a.Duty = fDuty->value();
    a.SafeDuty = fSafe->value();
    a.Func = fFunc->currentIndex();
    a.DelayType = fDelayType->currentIndex();
    a.Delay = fDelay->value();
    // The combo indexes are 0-based and the inputs 1-based: index 0 sends X = 1.
    a.X = fX->currentIndex() + 1;
    a.Y = fY->currentIndex() + 1;
    a.Inv = fInv->isChecked() ? 1 : 0;
    const TzLogicApplyResult r = fModule->ApplyLogic(fDevice, fCurrent, a);
    // NotSent blinks the apply button and skips Applied, so the view shows no "!".
    if (r == TzLogicApplyResult::NotSent) {
        TzBlinker::BlinkRed(fApply);
        return r;
    }
    if (r == TzLogicApplyResult::FunctionRefused) {
        // A function is changed only from "Откл.": the list goes back to the output's own.
        const TzLogicOutParams *o = fModule->ModuleState(fDevice)->LogicOut(fCurrent);
        // Setting the index also fires currentIndexChanged, which runs updateEnabling again.
        fFunc->setCurrentIndex(o->LogicFunc);
        TzBlinker::BlinkRed(fFunc);
    }
    // For a result other than NotSent, the fields open or close by the state as it stands after
    // the apply, then Applied tells the view.
    updateEnabling();
    emit Applied();
    return r;
}
