#include "gui/options/TfrmOptions.h"

#include "core/cmdserver/TzCmdWebServer.h"
#include "core/events/EventCodeText.h"
#include "core/events/TzEventMessage.h"
#include "core/options/TzHttpToken.h"
#include "core/options/TzOptions.h"
#include "core/options/XdgAutostart.h"
#include "core/util/NumberText.h"
#include "gui/options/TfrHistorianOptions.h"
#include "gui/options/MqttOptionsPage.h"
#include "gui/widgets/TzBlinker.h"
#include "gui/widgets/TzEditTools.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QCoreApplication>
#include <QDateTime>
#include <QFileDialog>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QMenu>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRandomGenerator>
#include <QSpinBox>
#include <QStackedWidget>
#include <QTabWidget>
#include <QTableWidget>
#include <QVBoxLayout>

#include <algorithm>

namespace {

constexpr int AddRowsStep = 10;

TzTemplateOptions &templateOf(bool forSend) {
    return forSend ? TzOptions::Instance().EventSend : TzOptions::Instance().EventView;
}

TzNameTable &namesOf(bool users) {
    return users ? TzOptions::Instance().Users : TzOptions::Instance().Razdels;
}

QString cell(const QTableWidget *grid, int row, int column) {
    const QTableWidgetItem *item = grid->item(row, column);
    return item ? item->text() : QString();
}

// A column as wide as the stored width, its title and its texts ask for.
void fitColumn(QTableWidget *grid, int column, int stored) {
    grid->resizeColumnToContents(column);
    const int title = grid->horizontalHeader()->sectionSizeHint(column);
    grid->setColumnWidth(column, std::max({stored, title, grid->columnWidth(column)}));
}

void setCell(QTableWidget *grid, int row, int column, const QString &text, bool editable = true) {
    auto *item = new QTableWidgetItem(text);
    if (!editable) item->setFlags(item->flags() & ~Qt::ItemIsEditable);
    grid->setItem(row, column, item);
}

// A sample value for a placeholder key; empty for a key without one.
QString sampleValue(const QString &key, int code) {
    QRandomGenerator *r = QRandomGenerator::global();
    const QLocale locale;
    const QDateTime now = QDateTime::currentDateTime();
    if (key == u"ADDR_MODBUS" || key == u"ADDR_ARDAN") return QString::number(r->bounded(1, 128));
    if (key == u"USER_ID") return QString::number(r->bounded(1, 1000001));
    if (key == u"RAZDEL_NUM") return QString::number(r->bounded(1, 11));
    if (key == u"ZONA") return QString::number(r->bounded(1, 513));
    if (key == u"RELE_NUM") return QString::number(r->bounded(1, 65));
    if (key == u"RELE_STATUS") return QString::number(r->bounded(2));
    if (key == u"EVENT_TIME") return locale.toString(now, QLocale::ShortFormat);
    if (key == u"RAZDEL_ID") return QString::number(r->bounded(1, 65));
    if (key == u"RAZDEL_HINT") return QStringLiteral("Название раздела #");
    if (key == u"EVENT_NUM") return QString::number(r->bounded(1, 65536));
    if (key == u"EVENT_CODE") return QString::number(code);
    if (key == u"EVENT_TEXT") return EventCodeToText(code);
    if (key == u"SYS_DATE") return locale.toString(now.date(), QLocale::ShortFormat);
    if (key == u"SYS_TIME") return locale.toString(now.time(), QLocale::LongFormat);
    if (key == u"ANSWER") return QStringLiteral("1.4.30.0.90.2.234.0.1.0.1.0...");
    return {};
}

} // namespace

TfrmOptions::TfrmOptions(QWidget *parent) : QWidget(parent) {
    setObjectName(QStringLiteral("TfrmOptions"));
    auto *outer = new QHBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto *menu = new QVBoxLayout;
    auto *group = new QButtonGroup(this);
    fTabs = new QStackedWidget(this);
    const QStringList titles{QStringLiteral("Proxy"), QStringLiteral("События"),
                             QStringLiteral("Автозагрузка"), QStringLiteral("Сервер команд"),
                             QStringLiteral("История"), QStringLiteral("MQTT")};
    for (int i = 0; i < titles.size(); ++i) {
        auto *b = new QPushButton(titles[i], this);
        b->setCheckable(true);
        b->setMinimumWidth(120);
        group->addButton(b, i);
        menu->addWidget(b);
    }
    menu->addStretch(1);
    outer->addLayout(menu);
    outer->addWidget(fTabs, 1);
    fTabs->addWidget(buildProxyTab());
    fTabs->addWidget(buildEventsTab());
    fTabs->addWidget(buildAutorunTab());
    fTabs->addWidget(buildHttpTab());
    fTabs->addWidget(new TfrHistorianOptions(this));
    fTabs->addWidget(new MqttOptionsPage(this));
    connect(group, &QButtonGroup::idClicked, this, &TfrmOptions::ShowTab);
    group->button(1)->setChecked(true);
    fTabs->setCurrentIndex(1);
    LoadFromOptions();
}

void TfrmOptions::ShowTab(int index) {
    fTabs->setCurrentIndex(index);
}

QWidget *TfrmOptions::buildProxyTab() {
    auto *tab = new QWidget(this);
    auto *form = new QFormLayout(tab);
    fProxyUse = new QCheckBox(QStringLiteral("Использовать прокси-сервер"), tab);
    fProxyServer = new QLineEdit(tab);
    fProxyPort = new QLineEdit(tab);
    fProxyBasic = new QCheckBox(QStringLiteral("Базовая аутентификация"), tab);
    fProxyUser = new QLineEdit(tab);
    fProxyPass = new QLineEdit(tab);
    fProxyPass->setEchoMode(QLineEdit::Password);
    fTelegramApi = new QLineEdit(tab);
    fTelegramApi->setPlaceholderText(QStringLiteral("https://api.telegram.org"));
    auto *save = new QPushButton(QStringLiteral("Сохранить"), tab);
    form->addRow(fProxyUse);
    form->addRow(QStringLiteral("Сервер"), fProxyServer);
    form->addRow(QStringLiteral("Порт"), fProxyPort);
    form->addRow(fProxyBasic);
    form->addRow(QStringLiteral("Пользователь"), fProxyUser);
    form->addRow(QStringLiteral("Пароль"), fProxyPass);
    form->addRow(QStringLiteral("Сервер Telegram Bot API"), fTelegramApi);
    fProxyRefusal = RefusalNote(tab);
    form->addRow(fProxyRefusal);
    form->addRow(save);
    for (QCheckBox *c : {fProxyUse, fProxyBasic})
        connect(c, &QCheckBox::toggled, this, &TfrmOptions::proxyEdited);
    for (QLineEdit *e : {fProxyServer, fProxyPort, fProxyUser, fProxyPass, fTelegramApi})
        connect(e, &QLineEdit::textChanged, this, &TfrmOptions::proxyEdited);
    connect(save, &QPushButton::clicked, this, &TfrmOptions::SaveProxy);
    connect(fProxyPort, &QLineEdit::textEdited, this, [this] { ClearRefusal(fProxyRefusal); });
    return tab;
}

bool TfrmOptions::SaveProxy() {
    // The port is a number or nothing (no proxy port set); a text is never stored as one.
    const QString port = fProxyPort->text().trimmed();
    int value = 0;
    if ((!port.isEmpty() || fProxyUse->isChecked()) && !ReadIntInRange(port, value, 1, 65535)) {
        ShowRefusal(fProxyPort, fProxyRefusal, QStringLiteral("Порт прокси: число от 1 до 65535"));
        return false;
    }
    ClearRefusal(fProxyRefusal);
    fProxyPort->setText(port);
    save(otProxy);
    return true;
}

QWidget *TfrmOptions::buildEventsTab() {
    fEventTabs = new QTabWidget(this);
    fEventTabs->addTab(buildTemplateTab(false), QStringLiteral("Отображение"));
    fEventTabs->addTab(buildTemplateTab(true), QStringLiteral("Посылка"));
    fEventTabs->addTab(buildNamesTab(false), QStringLiteral("Разделы"));
    fEventTabs->addTab(buildNamesTab(true), QStringLiteral("Пользователи"));
    return fEventTabs;
}

QWidget *TfrmOptions::buildTemplateTab(bool forSend) {
    auto *tab = new QWidget(this);
    auto *l = new QVBoxLayout(tab);
    auto *memo = new QPlainTextEdit(tab);
    memo->setObjectName(forSend ? QStringLiteral("EventSendMemo") : QStringLiteral("EventViewMemo"));
    // The whole template shows (six lines, one of them wrapped), at any font size; the
    // table takes the rest of the page.
    memo->setMinimumHeight(memo->fontMetrics().lineSpacing() * 8 + 2 * memo->frameWidth());
    auto *grid = new QTableWidget(0, 4, tab);
    grid->setObjectName(forSend ? QStringLiteral("SG_EventSendReplace")
                                : QStringLiteral("SG_EventViewReplace"));
    grid->setHorizontalHeaderLabels({QStringLiteral("Параметр"), QStringLiteral("Ключ"),
                                     QStringLiteral("Префикс"), QStringLiteral("Постфикс")});
    grid->verticalHeader()->hide();
    grid->horizontalHeader()->setStretchLastSection(true);
    (forSend ? fSendMemo : fViewMemo) = memo;
    (forSend ? fSendGrid : fViewGrid) = grid;
    auto *buttons = new QHBoxLayout;
    auto *reset = new QPushButton(QStringLiteral("Сбросить"), tab);
    auto *preview = new QPushButton(QStringLiteral("Предпросмотр"), tab);
    auto *save = new QPushButton(QStringLiteral("Сохранить"), tab);
    for (QPushButton *b : {reset, preview, save})
        buttons->addWidget(b);
    buttons->addStretch(1);
    l->addWidget(memo);
    l->addWidget(grid, 1);
    l->addLayout(buttons);
    connect(memo, &QPlainTextEdit::textChanged, this, [this, forSend] { templateEdited(forSend); });
    connect(grid, &QTableWidget::itemChanged, this, [this, forSend] { templateEdited(forSend); });
    connect(grid->horizontalHeader(), &QHeaderView::sectionResized, this,
            [this, forSend] { templateEdited(forSend); });
    connect(reset, &QPushButton::clicked, this, [this, forSend] { ResetTemplate(forSend); });
    connect(preview, &QPushButton::clicked, this, [this, forSend] {
        QMessageBox::information(this, QStringLiteral("Предпросмотр"), PreviewText(forSend));
    });
    connect(save, &QPushButton::clicked, this,
            [this, forSend] { this->save(forSend ? otEventSend : otEventView); });
    return tab;
}

QWidget *TfrmOptions::buildNamesTab(bool users) {
    auto *tab = new QWidget(this);
    auto *l = new QVBoxLayout(tab);
    auto *grid = new QTableWidget(0, 2, tab);
    grid->setObjectName(users ? QStringLiteral("SG_EventUsersReplace")
                              : QStringLiteral("SG_EventRazdelReplace"));
    grid->setHorizontalHeaderLabels(
        users ? QStringList{QStringLiteral("ID"), QStringLiteral("Пользователь")}
              : QStringList{QStringLiteral("ID Раздела"), QStringLiteral("Название")});
    grid->verticalHeader()->hide();
    grid->horizontalHeader()->setStretchLastSection(true);
    (users ? fUsersGrid : fRazdelGrid) = grid;
    auto *buttons = new QHBoxLayout;
    auto *import = new QPushButton(QStringLiteral("Импорт из Korvel"), tab);
    auto *clear = new QPushButton(QStringLiteral("Очистить таблицу"), tab);
    auto *save = new QPushButton(QStringLiteral("Сохранить"), tab);
    for (QPushButton *b : {import, clear, save})
        buttons->addWidget(b);
    buttons->addStretch(1);
    l->addWidget(grid, 1);
    l->addLayout(buttons);
    if (!users) {
        grid->setContextMenuPolicy(Qt::CustomContextMenu);
        connect(grid, &QWidget::customContextMenuRequested, this, [this, grid](const QPoint &at) {
            QMenu menu;
            connect(menu.addAction(QStringLiteral("Добавить строки")), &QAction::triggered, this,
                    &TfrmOptions::AddRazdelRows);
            menu.exec(grid->viewport()->mapToGlobal(at));
        });
    }
    connect(grid, &QTableWidget::itemChanged, this, [this, users] { namesEdited(users); });
    connect(grid->horizontalHeader(), &QHeaderView::sectionResized, this,
            [this, users] { namesEdited(users); });
    connect(import, &QPushButton::clicked, this, [this, users, import] {
        const QString file = QFileDialog::getOpenFileName(this, QStringLiteral("Импорт из Korvel"), QString(),
                                                          QStringLiteral("*.txt"));
        if (file.isEmpty()) return;
        if (!(users ? KorvelImport_UsersGrid(file) : KorvelImport_RazdelGrid(file)))
            TzBlinker::BlinkRed(import);
    });
    connect(clear, &QPushButton::clicked, this, [this, users] { ClearNames(users); });
    connect(save, &QPushButton::clicked, this,
            [this, users] { this->save(users ? otEventUsers : otEventRazdel); });
    return tab;
}

QWidget *TfrmOptions::buildAutorunTab() {
    auto *tab = new QWidget(this);
    auto *l = new QVBoxLayout(tab);
    fAutostart = new QCheckBox(QStringLiteral("Запускать автоматически при входе в систему"), tab);
    fMini = new QCheckBox(QStringLiteral("Запускать свёрнутым (при автозапуске)"), tab);
    fPollOnStart = new QCheckBox(QStringLiteral("Начинать опрос при автозапуске"), tab);
    fDelayOn = new QCheckBox(QStringLiteral("Отложить опрос на"), tab);
    fDelay = new QSpinBox(tab);
    fDelay->setRange(0, 3600);
    fDelay->setSuffix(QStringLiteral(" сек"));
    auto *delayRow = new QHBoxLayout;
    delayRow->addWidget(fDelayOn);
    delayRow->addWidget(fDelay);
    delayRow->addStretch(1);
    auto *save = new QPushButton(QStringLiteral("Сохранить"), tab);
    for (QCheckBox *c : {fAutostart, fMini, fPollOnStart})
        l->addWidget(c);
    l->addLayout(delayRow);
    l->addWidget(save, 0, Qt::AlignLeft);
    l->addStretch(1);
    for (QCheckBox *c : {fMini, fPollOnStart, fDelayOn})
        connect(c, &QCheckBox::toggled, this, &TfrmOptions::autorunEdited);
    connect(fDelay, &QSpinBox::valueChanged, this, &TfrmOptions::autorunEdited);
    connect(save, &QPushButton::clicked, this, [this] {
        // The entry is written or removed with the options, as the box says.
        if (!SetAutostart(QCoreApplication::applicationFilePath(), fAutostart->isChecked()))
            TzBlinker::BlinkRed(fAutostart);
        this->save(otAutorun);
    });
    return tab;
}

QWidget *TfrmOptions::buildHttpTab() {
    auto *tab = new QWidget(this);
    auto *l = new QVBoxLayout(tab);
    auto *about =
        new QLabel(QStringLiteral("Токен API сервера команд. Если он задан, каждый запрос к серверу "
                                  "(команды, /metrics, /health) должен нести заголовок "
                                  "«Authorization: Bearer <токен>», иначе сервер отвечает 401. "
                                  "Задайте его, если порт сервера доступен с других компьютеров."),
                   tab);
    about->setWordWrap(true);
    fHttpToken = new QLineEdit(tab);
    fHttpToken->setObjectName(QStringLiteral("txtHttpToken"));
    fHttpToken->setEchoMode(QLineEdit::Password);
    fHttpToken->setPlaceholderText(QStringLiteral("нет токена"));
    fHttpTokenSource = new QLabel(tab);
    fHttpTokenSource->setObjectName(QStringLiteral("labHttpTokenSource"));
    fHttpTokenSource->setWordWrap(true);
    auto *save = new QPushButton(QStringLiteral("Сохранить"), tab);
    l->addWidget(about);
    l->addWidget(fHttpToken);
    l->addWidget(fHttpTokenSource);
    l->addWidget(save, 0, Qt::AlignLeft);
    l->addStretch(1);
    connect(save, &QPushButton::clicked, this, &TfrmOptions::SaveHttpToken);
    fHttpToken->setText(TzHttpToken::Instance().Stored());
    showHttpTokenSource();
    return tab;
}

bool TfrmOptions::SaveHttpToken() {
    TzHttpToken &token = TzHttpToken::Instance();
    QString error;
    if (!token.Store(fHttpToken->text().trimmed(), error)) {
        TzBlinker::BlinkRed(fHttpToken);
        return false;
    }
    TzCmdWebServer::Instance().SetToken(token.Token().toStdString());
    fHttpToken->setText(token.Stored());
    showHttpTokenSource();
    emit HttpTokenChanged();
    return true;
}

// Says when the setting is not the token in force.
void TfrmOptions::showHttpTokenSource() {
    switch (TzHttpToken::Instance().Source()) {
    case TzHttpTokenSource::CommandLine:
        fHttpTokenSource->setText(
            QStringLiteral("Сейчас действует токен из командной строки (--http-token)."));
        break;
    case TzHttpTokenSource::Environment:
        fHttpTokenSource->setText(
            QStringLiteral("Сейчас действует токен из переменной окружения DORVIK_HTTP_TOKEN."));
        break;
    case TzHttpTokenSource::None:
    case TzHttpTokenSource::Settings:
        fHttpTokenSource->clear();
        break;
    }
}

void TfrmOptions::LoadFromOptions() {
    const TzOptions &o = TzOptions::Instance();
    fLoading = true;
    fillTemplate(false);
    fillTemplate(true);
    fillNames(false);
    fillNames(true);
    fProxyUse->setChecked(o.Proxy.ProxyUse);
    fProxyBasic->setChecked(o.Proxy.BasicAuthentication);
    fProxyServer->setText(o.Proxy.ProxyServer);
    fProxyPort->setText(o.ProxyPortText);
    fProxyUser->setText(o.Proxy.ProxyUsername);
    fProxyPass->setText(o.Proxy.ProxyPassword);
    fTelegramApi->setText(o.TelegramApiBase);
    fAutostart->setChecked(AutostartEnabled(QCoreApplication::applicationFilePath()));
    fMini->setChecked(o.Autorun.Mini);
    fPollOnStart->setChecked(o.Autorun.AutoStart);
    fDelayOn->setChecked(o.Autorun.DelayOn);
    fDelay->setValue(o.Autorun.DelayValue);
    fLoading = false;
}

void TfrmOptions::fillTemplate(bool forSend) {
    const TzTemplateOptions &t = templateOf(forSend);
    const bool wasLoading = fLoading;
    fLoading = true;
    TemplateMemo(forSend)->setPlainText(
        QString(t.Template.Text).replace(QStringLiteral("\r\n"), QStringLiteral("\n")));
    QTableWidget *grid = ReplaceGrid(forSend);
    grid->setRowCount(int(t.Template.Rows.size()));
    for (int r = 0; r < grid->rowCount(); ++r) {
        const TzEventReplaceRow &row = t.Template.Rows[r];
        setCell(grid, r, 0, row.Title, false);
        setCell(grid, r, 1, row.Key, false);
        setCell(grid, r, 2, row.Prefix);
        setCell(grid, r, 3, row.Postfix);
    }
    fitColumn(grid, 0, 0);
    fitColumn(grid, 1, 0);
    fitColumn(grid, 2, t.PrefixWidth);
    fitColumn(grid, 3, t.PostfixWidth);
    fLoading = wasLoading;
}

void TfrmOptions::fillNames(bool users) {
    const TzNameTable &t = namesOf(users);
    const bool wasLoading = fLoading;
    fLoading = true;
    QTableWidget *grid = users ? fUsersGrid : fRazdelGrid;
    grid->setRowCount(int(t.Rows.size()));
    for (int r = 0; r < grid->rowCount(); ++r) {
        setCell(grid, r, 0, t.Rows[r].Id);
        setCell(grid, r, 1, t.Rows[r].Hint);
    }
    fitColumn(grid, 0, t.IdWidth);
    fitColumn(grid, 1, t.NameWidth);
    fLoading = wasLoading;
}

void TfrmOptions::templateEdited(bool forSend) {
    if (fLoading) return;
    TzTemplateOptions &t = templateOf(forSend);
    t.Template.Text = TemplateMemo(forSend)->toPlainText().replace(u'\n', QStringLiteral("\r\n"));
    const QTableWidget *grid = ReplaceGrid(forSend);
    for (int r = 0; r < grid->rowCount() && r < t.Template.Rows.size(); ++r) {
        t.Template.Rows[r].Prefix = cell(grid, r, 2);
        t.Template.Rows[r].Postfix = cell(grid, r, 3);
    }
    t.PrefixWidth = grid->columnWidth(2);
    t.PostfixWidth = grid->columnWidth(3);
}

void TfrmOptions::namesEdited(bool users) {
    if (fLoading) return;
    TzNameTable &t = namesOf(users);
    const QTableWidget *grid = users ? fUsersGrid : fRazdelGrid;
    t.Rows.clear();
    for (int r = 0; r < grid->rowCount(); ++r)
        t.Rows.append({cell(grid, r, 0), cell(grid, r, 1)});
    t.IdWidth = grid->columnWidth(0);
    t.NameWidth = grid->columnWidth(1);
}

void TfrmOptions::proxyEdited() {
    if (fLoading) return;
    TzOptions &o = TzOptions::Instance();
    o.Proxy.ProxyUse = fProxyUse->isChecked();
    o.Proxy.BasicAuthentication = fProxyBasic->isChecked();
    o.Proxy.ProxyServer = fProxyServer->text().trimmed();
    o.ProxyPortText = fProxyPort->text();
    o.Proxy.ProxyUsername = fProxyUser->text();
    o.Proxy.ProxyPassword = fProxyPass->text();
    o.TelegramApiBase = fTelegramApi->text().trimmed();
}

void TfrmOptions::autorunEdited() {
    if (fLoading) return;
    TzAutorunOptions &a = TzOptions::Instance().Autorun;
    a.Mini = fMini->isChecked();
    a.AutoStart = fPollOnStart->isChecked();
    a.DelayOn = fDelayOn->isChecked();
    a.DelayValue = fDelay->value();
}

void TfrmOptions::save(int type) {
    TzOptions &o = TzOptions::Instance();
    if (type == otProxy) o.ApplyProxy();
    const QString file = OptionsFile ? OptionsFile() : QString();
    if (file.isEmpty() || !o.SaveOptions(file, TzOptionsType(type))) TzBlinker::BlinkRed(this);
}

void TfrmOptions::ResetTemplate(bool forSend) {
    TzTemplateOptions &t = templateOf(forSend);
    t.Template = DefaultEventTemplate();
    t.Template.Text = TzOptions::ResetTemplateText();
    fillTemplate(forSend);
}

void TfrmOptions::ClearNames(bool users) {
    namesOf(users).Renumber(TzOptions::NameRowsDefault);
    fillNames(users);
}

void TfrmOptions::AddRazdelRows() {
    TzNameTable &t = namesOf(false);
    for (int i = 0; i < AddRowsStep; ++i)
        t.Rows.append(TzNameRow{});
    fillNames(false);
}

bool TfrmOptions::KorvelImport_RazdelGrid(const QString &fileName) {
    return korvelImport(fileName, false);
}

bool TfrmOptions::KorvelImport_UsersGrid(const QString &fileName) {
    return korvelImport(fileName, true);
}

bool TfrmOptions::korvelImport(const QString &fileName, bool users) {
    const auto rows = KorvelImportRows(fileName, users);
    if (!rows) return false;
    namesOf(users).Rows = *rows;
    fillNames(users);
    save(users ? otEventUsers : otEventRazdel);
    return true;
}

QString TfrmOptions::PreviewText(bool forSend) const {
    int code = 0;
    do
        code = QRandomGenerator::global()->bounded(256);
    while (EventCodeToText(code).isEmpty());
    // Filled in as a real event's message is, with sample values.
    TzEventPlaceholders sample;
    const QList<QPair<QString, QString>> keys = sample.Items();
    for (const auto &item : keys)
        sample.Set(item.first, sampleValue(item.first, code));
    QString text = GetReplacedEvent(sample, templateOf(forSend).Template);
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    if (text.endsWith(u'\n')) text.chop(1);
    return text;
}
