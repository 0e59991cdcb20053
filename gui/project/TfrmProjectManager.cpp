/*
 * Builds and runs the project manager window over a TzProjectManager. The window is a frameless
 * frame that holds a title bar, a button row, two stacked pages (the project list and the create
 * form) and an error panel that starts hidden. Each user action calls one manager operation. Then
 * afterOperation, or ImportFile, reads the manager's result, LastError and ErrorField to show the
 * error, mark the faulty field, or hide the window once a project is open. The manager calls back
 * through OnListChanged to refill the grid, and the grid's selection is copied into the manager's
 * selected row, which Open and Remove act on.
 */
#include "gui/project/TfrmProjectManager.h"

#include "core/config/ProgramFolders.h"
#include "gui/widgets/TzConfirm.h"
#include "gui/widgets/TzDragHandle.h"
#include "gui/widgets/TzGlowPulse.h"
#include "gui/widgets/TzImageStorage.h"

#include <QDesktopServices>
#include <QDir>
#include <QFileDialog>
#include <QFormLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QStackedWidget>
#include <QStyle>
#include <QTableWidget>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>

TfrmProjectManager::TfrmProjectManager(TzProjectManager &manager, QWidget *parent)
    : QDialog(parent, Qt::Dialog | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint), fManager(manager) {
    setObjectName(QStringLiteral("TfrmProjectManager"));
    resize(700, 500);
    auto *frame = new QFrame(this);
    frame->setProperty("floating", true);
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(frame);
    auto *layout = new QVBoxLayout(frame);
    layout->setContentsMargins(1, 1, 1, 10);
    layout->setSpacing(8);

    buildTitleBar(frame, layout);
    buildButtonRow(frame, layout);
    // fPages must exist before buildListPage and buildCreatePage run, because each of them adds
    // its page to it. The error panel is built afterwards so that it sits under the pages.
    fPages = new QStackedWidget(frame);
    buildListPage();
    buildCreatePage();
    layout->addWidget(fPages, 1);
    buildErrorPanel(frame, layout);
    // connectActions runs last because it connects to every button, edit and the grid, so all of
    // them must already exist.
    connectActions();

    // The default asker uses Qt's own file dialog (not the native one) and accepts one existing
    // *.xml file. It returns an empty string on cancel, which ShowTab treats as "do nothing".
    AskImportFile = [this](const QString &startFolder) {
        QFileDialog dialog(this, QStringLiteral("Импорт проекта"), startFolder, QStringLiteral("*.xml"));
        dialog.setFileMode(QFileDialog::ExistingFile);
        dialog.setOption(QFileDialog::DontUseNativeDialog);
        return dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty()
                   ? dialog.selectedFiles().first()
                   : QString();
    };
    // The callback is cleared again in the destructor, so the manager does not call fillGrid on a
    // destroyed window. fillGrid is also called once directly to show the items the manager
    // already holds.
    fManager.OnListChanged = [this] { fillGrid(); };
    fillGrid();
    ShowListPage();
    // The "Создать новый проект" button keeps pulsing until stopAttention runs, which happens on
    // opening the create page or on an import.
    TzGlowPulse::Start(fBtnNew, QColor(0x2A, 0x8F, 0xD4));
}

// The title bar: the caption and the close box; it drags the window.
void TfrmProjectManager::buildTitleBar(QFrame *frame, QVBoxLayout *layout) {
    fTitleBar = new QWidget(frame);
    fTitleBar->setProperty("titleStrip", true);
    fTitleBar->setAttribute(Qt::WA_StyledBackground);
    fTitleBar->setFixedHeight(33);
    auto *tl = new QHBoxLayout(fTitleBar);
    tl->setContentsMargins(12, 0, 2, 0);
    auto *title = new QLabel(QStringLiteral("Список проектов"), fTitleBar);
    tl->addWidget(title, 1);
    fClose = new QToolButton(fTitleBar);
    fClose->setText(QStringLiteral("X"));
    fClose->setProperty("closeBox", true);
    tl->addWidget(fClose);
    layout->addWidget(fTitleBar);
    // The label is passed as well as the strip: with stretch 1 it covers most of the strip's
    // width.
    new TzDragHandle(this, {fTitleBar, title});
}

// "Создать новый проект" and "Импорт проекта".
void TfrmProjectManager::buildButtonRow(QFrame *frame, QVBoxLayout *layout) {
    auto *top = new QHBoxLayout;
    top->setContentsMargins(12, 0, 12, 0);
    fBtnNew = new QPushButton(QStringLiteral("Создать новый проект"), frame);
    fBtnNew->setIcon(TzImageStorage::Icon(QStringLiteral("line"), 14));
    fBtnImport = new QPushButton(QStringLiteral("Импорт проекта"), frame);
    fBtnImport->setIcon(TzImageStorage::Icon(QStringLiteral("folder"), 16));
    top->addWidget(fBtnNew);
    top->addWidget(fBtnImport);
    top->addStretch(1);
    layout->addLayout(top);
}

// The list of known projects with "Открыть проект" and "Удалить".
void TfrmProjectManager::buildListPage() {
    fListPage = new QWidget(fPages);
    auto *ll = new QVBoxLayout(fListPage);
    ll->setContentsMargins(12, 0, 12, 0);
    // The grid starts with no rows and three columns (title, timestamp, path); fillGrid sets the
    // rows.
    fGrid = new QTableWidget(0, 3, fListPage);
    fGrid->setHorizontalHeaderLabels(
        {QStringLiteral("Название"), QStringLiteral("Изменён"), QStringLiteral("Расположение")});
    fGrid->verticalHeader()->hide();
    // Whole rows are selected, one at a time, and cells cannot be edited. The selected row is what
    // itemSelectionChanged hands to the manager.
    fGrid->setSelectionBehavior(QAbstractItemView::SelectRows);
    fGrid->setSelectionMode(QAbstractItemView::SingleSelection);
    fGrid->setEditTriggers(QAbstractItemView::NoEditTriggers);
    fGrid->setAlternatingRowColors(true);
    fGrid->setColumnWidth(0, 150);
    fGrid->setColumnWidth(1, 160);
    // The location column takes whatever width is left after the fixed 150 and 160 pixel columns.
    fGrid->horizontalHeader()->setStretchLastSection(true);
    ll->addWidget(fGrid, 1);
    auto *lb = new QHBoxLayout;
    fBtnOpen = new QPushButton(QStringLiteral("Открыть проект"), fListPage);
    fBtnOpen->setProperty("accent", true);
    fBtnRemove = new QPushButton(QStringLiteral("Удалить"), fListPage);
    fBtnRemove->setToolTip(QStringLiteral("Убрать проект из списка; его файлы остаются на диске"));
    auto *keepNote = new QLabel(
        QStringLiteral("«Удалить» убирает проект только из списка: файлы остаются на диске."), fListPage);
    keepNote->setProperty("hint", true);
    keepNote->setWordWrap(true);
    ll->addWidget(keepNote);
    lb->addStretch(1);
    lb->addWidget(fBtnRemove);
    lb->addWidget(fBtnOpen);
    ll->addLayout(lb);
    fPages->addWidget(fListPage);
}

// A new project's name and folder, with the folder buttons and "Создать" / "Отменить".
void TfrmProjectManager::buildCreatePage() {
    fCreatePage = new QWidget(fPages);
    auto *cl = new QVBoxLayout(fCreatePage);
    cl->setContentsMargins(12, 0, 12, 0);
    auto *form = new QFormLayout;
    fEdName = new QLineEdit(fCreatePage);
    fEdFolder = new QLineEdit(fCreatePage);
    form->addRow(QStringLiteral("Название"), fEdName);
    form->addRow(QStringLiteral("Полный путь"), fEdFolder);
    cl->addLayout(form);
    auto *folders = new QHBoxLayout;
    fBtnChangeFolder = new QPushButton(QStringLiteral("Изменить папку"), fCreatePage);
    fBtnRestoreFolder = new QPushButton(QStringLiteral("Восстановить папку"), fCreatePage);
    fBtnOpenFolder = new QPushButton(QStringLiteral("Открыть папку"), fCreatePage);
    folders->addWidget(fBtnChangeFolder);
    folders->addWidget(fBtnRestoreFolder);
    folders->addWidget(fBtnOpenFolder);
    folders->addStretch(1);
    cl->addLayout(folders);
    cl->addStretch(1);
    auto *cb = new QHBoxLayout;
    fBtnCreate = new QPushButton(QStringLiteral("Создать"), fCreatePage);
    fBtnCreate->setProperty("accent", true);
    fBtnCancel = new QPushButton(QStringLiteral("Отменить"), fCreatePage);
    cb->addStretch(1);
    cb->addWidget(fBtnCancel);
    cb->addWidget(fBtnCreate);
    cl->addLayout(cb);
    fPages->addWidget(fCreatePage);
}

// The error line under the pages, hidden until an operation fails.
void TfrmProjectManager::buildErrorPanel(QFrame *frame, QVBoxLayout *layout) {
    fErrorPanel = new QFrame(frame);
    fErrorPanel->setProperty("panel", true);
    auto *el = new QHBoxLayout(fErrorPanel);
    fErrorText = new QLabel(fErrorPanel);
    fErrorText->setProperty("error", true);
    fErrorText->setWordWrap(true);
    auto *hide = new QPushButton(QStringLiteral("Скрыть"), fErrorPanel);
    connect(hide, &QPushButton::clicked, this, &TfrmProjectManager::HideError);
    el->addWidget(fErrorText, 1);
    el->addWidget(hide);
    auto *errorRow = new QHBoxLayout;
    errorRow->setContentsMargins(12, 0, 12, 0);
    errorRow->addWidget(fErrorPanel);
    layout->addLayout(errorRow);
    // The panel stays hidden until ShowError. The "Скрыть" button hides it through HideError,
    // which also tells the manager to hide its error.
    fErrorPanel->hide();
}

// What the buttons, the grid and the fields do.
void TfrmProjectManager::connectActions() {
    // reject is overridden, so the close box does nothing while no project is open. updateButtons
    // also hides the box in that state.
    connect(fClose, &QToolButton::clicked, this, &TfrmProjectManager::reject);
    connect(fBtnNew, &QPushButton::clicked, this, &TfrmProjectManager::ShowCreatePage);
    connect(fBtnImport, &QPushButton::clicked, this, [this] { ShowTab(pmtImport); });
    connect(fBtnOpen, &QPushButton::clicked, this, &TfrmProjectManager::OpenSelected);
    connect(fBtnRemove, &QPushButton::clicked, this, &TfrmProjectManager::RemoveSelected);
    // The row from the double-click is written to the manager first, so the open acts on the
    // clicked row without waiting on the selection signal.
    connect(fGrid, &QTableWidget::cellDoubleClicked, this, [this](int row) {
        fManager.SetSelectedRow(row);
        OpenSelected();
    });
    // The selection is copied into the manager, with -1 when nothing is selected. With -1, Remove
    // is disabled and RemoveSelected finds no item.
    connect(fGrid, &QTableWidget::itemSelectionChanged, this, [this] {
        const auto rows = fGrid->selectionModel()->selectedRows();
        fManager.SetSelectedRow(rows.isEmpty() ? -1 : rows.first().row());
        updateButtons();
    });
    connect(fBtnCreate, &QPushButton::clicked, this, &TfrmProjectManager::CreateFromFields);
    // Cancel resets the form to an empty name and the current root folder, returns to the list and
    // drops any shown error.
    connect(fBtnCancel, &QPushButton::clicked, this, [this] {
        fEdName->clear();
        fEdFolder->setText(ProjectsRootDir);
        ShowListPage();
        HideError();
    });
    connect(fBtnChangeFolder, &QPushButton::clicked, this, [this] {
        const QString dir = QFileDialog::getExistingDirectory(
            this, QStringLiteral("Выберите новую корневую папку"), ProjectsRootDir);
        // A cancelled folder dialog returns an empty string, so the old root stays. A trailing '/'
        // is added so ProjectsRootDir always ends with one: "/data/projects" becomes
        // "/data/projects/".
        if (dir.isEmpty()) return;
        ProjectsRootDir = dir.endsWith(u'/') ? dir : dir + u'/';
        fEdFolder->setText(ProjectsRootDir);
    });
    connect(fBtnRestoreFolder, &QPushButton::clicked, this, [this] {
        // ProjectsRootDir is shared: ShowCreatePage, the import dialog's start folder and the
        // "Открыть папку" button all read it.
        ProjectsRootDir = ProjectsDefaultDir;
        fEdFolder->setText(ProjectsRootDir);
    });
    connect(fBtnOpenFolder, &QPushButton::clicked, this,
            [] { QDesktopServices::openUrl(QUrl::fromLocalFile(ProjectsRootDir)); });
    // Typing in a field clears the invalid mark left by a failed create. markField skips the
    // restyle when the mark is already off.
    for (QLineEdit *e : {fEdName, fEdFolder})
        connect(e, &QLineEdit::textChanged, this, [this, e] { markField(e, false); });
}

TfrmProjectManager::~TfrmProjectManager() {
    // The callback captures this window, so it is removed before the window goes.
    fManager.OnListChanged = nullptr;
}

void TfrmProjectManager::showEvent(QShowEvent *event) {
    QDialog::showEvent(event);
    // The window is centred on the screen's available area every time it is shown. For an area of
    // 0,0 to 1920x1040 the centre is (960,520), and a 700x500 rect's centre is (349,249), so the
    // window moves to (611,271).
    if (QScreen *s = screen()) move(s->availableGeometry().center() - rect().center());
    // Whether a project is open may have changed while the window was hidden, so the buttons are
    // refreshed.
    updateButtons();
}

void TfrmProjectManager::fillGrid() {
    // Blocking signals keeps setRowCount and clearSelection from firing itemSelectionChanged,
    // which would write -1 into the manager. The manager's own row is selected again below without
    // being echoed back.
    const QSignalBlocker block(fGrid);
    const auto &items = fManager.Items();
    fGrid->setRowCount(int(items.size()));
    for (int r = 0; r < int(items.size()); ++r) {
        const TzProjectItem &it = items[size_t(r)];
        const QString cells[3] = {it.Title, it.Timestamp, it.Path};
        for (int c = 0; c < 3; ++c) {
            auto *item = new QTableWidgetItem(cells[c]);
            // Only the location column carries a tooltip, which shows the project's file name.
            if (c == 2) item->setToolTip(it.ProjFilename);
            fGrid->setItem(r, c, item);
        }
    }
    fGrid->clearSelection();
    if (fManager.SelectedRow() >= 0) fGrid->selectRow(fManager.SelectedRow());
    updateButtons();
}

void TfrmProjectManager::updateButtons() {
    // Open is enabled whenever the list has rows, even with no selection. Remove needs a selected
    // row. The close box is shown only while a project is open, matching reject.
    fBtnOpen->setEnabled(fGrid->rowCount() > 0);
    fBtnRemove->setEnabled(fManager.SelectedRow() >= 0);
    fClose->setVisible(fManager.IsProjectOpen());
}

void TfrmProjectManager::stopAttention() {
    TzGlowPulse::Stop(fBtnNew);
}

void TfrmProjectManager::ShowListPage() {
    fPages->setCurrentWidget(fListPage);
}

void TfrmProjectManager::ShowCreatePage() {
    // The form is reset on every visit, and focus goes to the name field.
    fEdName->clear();
    fEdFolder->setText(ProjectsRootDir);
    stopAttention();
    HideError();
    fPages->setCurrentWidget(fCreatePage);
    fEdName->setFocus();
}

void TfrmProjectManager::ShowTab(TzProjectManagerTab tab) {
    // The window is shown and raised before the page switch, so the page, or the import dialog,
    // comes up in front.
    show();
    raise();
    activateWindow();
    switch (tab) {
    case pmtSelect:
        ShowListPage();
        break;
    case pmtCreate:
        ShowCreatePage();
        break;
    case pmtImport: {
        stopAttention();
        ShowListPage();
        // On import, the list page is shown under the file dialog. An empty answer (cancel, or no
        // asker set) leaves everything as it was.
        const QString file = AskImportFile ? AskImportFile(ProjectsRootDir) : QString();
        if (!file.isEmpty()) ImportFile(file);
        break;
    }
    }
}

void TfrmProjectManager::ShowError(const QString &text) {
    // The texts carry Windows line breaks; one line break suffices here.
    fErrorText->setText(QString(text).replace(QStringLiteral("\r\n"), QStringLiteral("\n")).trimmed());
    fErrorPanel->show();
}

void TfrmProjectManager::HideError() {
    fErrorPanel->hide();
    fManager.HideError();
}

void TfrmProjectManager::markField(QLineEdit *edit, bool invalid) {
    // The style is reapplied only when the mark actually changes. unpolish and polish make the
    // style sheet re-evaluate rules on the "invalid" property.
    if (edit->property("invalid").toBool() == invalid) return;
    edit->setProperty("invalid", invalid);
    edit->style()->unpolish(edit);
    edit->style()->polish(edit);
}

void TfrmProjectManager::afterOperation(bool ok) {
    // On success the window hides only if a project is now open. On failure with an empty
    // LastError nothing is shown and the field marks stay as they were.
    if (ok) {
        HideError();
        if (fManager.IsProjectOpen()) hide();
    } else if (!fManager.LastError().isEmpty()) {
        ShowError(fManager.LastError());
        // Only the field named by ErrorField is marked, and the other field's mark is cleared:
        // with pmfName the name is marked and the folder is unmarked.
        markField(fEdName, fManager.ErrorField() == pmfName);
        markField(fEdFolder, fManager.ErrorField() == pmfRootDir);
    }
    updateButtons();
}

bool TfrmProjectManager::FirstActivation() {
    // After the first run no operation happens; the result only reports whether a project is open.
    if (!fManager.FirstTime()) return fManager.IsProjectOpen();
    const bool ok = fManager.FirstActivation();
    // On failure the window is shown before afterOperation, so the error appears in a visible
    // window.
    if (!ok) show();
    afterOperation(ok);
    return ok;
}

bool TfrmProjectManager::OpenSelected() {
    const bool ok = fManager.DoOpenProject();
    afterOperation(ok);
    return ok;
}

bool TfrmProjectManager::CreateFromFields() {
    const bool ok = fManager.CreateProject(fEdName->text(), fEdFolder->text());
    // On success the list page returns first; afterOperation then hides the window if the project
    // opened.
    if (ok) ShowListPage();
    afterOperation(ok);
    return ok;
}

bool TfrmProjectManager::ImportFile(const QString &fileName) {
    stopAttention();
    ShowListPage();
    // Unlike afterOperation, an import never hides the window and never marks fields. On success
    // the grid is refilled directly.
    const bool ok = fManager.DoImportProject(fileName);
    if (ok) {
        HideError();
        fillGrid();
    } else {
        ShowError(fManager.LastError());
    }
    updateButtons();
    return ok;
}

bool TfrmProjectManager::RemoveSelected() {
    const int row = fManager.SelectedRow();
    const TzProjectItem *item = fManager.GetProjectItemByRow(row);
    // With no item for the row (for example -1 when nothing is selected), the method returns false
    // without asking.
    if (!item) return false;
    QString detail =
        QStringLiteral("Файлы проекта останутся на диске:\n%1").arg(QDir::toNativeSeparators(item->Path));
    // If the row is the open project, a line saying it stays open is put before the detail.
    if (fManager.IsOpenRow(row))
        detail = QStringLiteral("Проект сейчас открыт и останется открытым.\n") + detail;
    if (!ConfirmRemoval(this, QStringLiteral("Удалить проект «%1» из списка?").arg(item->Title), detail))
        return false;
    // A declined confirmation returns false above, so removal happens only after a "yes".
    const bool ok = fManager.RemoveProjectItem(row);
    updateButtons();
    return ok;
}

void TfrmProjectManager::reject() {
    // Esc and the close box are ignored while no project is open, so the window cannot be
    // dismissed without one.
    if (fManager.IsProjectOpen()) QDialog::reject();
}
