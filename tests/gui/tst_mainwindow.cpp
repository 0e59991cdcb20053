// The main window and the project manager window: the first start in an empty data folder,
// maximise and restore, the title-bar drag, resize edges, the remembered window state, the
// keys, the menu and its pages, the window-size tool,
// and creating, importing, opening and removing projects.
#include "GuiTestUtil.h"
#include "core/cmdserver/TzCmdWebServer.h"
#include "core/config/ProgramFolders.h"
#include "core/config/TzFileLock.h"
#include "core/devices/BuiltinDeviceTypes.h"
#include "core/port/TzPortMap.h"
#include "gui/options/TfrmOptions.h"
#include "gui/project/TfrmProject.h"
#include "gui/project/TfrmProjectManager.h"
#include "gui/shell/DesktopMain.h"
#include "gui/shell/TfrmMain.h"
#include "gui/widgets/TzFloatingPanel.h"
#include "gui/widgets/TzGlowPulse.h"

#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScopeGuard>
#include <QSpinBox>
#include <QStackedWidget>
#include <QTableWidget>
#include <QTcpServer>
#include <QTest>
#include <QToolButton>

#include <cerrno>

#include <unistd.h>

namespace {

// Reads the whole file as UTF-8 text. When the file cannot be opened it returns an empty QString,
// so a missing options file makes the later contains() checks fail plainly instead of aborting the
// test.
QString readFile(const QString &name) {
    QFile f(name);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

// Writes a minimal project file. mkpath first creates the parent folder so the save has a place to
// write, and it also succeeds when the folder already exists. The fixed Timestamp is what
// createImportOpenRemove later compares against the grid's second column, and the result of
// SaveToXML is returned so callers can QVERIFY it.
bool writeProject(const QString &file, const QString &title) {
    QDir().mkpath(QFileInfo(file).absolutePath());
    TzProject p;
    p.Title = title;
    p.Timestamp = QStringLiteral("01.02.2026 10:00:00");
    p.ProjFilename = file;
    return p.SaveToXML();
}

} // namespace

// fDir owns the temporary data folder of the current test. Because init replaces it before every
// test function and every data row, the options file, the default project, the window state file
// and the port map all start absent each time.
class TestMainWindow : public QObject {
    Q_OBJECT
    std::unique_ptr<QTemporaryDir> fDir;

    // A fresh, empty data folder and the program's folders in it.
    void freshDataFolder() {
        // Assigning a new QTemporaryDir destroys the previous one, which deletes its folder, so
        // nothing written by an earlier test is seen by the next.
        fDir = std::make_unique<QTemporaryDir>();
        // XDG_DATA_HOME must be set before ResolveProgramFolders runs, so the program's folders
        // resolve inside the temporary folder. Swapping the two lines would point the test at the
        // real data folder.
        qputenv("XDG_DATA_HOME", fDir->filePath(QStringLiteral("data")).toLocal8Bit());
        // If this QVERIFY fails it marks the test failed, but it only returns from this helper,
        // not from init.
        QVERIFY(ResolveProgramFolders(true));
    }

private slots:
    // Runs once before all test functions. The device types are registered a single time, and a
    // scan pattern under a path that does not exist matches no file, so no test ever sees a real
    // serial port.
    void initTestCase() {
        RegisterBuiltinDeviceTypes();
        TzPortMap::Instance().SetScanPatterns({QStringLiteral("/nonexistent/tty*")});
    }

    // Runs before each test function and each data row. The port map file is pointed into the
    // fresh folder just made, which is why freshDataFolder has to come first.
    void init() {
        freshDataFolder();
        TzPortMap::Instance().SetFileName(fDir->filePath(QStringLiteral("serialports.ini")));
    }

    // First start: no options file, no default project: "default" is created, listed and open.
    void firstStartCreatesDefaultProject() {
        // Empty options: no project file is given and polling is not started.
        TfrmMain w({});
        w.show();
        // The logo shows and no project is open until the event loop delivers the first
        // activation.
        QVERIFY(w.Logo()->isVisible());
        QVERIFY(!w.Session().Project());
        // QTRY_VERIFY keeps running the event loop until the condition holds or its default
        // timeout runs out.
        QTRY_VERIFY(w.Session().Project()); // the first activation runs once the window is up
        TzProject *p = w.Session().Project();
        QCOMPARE(p->Title, QStringLiteral("default"));
        // cleanPath on both sides keeps doubled or trailing separators from failing the
        // comparison.
        QCOMPARE(QDir::cleanPath(p->ProjFilename), QDir::cleanPath(DefaultProjectFile()));
        QVERIFY(QFile::exists(DefaultProjectFile()));
        // The options file records the last project by its title, which is what lets the next
        // start find it again.
        QVERIFY(readFile(ProgramOptionsFile()).contains(QStringLiteral("title=\"default\"")));
        QTRY_VERIFY(!w.Logo()->isVisible());
        QVERIFY(w.ProjectPage()->isVisible());
        QVERIFY(!w.ProjectManagerWindow()->isVisible());
        QVERIFY(w.TitleLabel()->text().contains(QStringLiteral("default")));
        QCOMPARE(w.VersionLabel()->text(), QStringLiteral("ver 2.0"));
        // The admin mark must be visible exactly when the effective user id is root.
        // isVisibleTo(&w) checks this against the window itself, regardless of whether the screen
        // shows it.
        QCOMPARE(w.AdminMark()->isVisibleTo(&w), ::geteuid() == 0);
        QVERIFY(!SaveSuppressed);
    }

    // The next start opens the last project; a stored project of another name too.
    void nextStartOpensLastProject() {
        // A Cyrillic folder and file name exercise non-ASCII paths. No separator is added here, so
        // this only works if ProjectsDefaultDir ends with one.
        const QString other = ProjectsDefaultDir + QStringLiteral("Склад_2/Склад_2.xml");
        {
            TfrmMain w({});
            // FirstActivation is called directly rather than showing the window, so no wait on the
            // event loop is needed.
            w.FirstActivation();
            QVERIFY(w.Session().Project());
            // Importing a file that does not exist yet must return false; the same path is then
            // written and imported successfully.
            QVERIFY(w.ProjectManagerWindow()->ImportFile(other) == false); // not there yet
            QVERIFY(writeProject(other, QStringLiteral("Склад_2")));
            QVERIFY(w.ProjectManagerWindow()->ImportFile(other));
            QVERIFY(w.ProjectManagerWindow()->OpenSelected());
            QCOMPARE(w.Session().Project()->Title, QStringLiteral("Склад_2"));
        }
        // The inner scope has destroyed the first window before this one is built. This window
        // must therefore read the last project from what the first one left in the options file.
        TfrmMain again({});
        again.FirstActivation();
        QVERIFY(again.Session().Project());
        QCOMPARE(again.Session().Project()->Title, QStringLiteral("Склад_2"));
    }

    // A project file given on the command line is opened instead, and polled when asked.
    void projectFileOption() {
        // This project file lies outside the projects folders, inside the temporary folder.
        const QString file = fDir->filePath(QStringLiteral("cmd/cmd.xml"));
        QVERIFY(writeProject(file, QStringLiteral("cmd")));
        {
            TfrmMain::Options o;
            o.ProjectFile = file;
            o.StartPolling = true;
            TfrmMain w(o);
            w.FirstActivation();
            QVERIFY(w.Session().Project());
            QCOMPARE(w.Session().Project()->Title, QStringLiteral("cmd"));
            // With StartPolling set, the project is already working as soon as FirstActivation
            // returns.
            QCOMPARE(w.Session().Project()->Status(), psWorking);
            // The default project file is still absent, which shows the default-project path on
            // start-up was skipped.
            QVERIFY(!QFile::exists(DefaultProjectFile())); // the manager's start-up choice did not run
            // The list shows the open project, and "Открыть проект" has a row to open.
            TfrmProjectManager *m = w.ProjectManagerWindow();
            // The list holds just the one project opened from the command line, in row 0.
            QCOMPARE(m->Grid()->rowCount(), 1);
            QCOMPARE(m->Grid()->item(0, 0)->text(), QStringLiteral("cmd"));
            QVERIFY(m->OpenButton()->isEnabled());
        }
        // The next start without a file opens it again.
        {
            // This start has no ProjectFile option, so the file given on the earlier command line
            // must be remembered as the last project.
            TfrmMain again({});
            again.FirstActivation();
            QVERIFY(again.Session().Project());
            QCOMPARE(again.Session().Project()->ProjFilename, file);
        }

        // A ProjectFile that does not exist: no project opens, the manager window is shown with an
        // error, and the logo stays.
        TfrmMain::Options bad;
        bad.ProjectFile = fDir->filePath(QStringLiteral("missing.xml"));
        TfrmMain w2(bad);
        w2.FirstActivation();
        QVERIFY(!w2.Session().Project());
        QVERIFY(w2.ProjectManagerWindow()->isVisible());
        QVERIFY(w2.ProjectManagerWindow()->ErrorLabel()->text().startsWith(
            QStringLiteral("Не удалось открыть проект")));
        // isVisibleTo is used because w2 itself is never shown.
        QVERIFY(w2.Logo()->isVisibleTo(&w2));
    }

    // Double clicks on the title bar switch between the work area and the last normal size,
    // centred; a maximised window is not dragged.
    void maximiseRestoreAndDrag() {
        // With no stored window state, the first show maximises the window to fill the work area
        // exactly.
        TfrmMain w({});
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        const QRect wa = w.WorkArea();
        QVERIFY(w.IsMaximized());
        QCOMPARE(w.geometry(), wa);

        // Pressing, moving and releasing on the title bar of a maximised window must leave its
        // position unchanged.
        const QPoint before = w.pos();
        QTest::mousePress(w.TitleBar(), Qt::LeftButton, {}, QPoint(300, 10));
        QTest::mouseMove(w.TitleBar(), QPoint(400, 60));
        QTest::mouseRelease(w.TitleBar(), Qt::LeftButton, {}, QPoint(400, 60));
        QCOMPARE(w.pos(), before);

        // A double click leaves the maximised state for the default normal size.
        QTest::mouseDClick(w.TitleBar(), Qt::LeftButton, {}, QPoint(300, 10));
        QVERIFY(!w.IsMaximized());
        // The default normal size is clipped to the work area one dimension at a time. For
        // example, a 1920x1080 area gives 1250x860, and a 1000x700 area gives 1000x700.
        const QSize normal = QSize(1250, 860).boundedTo(wa.size());
        QCOMPARE(w.size(), normal);
        // The horizontal centre must match exactly, but the vertical centre may differ by one
        // pixel. When the height difference is odd, for example 7, half of it cannot land on a
        // whole pixel.
        QCOMPARE(w.geometry().center().x() - wa.center().x(), 0);
        QVERIFY(std::abs(w.geometry().center().y() - wa.center().y()) <= 1);

        // This resize happens in the normal state, so it becomes the size restored later,
        // replacing 1250x860.
        w.resize(900, 700); // a resize in the normal state is remembered
        QTest::mouseDClick(w.TitleBar(), Qt::LeftButton, {}, QPoint(300, 10));
        QVERIFY(w.IsMaximized());
        QCOMPARE(w.size(), wa.size());
        // The maximise button toggles the state just as a double click on the title bar does.
        QTest::mouseClick(w.MaximizeButton(), Qt::LeftButton);
        QVERIFY(!w.IsMaximized());
        QCOMPARE(w.size(), QSize(900, 700).boundedTo(wa.size()));
        // WorkRect spans the full width below the title bar. For a 900x700 window it is QRect(0,
        // TitleHeight, 900, 700 - TitleHeight).
        QCOMPARE(w.WorkRect(),
                 QRect(0, TfrmMain::TitleHeight, w.width(), w.height() - TfrmMain::TitleHeight));
    }

    // The status bar says where the command server listens and whether a token guards it:
    // whoever reaches an open one can switch outputs, and the tooltip says how to keep it to
    // this computer when it is open to all.
    void commandServerText_data() {
        QTest::addColumn<QString>("address");
        QTest::addColumn<int>("port");
        QTest::addColumn<bool>("listening");
        QTest::addColumn<bool>("guarded");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("namesTheRemedy");
        QTest::newRow("every IPv4 address")
            << QStringLiteral("0.0.0.0") << 36360 << true << false
            << QStringLiteral("Сервер команд: все адреса, порт 36360") << true;
        QTest::newRow("every address") << QStringLiteral("::") << 36360 << true << false
                                       << QStringLiteral("Сервер команд: все адреса, порт 36360") << true;
        QTest::newRow("every address, guarded")
            << QStringLiteral("0.0.0.0") << 36360 << true << true
            << QStringLiteral("Сервер команд: все адреса, порт 36360, защищён токеном") << false;
        QTest::newRow("loopback") << QStringLiteral("127.0.0.1") << 4000 << true << false
                                  << QStringLiteral("Сервер команд: 127.0.0.1, порт 4000") << false;
        QTest::newRow("one IPv6 address") << QStringLiteral("::1") << 4000 << true << false
                                          << QStringLiteral("Сервер команд: ::1, порт 4000") << false;
        QTest::newRow("not listening") << QStringLiteral("0.0.0.0") << 36360 << false << true
                                       << QStringLiteral("Сервер команд не запущен") << false;
    }

    // The tooltip comes back through the pointer argument while the label text is the return
    // value.
    void commandServerText() {
        QFETCH(QString, address);
        QFETCH(int, port);
        QFETCH(bool, listening);
        QFETCH(bool, guarded);
        QFETCH(QString, text);
        QFETCH(bool, namesTheRemedy);
        QString tip;
        QCOMPARE(TfrmMain::CommandServerText(address, port, listening, guarded, &tip), text);
        QCOMPARE(tip.contains(u"--http-listen 127.0.0.1"), namesTheRemedy);
        // When the server is not listening, the tooltip must still name the port; when it is
        // listening, this check is satisfied regardless.
        QVERIFY(tip.contains(QString::number(port)) || listening);
        // The phrase "без пароля" must appear exactly when the server listens without a token.
        QCOMPARE(tip.contains(u"без пароля"), listening && !guarded);
    }

    // Port 0 lets the system pick a free port, and BoundPort reports the one actually bound, so
    // the test cannot collide with a port already in use.
    void commandServerInStatusBar() {
        TzCmdWebServer &server = TzCmdWebServer::Instance();
        server.SetListenAddress("127.0.0.1");
        server.SetPort(0);
        QVERIFY(server.Start());
        // The scope guard frees the server singleton on every exit from the test, including an
        // early return from a failed check, so the next test starts with a new instance.
        const auto free = qScopeGuard([] { TzCmdWebServer::FreeInstance(); });
        TfrmMain w({});
        // The label is found by its object name, labCmdServer.
        const auto *label = w.findChild<QLabel *>(QStringLiteral("labCmdServer"));
        QVERIFY(label);
        QCOMPARE(label->text(), QStringLiteral("Сервер команд: 127.0.0.1, порт %1").arg(server.BoundPort()));
        // A token stored on the options page shows at once.
        server.SetToken("status-bar-token-0123456789");
        auto *options = w.findChild<TfrmOptions *>();
        QVERIFY(options);
        emit options->HttpTokenChanged();
        QCOMPARE(
            label->text(),
            QStringLiteral("Сервер команд: 127.0.0.1, порт %1, защищён токеном").arg(server.BoundPort()));
    }

    // A server that did not start says why where the operator looks, with the remedy.
    void commandServerNotStartedSaysWhy() {
        // This QTcpServer holds an ephemeral localhost port. The command server is then asked for
        // the same port, so its Start must fail because the address is in use.
        QTcpServer other; // holds the port
        QVERIFY(other.listen(QHostAddress::LocalHost, 0));
        TzCmdWebServer &server = TzCmdWebServer::Instance();
        // Here the guard is set up before Start, so the singleton is freed even though starting
        // fails.
        const auto free = qScopeGuard([] { TzCmdWebServer::FreeInstance(); });
        server.SetListenAddress("127.0.0.1");
        server.SetPort(other.serverPort());
        QVERIFY(!server.Start());
        TfrmMain w({});
        const auto *label = w.findChild<QLabel *>(QStringLiteral("labCmdServer"));
        QVERIFY(label);
        // The label names the occupied port, and the tooltip points to --http-port as the way to
        // pick another one.
        QCOMPARE(label->text(),
                 QStringLiteral("Сервер команд не запущен: порт %1 занят").arg(other.serverPort()));
        QVERIFY(label->toolTip().contains(QStringLiteral("--http-port")));
        // Another cause keeps the system's words in the tooltip.
        QString tip;
        // The two trailing arguments are an errno value and the system's message. EADDRNOTAVAIL
        // turns into text naming the address that is unavailable, with --http-listen as the remedy
        // in the tooltip.
        QCOMPARE(TfrmMain::CommandServerText(QStringLiteral("10.9.8.7"), 36360, false, false, &tip,
                                             EADDRNOTAVAIL, QString()),
                 QStringLiteral("Сервер команд не запущен: адрес 10.9.8.7 недоступен"));
        QVERIFY(tip.contains(QStringLiteral("--http-listen")));
        // An errno of 0 with a message gives only the generic not-started text, and the system's
        // own words are kept in the tooltip instead.
        QCOMPARE(TfrmMain::CommandServerText(QStringLiteral("0.0.0.0"), 80, false, false, &tip, 0,
                                             QStringLiteral("Odd failure")),
                 QStringLiteral("Сервер команд не запущен"));
        QVERIFY(tip.contains(QStringLiteral("Odd failure")));
    }

    // The normal geometry and the maximised state come back at the next start.
    void windowStateIsRemembered() {
        // A temporary window is built only to read the work area; it is destroyed at the end of
        // this statement.
        const QRect wa = TfrmMain({}).WorkArea();
        // The offscreen screen is small: the minimum width, somewhere below the top.
        const QRect normal(wa.x(), wa.y() + 40, 800, 700);
        {
            TfrmMain w({});
            w.show();
            QVERIFY(QTest::qWaitForWindowExposed(&w));
            // Nothing has been stored yet, so the window starts maximised.
            QVERIFY(w.IsMaximized()); // nothing stored yet
            w.SetMaximized(false);
            w.setGeometry(normal);
            // close() returns true when the close is accepted. Closing is what writes the state
            // read by the next window.
            QVERIFY(w.close());
        }
        {
            TfrmMain w({});
            w.show();
            QVERIFY(QTest::qWaitForWindowExposed(&w));
            // The second start must restore the normal state with exactly the geometry set before.
            QVERIFY(!w.IsMaximized());
            QCOMPARE(w.geometry(), normal);
            w.SetMaximized(true);
            QVERIFY(w.close());
        }
        TfrmMain w({});
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        // The third start restores the maximised state. Un-maximising it then shows that the
        // normal geometry from the first run is still remembered underneath.
        QVERIFY(w.IsMaximized());
        QCOMPARE(w.geometry(), wa);
        w.SetMaximized(false);
        QCOMPARE(w.geometry(), normal);
    }

    // Dragging an edge or a corner resizes the window, never below its minimum size; a
    // maximised window has no edges.
    void resizeByTheEdges() {
        TfrmMain w({});
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        // The grab point is two pixels inside the bottom-right corner, within the resize edge.
        const QPoint corner(w.width() - 2, w.height() - 2);
        QTest::mousePress(&w, Qt::LeftButton, {}, corner);
        QTest::mouseMove(&w, corner + QPoint(-50, -40));
        QTest::mouseRelease(&w, Qt::LeftButton, {}, corner + QPoint(-50, -40));
        // A maximised window has no resize edges, so its geometry must stay equal to the work
        // area.
        QCOMPARE(w.geometry(), w.WorkArea()); // maximised: nothing

        // The minimum is lowered so that shrinking by 100x60 stays above it on a small screen.
        w.setMinimumSize(400, 300); // the offscreen screen is only a little larger than the minimum
        w.SetMaximized(false);
        const QRect before = w.geometry();
        const QPoint br(w.width() - 2, w.height() - 2);
        QTest::mousePress(&w, Qt::LeftButton, {}, br);
        QTest::mouseMove(&w, br + QPoint(-100, -60));
        QTest::mouseRelease(&w, Qt::LeftButton, {}, br + QPoint(-100, -60));
        // Dragging the bottom-right corner keeps the top-left fixed. For example, 800x700 at (0,
        // 40) becomes 700x640 at (0, 40).
        QCOMPARE(w.geometry(), before.adjusted(0, 0, -100, -60));
        // NormSize follows the drag, so the next restore from maximised uses the new size.
        QCOMPARE(w.NormSize(), before.size() - QSize(100, 60));

        const QRect now = w.geometry();
        // The left edge is dragged 5000 pixels to the right. The width stops at minimumWidth while
        // right() stays put. For example, with right() at 699 and a 400 minimum, the left edge
        // ends at x 300.
        const QPoint left(2, w.height() / 2);
        QTest::mousePress(&w, Qt::LeftButton, {}, left);
        QTest::mouseMove(&w, left + QPoint(5000, 0)); // far beyond: stops at the minimum width
        QTest::mouseRelease(&w, Qt::LeftButton, {}, left + QPoint(5000, 0));
        QCOMPARE(w.width(), w.minimumWidth());
        QCOMPARE(w.geometry().right(), now.right());
    }

    void keyboard() {
        TfrmMain w({});
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        w.FirstActivation();
        // Key clicks reach the window's shortcuts only once the window is active and a project is
        // open, hence the waits before any key is sent.
        QTRY_VERIFY(w.Session().Project());
        w.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&w));

        // Escape closes the floating panels.
        w.ToggleMenu();
        QTest::mouseClick(w.MenuEntry(QStringLiteral("Настройки")), Qt::LeftButton);
        QVERIFY(w.OptionsPanel()->isVisible());
        QTest::keyClick(&w, Qt::Key_Escape);
        QVERIFY(!w.OptionsPanel()->isVisible());
        // ToggleMenu opens the menu so that its entries can be clicked.
        w.ToggleMenu();
        QTest::mouseClick(w.MenuEntry(QStringLiteral("Схемы подключения")), Qt::LeftButton);
        // The line panel is opened directly in add mode, so that two panels are open at once.
        w.ProjectPage()->ShowLinePanel(TfrLinePanel::plamAdd);
        QVERIFY(w.SchemePanel()->isVisible() && w.ProjectPage()->LinePanel()->isVisible());
        // A single Escape must close both the scheme panel and the line panel.
        QTest::keyClick(&w, Qt::Key_Escape);
        QVERIFY(!w.SchemePanel()->isVisible());
        QVERIFY(!w.ProjectPage()->LinePanel()->isVisible());

        // F5 and Ctrl+R start and stop polling.
        QVERIFY(!w.ProjectPage()->Editor().IsWorking());
        // F5 starts polling the open project and Ctrl+R stops it.
        QTest::keyClick(&w, Qt::Key_F5);
        QVERIFY(w.ProjectPage()->Editor().IsWorking());
        QTest::keyClick(&w, Qt::Key_R, Qt::ControlModifier);
        QVERIFY(!w.ProjectPage()->Editor().IsWorking());

        // Ctrl+O shows the project list.
        QTest::keyClick(&w, Qt::Key_O, Qt::ControlModifier);
        QVERIFY(w.ProjectManagerWindow()->isVisible());
        QCOMPARE(w.ProjectManagerWindow()->Pages()->currentWidget(), w.ProjectManagerWindow()->ListPage());
        // The manager is hidden and the main window is activated again, so the next key reaches
        // the main window and not the manager.
        w.ProjectManagerWindow()->hide();
        w.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&w));

        // Ctrl+Q closes the window, its state stored.
        QTest::keyClick(&w, Qt::Key_Q, Qt::ControlModifier);
        QVERIFY(!w.isVisible());
        QVERIFY(QFile::exists(TfrmMain::WindowStateFile()));
    }

    // One desktop program per data folder: the second says that one runs, and gets no lock.
    void secondCopyIsRefused() {
        // The first lock is held by this process for as long as `first` lives.
        std::unique_ptr<TzFileLock> first = LockDesktopProgram();
        QVERIFY(first);
        guitest::BoxSeen seen;
        // The answer is registered before the second lock attempt because the message box it shows
        // waits for a reply. The box names the process holding the lock, which here is this test's
        // own pid.
        guitest::answerNextBox(this, QStringLiteral("OK"), &seen);
        QVERIFY(!LockDesktopProgram());
        QVERIFY2(
            seen.Text.startsWith(
                QStringLiteral("Dorvik уже запущен (процесс %1)").arg(QCoreApplication::applicationPid())),
            qPrintable(seen.Text));
        // Releasing the first lock lets a new lock succeed. The returned lock is a temporary and
        // is released again at the end of the statement.
        first.reset();
        QVERIFY(LockDesktopProgram());
    }

    void menuAndPages() {
        TfrmMain w({});
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        w.FirstActivation();
        // Clicking the menu image opens the menu panel directly below it, at the image's x and at
        // a y equal to the image's height.
        QTest::mouseClick(w.MenuImage(), Qt::LeftButton);
        TzFloatingPanel *menu = w.MenuPanel();
        QVERIFY(menu->isVisible());
        QCOMPARE(menu->pos(), QPoint(w.MenuImage()->x(), w.MenuImage()->height()));
        QStringList entries;
        // Entries are collected in child order, so the comparison also fixes their order.
        for (QPushButton *b : menu->Body()->findChildren<QPushButton *>())
            entries << b->text();
        QCOMPARE(entries,
                 (QStringList{QStringLiteral("Создать новый проект"), QStringLiteral("Открыть проект"),
                              QStringLiteral("Импорт проекта"), QStringLiteral("Управление проектами"),
                              QStringLiteral("Настройки"), QStringLiteral("Схемы подключения"),
                              QStringLiteral("Выход из программы")}));

        // Choosing an entry closes the menu before it opens the page.
        QTest::mouseClick(w.MenuEntry(QStringLiteral("Настройки")), Qt::LeftButton);
        QVERIFY(!menu->isVisible());
        QVERIFY(w.OptionsPanel()->isVisible());
        // The page takes the room the window has: at (270, 150) where it fits, always inside
        // the window, following its size.
        const QRect inside = w.rect().adjusted(0, TfrmMain::TitleHeight, 0, 0);
        QVERIFY(inside.contains(w.OptionsPanel()->geometry()));
        w.SetMaximized(false);
        // At 1600x1000 there is room, so the options page sits at (270, 150) and is at least
        // 1100x700.
        w.resize(1600, 1000);
        QCOMPARE(w.OptionsPanel()->pos(), QPoint(270, 150));
        QVERIFY(w.OptionsPanel()->width() >= 1100);
        QVERIFY(w.OptionsPanel()->height() >= 700);
        // At 820x620 the page shrinks and moves to stay inside the window and below the title bar.
        w.resize(820, 620);
        QVERIFY(w.rect().contains(w.OptionsPanel()->geometry()));
        QVERIFY(w.OptionsPanel()->y() >= TfrmMain::TitleHeight);
        QTest::mouseClick(w.OptionsPanel()->CloseBox(), Qt::LeftButton);
        QVERIFY(!w.OptionsPanel()->isVisible());

        w.ToggleMenu();
        QTest::mouseClick(w.MenuEntry(QStringLiteral("Схемы подключения")), Qt::LeftButton);
        QVERIFY(w.SchemePanel()->isVisible());

        w.ToggleMenu();
        QTest::mouseClick(w.MenuEntry(QStringLiteral("Управление проектами")), Qt::LeftButton);
        QVERIFY(w.ProjectManagerWindow()->isVisible());
        QCOMPARE(w.ProjectManagerWindow()->Pages()->currentWidget(), w.ProjectManagerWindow()->ListPage());
        w.ProjectManagerWindow()->hide();
        w.ToggleMenu();
        QTest::mouseClick(w.MenuEntry(QStringLiteral("Создать новый проект")), Qt::LeftButton);
        QCOMPARE(w.ProjectManagerWindow()->Pages()->currentWidget(), w.ProjectManagerWindow()->CreatePage());
        // "Создать новый проект" opens the manager on its create page with the folder filled with
        // ProjectsRootDir.
        QCOMPARE(w.ProjectManagerWindow()->FolderEdit()->text(), ProjectsRootDir);
    }

    // Ctrl+Shift with the right button on "Настройки" opens the window-size tool; nothing else does.
    void windowSizeTool() {
        TfrmMain w({});
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        w.ToggleMenu();
        QPushButton *options = w.MenuEntry(QStringLiteral("Настройки"));
        // A right click with Ctrl alone must not open the tool; only Ctrl+Shift does.
        QTest::mouseClick(options, Qt::RightButton, Qt::ControlModifier);
        QVERIFY(!w.FormSizePanel()->isVisible());
        QTest::mouseClick(options, Qt::RightButton, Qt::ControlModifier | Qt::ShiftModifier);
        QVERIFY(w.FormSizePanel()->isVisible());
        // Field 0 is the width with a minimum of 800, and field 1 the height with a minimum of
        // 600. The width starts at the work area's width.
        QCOMPARE(w.FormSizeField(0)->minimum(), 800);
        QCOMPARE(w.FormSizeField(1)->minimum(), 600);
        QCOMPARE(w.FormSizeField(0)->value(), w.WorkArea().width());
        // QSpinBox clamps a value below its minimum, so 500 becomes 800.
        w.FormSizeField(0)->setValue(500); // below the minimum: 800
        QCOMPARE(w.FormSizeField(0)->value(), 800);
        w.FormSizeField(1)->setValue(650);
        w.FormSizeField(2)->setValue(20);
        w.FormSizeField(3)->setValue(30);
        // Fields 2 and 3 are the x and y. Applying moves the window out of the maximised state to
        // exactly QRect(20, 30, 800, 650).
        QTest::mouseClick(w.FormSizeApply(), Qt::LeftButton);
        QCOMPARE(w.geometry(), QRect(20, 30, 800, 650));
        QVERIFY(!w.IsMaximized());
        // The rock image shows after applying and must be gone within two seconds.
        QVERIFY(w.RockImage()->isVisible());
        QTRY_VERIFY_WITH_TIMEOUT(!w.RockImage()->isVisible(), 2000);
    }

    // --- the project manager window ---------------------------------------------------

    void createRefusalsMarkTheField_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("folder");
        QTest::addColumn<QString>("error");
        // The marked column names which field, the name or the folder, must carry the invalid
        // mark.
        QTest::addColumn<QString>("marked"); // "name" or "folder"
        QTest::newRow("blank in the name")
            << QStringLiteral("my project") << QString() << QStringLiteral("Задано неверное имя проекта")
            << QStringLiteral("name");
        QTest::newRow("dot in the name")
            << QStringLiteral("a.b") << QString() << QStringLiteral("Задано неверное имя проекта")
            << QStringLiteral("name");
        QTest::newRow("slash in the name")
            << QStringLiteral("a/b") << QString() << QStringLiteral("Задано неверное имя проекта")
            << QStringLiteral("name");
        QTest::newRow("relative folder")
            << QStringLiteral("ok") << QStringLiteral("rel/dir")
            << QStringLiteral("Указан относительный путь") << QStringLiteral("folder");
        QTest::newRow("dot-dot folder")
            << QStringLiteral("ok") << QStringLiteral("/tmp/../etc")
            << QStringLiteral("Найдены ошибки в пути к корневой папке") << QStringLiteral("folder");
    }
    // The window is never shown and no project is open, so the manager starts with no project.
    void createRefusalsMarkTheField() {
        QFETCH(QString, name);
        QFETCH(QString, folder);
        QFETCH(QString, error);
        QFETCH(QString, marked);
        TfrmMain w({});
        TfrmProjectManager *pm = w.ProjectManagerWindow();
        pm->ShowTab(pmtCreate);
        pm->NameEdit()->setText(name);
        // An empty folder column leaves the folder field at its default value.
        if (!folder.isEmpty()) pm->FolderEdit()->setText(folder);
        QVERIFY(!pm->CreateFromFields());
        QVERIFY(pm->ErrorPanel()->isVisibleTo(pm));
        QVERIFY2(pm->ErrorLabel()->text().startsWith(error), qPrintable(pm->ErrorLabel()->text()));
        QLineEdit *field = marked == QStringLiteral("name") ? pm->NameEdit() : pm->FolderEdit();
        // The refused field gets the dynamic property "invalid"; editing its text clears the
        // property.
        QVERIFY(field->property("invalid").toBool());
        field->setText(field->text() + u'x'); // typing removes the mark
        QVERIFY(!field->property("invalid").toBool());
        QVERIFY(!w.Session().Project());
        // With no open project the close box is hidden, and reject() must leave the manager
        // visible.
        QVERIFY(!pm->CloseBox()->isVisibleTo(pm)); // no project: the window cannot be closed
        pm->reject();
        QVERIFY(pm->isVisible());
    }

    void createImportOpenRemove() {
        TfrmMain w({});
        TfrmProjectManager *pm = w.ProjectManagerWindow();
        // The new-project button pulses while no project exists, and showing the create page stops
        // the pulse.
        QVERIFY(TzGlowPulse::IsRunning(pm->NewProjectButton()));
        pm->ShowTab(pmtCreate);
        QVERIFY(!TzGlowPulse::IsRunning(pm->NewProjectButton()));
        pm->NameEdit()->setText(QStringLiteral("Объект_1-a"));
        // A successful create hides the manager and opens the project. Its file is ProjectsRootDir
        // plus name/name.xml.
        QVERIFY(pm->CreateFromFields());
        QVERIFY(!pm->isVisible());
        QCOMPARE(w.Session().Project()->Title, QStringLiteral("Объект_1-a"));
        const QString created = ProjectsRootDir + QStringLiteral("Объект_1-a/Объект_1-a.xml");
        QVERIFY(QFile::exists(created));

        // Creating over an existing project file is refused and leaves it as it was.
        const QByteArray before = readFile(created).toUtf8();
        pm->ShowTab(pmtCreate);
        pm->NameEdit()->setText(QStringLiteral("Объект_1-a"));
        QVERIFY(!pm->CreateFromFields());
        QVERIFY(pm->ErrorLabel()->text().startsWith(QStringLiteral("Проект с таким именем уже есть")));
        QCOMPARE(readFile(created).toUtf8(), before);

        // Import a file whose name differs from its title: listed under its title.
        const QString file = fDir->filePath(QStringLiteral("elsewhere/export.xml"));
        QVERIFY(writeProject(file, QStringLiteral("Импорт")));
        // AskImportFile is the callable that supplies the file to import. Showing the import tab
        // runs the import at once, and row 1 lists the project under its title, not its file name.
        pm->AskImportFile = [&](const QString &) { return file; };
        pm->ShowTab(pmtImport);
        QCOMPARE(pm->Grid()->rowCount(), 2);
        QCOMPARE(pm->Grid()->item(1, 0)->text(), QStringLiteral("Импорт"));
        QCOMPARE(pm->Grid()->item(1, 1)->text(), QStringLiteral("01.02.2026 10:00:00"));
        // A file that does not exist gives the import error and leaves the list as it was.
        pm->AskImportFile = [&](const QString &) { return fDir->filePath(QStringLiteral("nothing.xml")); };
        pm->ShowTab(pmtImport);
        QCOMPARE(pm->ErrorLabel()->text(), QStringLiteral("Не удалось импортировать проект"));

        // Open the imported one by a double click on its row.
        QVERIFY(pm->CloseBox()->isVisibleTo(pm));
        pm->show();
        QVERIFY(QTest::qWaitForWindowExposed(pm));
        // The single click selects the row, and the double click on the same centre then opens it.
        const QRect row = pm->Grid()->visualItemRect(pm->Grid()->item(1, 0));
        QTest::mouseClick(pm->Grid()->viewport(), Qt::LeftButton, {}, row.center());
        QTest::mouseDClick(pm->Grid()->viewport(), Qt::LeftButton, {}, row.center());
        QCOMPARE(w.Session().Project()->Title, QStringLiteral("Импорт"));
        QCOMPARE(QFileInfo(w.Session().Project()->ProjFilename).fileName(), QStringLiteral("export.xml"));

        // Remove the first row: asked first, naming it and saying the files stay; kept on
        // "Отменить"; on "Удалить" the list loses it, its files stay.
        pm->show();
        // Row 0 is the created project; row 1 is the imported one, which is open. The box answered
        // "Отменить" leaves both rows.
        pm->Grid()->selectRow(0);
        QVERIFY(pm->RemoveButton()->isEnabled());
        guitest::BoxSeen seen;
        guitest::answerNextBox(this, QStringLiteral("Отменить"), &seen);
        QTest::mouseClick(pm->RemoveButton(), Qt::LeftButton);
        QCOMPARE(seen.Text, QStringLiteral("Удалить проект «Объект_1-a» из списка?"));
        QVERIFY(seen.Detail.startsWith(QStringLiteral("Файлы проекта останутся на диске:")));
        QCOMPARE(pm->Grid()->rowCount(), 2);
        pm->Grid()->selectRow(1);
        // `seen` is cleared so the next box's text is not mixed with the previous one.
        seen = {};
        guitest::answerNextBox(this, QStringLiteral("Отменить"), &seen);
        QTest::mouseClick(pm->RemoveButton(), Qt::LeftButton);
        // For the open project the detail says it stays open. Cancelling again keeps two rows.
        QVERIFY(seen.Detail.startsWith(QStringLiteral("Проект сейчас открыт и останется открытым.")));
        QCOMPARE(pm->Grid()->rowCount(), 2);
        pm->Grid()->selectRow(0);
        // Answering "Удалить" drops row 0 from the list and from the options file, while its
        // project file stays on disk.
        guitest::answerNextBox(this, QStringLiteral("Удалить"), &seen);
        QTest::mouseClick(pm->RemoveButton(), Qt::LeftButton);
        QCOMPARE(pm->Grid()->rowCount(), 1);
        QCOMPARE(pm->Grid()->item(0, 0)->text(), QStringLiteral("Импорт"));
        QVERIFY(QFile::exists(created));
        QVERIFY(!readFile(ProgramOptionsFile()).contains(QStringLiteral("Объект_1-a")));
    }
};

// QTEST_MAIN creates the application object and runs every private slot in order. The .moc include
// is needed because the Q_OBJECT class is declared in this .cpp file.
QTEST_MAIN(TestMainWindow)
#include "tst_mainwindow.moc"
