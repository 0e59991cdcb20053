/*
 * Builds the clock panel: a date field, a time field and a "Принять" button inside the layout from
 * IoPanelLayout. Fill must hand it the device before ApplyClick, which passes both fields to the
 * controller's ApplyClock. A refusal blinks the button red and returns false; a success emits
 * Applied and returns true. SetNow loads the computer's current local date and time into both
 * fields.
 */
#include "gui/panels/iomodule/TzIoClockPanel.h"

#include "core/devices/iomodule/TzIoModuleController.h"
#include "gui/panels/iomodule/IoPanelParts.h"
#include "gui/widgets/TzBlinker.h"

#include <QDateEdit>
#include <QDateTime>
#include <QGridLayout>
#include <QLabel>
#include <QPushButton>
#include <QTimeEdit>
#include <QVBoxLayout>

TzIoClockPanel::TzIoClockPanel(TzIoModuleController *module, QWidget *parent)
    : QFrame(parent), fModule(module) {
    setObjectName(QStringLiteral("panSystem"));
    QVBoxLayout *l = IoPanelLayout(this, QStringLiteral("Системные настройки"));
    auto *grid = new QGridLayout;
    fDate = new QDateEdit(this);
    fDate->setDisplayFormat(QStringLiteral("dd.MM.yyyy"));
    fDate->setCalendarPopup(true);
    fTime = new QTimeEdit(this);
    fTime->setDisplayFormat(QStringLiteral("HH:mm:ss"));
    grid->addWidget(new QLabel(QStringLiteral("Дата"), this), 0, 0);
    grid->addWidget(fDate, 0, 1);
    grid->addWidget(new QLabel(QStringLiteral("Время"), this), 1, 0);
    grid->addWidget(fTime, 1, 1);
    l->addLayout(grid);
    fApply = new QPushButton(QStringLiteral("Принять"), this);
    l->addWidget(fApply);
    connect(fApply, &QPushButton::clicked, this, &TzIoClockPanel::ApplyClick);
}

void TzIoClockPanel::SetNow() {
    const QDateTime now = QDateTime::currentDateTime();
    fDate->setDate(now.date());
    fTime->setTime(now.time());
}

bool TzIoClockPanel::ApplyClick() {
    // fDevice stays nullptr until Fill is called, and it goes to ApplyClock as it stands.
    if (!fModule->ApplyClock(fDevice, fDate->date(), fTime->time())) {
        TzBlinker::BlinkRed(fApply);
        return false;
    }
    emit Applied();
    return true;
}
