/*
 * Builds the frameless main window: its own title bar, a work area holding the project page, and a
 * status bar with the command server, historian and version labels. The window holds the session,
 * sensor collector and historian it wires together, plus the project manager. It maximises, moves
 * and resizes itself, keeping the normal geometry in window.ini under DataDir. Floating panels for
 * the main menu, options, schemes and window size are shown over it. The first project opens only
 * after the first show, when FirstActivation runs once and may start polling or autorun.
 */
#include "gui/shell/TfrmMain.h"

#include "core/cmdserver/TzCmdWebServer.h"
#include "core/config/ProgramFolders.h"
#include "core/historian/TzHistorianSettings.h"
#include "core/options/TzOptions.h"
#include "gui/options/TfrmOptions.h"
#include "gui/project/TfrScheme.h"
#include "gui/project/TfrmProject.h"
#include "gui/project/TfrmProjectManager.h"
#include "gui/sensors/TfrHistorianStatus.h"
#include "gui/widgets/TzDragHandle.h"
#include "gui/widgets/TzFloatingPanel.h"
#include "gui/widgets/TzImageStorage.h"
#include "gui/widgets/TzMouseEvent.h"

#include <QApplication>
#include <QCloseEvent>
#include <QFormLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QScreen>
#include <QSettings>
#include <QShortcut>
#include <QSpinBox>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWindow>

#include <algorithm>
#include <cerrno>

#include <unistd.h>

namespace {

// Order matters: buildMenu pairs these with icons by index and puts a gap before the last, and
// menuEntryClicked dispatches on these indices.
const QStringList MenuTexts{QStringLiteral("Создать новый проект"),
                            QStringLiteral("Открыть проект"),
                            QStringLiteral("Импорт проекта"),
                            QStringLiteral("Управление проектами"),
                            QStringLiteral("Настройки"),
                            QStringLiteral("Схемы подключения"),
                            QStringLiteral("Выход из программы")};

} // namespace

TfrmMain::TfrmMain(const Options &options, QWidget *parent)
    : QWidget(parent, Qt::Window | Qt::FramelessWindowHint), fOptions0(options) {
    setObjectName(QStringLiteral("TfrmMain"));
    setWindowTitle(QStringLiteral("Dorvik"));
    setWindowIcon(QIcon(TzImageStorage::Picture(QStringLiteral("device"), 64)));
    setMinimumSize(800, 600);
    setMouseTracking(true); // the resize cursor over the edges

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    buildTitleBar();
    layout->addWidget(fTitleBar);

    fWorkArea = new QWidget(this);
    fWorkArea->setObjectName(QStringLiteral("workArea"));
    fWorkArea->setAttribute(Qt::WA_StyledBackground);
    auto *wl = new QVBoxLayout(fWorkArea);
    wl->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(fWorkArea, 1);

    fStatusBar = new QWidget(this);
    fStatusBar->setObjectName(QStringLiteral("StatusBar1"));
    fStatusBar->setAttribute(Qt::WA_StyledBackground);
    fStatusBar->setFixedHeight(24);
    auto *sl = new QHBoxLayout(fStatusBar);
    sl->setContentsMargins(8, 0, 10, 0);
    fAdmin = new QLabel(fStatusBar);
    fAdmin->setObjectName(QStringLiteral("imgAdmin"));
    fAdmin->setPixmap(TzImageStorage::Picture(QStringLiteral("admin"), 16));
    fAdmin->setToolTip(QStringLiteral("Запущено с правами администратора"));
    fVersion = new QLabel(VersionText, fStatusBar);
    fVersion->setObjectName(QStringLiteral("labVersion"));
    fCmdServer = new QLabel(fStatusBar);
    fCmdServer->setObjectName(QStringLiteral("labCmdServer"));
    // Fills the label now; it is refreshed again whenever the options page reports a new HTTP
    // token.
    updateCommandServer();
    sl->addWidget(fAdmin);
    sl->addWidget(fCmdServer);
    sl->addWidget(new TfrHistorianStatus(fStatusBar));
    sl->addStretch(1);
    sl->addWidget(fVersion);
    layout->addWidget(fStatusBar);
    // The admin icon shows only when the effective user id is 0.
    fAdmin->setVisible(::geteuid() == 0);

    fLogo = new QLabel(this);
    fLogo->setObjectName(QStringLiteral("imgLogo"));
    fLogo->setPixmap(TzImageStorage::Logo(72));
    // Clicks on the logo reach the widgets under it.
    fLogo->setAttribute(Qt::WA_TransparentForMouseEvents);
    fLogo->adjustSize();

    // The project editor fills the work area; the manager window opens projects into it.
    fManager = std::make_unique<TzProjectManager>(fSession);
    // Wiring order: the collector follows the session, the historian follows the collector, and
    // the project page is then attached to the collector.
    fSensors.FollowSession(fSession);
    fHistorian.FollowCollector(fSensors);
    fHistorian.SetTarget(TzHistorianSettings::Instance().Url(), TzHistorianSettings::Instance().Poller());
    fProjectPage = new TfrmProject(fSession, fWorkArea);
    fProjectPage->AttachSensors(fSensors);
    wl->addWidget(fProjectPage);
    // Shown by updateLogo once a project is open.
    fProjectPage->hide();
    connect(fProjectPage, &TfrmProject::TitleChanged, this, [this](const QString &text) {
        Q_UNUSED(text); // the editor's own title bar shows the folder
        TzProject *p = fSession.Project();
        // The title is built from the open project's title, or the bare program name without a
        // project.
        fTitleText->setText(p ? QStringLiteral("Dorvik  ·  ") + p->Title : QStringLiteral("Dorvik"));
        setWindowTitle(fTitleText->text());
    });
    fManagerWindow = new TfrmProjectManager(*fManager, this);

    buildMenu();
    buildFloatingPages();
    buildFormSizeTool();

    // Shortly after maximising, the window is moved once more to the work area's corner, unless it
    // was restored meanwhile.
    fMaximizeTimer.setInterval(10);
    fMaximizeTimer.setSingleShot(true);
    connect(&fMaximizeTimer, &QTimer::timeout, this, [this] {
        if (fIsMaximized) move(WorkArea().topLeft());
    });
    // Polled every 100 ms, so the logo and project page follow whether the session has a project.
    fLogoTimer.setInterval(100);
    connect(&fLogoTimer, &QTimer::timeout, this, &TfrmMain::updateLogo);
    fLogoTimer.start();
    fRockTimer.setInterval(1000);
    fRockTimer.setSingleShot(true);
    // The rock beside Apply hides one second after applyFormSize shows it.
    connect(&fRockTimer, &QTimer::timeout, fRock, &QWidget::hide);

    buildShortcuts();
    // Runs last, since SetMaximized needs the layout, the maximise button and the timer built
    // above.
    restoreWindowState();
    updateLogo();
}

// Static; toolTip must point to a string, as every path writes it.
QString TfrmMain::CommandServerText(const QString &address, int port, bool listening, bool guarded,
                                    QString *toolTip, int startErrno, const QString &startError) {
    if (!listening) {
        const QString notStarted = QStringLiteral("Сервер команд не запущен");
        // Known start errors get their own reason and hint; any other errno falls through to the
        // generic text below, which includes startError when it is not empty.
        switch (startErrno) {
        case EADDRINUSE:
            *toolTip = QStringLiteral("Порт %1 уже занят другой программой (например, службой dorvik "
                                      "--headless или другой копией). Освободите порт или запустите "
                                      "программу с другим портом: dorvik --http-port N.")
                           .arg(port);
            return notStarted + QStringLiteral(": порт %1 занят").arg(port);
        case EACCES:
            *toolTip = QStringLiteral("Порты ниже 1024 открываются только с правами администратора. "
                                      "Запустите программу с портом от 1024 до 65535: dorvik --http-port N.");
            return notStarted + QStringLiteral(": нет прав на порт %1").arg(port);
        case EADDRNOTAVAIL:
            *toolTip = QStringLiteral("У этого компьютера нет адреса %1. Укажите один из его адресов "
                                      "или все адреса: dorvik --http-listen 0.0.0.0.")
                           .arg(address);
            return notStarted + QStringLiteral(": адрес %1 недоступен").arg(address);
        default:
            break;
        }
        *toolTip =
            startError.isEmpty()
                ? QStringLiteral("Порт %1 на адресе %2 не открылся.").arg(port).arg(address)
                : QStringLiteral("Порт %1 на адресе %2 не открылся: %3.").arg(port).arg(address, startError);
        return notStarted;
    }
    // Both the IPv4 and the IPv6 any-address count as every address.
    const bool everyAddress = address == u"0.0.0.0" || address == u"::";
    if (guarded)
        *toolTip = QStringLiteral("Сервер команд HTTP выполняет запросы только с токеном "
                                  "(заголовок Authorization: Bearer); токен задаётся в настройках, "
                                  "--http-token или DORVIK_HTTP_TOKEN.");
    else
        *toolTip =
            everyAddress
                ? QStringLiteral("Сервер команд HTTP работает без пароля: любой компьютер сети может читать "
                                 "линии и значения и переключать выходы устройств. Только для этого "
                                 "компьютера: dorvik --http-listen 127.0.0.1, или токен в настройках.")
                : QStringLiteral("Сервер команд HTTP работает без пароля: читает линии и значения и "
                                 "переключает выходы устройств.");
    return QStringLiteral("Сервер команд: %1, порт %2%3")
        .arg(everyAddress ? QStringLiteral("все адреса") : address)
        .arg(port)
        .arg(guarded ? QStringLiteral(", защищён токеном") : QString());
}

void TfrmMain::updateCommandServer() {
    const TzCmdWebServer &server = TzCmdWebServer::Instance();
    QString tip;
    // While listening the bound port is shown, otherwise the configured one.
    fCmdServer->setText(CommandServerText(QString::fromStdString(server.ListenAddress()),
                                          server.Listening() ? server.BoundPort() : server.Port(),
                                          server.Listening(), server.Guarded(), &tip, server.StartErrno(),
                                          QString::fromStdString(server.StartError())));
    fCmdServer->setToolTip(tip);
}

void TfrmMain::AddStatusWidget(QWidget *widget) {
    // The cast relies on the QHBoxLayout the constructor gave the status bar; the widget lands
    // right after the command server label.
    auto *sl = static_cast<QHBoxLayout *>(fStatusBar->layout());
    widget->setParent(fStatusBar);
    sl->insertWidget(sl->indexOf(fCmdServer) + 1, widget);
}

TfrmMain::~TfrmMain() {
    // The editor lets go of the project's lines and devices before the project is freed,
    // and the pages that refer to the session and the manager go before those members do
    // (child widgets would otherwise outlive them until ~QWidget).
    fSession.CloseProject();
    delete fManagerWindow;
    delete fProjectPage;
}

void TfrmMain::buildTitleBar() {
    fTitleBar = new QWidget(this);
    fTitleBar->setObjectName(QStringLiteral("boxTitle"));
    fTitleBar->setAttribute(Qt::WA_StyledBackground);
    fTitleBar->setFixedHeight(TitleHeight);
    auto *l = new QHBoxLayout(fTitleBar);
    l->setContentsMargins(2, 0, 0, 0);
    l->setSpacing(0);
    fMenuImage = new QToolButton(fTitleBar);
    fMenuImage->setObjectName(QStringLiteral("imgProjectManager"));
    fMenuImage->setIcon(TzImageStorage::Icon(QStringLiteral("menu"), 22));
    fMenuImage->setIconSize(QSize(22, 22));
    fMenuImage->setToolTip(QStringLiteral("Главное меню"));
    fTitleText = new QLabel(QStringLiteral("Dorvik"), fTitleBar);
    fTitleText->setContentsMargins(8, 0, 0, 0);
    fBtnMinimize = new QToolButton(fTitleBar);
    fBtnMinimize->setObjectName(QStringLiteral("btnMinimize"));
    fBtnMinimize->setText(QStringLiteral("-"));
    fBtnMaximize = new QToolButton(fTitleBar);
    fBtnMaximize->setObjectName(QStringLiteral("btnMaximize"));
    fBtnMaximize->setIconSize(QSize(16, 16));
    fBtnClose = new QToolButton(fTitleBar);
    fBtnClose->setObjectName(QStringLiteral("btnClose"));
    fBtnClose->setText(QStringLiteral("X"));
    for (QToolButton *b : {fMenuImage, fBtnMinimize, fBtnMaximize, fBtnClose})
        b->setFixedSize(44, TitleHeight);
    l->addWidget(fMenuImage);
    l->addWidget(fTitleText, 1);
    l->addWidget(fBtnMinimize);
    l->addWidget(fBtnMaximize);
    l->addWidget(fBtnClose);
    // The title bar moves the window (the window manager's move where it offers one) and a
    // double click on it maximises or restores; a maximised window stays where it is.
    auto *drag = new TzDragHandle(this, {fTitleBar, fTitleText});
    // The handle's own drag runs only when the window is not maximised and the platform did not
    // take over the move.
    drag->MayStart = [this] {
        return !fIsMaximized && !(windowHandle() && windowHandle()->startSystemMove());
    };
    connect(drag, &TzDragHandle::DoubleClicked, this, [this] { SetMaximized(!fIsMaximized); });

    connect(fMenuImage, &QToolButton::clicked, this, &TfrmMain::ToggleMenu);
    connect(fBtnMinimize, &QToolButton::clicked, this, &QWidget::showMinimized);
    connect(fBtnMaximize, &QToolButton::clicked, this, [this] { SetMaximized(!fIsMaximized); });
    connect(fBtnClose, &QToolButton::clicked, this, &QWidget::close);
}

void TfrmMain::buildMenu() {
    fMenu = new TzFloatingPanel(QStringLiteral("Главное меню"), this, false);
    fMenu->setObjectName(QStringLiteral("panMenu"));
    fMenu->BodyLayout()->setContentsMargins(0, 4, 0, 4);
    fMenu->BodyLayout()->setSpacing(0);
    const QStringList icons{QStringLiteral("line"),     QStringLiteral("folder"),   QStringLiteral("folder"),
                            QStringLiteral("services"), QStringLiteral("services"), QStringLiteral("info"),
                            QStringLiteral("delete")};
    for (int i = 0; i < MenuTexts.size(); ++i) {
        // A gap separates the last entry from the others.
        if (i == MenuTexts.size() - 1) fMenu->BodyLayout()->addSpacing(12);
        auto *b = new QPushButton(TzImageStorage::Icon(icons[i], 16), MenuTexts[i], fMenu->Body());
        b->setProperty("menuEntry", true);
        b->setMinimumWidth(250);
        fMenu->BodyLayout()->addWidget(b);
        // Each button captures its own text and dispatches through menuEntryClicked.
        connect(b, &QPushButton::clicked, this, [this, t = MenuTexts[i]] { menuEntryClicked(t); });
        // Only this entry is filtered, for the hidden window-size tool in eventFilter.
        if (MenuTexts[i] == QStringLiteral("Настройки")) b->installEventFilter(this);
    }
}

QPushButton *TfrmMain::MenuEntry(const QString &text) const {
    // Null when no menu button has that text.
    for (QPushButton *b : fMenu->Body()->findChildren<QPushButton *>())
        if (b->text() == text) return b;
    return nullptr;
}

void TfrmMain::buildFloatingPages() {
    fOptions = new TzFloatingPanel(QStringLiteral("Настройки"), this);
    fOptions->setObjectName(QStringLiteral("panOptions"));
    auto *optionsHost = new QWidget(fOptions->Body());
    optionsHost->setObjectName(QStringLiteral("panOptionsFrame"));
    // The page takes the room the window has (placePage); these are its least.
    optionsHost->setMinimumSize(640, 420);
    fOptions->BodyLayout()->addWidget(optionsHost, 1);
    // The panel is not sized to its content; placeOptions sets its geometry.
    fOptions->SetFitsContent(false);
    fOptionsPage = new TfrmOptions(optionsHost);
    auto *optionsLayout = new QVBoxLayout(optionsHost);
    optionsLayout->setContentsMargins(0, 0, 0, 0);
    optionsLayout->addWidget(fOptionsPage);
    // The lambda reads ProjectOptionsPath when called, so it yields the path current at that
    // moment.
    fOptionsPage->OptionsFile = [] { return ProjectOptionsPath; };
    // Every project opened reloads the options page.
    connect(&fSession, &TzSession::ProjectOpened, fOptionsPage, &TfrmOptions::LoadFromOptions);
    connect(fOptionsPage, &TfrmOptions::HttpTokenChanged, this, &TfrmMain::updateCommandServer);
    connect(fOptions, &TzFloatingPanel::CloseRequested, fOptions, &QWidget::hide);

    fScheme = new TzFloatingPanel(QStringLiteral("Схемы подключения"), this);
    fScheme->setObjectName(QStringLiteral("panScheme"));
    auto *schemeHost = new QWidget(fScheme->Body());
    schemeHost->setObjectName(QStringLiteral("panSchemeFrame"));
    // Unlike the options page, the scheme page has a fixed size.
    schemeHost->setFixedSize(680, 500);
    fScheme->BodyLayout()->addWidget(schemeHost);
    fSchemePage = new TfrScheme(schemeHost);
    connect(fScheme, &TzFloatingPanel::CloseRequested, fScheme, &QWidget::hide);
}

void TfrmMain::buildFormSizeTool() {
    fFormSize = new TzFloatingPanel(QStringLiteral("Размер окна"), this);
    fFormSize->setObjectName(QStringLiteral("panFormSize"));
    auto *form = new QFormLayout;
    const QString labels[4] = {QStringLiteral("Ширина"), QStringLiteral("Высота"), QStringLiteral("X"),
                               QStringLiteral("Y")};
    // The width and height minimums match the window's minimum size; the fields start at the work
    // area's size and X and Y at 0.
    const int mins[4] = {800, 600, 0, 0};
    for (int i = 0; i < 4; ++i) {
        fSizeFields[i] = new QSpinBox(fFormSize->Body());
        fSizeFields[i]->setRange(mins[i], 10000);
        form->addRow(labels[i], fSizeFields[i]);
    }
    const QRect wa = WorkArea();
    fSizeFields[0]->setValue(wa.width());
    fSizeFields[1]->setValue(wa.height());
    fFormSize->BodyLayout()->addLayout(form);
    auto *row = new QHBoxLayout;
    fBtnSizeApply = new QPushButton(QStringLiteral("Применить"), fFormSize->Body());
    fRock = new QLabel(fFormSize->Body());
    fRock->setPixmap(TzImageStorage::Picture(QStringLiteral("rock"), 18));
    fRock->hide();
    row->addWidget(fBtnSizeApply);
    row->addWidget(fRock);
    row->addStretch(1);
    fFormSize->BodyLayout()->addLayout(row);
    connect(fBtnSizeApply, &QPushButton::clicked, this, &TfrmMain::applyFormSize);
    connect(fFormSize, &TzFloatingPanel::CloseRequested, fFormSize, &QWidget::hide);
}

void TfrmMain::buildShortcuts() {
    // slot may be any callable; each shortcut is a child of the window.
    const auto add = [this](const QKeySequence &keys, auto slot) {
        connect(new QShortcut(keys, this), &QShortcut::activated, this, slot);
    };
    add(QKeySequence(Qt::CTRL | Qt::Key_Q), [this] { close(); });
    add(QKeySequence(Qt::CTRL | Qt::Key_O), [this] { fManagerWindow->ShowTab(pmtSelect); });
    for (const QKeySequence &keys : {QKeySequence(Qt::Key_F5), QKeySequence(Qt::CTRL | Qt::Key_R)})
        add(keys, [this] {
            if (fSession.Project()) fProjectPage->StartStopClick();
        });
    add(QKeySequence(Qt::Key_Escape), [this] { closeFloatingPanels(); });
}

void TfrmMain::closeFloatingPanels() {
    // Every floating panel under the window, the main menu included.
    for (TzFloatingPanel *panel : findChildren<TzFloatingPanel *>()) {
        if (!panel->isVisible()) continue;
        emit panel->CloseRequested(); // whoever shows it lets go of it
        panel->hide();
    }
}

QString TfrmMain::WindowStateFile() {
    return DataDir + QStringLiteral("window.ini");
}

void TfrmMain::restoreWindowState() {
    const QSettings s(WindowStateFile(), QSettings::IniFormat);
    const QSize size = s.value(QStringLiteral("window/size")).toSize();
    // A stored size below the minimum is raised to it; an invalid or missing one leaves fNormSize
    // unchanged.
    if (size.isValid()) fNormSize = size.expandedTo(minimumSize());
    const QVariant pos = s.value(QStringLiteral("window/pos"));
    // A position on a screen that is gone is forgotten: the window comes up centred.
    if (pos.isValid() && QGuiApplication::screenAt(QRect(pos.toPoint(), fNormSize).center())) {
        fNormPos = pos.toPoint();
        fHasNormPos = true;
    }
    // Maximised unless window.ini says otherwise; this call also places the window.
    SetMaximized(s.value(QStringLiteral("window/maximized"), true).toBool());
}

void TfrmMain::SaveWindowState() const {
    QSettings s(WindowStateFile(), QSettings::IniFormat);
    s.setValue(QStringLiteral("window/size"), fNormSize);
    // The position is stored only once known, so a window that was never placed comes up centred
    // next time.
    if (fHasNormPos) s.setValue(QStringLiteral("window/pos"), fNormPos);
    s.setValue(QStringLiteral("window/maximized"), fIsMaximized);
    // Writes the file now rather than when the QSettings object is destroyed.
    s.sync();
}

void TfrmMain::closeEvent(QCloseEvent *event) {
    // Saved on every close, before the default handling.
    SaveWindowState();
    QWidget::closeEvent(event);
}

void TfrmMain::applyFormSize() {
    // Leaves the maximised state and restores the resize border as SetMaximized(false) does, but
    // at the typed geometry instead of the remembered one.
    fIsMaximized = false;
    layout()->setContentsMargins(ResizeBorder, ResizeBorder, ResizeBorder, ResizeBorder);
    fBtnMaximize->setIcon(TzImageStorage::Icon(QStringLiteral("MaximizeA"), 16));
    // setGeometry takes x, y, width, height, so fields 2 and 3 come first, then 0 and 1.
    setGeometry(fSizeFields[2]->value(), fSizeFields[3]->value(), fSizeFields[0]->value(),
                fSizeFields[1]->value());
    fRock->show();
    fRockTimer.start();
}

QRect TfrmMain::WorkArea() const {
    QScreen *s = screen() ? screen() : QGuiApplication::primaryScreen();
    // With no screen at all, a 1600 by 1000 area is assumed.
    return s ? s->availableGeometry() : QRect(0, 0, 1600, 1000);
}

QRect TfrmMain::WorkRect() const {
    // The window below the title bar, in window coordinates.
    return QRect(0, TitleHeight, width(), height() - TitleHeight);
}

void TfrmMain::SetMaximized(bool maximize) {
    const QRect wa = WorkArea();
    const int edge = maximize ? 0 : ResizeBorder;
    // No resize border while maximised; ResizeBorder on every side otherwise.
    layout()->setContentsMargins(edge, edge, edge, edge);
    if (maximize) {
        fIsMaximized = true;
        setGeometry(wa);
        fBtnMaximize->setIcon(TzImageStorage::Icon(QStringLiteral("MaximizeB"), 16));
        fMaximizeTimer.start();
    } else {
        fIsMaximized = false;
        // Example: a remembered 2000x900 size on a 1600x1000 work area at (0, 0), with no
        // position, gives 1600x900 at (0, 50).
        const QSize s = fNormSize.boundedTo(wa.size());
        if (fHasNormPos)
            setGeometry(QRect(fNormPos, s));
        else
            setGeometry(wa.x() + (wa.width() - s.width()) / 2, wa.y() + (wa.height() - s.height()) / 2,
                        s.width(), s.height());
        fBtnMaximize->setIcon(TzImageStorage::Icon(QStringLiteral("MaximizeA"), 16));
    }
}

void TfrmMain::resizeEvent(QResizeEvent *event) {
    QWidget::resizeEvent(event);
    // The logo stays 100 px from the right edge and 40 px below the title bar.
    fLogo->move(width() - fLogo->width() - 100, TitleHeight + 40);
    if (fOptions->isVisible()) placeOptions();
    // Only sizes taken while not maximised are remembered for restoring.
    if (!fIsMaximized) fNormSize = size();
}

void TfrmMain::moveEvent(QMoveEvent *event) {
    QWidget::moveEvent(event);
    // Moves while maximised or hidden do not count as the remembered normal position.
    if (fIsMaximized || !isVisible()) return;
    fNormPos = pos();
    fHasNormPos = true;
}

Qt::Edges TfrmMain::edgesAt(const QPoint &pos) const {
    Qt::Edges edges;
    // No edges while maximised, so there is neither a resize cursor nor a resize.
    if (fIsMaximized) return edges;
    // An edge counts within ResizeBorder px of it; a corner yields two edges.
    if (pos.x() < ResizeBorder) edges |= Qt::LeftEdge;
    if (pos.x() >= width() - ResizeBorder) edges |= Qt::RightEdge;
    if (pos.y() < ResizeBorder) edges |= Qt::TopEdge;
    if (pos.y() >= height() - ResizeBorder) edges |= Qt::BottomEdge;
    return edges;
}

void TfrmMain::mousePressEvent(QMouseEvent *event) {
    const Qt::Edges edges = edgesAt(event->position().toPoint());
    if (event->button() != Qt::LeftButton || !edges) return QWidget::mousePressEvent(event);
    // The platform's resize is preferred; when it starts, nothing is tracked here.
    if (windowHandle() && windowHandle()->startSystemResize(edges)) return;
    fResizeEdges = edges; // no window manager help: resize it here
    // The drag origin and start geometry are kept, so each move recomputes from them.
    fResizeFrom = event->globalPosition().toPoint();
    fResizeStart = geometry();
}

void TfrmMain::mouseMoveEvent(QMouseEvent *event) {
    if (!fResizeEdges) {
        const Qt::Edges e = edgesAt(event->position().toPoint());
        const bool diagonal = (e & (Qt::LeftEdge | Qt::RightEdge)) && (e & (Qt::TopEdge | Qt::BottomEdge));
        // The top-left and bottom-right corners take the backslash diagonal cursor; the other two
        // corners take the slash one.
        const bool backward = e == (Qt::LeftEdge | Qt::TopEdge) || e == (Qt::RightEdge | Qt::BottomEdge);
        if (!e)
            unsetCursor();
        else if (diagonal)
            setCursor(backward ? Qt::SizeFDiagCursor : Qt::SizeBDiagCursor);
        else
            setCursor(e & (Qt::LeftEdge | Qt::RightEdge) ? Qt::SizeHorCursor : Qt::SizeVerCursor);
        return QWidget::mouseMoveEvent(event);
    }
    const QPoint d = event->globalPosition().toPoint() - fResizeFrom;
    QRect r = fResizeStart;
    const QSize min = minimumSize();
    // Each dragged edge follows the mouse but stops where the size would fall below the minimum.
    // Example: left 100, right 899, minimum width 800, dragged right by 50: min(150, 100) = 100,
    // so the left edge stays.
    if (fResizeEdges & Qt::LeftEdge) r.setLeft(std::min(r.left() + d.x(), r.right() + 1 - min.width()));
    if (fResizeEdges & Qt::RightEdge) r.setRight(std::max(r.right() + d.x(), r.left() - 1 + min.width()));
    if (fResizeEdges & Qt::TopEdge) r.setTop(std::min(r.top() + d.y(), r.bottom() + 1 - min.height()));
    if (fResizeEdges & Qt::BottomEdge) r.setBottom(std::max(r.bottom() + d.y(), r.top() - 1 + min.height()));
    setGeometry(r);
}

void TfrmMain::mouseReleaseEvent(QMouseEvent *event) {
    // Ends a manual resize; later moves only update the cursor.
    fResizeEdges = {};
    QWidget::mouseReleaseEvent(event);
}

void TfrmMain::showEvent(QShowEvent *event) {
    QWidget::showEvent(event);
    // The first activation opens a project once the window is up.
    if (fOnceAfterRun) QTimer::singleShot(0, this, &TfrmMain::FirstActivation);
}

void TfrmMain::FirstActivation() {
    // Later shows find the flag cleared and open nothing.
    if (!fOnceAfterRun) return;
    fOnceAfterRun = false;
    SaveSuppressed = false;
    bool opened = false;
    if (!fOptions0.ProjectFile.isEmpty()) {
        opened = fManager->OpenProjectFile(fOptions0.ProjectFile);
        // A project file that fails to open shows the session's error and the manager's project
        // list.
        if (!opened) {
            fManagerWindow->ShowError(QStringLiteral("Не удалось открыть проект\n") + fSession.LastError());
            fManagerWindow->ShowTab(pmtSelect);
        }
    } else {
        opened = fManagerWindow->FirstActivation();
    }
    updateLogo();
    // Polling starts only when the project opened and is not already working, since StartStopClick
    // toggles it.
    if (opened && fOptions0.StartPolling && !fProjectPage->Editor().IsWorking())
        fProjectPage->StartStopClick();
    if (opened && fOptions0.Autorun) autorun(TzOptions::Instance().Autorun);
}

void TfrmMain::autorun(const TzAutorunOptions &autorun) {
    if (autorun.Mini) showMinimized();
    if (!autorun.AutoStart) return;
    // Example: DelayOn with DelayValue 5 waits 5000 ms; a negative value counts as 0, and with
    // DelayOn off a zero-delay timer starts it on the next loop pass.
    const int delayMs = autorun.DelayOn ? std::max(0, autorun.DelayValue) * 1000 : 0;
    // The project open now is the one to start; one opened in the meantime is not started.
    QTimer::singleShot(delayMs, this, [this, opened = fSession.Project()] {
        if (fSession.Project() == opened && !fProjectPage->Editor().IsWorking())
            fProjectPage->StartStopClick();
    });
}

void TfrmMain::updateLogo() {
    const bool open = fSession.Project() != nullptr;
    fLogo->setVisible(!open);
    // Raised so the logo is drawn above the work area's widgets.
    if (!open) fLogo->raise();
    fProjectPage->setVisible(open);
}

void TfrmMain::ToggleMenu() {
    if (fMenu->isVisible()) {
        fMenu->hide();
        return;
    }
    // Opens just under the menu button.
    fMenu->ShowAt(QPoint(fMenuImage->x(), fMenuImage->height()));
}

void TfrmMain::showPage(TzFloatingPanel *panel) {
    panel->ShowAt(QPoint(270, 150));
    // Only the options panel is fitted to the window; the others keep their own size.
    if (panel == fOptions) placeOptions();
}

void TfrmMain::placeOptions() {
    // Three quarters of the window's width and the height down to the status bar, at
    // (270, 150) where that fits; never beyond the window, never below what the page needs.
    constexpr int margin = 10;
    const QSize least = fOptions->minimumSizeHint();
    const int top = TitleHeight + margin;
    const int bottom = height() - fStatusBar->height() - margin;
    // Example: in a 1000 px wide window with a smaller least width, w = 750 and x = min(270, 1000
    // - 750 - 10) = 240.
    const int w = std::max(least.width(), std::min(width() * 3 / 4, 1400));
    const int h = std::max(least.height(), std::min(bottom - 150, 900));
    const int x = std::max(margin, std::min(270, width() - w - margin));
    const int y = std::max(top, std::min(150, bottom - h));
    fOptions->setGeometry(x, y, w, h);
}

void TfrmMain::menuEntryClicked(const QString &text) {
    fMenu->hide();
    // Both "Открыть проект" and "Управление проектами" open the project list tab.
    if (text == MenuTexts[0])
        fManagerWindow->ShowTab(pmtCreate);
    else if (text == MenuTexts[1] || text == MenuTexts[3])
        fManagerWindow->ShowTab(pmtSelect);
    else if (text == MenuTexts[2])
        fManagerWindow->ShowTab(pmtImport);
    else if (text == MenuTexts[4])
        showPage(fOptions);
    else if (text == MenuTexts[5])
        showPage(fScheme);
    else if (text == MenuTexts[6])
        close();
}

bool TfrmMain::eventFilter(QObject *watched, QEvent *event) {
    QMouseEvent *me = AsMouseEvent(event);
    // Non-mouse events get the default handling.
    if (!me) return QWidget::eventFilter(watched, event);
    if (event->type() == QEvent::MouseButtonPress) {
        // Ctrl+Shift with the right button on "Настройки" opens the window-size tool.
        if (me->button() == Qt::RightButton &&
            (me->modifiers() & (Qt::ControlModifier | Qt::ShiftModifier)) ==
                (Qt::ControlModifier | Qt::ShiftModifier)) {
            fMenu->hide();
            fFormSize->ShowAt(QPoint(270, 150));
            // Consumed, so the button does not receive this press.
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}
