/*
 * A floating panel for choosing a device type and a Modbus address. It emits AddRequested on
 * "Добавить" or on a double click, and leaves the add itself to its user. The user reads TypeIndex
 * and AddressText, and can call back ShowRefused or AskForType to point at a field.
 */
#include "gui/project/TfrDevicePanel.h"

#include "core/model/TzDeviceType.h"
#include "gui/widgets/TzBlinker.h"
#include "gui/widgets/TzEditTools.h"
#include "gui/widgets/TzImageStorage.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

TfrDevicePanel::TfrDevicePanel(QWidget *parent)
    : TzFloatingPanel(QStringLiteral("Выбор устройства"), parent) {
    setObjectName(QStringLiteral("panDevice"));
    QVBoxLayout *l = BodyLayout();
    fLbTypes = new QListWidget(this);
    fLbTypes->setIconSize(QSize(20, 20));
    // One item per DeviceTypes() entry, in the same order, so the current row indexes
    // DeviceTypes() directly. The first row is preselected whenever the list is not empty.
    for (const TzDeviceType &t : DeviceTypes())
        new QListWidgetItem(TzImageStorage::Icon(QStringLiteral("device"), 20), t.DevName, fLbTypes);
    if (fLbTypes->count() > 0) fLbTypes->setCurrentRow(0);
    fLbTypes->setFixedHeight(150);
    l->addWidget(fLbTypes);
    auto *row = new QHBoxLayout;
    row->addWidget(CaptionLabel(QStringLiteral("Адрес Modbus"), this));
    // The field starts at "1" and holds at most three characters. It has no validator, so
    // AddressText returns whatever was typed.
    fEdDevAddr = new QLineEdit(QStringLiteral("1"), this);
    fEdDevAddr->setMaxLength(3);
    fEdDevAddr->setFixedWidth(70);
    row->addWidget(fEdDevAddr);
    row->addStretch(1);
    l->addLayout(row);
    fRefusal = RefusalNote(this);
    l->addWidget(fRefusal);
    auto *actions = new QHBoxLayout;
    fBtnDeviceAdd = new QPushButton(QStringLiteral("Добавить"), this);
    fBtnDeviceAdd->setProperty("accent", true);
    fBtnDeviceCancel = new QPushButton(QStringLiteral("Отменить"), this);
    actions->addWidget(fBtnDeviceAdd);
    actions->addWidget(fBtnDeviceCancel);
    l->addLayout(actions);
    setFixedWidth(300);

    connect(fBtnDeviceAdd, &QPushButton::clicked, this, &TfrDevicePanel::AddRequested);
    connect(fLbTypes, &QListWidget::itemDoubleClicked, this, &TfrDevicePanel::AddRequested);
    connect(fBtnDeviceCancel, &QPushButton::clicked, this, &TzFloatingPanel::CloseRequested);
}

void TfrDevicePanel::Open(const QPoint &pos) {
    // Clears a refusal left from the previous opening before the panel is shown again.
    ClearRefusal(fRefusal);
    ShowAt(pos);
    fEdDevAddr->setFocus();
}

QString TfrDevicePanel::AddressText() const {
    return fEdDevAddr->text();
}

void TfrDevicePanel::SetAddress(int addr) {
    fEdDevAddr->setText(QString::number(addr));
}

int TfrDevicePanel::TypeIndex() const {
    return fLbTypes->currentRow();
}

void TfrDevicePanel::AskForType() {
    // The type list and the add button blink together, three times each.
    TzBlinker::BlinkControl(fLbTypes, BlinkAttention, 3);
    TzBlinker::BlinkControl(fBtnDeviceAdd, BlinkAttention, 3);
}

void TfrDevicePanel::ShowRefused(TzEditField field, const QString &why) {
    // DevAddr maps to the address field, DevType and Template map to the type list, and any other
    // field is ignored without a message.
    QWidget *w = field == TzEditField::DevAddr ? static_cast<QWidget *>(fEdDevAddr)
                 : field == TzEditField::DevType || field == TzEditField::Template ? fLbTypes
                                                                                   : nullptr;
    if (w) ShowRefusal(w, fRefusal, why);
}
