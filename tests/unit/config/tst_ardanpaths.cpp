/*
 * Checks how the program finds its configuration file and folders: path joining, environment
 * expansion, the location type names, and CArdanFilePath::Resolve reading a location key file and
 * an ardan.ini beside the program. init() gives each test a fresh temporary folder, and sources()
 * points the program folder, the key file and the user folder into it, so each data row writes
 * only the files it describes there. Path tables use placeholders that expand() fills in; in key
 * and ini contents, {root} is replaced by the folder's encoded path before the files are written.
 * appDataIsTheConfigHome changes APPDATA and XDG_CONFIG_HOME and unsets both at its end.
 */
#include "../../common/TestUtil.h"
#include "core/config/CArdanFilePath.h"
#include "core/config/PathUtils.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <map>

using testutil::readAll;
using testutil::writeAll;

namespace {} // namespace

// Paths in the tables use {root} (a fresh temporary folder), {prog} ({root}/opt/dorvik/)
// and {user} ({root}/config/Sabrel/).
class TestArdanPaths : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> fDir;
    // Path of the current temporary folder, the value of {root}; init() renews it.
    QString fRoot;

    // {prog} and {user} are replaced first because their expansions contain {root}, which the last
    // step fills: "{prog}ardan.ini" becomes "{root}/opt/dorvik/ardan.ini", then
    // "<temp>/opt/dorvik/ardan.ini".
    QString expand(QString text) const {
        text.replace(QStringLiteral("{prog}"), QStringLiteral("{root}/opt/dorvik/"));
        text.replace(QStringLiteral("{user}"), QStringLiteral("{root}/config/Sabrel/"));
        return text.replace(QStringLiteral("{root}"), fRoot);
    }
    // Resolution inputs inside the temporary folder; host and address default to a valid pair, and
    // rows pass an empty string where either is unknown.
    ArdanPathSources sources(const QString &host = QStringLiteral("host1"),
                             const QString &ip = QStringLiteral("10.1.2.3")) const {
        ArdanPathSources s;
        s.ProgramDir = expand(QStringLiteral("{prog}"));
        s.LocationKeyFile = expand(QStringLiteral("{root}/etc/xdg/Sabrel/ARDAN_PRO.conf"));
        s.UserDir = expand(QStringLiteral("{user}"));
        s.HostName = host;
        s.LocalIP = ip;
        return s;
    }
    // The same key file path that sources() hands to Resolve.
    QString keyFile() const { return expand(QStringLiteral("{root}/etc/xdg/Sabrel/ARDAN_PRO.conf")); }
    QString progIni() const { return expand(QStringLiteral("{prog}ardan.ini")); }

private slots:
    void init() {
        // Replacing fDir removes the previous test's folder; only the program folder is created
        // here.
        fDir = std::make_unique<QTemporaryDir>();
        fRoot = fDir->path();
        QVERIFY(QDir().mkpath(expand(QStringLiteral("{prog}"))));
    }

    // Backslashes and slashes both separate; "." and empty parts vanish; ".." drops one folder but
    // stops at the root; the result ends in a separator only when the relative part does or it is
    // the root, and an empty relative part returns the base unchanged.
    void joinPath_data() {
        QTest::addColumn<QString>("base");
        QTest::addColumn<QString>("relative");
        QTest::addColumn<QString>("expected");
        QTest::newRow("empty gives the base") << "/opt/dorvik/"
                                              << ""
                                              << "/opt/dorvik/";
        QTest::newRow("family form") << "/opt/dorvik/"
                                     << ".\\Data\\"
                                     << "/opt/dorvik/Data/";
        QTest::newRow("no trailing separator") << "/opt/dorvik/"
                                               << "Data"
                                               << "/opt/dorvik/Data";
        QTest::newRow("up one") << "/opt/dorvik/"
                                << "..\\Other\\"
                                << "/opt/Other/";
        QTest::newRow("never above the root") << "/opt/dorvik/"
                                              << "../../../../x/"
                                              << "/x/";
        QTest::newRow("up to the root") << "/opt/"
                                        << ".."
                                        << "/";
        // An absolute relative part replaces the base and only has its separators tidied, so ".."
        // is kept, not resolved.
        QTest::newRow("absolute: separators only") << "/opt/dorvik/"
                                                   << "/srv/..\\data//"
                                                   << "/srv/../data/";
        QTest::newRow("doubled separators") << "/opt/dorvik/"
                                            << "a//b\\\\c/"
                                            << "/opt/dorvik/a/b/c/";
        QTest::newRow("dot only") << "/opt/dorvik"
                                  << "./"
                                  << "/opt/dorvik/";
        // There is no drive handling: "C:" is joined like any folder name.
        QTest::newRow("a drive is a folder name") << "/opt/dorvik/"
                                                  << "C:\\Data\\"
                                                  << "/opt/dorvik/C:/Data/";
        // Only a whole ".." part goes up; dots inside a name are kept.
        QTest::newRow("dots inside a name") << "/opt/"
                                            << "a..b/"
                                            << "/opt/a..b/";
    }
    void joinPath() {
        QFETCH(QString, base);
        QFETCH(QString, relative);
        QTEST(JoinPath(base, relative), "expected");
    }

    // $NAME, ${NAME} and %NAME% all expand; an unset name leaves its text as written, while one
    // that is set but empty becomes nothing.
    void expandVars_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<qsizetype>("maxLength");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<QString>("expected");
        QTest::newRow("$VAR") << "$HOME/x" << qsizetype(512) << true << "/home/op/x";
        QTest::newRow("${VAR}") << "${HOME}x" << qsizetype(512) << true << "/home/opx";
        QTest::newRow("%VAR%") << "%HOME%\\Data\\" << qsizetype(512) << true << "/home/op\\Data\\";
        // The forms may touch with no separator: $A, $B and %A% give "1", "2" and "1".
        QTest::newRow("two in a row") << "$A$B%A%" << qsizetype(512) << true
                                      << "12"
                                         "1";
        QTest::newRow("set but empty") << "$EMPTY/x" << qsizetype(512) << true << "/x";
        QTest::newRow("unset $ kept") << "$NOPE/a" << qsizetype(512) << true << "$NOPE/a";
        QTest::newRow("unset ${} kept") << "${NOPE}/a" << qsizetype(512) << true << "${NOPE}/a";
        // An unset %NOPE% is kept without consuming the next percent, so the %A% after it still
        // expands.
        QTest::newRow("unset %% kept") << "%NOPE%/a%A%" << qsizetype(512) << true << "%NOPE%/a1";
        QTest::newRow("lone percent") << "100%" << qsizetype(512) << true << "100%";
        // %% holds no name and stays as it is.
        QTest::newRow("doubled percent") << "a%%b" << qsizetype(512) << true << "a%%b";
        // A name cannot begin with a digit, and a trailing $ has no name.
        QTest::newRow("$ before a digit") << "$5 and $" << qsizetype(512) << true << "$5 and $";
        QTest::newRow("unclosed brace") << "${A/x" << qsizetype(512) << true << "${A/x";
        QTest::newRow("bad name in braces") << "${A-B}" << qsizetype(512) << true << "${A-B}";
        // maxLength bounds the expanded result: "/home/op" has 8 characters, so it is allowed at 8
        // and refused at 7, where no text is returned.
        QTest::newRow("longest allowed") << "$HOME" << qsizetype(8) << true << "/home/op";
        QTest::newRow("too long") << "$HOME" << qsizetype(7) << false << "";
    }
    void expandVars() {
        QFETCH(QString, text);
        QFETCH(qsizetype, maxLength);
        const std::map<QString, QString> env{{QStringLiteral("HOME"), QStringLiteral("/home/op")},
                                             {QStringLiteral("A"), QStringLiteral("1")},
                                             {QStringLiteral("B"), QStringLiteral("2")},
                                             {QStringLiteral("EMPTY"), QString()}};
        // Lookup from a fixed table instead of the process environment; nullopt means unset, which
        // differs from EMPTY's empty value.
        const EnvLookup lookup = [&](const QString &name) -> std::optional<QString> {
            const auto it = env.find(name);
            return it == env.end() ? std::nullopt : std::optional<QString>(it->second);
        };
        const std::optional<QString> out = ExpandEnvironmentVars(text, lookup, maxLength);
        QTEST(out.has_value(), "ok");
        // The text is checked only when expansion succeeded.
        if (out) QTEST(*out, "expected");
    }

    // The family's files name %APPDATA%; here it is the XDG config home unless set.
    void appDataIsTheConfigHome() {
        // With APPDATA unset, %APPDATA% takes the XDG config home, and the backslashes after it
        // are left as written.
        qunsetenv("APPDATA");
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(fRoot + QStringLiteral("/cfg")));
        QCOMPARE(ExpandEnvironmentVars(QStringLiteral("%APPDATA%\\Sabrel\\")),
                 std::optional<QString>(fRoot + QStringLiteral("/cfg\\Sabrel\\")));
        // The user folder lies under the config home with a trailing separator, the key file is
        // the fixed one under /etc/xdg, and the program folder is the application's own.
        const ArdanPathSources s = ArdanPathSources::FromSystem();
        QCOMPARE(s.UserDir, fRoot + QStringLiteral("/cfg/Sabrel/"));
        QCOMPARE(s.LocationKeyFile, QStringLiteral("/etc/xdg/Sabrel/ARDAN_PRO.conf"));
        QCOMPARE(s.ProgramDir, QCoreApplication::applicationDirPath() + u'/');
        // A set APPDATA is used as it is.
        qputenv("APPDATA", "/win/appdata");
        QCOMPARE(ExpandEnvironmentVars(QStringLiteral("%APPDATA%")),
                 std::optional<QString>(QStringLiteral("/win/appdata")));
        // Both variables are unset so that later tests see neither.
        qunsetenv("APPDATA");
        qunsetenv("XDG_CONFIG_HOME");
    }

    // Codes 1 to 5 name static, pcname, pcip, environment and user, matching resolve's type
    // column; case and surrounding blanks are ignored, and "default", empty or unknown text gives
    // 0.
    void locationTypeCode_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("code");
        QTest::newRow("static") << "static" << 1;
        QTest::newRow("pcname") << "pcname" << 2;
        QTest::newRow("pcip") << "pcip" << 3;
        QTest::newRow("environment") << "environment" << 4;
        QTest::newRow("user, any case, blanks") << " User " << 5;
        QTest::newRow("default") << "default" << 0;
        QTest::newRow("empty") << "" << 0;
        QTest::newRow("unknown") << "network" << 0;
    }
    void locationTypeCode() {
        QFETCH(QString, text);
        QTEST(int(LocationTypeCode(text)), "code");
    }

    // One item of the start-up resolution, from the location key and ardan.ini.
    void resolve_data() {
        QTest::addColumn<QByteArray>("key"); // the location key file; empty: none
        QTest::addColumn<QByteArray>("ini"); // ardan.ini beside the program; empty: none
        QTest::addColumn<QString>("host");
        QTest::addColumn<QString>("ip");
        // A TzArdanItem; the expected text is a file path for aiConfigFile and a folder for every
        // other item.
        QTest::addColumn<int>("item");
        QTest::addColumn<QString>("expected");
        // The expected location type code, as in locationTypeCode.
        QTest::addColumn<int>("type");
        const QString host = QStringLiteral("host1"), ip = QStringLiteral("10.1.2.3");

        // Without a key file or ardan.ini, everything lies in the program folder with type 0,
        // except temp, which is reported as static (1).
        QTest::newRow("nothing configured: config")
            << QByteArray() << QByteArray() << host << ip << int(aiConfigFile) << "{prog}ardan.ini" << 0;
        QTest::newRow("nothing configured: data")
            << QByteArray() << QByteArray() << host << ip << int(aiData) << "{prog}Data/" << 0;
        QTest::newRow("nothing configured: conf")
            << QByteArray() << QByteArray() << host << ip << int(aiConf) << "{prog}" << 0;
        QTest::newRow("nothing configured: temp")
            << QByteArray() << QByteArray() << host << ip << int(aiTmp) << "{prog}temp/" << 1;
        QTest::newRow("nothing configured: lang")
            << QByteArray() << QByteArray() << host << ip << int(aiLang) << "{prog}Lang/" << 0;
        QTest::newRow("nothing configured: doc")
            << QByteArray() << QByteArray() << host << ip << int(aiDoc) << "{prog}Doc/" << 0;
        // user: BasePath is joined to the user folder, backslashes converted, and the file name is
        // added.
        QTest::newRow("user folder") << QByteArray("LocationType=user\nBasePath=Prog\\Cfg\\\n")
                                     << QByteArray() << host << ip << int(aiConfigFile)
                                     << "{user}Prog/Cfg/ardan.ini" << 5;
        QTest::newRow("beside the user folder")
            << QByteArray("LocationType=user\nBasePath=..\\Other\\\n") << QByteArray() << host << ip
            << int(aiConfigFile) << "{root}/config/Other/ardan.ini" << 5;
        // The key may also sit in a [General] section.
        QTest::newRow("key in [General]")
            << QByteArray("[General]\nLocationType=user\nBasePath=G\n") << QByteArray() << host << ip
            << int(aiConfigFile) << "{user}G/ardan.ini" << 5;
        // pcname: BasePath is taken from the program folder, then a folder named for the host is
        // added; a trailing separator on BasePath makes no difference.
        QTest::newRow("host folder") << QByteArray("LocationType=pcname\nBasePath=Cfg\\\n") << QByteArray()
                                     << host << ip << int(aiConfigFile) << "{prog}Cfg/host1/ardan.ini" << 2;
        QTest::newRow("host folder, path without separator")
            << QByteArray("LocationType=pcname\nBasePath=Cfg\n") << QByteArray() << host << ip
            << int(aiConfigFile) << "{prog}Cfg/host1/ardan.ini" << 2;
        // An empty host name falls back to the built-in place and type 0; pcip does the same when
        // the address is empty.
        QTest::newRow("no host name: built-in place")
            << QByteArray("LocationType=pcname\nBasePath=Cfg\\\n") << QByteArray() << "" << ip
            << int(aiConfigFile) << "{prog}ardan.ini" << 0;
        QTest::newRow("address folder")
            << QByteArray("LocationType=pcip\nBasePath=Cfg\\\n") << QByteArray() << host << ip
            << int(aiConfigFile) << "{prog}Cfg/10.1.2.3/ardan.ini" << 3;
        QTest::newRow("no address: built-in place")
            << QByteArray("LocationType=pcip\nBasePath=Cfg\\\n") << QByteArray() << host << ""
            << int(aiConfigFile) << "{prog}ardan.ini" << 0;
        QTest::newRow("unknown type is default")
            << QByteArray("LocationType=network\nBasePath=Cfg\\\n") << QByteArray() << host << ip
            << int(aiConfigFile) << "{prog}ardan.ini" << 0;
        // ardan.ini's [Path] entries place each folder; static with no location keeps the default
        // folder name but reports type 1.
        QTest::newRow("static with the default data location")
            << QByteArray() << QByteArray("[Path]\nDataLocationType=static\n") << host << ip << int(aiData)
            << "{prog}Data/" << 1;
        // An absolute location is used as given, with a separator added.
        QTest::newRow("absolute data location")
            << QByteArray() << QByteArray("[Path]\nDataLocation={root}/srv/data\nDataLocationType=static\n")
            << host << ip << int(aiData) << "{root}/srv/data/" << 1;
        // Data placed by host falls back to the default Data folder, type 0, when the host name is
        // empty.
        QTest::newRow("data by host, no host name")
            << QByteArray() << QByteArray("[Path]\nDataLocation=Shared\\\nDataLocationType=pcname\n") << ""
            << ip << int(aiData) << "{prog}Data/" << 0;
        QTest::newRow("data by address")
            << QByteArray() << QByteArray("[Path]\nDataLocation=Shared\\\nDataLocationType=pcip\n") << host
            << ip << int(aiData) << "{prog}Shared/10.1.2.3/" << 3;
        // environment: the location is expanded with DORVIK_TEST_BASE, which resolve() points at
        // {root}/envbase.
        QTest::newRow("data from the environment")
            << QByteArray()
            << QByteArray("[Path]\nDataLocation=$DORVIK_TEST_BASE/d\\\nDataLocationType=environment\n")
            << host << ip << int(aiData) << "{root}/envbase/d/" << 4;
        QTest::newRow("log in the user folder")
            << QByteArray() << QByteArray("[Path]\nLogLocation=Logs\\\nLogLocationType=user\n") << host << ip
            << int(aiLog) << "{user}Logs/" << 5;
        // Without TMPLocationType, temp comes from BufDir in [BufPth], with type 0.
        QTest::newRow("temp from BufDir") << QByteArray() << QByteArray("[BufPth]\nBufDir={root}/buf\\\n")
                                          << host << ip << int(aiTmp) << "{root}/buf/" << 0;
        // TMPLocationType overrides BufDir: static with no location gives {prog}TMP/ and type 1.
        QTest::newRow("temp static default")
            << QByteArray() << QByteArray("[Path]\nTMPLocationType=static\n[BufPth]\nBufDir=/ignored\n")
            << host << ip << int(aiTmp) << "{prog}TMP/" << 1;
        QTest::newRow("conf folder static")
            << QByteArray() << QByteArray("[Path]\nConfLocation=Conf\\\nConfLocationType=static\n") << host
            << ip << int(aiConf) << "{prog}Conf/" << 1;
        // {root}/afile is a regular file, so a folder under it cannot be created, and the conf
        // folder falls back to the program folder with type 0.
        QTest::newRow("conf folder cannot be made")
            << QByteArray()
            << QByteArray("[Path]\nConfLocation={root}/afile/sub\\\nConfLocationType=static\n") << host << ip
            << int(aiConf) << "{prog}" << 0;
        // The configuration file's folder falls back the same way, to {prog}ardan.ini with type 0.
        QTest::newRow("config folder cannot be made")
            << QByteArray("LocationType=static\nBasePath={root}/afile/sub\\\n") << QByteArray() << host << ip
            << int(aiConfigFile) << "{prog}ardan.ini" << 0;
    }
    void resolve() {
        QFETCH(QByteArray, key);
        QFETCH(QByteArray, ini);
        QFETCH(QString, host);
        QFETCH(QString, ip);
        QFETCH(int, item);
        QFETCH(QString, expected);
        // Set for every row; only the environment row reads it.
        qputenv("DORVIK_TEST_BASE", QFile::encodeName(fRoot + QStringLiteral("/envbase")));
        // Written as a file so that the rows placing folders beneath it fail to create them.
        writeAll(fRoot + QStringLiteral("/afile"), "not a folder");
        const QByteArray root = QFile::encodeName(fRoot);
        // An empty column means that file is not written at all.
        if (!key.isEmpty()) writeAll(keyFile(), QByteArray(key).replace("{root}", root));
        if (!ini.isEmpty()) writeAll(progIni(), QByteArray(ini).replace("{root}", root));

        CArdanFilePath paths;
        paths.Resolve(sources(host, ip));
        const TzArdanItem it = TzArdanItem(item);
        // The configuration file is read through ConfigFilePath and every other item through
        // Folder.
        QCOMPARE(it == aiConfigFile ? paths.ConfigFilePath() : paths.Folder(it), expand(expected));
        QTEST(int(paths.LocationType(it)), "type");
        // A configuration object exists in every row and names the file that the path resolved to.
        QVERIFY(paths.Config());
        QCOMPARE(paths.Config()->FileName(), paths.ConfigFilePath());
    }

    // Folders are created only when there is a configuration file.
    void foldersNeedAConfigFile() {
        {
            CArdanFilePath paths;
            paths.Resolve(sources());
            // With no key file and no ardan.ini, the object exists but its file does not.
            QVERIFY(!paths.Config()->FileExist());
            for (TzArdanItem it : {aiData, aiLang, aiDoc, aiTmp})
                QVERIFY2(!QFileInfo::exists(paths.Folder(it)), qPrintable(paths.Folder(it)));
        }
        // Once ardan.ini exists, the default folders are created, and so is the log folder it
        // names.
        writeAll(progIni(), "[Path]\nLogLocation=Logs\\\nLogLocationType=static\n");
        CArdanFilePath paths;
        paths.Resolve(sources());
        for (TzArdanItem it : {aiData, aiLang, aiDoc, aiTmp, aiLog})
            QVERIFY2(QFileInfo(paths.Folder(it)).isDir(), qPrintable(paths.Folder(it)));
        QCOMPARE(paths.Folder(aiLog), expand(QStringLiteral("{prog}Logs/")));
    }

    // First start with a configured place: the file beside the program is copied there
    // once; the original stays as it was, and later starts do not copy again.
    void firstStartCopiesTheOldFile() {
        // The "; kept" line is missing from the copy checked below: the copy holds the file's
        // entries, not its bytes.
        const QByteArray old("; kept\n[Path]\nDataLocation=..\\Shared\\\nDataLocationType=static\n");
        writeAll(progIni(), old);
        writeAll(keyFile(), "LocationType=user\nBasePath=Prog\\Cfg\\\n");
        const QString moved = expand(QStringLiteral("{user}Prog/Cfg/ardan.ini"));
        {
            CArdanFilePath paths;
            paths.Resolve(sources());
            QCOMPARE(paths.ConfigFilePath(), moved);
            QCOMPARE(readAll(moved),
                     QByteArray("[Path]\nDataLocation=..\\Shared\\\nDataLocationType=static\n"));
            QCOMPARE(paths.Folder(aiData), expand(QStringLiteral("{root}/opt/Shared/")));
            QVERIFY(QFileInfo(paths.Folder(aiData)).isDir());
        }
        QCOMPARE(readAll(progIni()), old);
        // Changing the file beside the program once the copy exists does not affect the next
        // start, which reads the copied file.
        writeAll(progIni(), "[Path]\nDataLocation=Changed\\\n");
        CArdanFilePath paths;
        paths.Resolve(sources());
        QCOMPARE(paths.Config()->DataLocation(), QStringLiteral("..\\Shared\\"));
    }

    // A configuration file without write permission is read, never written.
    void readOnlyConfigIsNeverWritten() {
        writeAll(keyFile(), "LocationType=user\nBasePath=Cfg\\\n");
        const QString file = expand(QStringLiteral("{user}Cfg/ardan.ini"));
        const QByteArray text("[Path]\nDocLocation=Docs\\\nDocLocationType=static\n");
        writeAll(file, text);
        // Read permission only, for owner, group and others.
        QVERIFY(QFile::setPermissions(file, QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther));
        // The file beside the program differs from the configured one, so any write from it would
        // show in the final comparison.
        writeAll(progIni(), "[Path]\nXMLLocation=x\n");
        CArdanFilePath paths;
        paths.Resolve(sources());
        QVERIFY(paths.Config()->ReadOnly());
        QCOMPARE(paths.Folder(aiDoc), expand(QStringLiteral("{prog}Docs/")));
        // Writing another file's content into the read-only file is refused, and the file keeps
        // its bytes.
        QVERIFY(!paths.Config()->WriteFileFromIni(CConfigFile(progIni(), true)));
        QCOMPARE(readAll(file), text);
    }

    void programWideValues() {
        // After DoneArdanFilePath, the program-wide object holds no configuration and an empty
        // path.
        DoneArdanFilePath();
        QVERIFY(!ArdanFilePath().Config());
        QCOMPARE(ArdanFilePath().ConfigFilePath(), QString());
    }
};

// Runs the tests under a QCoreApplication without a GUI, which applicationDirPath in
// appDataIsTheConfigHome needs.
QTEST_GUILESS_MAIN(TestArdanPaths)
#include "tst_ardanpaths.moc"
