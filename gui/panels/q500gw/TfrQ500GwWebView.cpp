/*
 * Runs the page that edits the forwarding targets of one converter: a list of targets, an
 * event-category checklist, a sections field and a detail panel for the selected target's type.
 * Bind places the page and sets the device. Update then lists the targets from a
 * TzQ500GwWebTargets, but only one whose Device is the bound device. Selecting an entry sets
 * fCurrent, and updateByWebSender copies that target's fields into the widgets while fLoading is
 * set, so the change handlers do not write them back. Each handler writes straight into fCurrent
 * and calls edited(), which restarts a single-shot timer that ends in SaveProject. Adding or
 * cloning a target saves at once, and switching device first flushes a pending save.
 */
#include "gui/panels/q500gw/TfrQ500GwWebView.h"

#include "core/devices/q500gw/TzQ500GwWebTargets.h"
#include "core/model/TzDevice.h"
#include "core/notify/EventCategory.h"
#include "core/notify/TzHTTP_Request.h"
#include "core/options/KorvelImport.h"
#include "core/util/TzStrToIntBlockParser.h"
#include "gui/widgets/TzBlinker.h"
#include "gui/widgets/TzCheckItems.h"
#include "gui/widgets/TzImageStorage.h"
#include "gui/widgets/TzSharedPage.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDateTime>
#include <QFileDialog>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QLocale>
#include <QMenu>
#include <QPushButton>
#include <QRandomGenerator>
#include <QRegularExpressionValidator>
#include <QVBoxLayout>

namespace {

// Item data role that holds the TzWebSender address as a quintptr. entryOf compares against it,
// and the click handler casts it back to a pointer.
constexpr int SenderRole = Qt::UserRole + 1;

QLabel *heading(const QString &text, QWidget *parent) {
    auto *l = new QLabel(text, parent);
    l->setStyleSheet(QStringLiteral("font-weight: bold;"));
    return l;
}

// Two-line entry text: caption, then description. descriptionEdited calls it again so the list
// entry follows the description field.
QString entryText(const TzWebSender *s) {
    return s->Caption() + u'\n' + s->Description();
}

} // namespace

// Builds the three columns and wires every handler, then ends with ClearAll so the page starts
// with no target selected and the per-target widgets disabled.
TfrQ500GwWebView::TfrQ500GwWebView(QWidget *parent) : QWidget(parent) {
    setObjectName(QStringLiteral("TfrQ500GwWebView"));
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto *columns = new QHBoxLayout;
    outer->addLayout(columns, 1);

    // Targets, with the selected one's destination under them.
    auto *left = new QVBoxLayout;
    left->addWidget(heading(QStringLiteral("Список получателей"), this));
    fTargets = new QListWidget(this);
    fTargets->setObjectName(QStringLiteral("boxTargets"));
    fTargets->setIconSize(QSize(24, 24));
    // The hover and selected backgrounds are lighter and darker shades of the same base colour,
    // both with white text.
    fTargets->setStyleSheet(
        QStringLiteral("QListWidget::item { padding: 4px; }"
                       "QListWidget::item:hover { background: %1; color: white; }"
                       "QListWidget::item:selected { background: %2; color: white; }")
            .arg(QColor(0x05, 0x6B, 0xAE).lighter(120).name(), QColor(0x05, 0x6B, 0xAE).darker(120).name()));
    fTargets->setMinimumHeight(140);
    left->addWidget(fTargets, 1);
    auto *buttons = new QHBoxLayout;
    fBtnAdd = new QPushButton(QStringLiteral("Добавить"), this);
    fBtnAdd->setObjectName(QStringLiteral("btnAddTarget"));
    // The menu is parented to the button, so it goes with the button. Each action adds a target of
    // its type through AddTargetItem, which does nothing while no configuration is shown.
    auto *menu = new QMenu(fBtnAdd);
    menu->setObjectName(QStringLiteral("puAddTarget"));
    connect(menu->addAction(QStringLiteral("Telegram")), &QAction::triggered, this,
            [this] { AddTargetItem(stTelegram); });
    connect(menu->addAction(QStringLiteral("HTTP-GET")), &QAction::triggered, this,
            [this] { AddTargetItem(stHttpGET); });
    fBtnAdd->setMenu(menu);
    fBtnClone = new QPushButton(QStringLiteral("Копировать"), this);
    fBtnClone->setObjectName(QStringLiteral("btnCloneTarget"));
    fBtnRemove = new QPushButton(QStringLiteral("Удалить"), this);
    fBtnRemove->setObjectName(QStringLiteral("btnRemoveTarget"));
    for (QPushButton *b : {fBtnAdd, fBtnClone, fBtnRemove})
        buttons->addWidget(b);
    left->addLayout(buttons);
    left->addSpacing(10);
    fPanTelegram = buildTelegramPanel();
    fPanHttp = buildHttpPanel();
    left->addWidget(fPanTelegram);
    left->addWidget(fPanHttp);
    columns->addLayout(left, 3);

    // Categories.
    auto *middle = new QVBoxLayout;
    middle->addWidget(heading(QStringLiteral("События"), this));
    fEvents = new QListWidget(this);
    fEvents->setObjectName(QStringLiteral("boxEvents"));
    // Row c is category c. The itemChanged handler and updateByWebSender both rely on the row
    // number being the bit index in EventTypes.
    for (int c = 0; c < EventCategoryCount; ++c)
        AddCheckListBoxItem(EventCategoryText(c), fEvents, false);
    middle->addWidget(fEvents, 1);
    fBtnAllEvents = new QPushButton(QStringLiteral("Все события вкл/выкл"), this);
    fBtnAllEvents->setObjectName(QStringLiteral("btnAllEventsOnOff"));
    middle->addWidget(fBtnAllEvents);
    columns->addLayout(middle, 2);

    // Sections.
    auto *right = new QVBoxLayout;
    right->addWidget(heading(QStringLiteral("Разделы"), this));
    // The starting text matches what ClearAll restores. The validator admits only digits, commas,
    // dashes, dots and spaces, so "1..5, 7" can be typed but letters cannot.
    fRazdel = new QLineEdit(QStringLiteral("1..10000"), this);
    fRazdel->setObjectName(QStringLiteral("memRazdel"));
    fRazdel->setValidator(
        new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9,\\-. ]*")), fRazdel));
    right->addWidget(fRazdel);
    fNullRazdel = new QCheckBox(QStringLiteral("Отправлять, если раздела нет"), this);
    fNullRazdel->setObjectName(QStringLiteral("chkSendNullRazdel"));
    right->addWidget(fNullRazdel);
    fBtnImport = new QPushButton(QStringLiteral("Импорт из Korvel"), this);
    fBtnImport->setObjectName(QStringLiteral("btnKorvelImport_HTTP"));
    right->addWidget(fBtnImport);
    right->addStretch(1);
    columns->addLayout(right, 2);

    fFailure = new QLabel(this);
    fFailure->setObjectName(QStringLiteral("labSendFailure"));
    fFailure->setStyleSheet(QStringLiteral("color: #C00000;"));
    fFailure->setWordWrap(true);
    outer->addWidget(fFailure);
    // Each failure text from the shared request object replaces the label's previous text. Nothing
    // in this file clears it.
    connect(&TzHTTP_Request::Instance(), &TzHTTP_Request::Failure, fFailure, &QLabel::setText);

    // Because edited() restarts this single-shot timer, a burst of edits ends in one save,
    // SaveDelayMs after the last edit.
    fSaveTimer.setSingleShot(true);
    fSaveTimer.setInterval(SaveDelayMs);
    connect(&fSaveTimer, &QTimer::timeout, this, &TfrQ500GwWebView::saveNow);

    connect(fTargets, &QListWidget::itemClicked, this, [this](QListWidgetItem *item) {
        // Casts the stored address back. SelectTarget checks that the pointer is still in
        // fConfig's list before using it.
        SelectTarget(reinterpret_cast<TzWebSender *>(item->data(SenderRole).value<quintptr>()));
    });
    connect(fBtnClone, &QPushButton::clicked, this, &TfrQ500GwWebView::CloneTarget);
    // Removes the selected target. With none selected, fCurrent converts to null and
    // RemoveTargetItem returns at once.
    connect(fBtnRemove, &QPushButton::clicked, this, [this] { RemoveTargetItem(fCurrent); });
    connect(fEvents, &QListWidget::itemChanged, this, [this](QListWidgetItem *item) {
        // ClearAll and updateByWebSender tick these items from code. Without the fLoading guard,
        // each of those ticks would be written into the target and would start a save.
        if (fLoading || !fCurrent) return;
        fCurrent->EventTypes.set(size_t(fEvents->row(item)), IsChecked(item));
        edited();
    });
    connect(fBtnAllEvents, &QPushButton::clicked, this, &TfrQ500GwWebView::allEventsOnOff);
    connect(fRazdel, &QLineEdit::textChanged, this, [this](const QString &text) {
        if (fLoading || !fCurrent) return;
        fCurrent->SetRazdelStr(text);
        edited();
    });
    connect(fNullRazdel, &QCheckBox::toggled, this, [this](bool on) {
        if (fLoading || !fCurrent) return;
        fCurrent->NullRazdelSending = on;
        edited();
    });
    connect(fBtnImport, &QPushButton::clicked, this, [this] {
        // Import needs a selected target. A cancelled dialog gives an empty name and nothing
        // happens; a file that fails to import makes the button blink.
        if (!fCurrent) return;
        const QString file = QFileDialog::getOpenFileName(this, QStringLiteral("Импорт из Korvel"), QString(),
                                                          QStringLiteral("*.txt"));
        if (!file.isEmpty() && !KorvelImport_HTTP(file)) TzBlinker::BlinkRed(fBtnImport);
    });

    // A device being destroyed takes its targets with it: nothing of it is left to save, and
    // its project may be half gone.
    fDestroyListener = TzDevice::AddDestroyListener([this](TzDevice *d) {
        // Destruction of any other device is ignored.
        if (d == fDevice) dropDevice(nullptr);
    });
    // ClearAll touches fTargets, fEvents and fRazdel, and through updateByWebSender the buttons
    // and both panels, so it must run after all of them exist.
    ClearAll();
}

TfrQ500GwWebView::~TfrQ500GwWebView() {
    // Unregisters the listener whose lambda captures this, so it is not called after the page is
    // gone.
    TzDevice::RemoveDestroyListener(fDestroyListener);
}

// The token and chat fields write into fCurrent as they change. The chat combo is editable, so an
// ID can be typed as well as picked from the discovered chats.
QWidget *TfrQ500GwWebView::buildTelegramPanel() {
    auto *pan = new QWidget(this);
    pan->setObjectName(QStringLiteral("panSendTelegram"));
    auto *form = new QFormLayout(pan);
    form->setContentsMargins(0, 0, 0, 0);
    fTeleDescription = new QLineEdit(pan);
    fTeleDescription->setObjectName(QStringLiteral("txtTeleDescription"));
    fTeleToken = new QLineEdit(pan);
    fTeleToken->setObjectName(QStringLiteral("txtTeleToken"));
    fTeleChat = new QComboBox(pan);
    fTeleChat->setObjectName(QStringLiteral("cbTeleChatID"));
    fTeleChat->setEditable(true);
    fTeleChat->setToolTip(
        QStringLiteral("Список собирает идентификаторы всех чатов, в которых состоит бот.\n"
                       "Боту в группе нужно выключить режим приватности группы (Group Privacy).\n"
                       "Чат появится в списке после того, как в него будет написано сообщение."));
    auto *get = new QPushButton(QStringLiteral("Получить"), pan);
    get->setObjectName(QStringLiteral("btnTeleGetChatID"));
    auto *chatRow = new QHBoxLayout;
    chatRow->addWidget(fTeleChat, 1);
    chatRow->addWidget(get);
    auto *test = new QPushButton(QStringLiteral("Отправить тестовое сообщение"), pan);
    test->setObjectName(QStringLiteral("btnSendTestTeleMsg"));
    form->addRow(QStringLiteral("Описание"), fTeleDescription);
    form->addRow(QStringLiteral("Token"), fTeleToken);
    form->addRow(QStringLiteral("Chat ID"), chatRow);
    form->addRow(QString(), test);

    connect(fTeleDescription, &QLineEdit::textChanged, this, &TfrQ500GwWebView::descriptionEdited);
    connect(fTeleToken, &QLineEdit::textChanged, this, [this](const QString &text) {
        if (fLoading || !fCurrent) return;
        fCurrent->Token = text;
        edited();
    });
    connect(fTeleChat, &QComboBox::editTextChanged, this, [this](const QString &text) {
        if (fLoading || !fCurrent) return;
        fCurrent->ChatID = text;
        edited();
    });
    // Combo items are appended in TeleList order, both here and in the ItemAdded handler, so the
    // index names the same chat. Picking one puts its ChatID in the edit text, and the
    // editTextChanged handler then stores it. The bounds check covers the combo and the list
    // getting out of step.
    connect(fTeleChat, &QComboBox::activated, this, [this](int index) {
        if (fLoading || !fCurrent || index < 0 || index >= fCurrent->TeleClass.TeleList().size()) return;
        fTeleChat->setEditText(fCurrent->TeleClass.TeleList()[index].ChatID);
    });
    connect(get, &QPushButton::clicked, this, &TfrQ500GwWebView::GetChatIDs);
    connect(test, &QPushButton::clicked, this, &TfrQ500GwWebView::SendTestMsg);
    return pan;
}

QWidget *TfrQ500GwWebView::buildHttpPanel() {
    auto *pan = new QWidget(this);
    pan->setObjectName(QStringLiteral("panSendHttpGet"));
    auto *form = new QFormLayout(pan);
    form->setContentsMargins(0, 0, 0, 0);
    fHttpDescription = new QLineEdit(pan);
    fHttpDescription->setObjectName(QStringLiteral("txtHttpGetDescription"));
    fHttpUrl = new QLineEdit(pan);
    fHttpUrl->setObjectName(QStringLiteral("txtHttpGetURL"));
    fHttpUrl->setPlaceholderText(QStringLiteral("http://сервер/путь?текст=<EVENT>"));
    fHttpUrl->setToolTip(
        QStringLiteral("Адрес http:// или https://; адрес без схемы (сервер:порт/путь) "
                       "отправляется как http://, другие схемы (ftp:, file: …) не принимаются"));
    auto *test = new QPushButton(QStringLiteral("Отправить тестовое сообщение"), pan);
    test->setObjectName(QStringLiteral("btnSendTestHttpMsg"));
    form->addRow(QStringLiteral("Описание"), fHttpDescription);
    form->addRow(QStringLiteral("HTTP URL"), fHttpUrl);
    form->addRow(QString(), test);
    connect(fHttpDescription, &QLineEdit::textChanged, this, &TfrQ500GwWebView::descriptionEdited);
    // Only an http:// or https:// address, or one without a scheme (sent as http://), is taken;
    // another scheme keeps the last one taken and blinks when the operator leaves the field.
    connect(fHttpUrl, &QLineEdit::textChanged, this, [this](const QString &text) {
        if (fLoading || !fCurrent) return;
        // Empty or whitespace-only text is still stored, which clears the URL.
        if (!text.trimmed().isEmpty() && !TzWebSender::IsHttpAddress(text)) return;
        fCurrent->URL = text;
        edited();
    });
    connect(fHttpUrl, &QLineEdit::editingFinished, this, [this] {
        const QString text = fHttpUrl->text();
        // This only blinks and stores nothing, so it needs no fLoading or fCurrent check.
        if (!text.trimmed().isEmpty() && !TzWebSender::IsHttpAddress(text)) TzBlinker::BlinkRed(fHttpUrl);
    });
    connect(test, &QPushButton::clicked, this, &TfrQ500GwWebView::SendTestMsg);
    return pan;
}

// Targets are not shown yet; they arrive with Update for this device.
void TfrQ500GwWebView::Bind(TzDevice *device, QWidget *parent) {
    PlaceSharedPage(this, parent);
    SetDevice(device);
}

void TfrQ500GwWebView::Unbind(TzDevice *device) {
    // Only the bound device empties the page, so unbinding some other device changes nothing.
    if (device && device == fDevice) SetDevice(nullptr);
}

void TfrQ500GwWebView::SetDevice(TzDevice *device) {
    // Rebinding the same device keeps the selection and any pending save.
    if (device == fDevice) return;
    // A pending save belongs to the project the edits were made in, still whole here: it is
    // done now.
    if (fSaveTimer.isActive()) saveNow();
    dropDevice(device);
}

void TfrQ500GwWebView::dropDevice(TzDevice *device) {
    // Stopping the timer drops any unsaved edit. fConfig is cleared, so Add stays disabled until
    // Update hands over this device's targets.
    fSaveTimer.stop();
    fDevice = device;
    fConfig = nullptr;
    ClearAll();
}

void TfrQ500GwWebView::ClearAll() {
    // fCurrent is still set during these resets. Without fLoading, resetting fRazdel would write
    // "1..10000" into the old target.
    fLoading = true;
    fTargets->clear();
    for (int i = 0; i < fEvents->count(); ++i)
        SetChecked(fEvents->item(i), false);
    fRazdel->setText(QStringLiteral("1..10000"));
    fLoading = false;
    fCurrent = nullptr;
    updateByWebSender();
}

void TfrQ500GwWebView::Update(TzQ500GwWebTargets *targets) {
    // Works only after SetDevice or Bind has set fDevice. The targets of any other device are
    // ignored.
    if (!targets || !fDevice || targets->Device != fDevice) return;
    ClearAll();
    fConfig = targets;
    for (TzWebSender *s : targets->TargetList())
        addEntry(s);
    if (fTargets->count() > 0) {
        fTargets->setCurrentRow(0);
        SelectTarget(targets->TargetList().first());
    } else {
        updateByWebSender(); // "Добавить" follows the configuration now shown
    }
}

// The icon depends on the type: "play" for Telegram, "ethernet" for any other type, at the list's
// 24-pixel icon size.
void TfrQ500GwWebView::addEntry(TzWebSender *sender) {
    auto *item = new QListWidgetItem(
        TzImageStorage::Icon(
            sender->WebSenderType == stTelegram ? QStringLiteral("play") : QStringLiteral("ethernet"), 24),
        entryText(sender), fTargets);
    item->setData(SenderRole, QVariant::fromValue(quintptr(sender)));
}

// Linear scan over the stored addresses. It returns null when the sender has no entry, for example
// after the list is cleared.
QListWidgetItem *TfrQ500GwWebView::entryOf(const TzWebSender *sender) const {
    for (int i = 0; i < fTargets->count(); ++i)
        if (fTargets->item(i)->data(SenderRole).value<quintptr>() == quintptr(sender))
            return fTargets->item(i);
    return nullptr;
}

void TfrQ500GwWebView::SelectTarget(TzWebSender *target) {
    // A pointer that is not in the shown configuration's list, whether stale or from another
    // device, is ignored and fCurrent stays as it was.
    if (!fConfig || !fConfig->TargetList().contains(target)) return;
    fCurrent = target;
    if (QListWidgetItem *item = entryOf(target)) fTargets->setCurrentItem(item);
    updateByWebSender();
}

void TfrQ500GwWebView::updateByWebSender() {
    // Drops the previous target's ItemAdded connection, so chats found for a target that is no
    // longer selected do not enter the combo.
    disconnect(fChatsConnection);
    const bool has = fCurrent;
    for (QWidget *w : std::initializer_list<QWidget *>{fEvents, fRazdel, fBtnImport, fBtnAllEvents,
                                                       fNullRazdel, fBtnClone, fBtnRemove})
        w->setEnabled(has);
    // Targets are added whenever a converter is shown, polled or not.
    fBtnAdd->setEnabled(fConfig != nullptr);
    fBtnAdd->setToolTip(fConfig ? QString() : QStringLiteral("Выберите преобразователь в дереве проекта"));
    // Without a selection both panels are hidden. Any type other than Telegram uses the HTTP
    // panel.
    fPanTelegram->setVisible(has && fCurrent->WebSenderType == stTelegram);
    fPanHttp->setVisible(has && fCurrent->WebSenderType != stTelegram);
    if (!has) return;
    fLoading = true;
    for (int c = 0; c < EventCategoryCount; ++c)
        SetChecked(fEvents->item(c), fCurrent->EventTypes.test(size_t(c)));
    fRazdel->setText(fCurrent->RazdelStr());
    fNullRazdel->setChecked(fCurrent->NullRazdelSending);
    if (fCurrent->WebSenderType == stTelegram) {
        fTeleDescription->setText(fCurrent->Description());
        fTeleToken->setText(fCurrent->Token);
        // Adding the first item to the editable combo makes it current and puts its text in the
        // edit field. That is why ChatID is set after the loop.
        fTeleChat->clear();
        for (const TzTeleItem &chat : fCurrent->TeleClass.TeleList())
            fTeleChat->addItem(chat.ComboText());
        fTeleChat->setEditText(fCurrent->ChatID);
        // New chats of this target appear in the list, the newest selected.
        fChatsConnection = connect(&fCurrent->TeleClass, &TzTeleClass::ItemAdded, this, [this](int index) {
            if (!fCurrent) return;
            const TzTeleItem &chat = fCurrent->TeleClass.TeleList()[index];
            fTeleChat->addItem(chat.ComboText());
            fTeleChat->setCurrentIndex(fTeleChat->count() - 1);
            fTeleChat->setEditText(chat.ChatID);
        });
    } else {
        fHttpDescription->setText(fCurrent->Description());
        fHttpUrl->setText(fCurrent->URL);
    }
    fLoading = false;
}

// Shared by both description fields. It updates the target and then refreshes that target's list
// entry text.
void TfrQ500GwWebView::descriptionEdited(const QString &text) {
    if (fLoading || !fCurrent) return;
    fCurrent->SetDescription(text);
    if (QListWidgetItem *item = entryOf(fCurrent)) item->setText(entryText(fCurrent));
    edited();
}

void TfrQ500GwWebView::edited() {
    fSaveTimer.start();
}

void TfrQ500GwWebView::saveNow() {
    fSaveTimer.stop();
    // When SaveProject is unset, nothing is saved.
    if (SaveProject) SaveProject();
}

void TfrQ500GwWebView::allEventsOnOff() {
    if (!fCurrent) return;
    // The first row decides: if it is unchecked, every category is turned on; otherwise every
    // category is turned off. For example, with row 0 unchecked and the rest checked, all end up
    // checked.
    const bool on = !IsChecked(fEvents->item(0));
    fLoading = true;
    // fLoading keeps the per-item handler from firing once per category. The bits are then set or
    // reset in one step below.
    for (int c = 0; c < EventCategoryCount; ++c)
        SetChecked(fEvents->item(c), on);
    fLoading = false;
    if (on)
        fCurrent->EventTypes.set();
    else
        fCurrent->EventTypes.reset();
    edited();
}

// Appends the new target's entry and saves at once, without waiting for the timer. The new target
// is not selected.
TzWebSender *TfrQ500GwWebView::AddTargetItem(TzWebSenderType type) {
    if (!fConfig) return nullptr;
    TzWebSender *s = fConfig->Add(type);
    addEntry(s);
    saveNow();
    return s;
}

// Makes a target of the same type, copies the source's settings into it with AssignFrom, saves,
// and then selects the copy.
TzWebSender *TfrQ500GwWebView::CloneTarget() {
    if (!fCurrent || !fConfig) return nullptr;
    TzWebSender *source = fCurrent;
    TzWebSender *clone = fConfig->Add(source->WebSenderType);
    clone->AssignFrom(*source);
    addEntry(clone);
    saveNow();
    SelectTarget(clone);
    return clone;
}

void TfrQ500GwWebView::RemoveTargetItem(TzWebSender *target) {
    if (!target || !fConfig) return;
    // Deleting the item takes it out of the list widget. When the target has no entry, this
    // deletes null and does nothing.
    delete entryOf(target);
    // Cleared before Remove, so that updateByWebSender shows no target rather than the one being
    // removed.
    if (target == fCurrent) fCurrent = nullptr;
    fConfig->Remove(target);
    fTargets->setCurrentItem(nullptr);
    updateByWebSender();
    edited();
}

bool TfrQ500GwWebView::KorvelImport_HTTP(const QString &fileName) {
    if (!fCurrent) return false;
    const auto rows = KorvelImportRows(fileName, false);
    // An unreadable file gives no rows, and the method returns false with nothing changed.
    if (!rows) return false;
    QStringList numbers;
    for (const TzNameRow &r : *rows)
        numbers << r.Id;
    const QString joined = numbers.join(QStringLiteral(", "));
    int unreadable = 0;
    const QList<int> list = TzStrToIntBlockParser::Parse(joined, &unreadable);
    // When any Id fails to parse, the joined Ids are kept as they were, for example "3, 5, 7".
    // Otherwise they become the block form that IntListToBlocks produces.
    fRazdel->setText(unreadable == 0 ? IntListToBlocks(list) : joined); // goes to the target
    edited();
    return true;
}

void TfrQ500GwWebView::SendTestMsg() {
    if (!fCurrent) return;
    // Builds a made-up event with a random code from 0 to 254, a random section from 0 to 999 and
    // the local time. It is sent with the target's current, already stored settings.
    TzEventAdv e;
    e.Protocol = eptArdan;
    e.Code = QRandomGenerator::global()->bounded(255);
    e.Razdel_ID = QRandomGenerator::global()->bounded(1000);
    e.Msg = QLocale().toString(QDateTime::currentDateTime(), QLocale::ShortFormat) +
            QStringLiteral(": Тестовая посылка");
    fCurrent->TrySend(e);
}

void TfrQ500GwWebView::GetChatIDs() {
    if (!fCurrent) return;
    // A token of only spaces counts as empty.
    if (fTeleToken->text().trimmed().isEmpty()) {
        TzBlinker::BlinkRed(fTeleToken);
        return;
    }
    // The answer belongs to the target that asked, whichever is selected when it comes.
    fCurrent->RequestChats(fTeleToken->text());
}
