/*
 * Checks the project manager and the program-folder rules against real files, in a temporary XDG
 * data and config home that init() points the environment at before each test. Each Run stands for
 * one program start: a fresh TzSession with a TzProjectManager built over it. Whatever a later Run
 * sees can therefore only come from the options file or the project files on disk. Most tests act
 * through one Run, let it go out of scope, then start another and check what it lists and opens.
 * Data-driven tests pair a _data table of rows with a body that fetches and checks each row.
 */
#include "../../common/TestUtil.h"
#include "core/config/ProgramFolders.h"
#include "core/devices/BuiltinDeviceTypes.h"
#include "core/project/TzProjectManager.h"
#include "core/project/TzProjectRules.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

using testutil::readAll;
using testutil::writeAll;

namespace {

// Splices the title into the document unescaped, with a fixed timestamp and no lines. A title
// carrying markup or an entity such as &#9; therefore reaches the parser exactly as written.
QByteArray projectXml(const QByteArray &title) {
    return "<?xml version=\"1.0\"?>\n<project><title>" + title +
           "</title><timestamp>01.01.2026 00:00:00</timestamp><lines/></project>\n";
}

// Joins the fixtures folder given by the build-time macro with a file name. The macro must expand
// to a string literal for the literal concatenation to compile.
QString fixture(const char *name) {
    return QStringLiteral(DORVIK_FIXTURES "/") + QString::fromLatin1(name);
}

// Collects item titles in the manager's order, so one comparison checks both which projects are
// listed and the order they are in.
QStringList titles(const TzProjectManager &m) {
    QStringList out;
    for (const TzProjectItem &i : m.Items())
        out << i.Title;
    return out;
}

} // namespace

// Every test runs in a fresh, empty XDG data and config home.
class TestProjectManager : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> fDir;
    // Root of the current test's temporary folder; every expected path is built from it. Replacing
    // fDir in init() destroys the previous QTemporaryDir, which removes that folder by default.
    QString fRoot;

    // A program start: folders resolved again, a new session and manager over them.
    struct Run {
        // Declared before manager: members are built in declaration order, so the manager receives
        // an already constructed session. On destruction the manager goes first.
        TzSession session;
        TzProjectManager manager{session};
        // Yields an empty string when no project is open, so comparing it with an expected path
        // fails the test instead of dereferencing null.
        QString openFile() const { return session.Project() ? session.Project()->ProjFilename : QString(); }
    };

private slots:
    // Registers the built-in device types once for the whole run, before any test opens a project.
    void initTestCase() { RegisterBuiltinDeviceTypes(); }

    // QTest calls init() before each row of each test, so every row gets a new empty folder.
    void init() {
        fDir = std::make_unique<QTemporaryDir>();
        fRoot = fDir->path();
        // Both variables must be set before ResolveProgramFolders so that the folder globals are
        // computed from this test's folder and not from the user's real home.
        qputenv("XDG_DATA_HOME", QFile::encodeName(fRoot + QStringLiteral("/data")));
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(fRoot + QStringLiteral("/config")));
        QVERIFY(ResolveProgramFolders());
    }

    // Resolution alone creates the projects folder, while the default project folder stays absent
    // until a first start makes it. The projects root starts out equal to the default projects
    // folder.
    void programFolders() {
        QCOMPARE(DataDir, fRoot + QStringLiteral("/data/Sabrel/Dorvik/"));
        QCOMPARE(ProjectsDefaultDir, DataDir + QStringLiteral("Projects/"));
        QCOMPARE(ProjectsRootDir, ProjectsDefaultDir);
        QCOMPARE(DefaultProjectPath, ProjectsDefaultDir + QStringLiteral("default"));
        QCOMPARE(DefaultProjectFile(), DefaultProjectPath + QStringLiteral("/default.xml"));
        QCOMPARE(ProgramOptionsFile(), DataDir + QStringLiteral("Options.xml"));
        QVERIFY(QFileInfo(ProjectsDefaultDir).isDir());
        QVERIFY(!QFileInfo::exists(DefaultProjectPath));
    }

    // Names may use Latin letters, Russian Cyrillic including ё and Ё, digits, underscore and
    // dash. Other alphabets are refused, even Cyrillic letters outside Russian such as ї. Blanks,
    // dots, path separators, control characters and the empty name are refused too.
    void nameRules_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("valid");
        QTest::newRow("Latin, Cyrillic, digits, _ and -") << QStringLiteral("Склад_2-Ёжик-abcXYZ-ё") << true;
        QTest::newRow("blank") << "a b" << false;
        QTest::newRow("leading blank") << " ab" << false;
        QTest::newRow("dot") << "a.b" << false;
        QTest::newRow("dots") << ".." << false;
        QTest::newRow("slash") << "a/b" << false;
        QTest::newRow("backslash") << "a\\b" << false;
        QTest::newRow("empty") << "" << false;
        QTest::newRow("other letters") << QStringLiteral("Ωmega") << false;
        QTest::newRow("Ukrainian letter") << QStringLiteral("Київ") << false;
        QTest::newRow("control character") << "a\tb" << false;
    }
    // QTEST compares the call's result with the row's "valid" column.
    void nameRules() {
        QFETCH(QString, name);
        QTEST(IsValidProjectName(name), "valid");
    }

    // Every refusal of the create page: its text, the field to mark, and nothing created.
    void createRefusals_data() {
        // The data function runs before init() prepares the row's folder, so rows carry a {root}
        // placeholder and the body substitutes fRoot.
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("root"); // {root}: the test's temporary folder
        QTest::addColumn<QString>("error");
        QTest::addColumn<int>("field");
        // The three messages are compared exactly, line break included. The folder message has a
        // blank before its line break.
        const QString badName = QStringLiteral(
            "Задано неверное имя проекта\r\nДопустимы только буквы, цифры, подчёркивание и тире");
        const QString badRoot = QStringLiteral(
            "Найдены ошибки в пути к корневой папке \r\nДопустимы только буквы, цифры, подчёркивание и тире");
        const QString relative =
            QStringLiteral("Указан относительный путь\r\nНеобходимо указать прямой путь к папке");
        QTest::newRow("name with /") << "a/b"
                                     << "{root}/p" << badName << int(pmfName);
        QTest::newRow("name ..") << ".."
                                 << "{root}/p" << badName << int(pmfName);
        QTest::newRow("name with a blank") << "a b"
                                           << "{root}/p" << badName << int(pmfName);
        QTest::newRow("empty name") << ""
                                    << "{root}/p" << badName << int(pmfName);
        // A folder of blanks only counts as a faulty folder, not as a relative one.
        QTest::newRow("empty folder") << "a"
                                      << "  " << badRoot << int(pmfRootDir);
        // The path is absolute, but a .. part is still refused.
        QTest::newRow(".. in the folder") << "a"
                                          << "{root}/p/../../etc" << badRoot << int(pmfRootDir);
        QTest::newRow("control character in the folder") << "a"
                                                         << "{root}/p\x01q" << badRoot << int(pmfRootDir);
        QTest::newRow("relative folder") << "a"
                                         << "projects/here" << relative << int(pmfRootDir);
        // A drive-letter path is treated as relative here and gets the relative-path message.
        QTest::newRow("drive letter") << "a"
                                      << "C:\\Projects" << relative << int(pmfRootDir);
        // The body first writes {root}/file as an ordinary file, so creating a folder beneath it
        // fails. That failure produces the folder-creation message and marks the folder field.
        QTest::newRow("folder under a file")
            << "a"
            << "{root}/file/sub"
            << QStringLiteral("Не удалось создать папку проекта\r\nВозможно не хватает прав доступа")
            << int(pmfRootDir);
    }
    // The blocking file is written before the snapshot, so the snapshot shows exactly what a
    // refusal must leave alone.
    void createRefusals() {
        QFETCH(QString, name);
        QFETCH(QString, root);
        writeAll(fRoot + QStringLiteral("/file"), "x");
        // entryList sees only the top level of the temporary folder. The options file lies deeper,
        // under data, which is why it is checked separately below.
        const QStringList before = QDir(fRoot).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
        Run run;
        // replace() edits the fetched copy in place and returns it, so the call receives the
        // substituted path.
        QVERIFY(!run.manager.CreateProject(name, root.replace(QStringLiteral("{root}"), fRoot)));
        QTEST(run.manager.LastError(), "error");
        QTEST(int(run.manager.ErrorField()), "field");
        QVERIFY(run.manager.Items().empty());
        QVERIFY(!run.manager.IsProjectOpen());
        QVERIFY(!QFile::exists(ProgramOptionsFile()));
        QCOMPARE(QDir(fRoot).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), before);
    }

    // A created project gets its own folder and a file named after the title, becomes the selected
    // row, is opened, and is remembered for the next start.
    void createProject() {
        Run run;
        int changes = 0;
        // A single creation must fire the list-changed hook exactly once.
        run.manager.OnListChanged = [&] { ++changes; };
        // The folder contains a blank, which folders allow although names do not. The trailing
        // slash must not double the separator in the paths checked below.
        const QString root = fRoot + QStringLiteral("/my projects/");
        // The stored timestamp has whole-second resolution, so the lower bound starts one second
        // early. A stamp truncated to the current second still counts as after it.
        const QDateTime before = QDateTime::currentDateTime().addSecs(-1);
        QVERIFY2(run.manager.CreateProject(QStringLiteral("Цех-1"), root),
                 qPrintable(run.manager.LastError()));
        QVERIFY(run.manager.LastError().isEmpty());
        QCOMPARE(changes, 1);

        const QString file = fRoot + QStringLiteral("/my projects/Цех-1/Цех-1.xml");
        QVERIFY(QFile::exists(file));
        QCOMPARE(titles(run.manager), QStringList{QStringLiteral("Цех-1")});
        QCOMPARE(run.manager.SelectedRow(), 0);
        const TzProjectItem &item = run.manager.Items()[0];
        QCOMPARE(item.ProjFilename, file);
        QCOMPARE(item.Path, fRoot + QStringLiteral("/my projects/Цех-1"));
        // The item's timestamp uses the day.month.year hours:minutes:seconds format. An unparsable
        // value makes the QDateTime invalid, and the next check then prints it.
        const QDateTime stamp = QDateTime::fromString(item.Timestamp, QStringLiteral("dd.MM.yyyy hh:mm:ss"));
        QVERIFY2(stamp.isValid(), qPrintable(item.Timestamp));
        QVERIFY(stamp >= before && stamp <= QDateTime::currentDateTime());

        QCOMPARE(run.openFile(), file);
        QCOMPARE(run.session.Project()->Title, QStringLiteral("Цех-1"));
        QCOMPARE(run.session.Project()->Timestamp, item.Timestamp);
        // Opening points the global project options path into the project's own folder.
        QCOMPARE(ProjectOptionsPath, fRoot + QStringLiteral("/my projects/Цех-1/Options.xml"));

        // Listed in the options file, and the last project for the next start (once this
        // program has ended: a project is open in one program at a time).
        run.session.CloseProject();
        // The new manager reloads the list from the options file, and FirstActivation opens the
        // project stored as last.
        Run next;
        QCOMPARE(titles(next.manager), QStringList{QStringLiteral("Цех-1")});
        QCOMPARE(next.manager.Items()[0].ProjFilename, file);
        QVERIFY(next.manager.FirstActivation());
        QCOMPARE(next.openFile(), file);
    }

    // An existing project file is never overwritten by creating a project of its name.
    void createOverAnExistingFile() {
        // The file already holds a different title, so an overwrite would show up in its bytes.
        const QString file = fRoot + QStringLiteral("/p/Склад/Склад.xml");
        const QByteArray original = projectXml("Мой склад");
        writeAll(file, original);
        Run run;
        QVERIFY(!run.manager.CreateProject(QStringLiteral("Склад"), fRoot + QStringLiteral("/p")));
        QCOMPARE(run.manager.LastError(), QStringLiteral("Проект с таким именем уже есть в этой папке\r\n"
                                                         "Выберите другое имя или импортируйте этот проект"));
        QCOMPARE(readAll(file), original);
        QVERIFY(run.manager.Items().empty());
        QVERIFY(!run.manager.IsProjectOpen());

        // A folder of that name without the file is fine.
        QVERIFY(QDir().mkpath(fRoot + QStringLiteral("/p/Пусто")));
        // An existing folder with no project file in it is accepted, and the file is created
        // inside it.
        QVERIFY(run.manager.CreateProject(QStringLiteral("Пусто"), fRoot + QStringLiteral("/p")));
        QVERIFY(run.manager.LastError().isEmpty());
    }

    // A project whose file is not named after its title is listed under the title and is
    // found again after a restart.
    void importKeepsTheFile() {
        // The file name, with its blank and lower-case word, differs from the title stored in the
        // fixture. The listed title must come from the file's contents.
        const QString file = fRoot + QStringLiteral("/elsewhere/склад два.xml");
        QVERIFY(QDir().mkpath(fRoot + QStringLiteral("/elsewhere")));
        QVERIFY(QFile::copy(fixture("project_mixed.xml"), file));
        {
            Run run;
            // Creating "first" opens it, which lets the check below show that importing leaves it
            // open.
            QVERIFY(run.manager.CreateProject(QStringLiteral("first"), ProjectsRootDir));
            QVERIFY2(run.manager.DoImportProject(file), qPrintable(run.manager.LastError()));
            // The imported project is appended after the existing row and becomes the selection.
            QCOMPARE(titles(run.manager), (QStringList{QStringLiteral("first"), QStringLiteral("Склад №2")}));
            QCOMPARE(run.manager.SelectedRow(), 1);
            QCOMPARE(run.manager.Items()[1].ProjFilename, file);
            // The timestamp is taken from the imported file.
            QCOMPARE(run.manager.Items()[1].Timestamp, QStringLiteral("01.02.2026 10:11:12"));
            QCOMPARE(run.openFile(), run.manager.Items()[0].ProjFilename); // importing opens nothing
            // Importing it again only selects it.
            run.manager.SetSelectedRow(0);
            // The ../ detour names the same file. It must be recognised as already listed, so no
            // row is added and only the selection moves.
            QVERIFY(
                run.manager.DoImportProject(fRoot + QStringLiteral("/elsewhere/../elsewhere/склад два.xml")));
            QCOMPARE(int(run.manager.Items().size()), 2);
            QCOMPARE(run.manager.SelectedRow(), 1);
        }
        Run next;
        QCOMPARE(next.manager.Items()[1].ProjFilename, file);
        // An opened title is looked up among the rows reloaded from the options file, so the
        // import survived the restart.
        QVERIFY(next.manager.DoOpenProject(QStringLiteral("Склад №2")));
        QCOMPARE(next.openFile(), file);
        // The fixture has three lines, which shows the whole file was loaded and not just its
        // title.
        QCOMPARE(int(next.session.Project()->Lines().size()), 3);
        QCOMPARE(next.manager.LastProj(), QStringLiteral("Склад №2"));
    }

    void importRefusals_data() {
        // An empty text means the row writes no file, so the import points at a missing path.
        QTest::addColumn<QByteArray>("text"); // empty: no file
        QTest::newRow("no file") << QByteArray();
        QTest::newRow("not XML") << QByteArray("<project><title>");
        QTest::newRow("not a project") << QByteArray("<options><title>x</title><lines/></options>");
        QTest::newRow("no title") << QByteArray("<project><lines/></project>");
        QTest::newRow("blank title") << projectXml("   ");
        QTest::newRow("title with /") << projectXml("a/b");
        QTest::newRow("title with ..") << projectXml("..");
        // The entity decodes to a tab, so the control-character rule applies to the decoded title.
        QTest::newRow("title with a control character") << projectXml("a&#9;b");
    }
    // Every refusal gives the same generic message, writes no options file and leaves the source
    // bytes untouched.
    void importRefusals() {
        QFETCH(QByteArray, text);
        const QString file = fRoot + QStringLiteral("/in/p.xml");
        if (!text.isEmpty()) writeAll(file, text);
        Run run;
        QVERIFY(!run.manager.DoImportProject(file));
        QCOMPARE(run.manager.LastError(), QStringLiteral("Не удалось импортировать проект"));
        QVERIFY(run.manager.Items().empty());
        QVERIFY(!QFile::exists(ProgramOptionsFile()));
        if (!text.isEmpty()) QCOMPARE(readAll(file), text);
    }

    // Removing takes out one row and its entry, leaves the files, and the rows left still
    // open their own projects.
    void removeProject() {
        // Creating a project opens it, so openFile() right after each creation yields that
        // project's file.
        QStringList files;
        {
            Run run;
            for (const char *name : {"A", "B", "C"}) {
                QVERIFY(run.manager.CreateProject(QString::fromLatin1(name), ProjectsRootDir));
                files << run.openFile();
            }
            // Selecting C and removing B at index 1 moves the selection from 2 to 1, keeping it on
            // C.
            run.manager.SetSelectedRow(2);
            QVERIFY(run.manager.RemoveProjectItem(1));
            QCOMPARE(titles(run.manager), (QStringList{QStringLiteral("A"), QStringLiteral("C")}));
            QCOMPARE(run.manager.SelectedRow(), 1); // still on "C"
            // An index past the end is refused and changes nothing.
            QVERIFY(!run.manager.RemoveProjectItem(5));
        }
        // Removal drops the list entry only; the project's file stays on disk.
        QVERIFY(QFile::exists(files[1]));
        Run next;
        QCOMPARE(titles(next.manager), (QStringList{QStringLiteral("A"), QStringLiteral("C")}));
        next.manager.SetSelectedRow(0);
        // Called without arguments, DoOpenProject opens the selected row, so each remaining row
        // must still point at its own file.
        QVERIFY(next.manager.DoOpenProject());
        QCOMPARE(next.openFile(), files[0]);
        next.manager.SetSelectedRow(1);
        QVERIFY(next.manager.DoOpenProject());
        QCOMPARE(next.openFile(), files[2]);

        // Without an options file nothing is removed.
        QVERIFY(QFile::remove(ProgramOptionsFile()));
        QVERIFY(!next.manager.RemoveProjectItem(0));
        QCOMPARE(int(next.manager.Items().size()), 2);
    }

    // Two projects of one title in different folders: the one opened last opens at start.
    void lastIsMatchedByTitleAndFolder() {
        // Both projects are titled P. The last project is stored as a title together with a
        // folder, which is what tells them apart at the next start.
        const QString second = fRoot + QStringLiteral("/other");
        {
            Run run;
            QVERIFY(run.manager.CreateProject(QStringLiteral("P"), ProjectsRootDir));
            QVERIFY(run.manager.CreateProject(QStringLiteral("P"), second));
            // Opening by title and path selects the matching row, the first one.
            QVERIFY(run.manager.DoOpenProject(QStringLiteral("P"), ProjectsRootDir + QStringLiteral("P")));
            QCOMPARE(run.manager.SelectedRow(), 0);
            run.manager.SetSelectedRow(1);
            // Opening the second row makes it the last project.
            QVERIFY(run.manager.DoOpenProject());
        }
        Run next;
        // LastProj reports only the title, which matches both rows; the folder decides which one
        // opens.
        QCOMPARE(next.manager.LastProj(), QStringLiteral("P"));
        QVERIFY(next.manager.FirstActivation());
        QCOMPARE(next.openFile(), second + QStringLiteral("/P/P.xml"));
    }

    // A project whose file has gone cannot be opened; the open project is closed first.
    void openFailure() {
        // closing records the project passed to ProjectClosing, so the test can tell which project
        // was closed.
        Run run;
        TzProject *closing = nullptr;
        QObject::connect(&run.session, &TzSession::ProjectClosing, [&](TzProject *p) { closing = p; });
        QVERIFY(run.manager.CreateProject(QStringLiteral("A"), ProjectsRootDir));
        QVERIFY(run.manager.CreateProject(QStringLiteral("B"), ProjectsRootDir));
        // Each creation opens the project it made, so a holds B's project here, not A's.
        TzProject *a = run.session.Project();
        QVERIFY(QFile::remove(run.manager.Items()[0].ProjFilename));
        // A's file was just removed, so opening A fails. The project open until then, B, must
        // already have been closed and the project options path cleared.
        QVERIFY(!run.manager.DoOpenProject(QStringLiteral("A")));
        QCOMPARE(run.manager.LastError(), QStringLiteral("Не удалось открыть проект"));
        QCOMPARE(closing, a);
        QVERIFY(!run.manager.IsProjectOpen());
        QVERIFY(ProjectOptionsPath.isEmpty());
        // Nothing selected and no title: nothing to open.
        run.manager.SetSelectedRow(-1);
        QVERIFY(!run.manager.DoOpenProject(QStringLiteral("nope")));
        // HideError clears the stored message.
        run.manager.HideError();
        QVERIFY(run.manager.LastError().isEmpty());
    }

    // First start in an empty data folder: "default" is created, listed and opened; the
    // next start opens it again without listing it twice.
    void firstStart() {
        {
            // FirstTime holds only before the first activation in an empty data folder. Activation
            // creates the default project, lists it and opens it.
            Run run;
            QVERIFY(run.manager.FirstTime());
            QVERIFY(run.manager.FirstActivation());
            QVERIFY(!run.manager.FirstTime());
            QCOMPARE(run.openFile(), ProjectsDefaultDir + QStringLiteral("default/default.xml"));
            QCOMPARE(titles(run.manager), QStringList{QStringLiteral("default")});
            QVERIFY(run.manager.LastError().isEmpty());
            // A second call reports success again without doing the first-start work twice.
            QVERIFY(run.manager.FirstActivation()); // runs once
        }
        Run next;
        // The second start finds the default project through the options file and opens it. It is
        // not added to the list a second time.
        QVERIFY(next.manager.FirstActivation());
        QCOMPARE(next.openFile(), DefaultProjectFile());
        QCOMPARE(titles(next.manager), QStringList{QStringLiteral("default")});
    }

    // A project file opened by name (the command line) is listed once, stored as the last
    // project and opened by the next start; one listed already keeps its entry.
    void openedFileIsRemembered_data() {
        // Three rows: a listed title, no title at all, and a file that was already imported before
        // being opened by path.
        QTest::addColumn<bool>("listedBefore");
        QTest::addColumn<QString>("title"); // in the file; empty: none, the file name is used
        QTest::newRow("unlisted") << false << "demo";
        QTest::newRow("unlisted, no title") << false << "";
        QTest::newRow("listed under another file name") << true << "demo";
    }
    // The file is named demo-file.xml, so with no title the listed name is the base name,
    // demo-file.
    void openedFileIsRemembered() {
        QFETCH(bool, listedBefore);
        QFETCH(QString, title);
        const QString file = fRoot + QStringLiteral("/elsewhere/demo-file.xml");
        writeAll(file, projectXml(title.toUtf8()));
        const QString shown = title.isEmpty() ? QStringLiteral("demo-file") : title;
        {
            Run run;
            QVERIFY(run.manager.CreateProject(QStringLiteral("other"), ProjectsRootDir));
            // Importing first creates the entry, so opening by path must reuse it rather than add
            // a second row.
            if (listedBefore) QVERIFY(run.manager.DoImportProject(file));
            QVERIFY(run.manager.OpenProjectFile(file));
            QCOMPARE(run.openFile(), file);
            // Either way there are exactly two rows, and the file's row is the open and selected
            // one.
            QCOMPARE(titles(run.manager), (QStringList{QStringLiteral("other"), shown}));
            QCOMPARE(run.manager.SelectedRow(), 1);
            QVERIFY(run.manager.IsOpenRow(1));
            // A missing file fails with the generic open message and adds no row.
            QVERIFY(!run.manager.OpenProjectFile(fRoot + QStringLiteral("/missing.xml")));
            QCOMPARE(run.manager.LastError(), QStringLiteral("Не удалось открыть проект"));
            QCOMPARE(titles(run.manager).size(), 2);
            // Reopening the file makes it the open project again when this run ends, and the next
            // start is expected to open it.
            QVERIFY(run.manager.OpenProjectFile(file));
        }
        Run next;
        QCOMPARE(titles(next.manager), (QStringList{QStringLiteral("other"), shown}));
        QVERIFY(next.manager.FirstActivation());
        QCOMPARE(next.openFile(), file);
    }

    // Start-up choices when the list does not lead straight to a project.
    void firstStartFallbacks_data() {
        // The data function runs before init() sets DataDir, so the options text carries a {data}
        // placeholder and the body substitutes it.
        QTest::addColumn<QByteArray>("options");        // empty: no options file
        QTest::addColumn<QByteArray>("defaultProject"); // empty: no default project file
        QTest::addColumn<QString>("opened");            // the project open afterwards; empty: none
        QTest::addColumn<int>("listed");
        // The last project names a folder that does not exist and is not listed. The start falls
        // back to the existing default file, which opens and becomes the only row.
        QTest::newRow("last gone, default file there")
            << QByteArray(R"(<options><projects last="gone" lastpath="/nowhere"/></options>)")
            << projectXml("default") << "default" << 1;
        // Two entries give the same title and path, and the first lacks a timestamp attribute. One
        // row is listed and x, the last project, opens.
        QTest::newRow("damaged entry before the last one")
            << QByteArray(R"(<options><projects last="x" lastpath="{data}Projects/x">
                 <project title="x" path="{data}Projects/x"/>
                 <project title="x" timestamp="" path="{data}Projects/x"/></projects></options>)")
            << QByteArray() << "x" << 1;
        // The listed last project's folder is gone. The start creates the default project and
        // lists it beside x, giving two rows.
        QTest::newRow("last listed, its file gone: default created")
            << QByteArray(R"(<options><projects last="x"><project title="x" timestamp="" path="/gone/x"/>
                 </projects></options>)")
            << QByteArray() << "default" << 2;
        // With no options file and a default file that does not parse, nothing opens, nothing is
        // listed, and the damaged file keeps its exact bytes.
        QTest::newRow("damaged default file is not replaced")
            << QByteArray() << QByteArray("<project>") << "" << 0;
    }
    // Each row also writes x/x.xml under the projects folder, so entries naming that folder point
    // at a real project.
    void firstStartFallbacks() {
        QFETCH(QByteArray, options);
        QFETCH(QByteArray, defaultProject);
        QFETCH(QString, opened);
        if (!options.isEmpty())
            writeAll(ProgramOptionsFile(), options.replace("{data}", QFile::encodeName(DataDir)));
        if (!defaultProject.isEmpty()) writeAll(DefaultProjectFile(), defaultProject);
        writeAll(ProjectsDefaultDir + QStringLiteral("x/x.xml"), projectXml("x"));
        Run run;
        // FirstActivation reports success exactly when some project ends up open.
        QCOMPARE(run.manager.FirstActivation(), !opened.isEmpty());
        QTEST(int(run.manager.Items().size()), "listed");
        if (opened.isEmpty()) {
            QCOMPARE(run.manager.LastError(), QStringLiteral("Не удалось открыть проект"));
            QCOMPARE(readAll(DefaultProjectFile()), defaultProject);
        } else {
            QVERIFY(run.manager.LastError().isEmpty());
            // The expected file is the project's folder under the default projects folder, named
            // after the title. For "x" that gives Projects/x/x.xml.
            QCOMPARE(run.openFile(), ProjectsDefaultDir + opened + u'/' + opened + QStringLiteral(".xml"));
        }
    }
};

// Provides main() with a QCoreApplication and no GUI, then runs every private slot as a test.
QTEST_GUILESS_MAIN(TestProjectManager)
#include "tst_projectmanager.moc"
