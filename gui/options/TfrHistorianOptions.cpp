#include "gui/options/TfrHistorianOptions.h"

#include "core/historian/TzHistorian.h"
#include "core/historian/TzHistorianSettings.h"
#include "core/historian/TzPgLink.h"
#include "gui/widgets/TzEditTools.h"

#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

TfrHistorianOptions::TfrHistorianOptions(QWidget *parent) : QWidget(parent) {
    setObjectName(QStringLiteral("TfrHistorianOptions"));
    auto *l = new QVBoxLayout(this);
    auto *about = new QLabel(
        QStringLiteral("Каждая сохранённая строка датчиков пересылается на сервер PostgreSQL (таблица "
                       "sensor_rows). Локальная база остаётся основной: без связи строки ждут и уходят "
                       "позже по порядку. Пример: postgresql://user:пароль@host:5432/db?sslmode=require"),
        this);
    about->setWordWrap(true);
    const TzHistorianSettings &s = TzHistorianSettings::Instance();
    fUrl = new QLineEdit(s.StoredUrl(), this);
    fUrl->setObjectName(QStringLiteral("txtHistorianUrl"));
    fUrl->setEchoMode(QLineEdit::Password);
    fUrl->setPlaceholderText(QStringLiteral("не пересылать"));
    fPoller = new QLineEdit(s.StoredPoller(), this);
    fPoller->setObjectName(QStringLiteral("txtHistorianPoller"));
    fPoller->setPlaceholderText(TzHistorian::DefaultPoller());
    fShown = new QLabel(this);
    fShown->setObjectName(QStringLiteral("labHistorianUrl"));
    fSource = new QLabel(this);
    fSource->setObjectName(QStringLiteral("labHistorianSource"));
    fSource->setWordWrap(true);
    fRefusal = RefusalNote(this);
    auto *save = new QPushButton(QStringLiteral("Сохранить"), this);
    auto *form = new QFormLayout;
    form->addRow(QStringLiteral("Сервер (URL)"), fUrl);
    form->addRow(QString(), fShown);
    form->addRow(QStringLiteral("Имя опросчика"), fPoller);
    l->addWidget(about);
    l->addLayout(form);
    l->addWidget(fRefusal);
    l->addWidget(fSource);
    l->addWidget(save, 0, Qt::AlignLeft);
    l->addStretch(1);
    connect(save, &QPushButton::clicked, this, &TfrHistorianOptions::Save);
    connect(fUrl, &QLineEdit::textEdited, this, [this] { ClearRefusal(fRefusal); });
    showSource();
}

bool TfrHistorianOptions::Save() {
    TzHistorianSettings &s = TzHistorianSettings::Instance();
    QString error;
    if (!s.Store(fUrl->text().trimmed(), fPoller->text().trimmed(), error)) {
        ShowRefusal(fUrl, fRefusal, error);
        return false;
    }
    ClearRefusal(fRefusal);
    if (TzHistorian *h = TzHistorian::Instance()) h->SetTarget(s.Url(), s.Poller());
    fUrl->setText(s.StoredUrl());
    showSource();
    return true;
}

void TfrHistorianOptions::showSource() {
    const TzHistorianSettings &s = TzHistorianSettings::Instance();
    fShown->setText(s.StoredUrl().isEmpty() ? QString() : TzPgLink::SafeText(s.StoredUrl()));
    switch (s.Source()) {
    case TzHistorianSource::CommandLine:
        fSource->setText(QStringLiteral("Сейчас действует сервер из командной строки (--historian)."));
        break;
    case TzHistorianSource::Environment:
        fSource->setText(QStringLiteral("Сейчас действует сервер из переменной окружения DORVIK_HISTORIAN."));
        break;
    case TzHistorianSource::None:
    case TzHistorianSource::Settings:
        fSource->clear();
        break;
    }
}
