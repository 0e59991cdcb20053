#include "../common/TestUtil.h"
#include "core/config/CConfigFile.h"
#include "core/devices/BuiltinDeviceTypes.h"
#include "core/options/TzOptions.h"
#include "core/port/TzPortMap.h"
#include "core/project/TzProject.h"
#include "core/project/TzProjectListFile.h"
#include "core/util/AtomicFile.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QRandomGenerator>
#include <QTest>

#include <cstdio>
#include <memory>
#include <thread>

// Every file writer of the program, killed with SIGKILL while it saves: the file must then
// load and hold the contents of one whole save, the one before or the one being made.
//
// The test binary is also the child: "--save-loop KIND FOLDER" saves FOLDER/target with the
// writer KIND over and over, switching between two contents, until it is killed (or its own
// bounds end the loop).

namespace {

// Lines or entries beside the switched value, so that every save is a large write (about a
// megabyte) that a kill can land in the middle of.
constexpr int Padding = 20000;
constexpr int ChildMaxSaves = 100000, ChildMaxMs = 20000;

const char *const SaveLoop = "--save-loop";

QString targetIn(const QString &folder) {
    return folder + QStringLiteral("/target");
}

// One writer of the program and its reader, over a file holding one of two contents.
class Writer {
public:
    virtual ~Writer() = default;
    // The file as it is before its first save.
    virtual QByteArray Initial() const = 0;
    // Takes the file with the writer under test.
    virtual bool Open(const QString &file) = 0;
    // Saves content 0 or 1 through the writer.
    virtual bool Save(int state) = 0;
    // Which content `file` holds, read by the program's own reader; -1 for neither.
    virtual int Loaded(const QString &file) const = 0;
};

class IniWriter : public Writer {
    static QString padding(int i) { return QStringLiteral("padding line %1").arg(i); }

public:
    QByteArray Initial() const override {
        QByteArray text = "[State]\nvalue=0\n[Padding]\n";
        for (int i = 0; i < Padding; ++i)
            text += QStringLiteral("key%1=%2\n").arg(i).arg(padding(i)).toUtf8();
        return text;
    }
    bool Open(const QString &file) override {
        fIni = std::make_unique<CConfigFile>(file, false);
        return !fIni->ReadOnly();
    }
    bool Save(int state) override {
        return fIni->WriteString(QStringLiteral("State"), QStringLiteral("value"), QString::number(state));
    }
    int Loaded(const QString &file) const override {
        const CConfigFile ini(file, true);
        const QString last = QStringLiteral("key%1").arg(Padding - 1);
        if (ini.ReadString(QStringLiteral("Padding"), last, QString()) != padding(Padding - 1)) return -1;
        const QString v = ini.ReadString(QStringLiteral("State"), QStringLiteral("value"), QString());
        return v == QLatin1String("0") ? 0 : v == QLatin1String("1") ? 1 : -1;
    }

private:
    std::unique_ptr<CConfigFile> fIni;
};

// Content 1 has one entry more than content 0.
class ProjectListWriter : public Writer {
public:
    QByteArray Initial() const override {
        QByteArray text =
            "<?xml version=\"1.0\"?>\n<options>\n  <projects last=\"p0\" lastpath=\"/srv/p0\">\n";
        for (int i = 0; i < Padding; ++i)
            text += QStringLiteral(
                        "    <project title=\"p%1\" timestamp=\"01.02.2026 10:11:12\" path=\"/srv/p%1\"/>\n")
                        .arg(i)
                        .toUtf8();
        return text + "  </projects>\n</options>\n";
    }
    bool Open(const QString &file) override {
        fList = std::make_unique<TzProjectListFile>(file);
        return true;
    }
    bool Save(int state) override { return state ? fList->Add(extra()) : fList->Remove(extra()); }
    int Loaded(const QString &file) const override {
        TzProjectListFile::Contents c;
        if (!TzProjectListFile(file).Load(c) || c.Damaged) return -1;
        if (c.Items.size() == size_t(Padding)) return 0;
        if (c.Items.size() == size_t(Padding) + 1 && SameProjectItem(c.Items.back(), extra())) return 1;
        return -1;
    }

private:
    static TzProjectItem extra() {
        return {QStringLiteral("extra"), QStringLiteral("02.02.2026 10:00:00"), QStringLiteral("/srv/extra"),
                QStringLiteral("/srv/extra/extra.xml")};
    }
    std::unique_ptr<TzProjectListFile> fList;
};

// The fixture project with a long title that differs between the two contents.
class ProjectWriter : public Writer {
public:
    QByteArray Initial() const override {
        return testutil::readAll(QStringLiteral(DORVIK_FIXTURES "/project_mixed.xml"));
    }
    bool Open(const QString &file) override {
        fProject = std::make_unique<TzProject>();
        return fProject->LoadFromXML(file);
    }
    bool Save(int state) override {
        fProject->Title = title(state);
        return fProject->SaveToXML();
    }
    int Loaded(const QString &file) const override {
        TzProject p;
        if (!p.LoadFromXML(file)) return -1;
        return p.Title == title(0) ? 0 : p.Title == title(1) ? 1 : -1;
    }

private:
    static QString title(int state) {
        return QStringLiteral("Склад %1 ").arg(state) + QString(50 * Padding, QLatin1Char('x'));
    }
    std::unique_ptr<TzProject> fProject;
};

// Content 1 maps COM1 to a device the enumeration finds (/dev/null stands in for a serial
// device); content 0 is the file without it, put back through the same atomic write.
class PortMapWriter : public Writer {
public:
    QByteArray Initial() const override {
        QByteArray text = "; kept as it is\n[Ports]\n\n[Padding]\n";
        for (int i = 0; i < Padding; ++i)
            text += QStringLiteral("key%1=padding line %1\n").arg(i).toUtf8();
        return text;
    }
    bool Open(const QString &file) override {
        fFile = file;
        TzPortMap::Instance().SetFileName(file);
        TzPortMap::Instance().SetScanPatterns({QStringLiteral("/dev/null")});
        return true;
    }
    bool Save(int state) override {
        if (state) return TzPortMap::Instance().Enumerate().contains(QStringLiteral("COM1"));
        QString why;
        return SaveFileAtomic(fFile, Initial(), why);
    }
    int Loaded(const QString &file) const override {
        TzPortMap::Instance().SetFileName(file);
        const QString path = TzPortMap::Instance().PathFor(1);
        return path.isEmpty() ? 0 : path == QLatin1String("/dev/null") ? 1 : -1;
    }

private:
    QString fFile;
};

// The project's options: a saved section (autorun) switches its delay while the user name
// table, which the save writes back, pads the file. The options are the program's one instance.
class OptionsWriter : public Writer {
    static QString user(int i) { return QStringLiteral("Пользователь %1").arg(i); }

public:
    QByteArray Initial() const override {
        QByteArray text =
            "<?xml version=\"1.0\"?>\n<options>\n  <event_users>\n    <replace cw0=\"70\" cw1=\"300\">\n";
        for (int i = 1; i <= Padding; ++i)
            text += QStringLiteral("      <param id=\"%1\" hint=\"%2\"/>\n").arg(i).arg(user(i)).toUtf8();
        return text + "    </replace>\n  </event_users>\n</options>\n";
    }
    bool Open(const QString &file) override {
        fFile = file;
        TzOptions &o = TzOptions::Instance();
        o.Reset();
        return o.LoadOptions(file);
    }
    bool Save(int state) override {
        TzOptions &o = TzOptions::Instance();
        o.Autorun.DelayValue = delay(state);
        return o.SaveOptions(fFile, otAutorun);
    }
    int Loaded(const QString &file) const override {
        TzOptions &o = TzOptions::Instance();
        o.Reset();
        if (!o.LoadOptions(file) || o.Users.Rows.size() != Padding ||
            o.Users.Rows.back().Hint != user(Padding))
            return -1;
        return o.Autorun.DelayValue == delay(0) ? 0 : o.Autorun.DelayValue == delay(1) ? 1 : -1;
    }

private:
    static int delay(int state) { return 20 + state; }
    QString fFile;
};

std::unique_ptr<Writer> makeWriter(const QString &kind) {
    if (kind == QLatin1String("ini")) return std::make_unique<IniWriter>();
    if (kind == QLatin1String("projects list")) return std::make_unique<ProjectListWriter>();
    if (kind == QLatin1String("project")) return std::make_unique<ProjectWriter>();
    if (kind == QLatin1String("port map")) return std::make_unique<PortMapWriter>();
    if (kind == QLatin1String("options")) return std::make_unique<OptionsWriter>();
    return nullptr;
}

// The child: switches the file's content until killed. Says "saving" after its first save: a
// process's first save is far slower than the rest (it warms up, more so under sanitizers),
// and kills timed from the parent's warm saves would all land inside it.
int saveLoop(const QString &kind, const QString &folder) {
    const std::unique_ptr<Writer> w = makeWriter(kind);
    const QString file = targetIn(folder);
    if (!w || !w->Open(file)) return 2;
    int state = w->Loaded(file);
    if (state < 0) return 3;
    state = 1 - state;
    if (!w->Save(state)) return 4;
    std::printf("saving\n");
    std::fflush(stdout);
    QElapsedTimer t;
    t.start();
    for (int n = 0; n < ChildMaxSaves && t.elapsed() < ChildMaxMs; ++n) {
        state = 1 - state;
        if (!w->Save(state)) return 4;
    }
    return 0;
}

} // namespace

class TestCrashSafety : public QObject {
    Q_OBJECT
private slots:
    void killedWhileSaving_data() {
        QTest::addColumn<QString>("kind");
        for (const char *kind : {"ini", "projects list", "project", "port map", "options"})
            QTest::newRow(kind) << QString::fromLatin1(kind);
    }
    void killedWhileSaving() {
        QFETCH(QString, kind);
        const std::unique_ptr<Writer> w = makeWriter(kind);
        QVERIFY(w);

        // The two contents, as the writer makes them.
        QTemporaryDir refDir;
        const QString ref = targetIn(refDir.path());
        testutil::writeAll(ref, w->Initial());
        QVERIFY(w->Open(ref));
        QElapsedTimer saving;
        saving.start();
        QVERIFY(w->Save(1));
        const QByteArray one = testutil::readAll(ref);
        QVERIFY(w->Save(0));
        const QByteArray zero = testutil::readAll(ref);
        QVERIFY(w->Save(1));
        QCOMPARE(testutil::readAll(ref), one);
        // Kills land anywhere in the child's first two or three saves, however slow this
        // build saves.
        const int maxKillDelayMs = int(saving.elapsed()) + 5;
        QVERIFY(zero != one);
        QCOMPARE(w->Loaded(ref), 1);

        QTemporaryDir dir;
        const QString file = targetIn(dir.path());
        testutil::writeAll(file, zero);
        QCOMPARE(w->Loaded(file), 0);
        int seen[2] = {0, 0};
        int leftovers = 0; // kills that left a save's temporary behind
        auto temporaries = [&] {
            return QDir(dir.path())
                .entryList({u'.' + QFileInfo(file).fileName() + u'*'}, QDir::Files | QDir::Hidden);
        };
        const int kills = testutil::CrashKills(30);
        for (int kill = 1; kill <= kills; ++kill) {
            testutil::ChildProcess child;
            QVERIFY(child.Start(
                QCoreApplication::applicationFilePath(), {QString::fromLatin1(SaveLoop), kind, dir.path()},
                testutil::ChildProcess::CaptureStdout | testutil::ChildProcess::ForwardStderr));
            QCOMPARE(child.ReadLine(10000), QByteArray("saving"));
            std::this_thread::sleep_for(
                std::chrono::milliseconds(QRandomGenerator::global()->bounded(maxKillDelayMs)));
            const testutil::ChildProcess::Exit e = child.Kill();
            QVERIFY2(e.Finished && !e.Normal && e.Code == SIGKILL,
                     qPrintable(QStringLiteral("kill %1").arg(kill)));

            leftovers += !temporaries().isEmpty();
            const QByteArray now = testutil::readAll(file);
            const int state = w->Loaded(file);
            // Opening the file removed what the killed save left.
            QVERIFY2(temporaries().isEmpty(), qPrintable(temporaries().join(u' ')));
            QVERIFY2(
                state >= 0 && now == (state ? one : zero),
                qPrintable(
                    QStringLiteral("kill %1: %2 bytes, read as %3").arg(kill).arg(now.size()).arg(state)));
            ++seen[state];
        }
        // The children did save: both contents came up.
        QVERIFY2(seen[0] > 0 && seen[1] > 0, qPrintable(QStringLiteral("%1 / %2").arg(seen[0]).arg(seen[1])));
        qInfo("%d of %d kills left a temporary, removed when the file was opened", leftovers, kills);
    }
};

int main(int argc, char *argv[]) {
    QCoreApplication app(argc, argv);
    // The fixture project holds a line that does not load, on purpose; its warning on every
    // load says nothing here.
    QLoggingCategory::setFilterRules(QStringLiteral("dorvik.engine.warning=false"));
    RegisterBuiltinDeviceTypes();
    if (argc == 4 && qstrcmp(argv[1], SaveLoop) == 0)
        return saveLoop(QString::fromLocal8Bit(argv[2]), QString::fromLocal8Bit(argv[3]));
    TestCrashSafety t;
    return QTest::qExec(&t, argc, argv);
}

#include "tst_crashsafety.moc"
