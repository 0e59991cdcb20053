#include "gui/options/MqttOptionsPage.h"

#include "core/mqtt/TzMqttBridge.h"
#include "core/mqtt/TzMqttStore.h"

#include <QCheckBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

MqttOptionsPage::MqttOptionsPage(QWidget *parent) : QWidget(parent) {
    setObjectName(QStringLiteral("MqttOptionsPage"));
    auto *layout = new QVBoxLayout(this);
    auto *form = new QFormLayout;
    fUrl = new QLineEdit(this);
    fUrl->setPlaceholderText(QStringLiteral("mqtt://user@broker.lan:1883/dorvik/site"));
    fPassword = new QLineEdit(this);
    fPassword->setEchoMode(QLineEdit::Password);
    fCa = new QLineEdit(this);
    fCa->setPlaceholderText(QStringLiteral("системное хранилище сертификатов"));
    fControl = new QCheckBox(QStringLiteral("Разрешить управление выходами через брокер (…/set)"), this);
    form->addRow(QStringLiteral("Адрес брокера:"), fUrl);
    form->addRow(QStringLiteral("Пароль:"), fPassword);
    form->addRow(QStringLiteral("Файл CA (mqtts):"), fCa);
    layout->addLayout(form);
    layout->addWidget(fControl);
    auto *save = new QPushButton(QStringLiteral("Сохранить"), this);
    save->setObjectName(QStringLiteral("btnMqttSave"));
    layout->addWidget(save, 0, Qt::AlignLeft);
    fStatus = new QLabel(this);
    fStatus->setWordWrap(true);
    layout->addWidget(fStatus);
    layout->addStretch(1);
    connect(save, &QPushButton::clicked, this, &MqttOptionsPage::Save);

    TzMqttStored stored;
    QString error;
    if (!TzMqttStored::Load(TzMqttStored::DefaultFile(), stored, error)) fStatus->setText(error);
    fUrl->setText(stored.Url);
    fPassword->setText(stored.Password);
    fCa->setText(stored.CaFile);
    fControl->setChecked(stored.Control);
    if (const TzMqttBridge *bridge = TzMqttBridge::Instance())
        fStatus->setText(QStringLiteral("Сейчас используется: %1").arg(bridge->Settings().Display()));
}

bool MqttOptionsPage::Save() {
    TzMqttStored s;
    s.Url = fUrl->text().trimmed();
    s.Password = fPassword->text();
    s.CaFile = fCa->text().trimmed();
    s.Control = fControl->isChecked();
    QString error;
    if (!TzMqttStored::Save(TzMqttStored::DefaultFile(), s, error)) {
        fStatus->setText(QStringLiteral("Не сохранено: ") + error);
        return false;
    }
    fStatus->setText(s.Url.isEmpty() ? QStringLiteral("Брокер не задан.")
                                     : QStringLiteral("Сохранено; действует после перезапуска программы "
                                                      "(--mqtt и DORVIK_MQTT важнее этой настройки)."));
    return true;
}
