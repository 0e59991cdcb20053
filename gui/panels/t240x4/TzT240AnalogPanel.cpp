/*
 * Edits the analog input parameters of a T240-X4 one input at a time. The constructor builds one
 * selector button with an LED per input, a grid of number fields and two filter checkboxes, and
 * the default and apply buttons. Fill binds the panel to a device and selects the input last
 * stored in that device's state, or input 1. SelectInput lights the chosen LED, relabels the apply
 * button, records the choice in the state and copies that input's stored parameters into the
 * fields. ApplyClick validates the fields, gathers them into a fresh parameter set and hands it to
 * the controller for the selected input, so Fill must run first or fDevice stays null.
 */
#include "gui/panels/t240x4/TzT240AnalogPanel.h"

#include "core/devices/t240x4/TzT240X4Controller.h"
#include "gui/panels/iomodule/IoPanelParts.h"
#include "gui/widgets/TzBlinker.h"
#include "gui/widgets/TzImageStorage.h"
#include "gui/widgets/TzNumberField.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

TzT240AnalogPanel::TzT240AnalogPanel(TzT240X4Controller *module, QWidget *parent)
    : QFrame(parent), fModule(module) {
    setObjectName(QStringLiteral("panAinConf"));
    QVBoxLayout *l = IoPanelLayout(this, QStringLiteral("Аналоговые входы"));
    auto *sel = new QHBoxLayout;
    // Inputs are numbered from 1. Each lambda captures its own n, so every button selects its own
    // input.
    for (int n = 1; n <= T240X4::AnalogInputs; ++n) {
        auto *led = new QLabel(this);
        led->setPixmap(TzImageStorage::Picture(QStringLiteral("circleOff"), 12));
        auto *b = new QPushButton(QStringLiteral("Вход\n#%1").arg(n), this);
        b->setFixedSize(64, 44);
        sel->addWidget(led);
        sel->addWidget(b);
        connect(b, &QPushButton::clicked, this, [this, n] { SelectInput(n); });
        fSelectors.push_back(b);
        fLeds.push_back(led);
    }
    sel->addStretch(1);
    l->addLayout(sel);

    auto *grid = new QGridLayout;
    int row = 0;
    // Captures row by reference. Each call fills columns 0..2 of the current row (caption, field,
    // info mark) and moves to the next row. The two checkboxes take their rows directly and span
    // two columns.
    auto add = [&](const QString &caption, QWidget *field, const QString &hint) {
        grid->addWidget(new QLabel(caption, this), row, 0);
        grid->addWidget(field, row, 1);
        grid->addWidget(IoInfoMark(hint, this), row, 2);
        ++row;
    };
    // The first two arguments are the same bounds that the hints below show as the range.
    fPeriod = IoNumberField(0, 255, 0, this);
    fAverage = IoNumberField(1, 16, 16, this);
    fFilter50 = new QCheckBox(QStringLiteral("Фильтр подавления 50Гц"), this);
    fMinMax = new QCheckBox(QStringLiteral("Фильтр мин/макс"), this);
    fMin = IoNumberField(-32768, 32767, -100, this);
    fMax = IoNumberField(-32768, 32767, 10100, this);
    fHyst = IoNumberField(0, 65535, 100, this);
    fVal0 = IoNumberField(-32768, 32767, 0, this);
    fVal10 = IoNumberField(-32768, 32767, 10000, this);
    fDot = IoNumberField(-8, 7, 3, this);
    add(QStringLiteral("Период выборки и обработки"), fPeriod, QStringLiteral("Диапазон: 0..255"));
    add(QStringLiteral("Кол-во усредняемых значений"), fAverage, QStringLiteral("Диапазон: 1..16"));
    grid->addWidget(fFilter50, row++, 0, 1, 2);
    grid->addWidget(fMinMax, row++, 0, 1, 2);
    add(QStringLiteral("Минимальное напряжение"), fMin,
        QStringLiteral("Нижняя граница напряжения, мВ\r\nДиапазон: -32768..32767"));
    add(QStringLiteral("Максимальное напряжение"), fMax,
        QStringLiteral("Верхняя граница напряжения, мВ\r\nДиапазон: -32768..32767"));
    add(QStringLiteral("Гистерезис напряжения"), fHyst,
        QStringLiteral("На сколько напряжение должно вернуться за границу, мВ\r\nДиапазон: 0..65535"));
    add(QStringLiteral("Физ. величина соотв. 0В"), fVal0, QStringLiteral("Значение при 0 В"));
    add(QStringLiteral("Физ. величина соотв. 10В"), fVal10, QStringLiteral("Значение при 10 В"));
    add(QStringLiteral("Полож. десятичной точки"), fDot, QStringLiteral("Диапазон: -8..7"));
    l->addLayout(grid);

    auto *buttons = new QHBoxLayout;
    fDefault = new QPushButton(QStringLiteral("По умолчанию"), this);
    // Starts labelled for input 1, matching fCurrent's initial value. SelectInput relabels it for
    // each selection.
    fApply = new QPushButton(IoApplyText(1), this);
    fApply->setToolTip(QStringLiteral("Настройки будут применены сразу"));
    buttons->addWidget(fDefault);
    buttons->addStretch(1);
    buttons->addWidget(fApply);
    l->addLayout(buttons);
    connect(fDefault, &QPushButton::clicked, this, &TzT240AnalogPanel::DefaultClick);
    connect(fApply, &QPushButton::clicked, this, &TzT240AnalogPanel::ApplyClick);
}

void TzT240AnalogPanel::Fill(TzDevice *device) {
    fDevice = device;
    const TzT240_X4_AltObject *s = fModule->State(device);
    // A device without state falls back to input 1. SelectInput then returns before touching the
    // fields, so they keep their current values.
    SelectInput(s ? s->CurrAinIndx : 1);
}

void TzT240AnalogPanel::SelectInput(int n) {
    // An out-of-range n is ignored, and the previous selection, LEDs and fields stay as they were.
    if (n < 1 || n > T240X4::AnalogInputs) return;
    fCurrent = n;
    // The LEDs and apply label change before the state check, so a selection still shows with no
    // device bound.
    for (size_t k = 0; k < fLeds.size(); ++k)
        fLeds[k]->setPixmap(TzImageStorage::Picture(
            int(k) + 1 == n ? QStringLiteral("circleOn") : QStringLiteral("circleOff"), 12));
    fApply->setText(IoApplyText(n));
    TzT240_X4_AltObject *s = fModule->State(fDevice);
    if (!s) return;
    // Writing the choice back lets a later Fill for the same device reopen the same input.
    s->CurrAinIndx = n;
    // Inputs are 1-based and AINs is 0-based: input 3 reads AINs[2].
    const T240X4::TzAnalogInParams &a = s->AINs[size_t(n - 1)];
    fPeriod->setValue(a.Period);
    fAverage->setValue(a.MiddleCount);
    fFilter50->setChecked(a.Filter_50hz != 0);
    fMinMax->setChecked(a.Filter_MinMax != 0);
    fMin->setValue(a.MinU);
    fMax->setValue(a.MaxU);
    fHyst->setValue(a.Gister);
    fVal0->setValue(a.Val0);
    fVal10->setValue(a.Val10);
    fDot->setValue(a.DotPos);
}

void TzT240AnalogPanel::DefaultClick() {
    // A default-constructed parameter set supplies the default values. Only the fields change, and
    // nothing reaches the device until ApplyClick. Both filters are checked whatever the struct
    // holds.
    const T240X4::TzAnalogInParams defaults;
    fPeriod->setValue(defaults.Period);
    fAverage->setValue(defaults.MiddleCount);
    fVal0->setValue(defaults.Val0);
    fVal10->setValue(defaults.Val10);
    fDot->setValue(defaults.DotPos);
    fHyst->setValue(defaults.Gister);
    fMin->setValue(defaults.MinU);
    fMax->setValue(defaults.MaxU);
    fFilter50->setChecked(true);
    fMinMax->setChecked(true);
}

bool TzT240AnalogPanel::ApplyClick() {
    // A value corrected just now has not been seen: it is shown, not written.
    if (!TzNumberField::CheckAll(this)) return false;
    // Every field is read into a new set, so the write carries exactly what is shown. fCurrent,
    // not the set, decides which input is written: after SelectInput(2), input 2.
    T240X4::TzAnalogInParams p;
    p.Period = fPeriod->value();
    p.MiddleCount = fAverage->value();
    p.Filter_50hz = fFilter50->isChecked() ? 1 : 0;
    p.Filter_MinMax = fMinMax->isChecked() ? 1 : 0;
    p.MinU = fMin->value();
    p.MaxU = fMax->value();
    p.Gister = fHyst->value();
    p.Val0 = fVal0->value();
    p.Val10 = fVal10->value();
    p.DotPos = fDot->value();
    if (fModule->ApplyAnalog(fDevice, fCurrent, p)) return true;
    // On a refused write the fields keep the operator's values and the button blinks red.
    TzBlinker::BlinkRed(fApply);
    return false;
}
