/*
 * Builds the "Устройство" form and turns it into an RS-485 settings write through the controller.
 * Fill records the device and loads its address, its line's baud rate and format, and the time-out
 * from the module state. ApplyClick checks the fields, requires a baud rate and a format to be
 * chosen, and passes the settings to ApplyRs485 for the device Fill last recorded. Applied is
 * emitted only when the controller accepts the write, so Fill has to come before any apply.
 */
#include "gui/panels/iomodule/TzIoRs485Panel.h"

#include "core/devices/iomodule/TzIoModuleController.h"
#include "core/engine/TzLine.h"
#include "core/model/TzLineFormats.h"
#include "gui/panels/iomodule/IoPanelParts.h"
#include "gui/widgets/TzBlinker.h"
#include "gui/widgets/TzNumberField.h"

#include <QComboBox>
#include <QGridLayout>
#include <QLabel>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

TzIoRs485Panel::TzIoRs485Panel(TzIoModuleController *module, QWidget *parent)
    : QFrame(parent), fModule(module) {
    setObjectName(QStringLiteral("panRS485"));
    QVBoxLayout *l = IoPanelLayout(this, QStringLiteral("Устройство"));
    auto *grid = new QGridLayout;
    // Range 1..247 with 1 as the start value, the same range the info mark beside the field gives.
    fAddress = IoNumberField(1, 247, 1, this);
    fBaud = new QComboBox(this);
    for (int rate : LineBaudRates())
        fBaud->addItem(QString::number(rate));
    fFormat = new QComboBox(this);
    // Only the first four LineFormats entries are listed, so a combo index is also the format code
    // that ApplyClick sends.
    for (int i = 0; i < 4; ++i) // the Modbus formats, in the module's order
        fFormat->addItem(LineFormats()[i].Text);
    fTimeout = IoNumberField(0, 600, 0, this);
    grid->addWidget(new QLabel(QStringLiteral("Адрес"), this), 0, 0);
    grid->addWidget(fAddress, 0, 1);
    grid->addWidget(IoInfoMark(QStringLiteral("Адрес прибора\r\nДиапазон: 1..247"), this), 0, 2);
    grid->addWidget(new QLabel(QStringLiteral("Скорость"), this), 1, 0);
    grid->addWidget(fBaud, 1, 1);
    grid->addWidget(new QLabel(QStringLiteral("Формат"), this), 2, 0);
    grid->addWidget(fFormat, 2, 1);
    grid->addWidget(new QLabel(QStringLiteral("Тайм-аут"), this), 3, 0);
    grid->addWidget(fTimeout, 3, 1);
    grid->addWidget(new QLabel(QStringLiteral("сек"), this), 3, 2);
    l->addLayout(grid);
    fApply = new QPushButton(QStringLiteral("Принять"), this);
    fApply->setToolTip(QStringLiteral("Настройки будут применены после перезапуска устройства"));
    l->addWidget(fApply);
    connect(fApply, &QPushButton::clicked, this, &TzIoRs485Panel::ApplyClick);
}

void TzIoRs485Panel::Fill(TzDevice *device) {
    fDevice = device;
    if (!device) return;
    fAddress->setValue(device->DevAddr);
    const auto *line = dynamic_cast<const TzLine *>(device->Line);
    // findText gives -1 when the line's rate is not among LineBaudRates; that, or having no line,
    // leaves nothing chosen, and ApplyClick refuses to send in that case.
    fBaud->setCurrentIndex(line ? fBaud->findText(QString::number(line->BaudRate())) : -1);
    // Two stop bits always choose index 3 whatever the parity; otherwise the index comes from the
    // line's parity.
    fFormat->setCurrentIndex(!line ? -1 : line->StopBits() == 2 ? 3 : FormatIndexOf(line->Parity(), 0));
    // Without a module state the field keeps whatever time-out it showed before.
    if (const TzIoModuleState *s = fModule->ModuleState(device)) ShowTimeout(s->DevTimeout);
}

void TzIoRs485Panel::ShowTimeout(int seconds) {
    fTimeout->setValue(seconds);
}

bool TzIoRs485Panel::ApplyClick() {
    // A value corrected just now has not been seen: it is shown, not written.
    if (!TzNumberField::CheckAll(this)) return false;
    // Without a choice nothing is written: a module told format code 3 would not be reached.
    for (QComboBox *box : {fBaud, fFormat})
        if (box->currentIndex() < 0) {
            TzBlinker::BlinkRed(box);
            return false;
        }
    // Baud rate and format go out as combo indices, not as values: index 0 stands for the first
    // rate in LineBaudRates.
    const TzRs485Settings w{fAddress->value(), fBaud->currentIndex(), fFormat->currentIndex(),
                            fTimeout->value()};
    if (!fModule->ApplyRs485(fDevice, w)) {
        TzBlinker::BlinkRed(fApply);
        return false;
    }
    emit Applied();
    return true;
}
