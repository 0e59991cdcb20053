// The project's options file: sections written one by one without touching the others, a
// password never in plain text in a file only its owner reads, defaults for a project without
// a file, imports of configuration exports in either encoding, the autostart entry; the command
// server's token: which source wins, what a token may hold, its sealed settings file.
#include "../../common/TestUtil.h"
#include "core/events/TzEventMessage.h"
#include "core/notify/TzTelegram.h"
#include "core/options/KorvelImport.h"
#include "core/options/ProxySecret.h"
#include "core/options/TzHttpToken.h"
#include "core/options/TzOptions.h"
#include "core/options/XdgAutostart.h"
#include "core/util/TextLines.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using testutil::readAll;
using testutil::writeAll;

namespace {

QString fixture(const char *name) {
    return QStringLiteral(DORVIK_FIXTURES "/") + QString::fromLatin1(name);
}

QStringList rowsText(const QList<TzNameRow> &rows) {
    QStringList out;
    for (const TzNameRow &r : rows)
        out << r.Id + u'=' + r.Hint;
    return out;
}

} // namespace

class TestOptions : public QObject {
    Q_OBJECT
private slots:
    void init() { TzOptions::Instance().Reset(); }

    // Everything written, read into a fresh state and written again gives the same bytes; the
    // sections of other parts of the program and unknown ones stay where they were.
    void roundTripKeepsForeignSections() {
        QTemporaryDir dir;
        const QString file = dir.filePath(QStringLiteral("Options.xml"));
        writeAll(file, "<?xml version=\"1.0\"?>\n<options>\n  <projects last=\"a\"><project title=\"a\" "
                       "timestamp=\"t\" path=\"/p\"/></projects>\n  <colors x=\"1\"/>\n</options>\n");
        TzOptions &o = TzOptions::Instance();
        o.EventSend.Template.Text = QStringLiteral("A ZONA\r\nB");
        o.EventSend.Template.Rows[5].Prefix = QStringLiteral("<z>");
        o.EventView.PrefixWidth = 120;
        o.Razdels.Rows = {{QStringLiteral("1"), QStringLiteral("Склад")}, {QStringLiteral("2"), QString()}};
        o.Users.Rows = {{QStringLiteral("7"), QStringLiteral("Иванов")}};
        o.Proxy.ProxyUse = true;
        o.Proxy.BasicAuthentication = true;
        o.Proxy.ProxyServer = QStringLiteral("proxy.local");
        o.ProxyPortText = QStringLiteral("3128");
        o.Proxy.ProxyUsername = QStringLiteral("guard");
        o.Proxy.ProxyPassword = QStringLiteral("Пароль-42");
        o.Autorun = {true, true, true, 25};
        QVERIFY(o.SaveOptions(file));
        const QByteArray first = readAll(file);
        QVERIFY(first.contains("<projects last=\"a\">"));
        QVERIFY(first.contains("<colors x=\"1\""));
        QVERIFY(!first.contains("Пароль-42"));
        QVERIFY(!first.contains(QByteArray("Пароль-42").toBase64()));
        QCOMPARE(int(QFile::permissions(file) & 0x0077), 0); // nothing for group or others
        QVERIFY(!first.contains("hint=\"\""));               // a row without a name is not written

        o.Reset();
        QVERIFY(o.LoadOptions(file));
        QCOMPARE(o.Proxy.ProxyPassword, QStringLiteral("Пароль-42"));
        QCOMPARE(o.Razdels.Rows.size(), 1);
        QCOMPARE(o.RazdelHint(1), QStringLiteral("Склад"));
        QCOMPARE(o.UserName(7), QStringLiteral("Иванов"));
        QCOMPARE(o.Autorun.DelayValue, 25);
        QCOMPARE(o.EventView.PrefixWidth, 120);
        QVERIFY(o.SaveOptions(file));
        QCOMPARE(readAll(file), first);

        // One section saved alone leaves the others as they are.
        o.Proxy.ProxyServer = QStringLiteral("other.local");
        o.EventSend.Template.Text = QStringLiteral("changed, not saved");
        QVERIFY(o.SaveOptions(file, otProxy));
        const QByteArray second = readAll(file);
        QVERIFY(second.contains("other.local"));
        QVERIFY(second.contains("template=\"A ZONA&#13;&#10;B\"") ||
                second.contains("template=\"A ZONA\r\nB\""));
    }

    // A section given twice (a hand-edited file): the first is what the program uses, and a
    // save keeps it that way; the second one never comes to life, as the Telegram server
    // would if only the first section were removed.
    void repeatedSectionsStayUnused() {
        QTemporaryDir dir;
        const QString file = dir.filePath(QStringLiteral("Options.xml"));
        writeAll(file, "<?xml version=\"1.0\"?>\n<options>\n  <telegram note=\"no server\"/>\n"
                       "  <proxy server=\"first.local\"/>\n  <telegram api=\"http://127.0.0.1:9\"/>\n"
                       "  <proxy server=\"second.local\"/>\n</options>\n");
        TzOptions &o = TzOptions::Instance();
        QVERIFY(o.LoadOptions(file));
        QCOMPARE(o.TelegramApiBase, QString());
        QCOMPARE(o.Proxy.ProxyServer, QStringLiteral("first.local"));
        QVERIFY(o.SaveOptions(file));
        const QByteArray saved = readAll(file);
        QVERIFY(!saved.contains("<telegram"));
        QVERIFY(!saved.contains("second.local"));
        o.Reset();
        QVERIFY(o.LoadOptions(file));
        QCOMPARE(o.TelegramApiBase, QString());
        QCOMPARE(o.Proxy.ProxyServer, QStringLiteral("first.local"));
        QVERIFY(o.SaveOptions(file));
        QCOMPARE(readAll(file), saved);
    }

    void passwordSealing() {
        const QString a = SealSecret(QStringLiteral("secret"));
        const QString b = SealSecret(QStringLiteral("secret"));
        QVERIFY(a != b); // a fresh IV each time
        QString out;
        QVERIFY(UnsealSecret(a, out));
        QCOMPARE(out, QStringLiteral("secret"));
        QVERIFY(UnsealSecret(SealSecret(QString()), out));
        QCOMPARE(out, QString());
        out = QStringLiteral("kept");
        // Texts that are not a sealed password (there is no integrity check: a changed cipher
        // text may decrypt to garbage, so that is not asserted here).
        for (const QString &bad : {QStringLiteral("secret"), QStringLiteral("%%%"), QString(), a.left(20)})
            QVERIFY2(!UnsealSecret(bad, out) && out == u"kept", qPrintable(bad));
    }

    // A project without an options file gets the defaults, not the last project's values.
    void defaultsForAProjectWithoutFile() {
        QTemporaryDir dir;
        const QString file = dir.filePath(QStringLiteral("Options.xml"));
        TzOptions &o = TzOptions::Instance();
        o.Users.Rows = {{QStringLiteral("3"), QStringLiteral("Сидоров")}};
        o.Proxy.ProxyUse = true;
        o.ProxyPortText = QStringLiteral("8080");
        QVERIFY(o.SaveOptions(file));
        QVERIFY(o.LoadProject(file));
        QCOMPARE(o.UserName(3), QStringLiteral("Сидоров"));
        QCOMPARE(GlobalProxySettings().ProxyPort, 8080);
        QVERIFY(GlobalProxySettings().ProxyUse);
        QVERIFY(!o.LoadProject(dir.filePath(QStringLiteral("none/Options.xml"))));
        QCOMPARE(o.UserName(3), QString());
        QCOMPARE(o.Users.Rows.size(), TzOptions::NameRowsDefault);
        QVERIFY(!GlobalProxySettings().ProxyUse);
        QCOMPARE(GlobalProxySettings().ProxyPort, 8080); // no number typed: the port stays
        QCOMPARE(TelegramApiBase(), QStringLiteral("https://api.telegram.org"));
    }

    // A file of another kind is neither read nor overwritten.
    void foreignRootLeftAlone() {
        QTemporaryDir dir;
        const QString file = dir.filePath(QStringLiteral("Options.xml"));
        writeAll(file, "<?xml version=\"1.0\"?>\n<project/>\n");
        QVERIFY(!TzOptions::Instance().LoadOptions(file));
        QVERIFY(!TzOptions::Instance().SaveOptions(file));
        QCOMPARE(readAll(file), QByteArray("<?xml version=\"1.0\"?>\n<project/>\n"));
    }

    // A param with an empty prefix puts the zone in without one; unknown keys are ignored.
    void templateParams() {
        QTemporaryDir dir;
        const QString file = dir.filePath(QStringLiteral("Options.xml"));
        writeAll(file,
                 "<?xml version=\"1.0\"?>\n<options><event_send template=\"Z: ZONA\"><replace cw0=\"x\" "
                 "cw1=\"90\"><param key=\"ZONA\" pref=\"\"/><param key=\"NOPE\" pref=\"!\"/></replace>"
                 "</event_send></options>\n");
        TzOptions &o = TzOptions::Instance();
        QVERIFY(o.LoadOptions(file, otEventSend));
        QCOMPARE(o.EventSend.PrefixWidth, 150); // not a whole number: kept
        QCOMPARE(o.EventSend.PostfixWidth, 90);
        TzEventPlaceholders assoc;
        assoc.Set(QStringLiteral("ZONA"), QStringLiteral("5"));
        QCOMPARE(GetReplacedEvent(assoc, true), QStringLiteral("Z: 5]\r\n"));
    }

    void importFiles_data() {
        QTest::addColumn<QString>("file");
        QTest::newRow("cp1251 crlf") << fixture("korvel_cp1251_crlf.txt");
        QTest::newRow("utf-8 lf") << fixture("korvel_utf8_lf.txt");
    }
    void importFiles() {
        QFETCH(QString, file);
        QVERIFY(IsKorvelImportFile(file));
        QStringList lines;
        QVERIFY(ReadTextLines(file, lines));
        const auto razdels = KorvelRazdelRows(lines);
        QVERIFY(razdels);
        QCOMPARE(rowsText(*razdels),
                 (QStringList{QStringLiteral("1=Склад"), QStringLiteral("2=Офис № 5"),
                              QStringLiteral("12=Цех «Север»"), QStringLiteral("7=Проходная")}));
        const auto users = KorvelUserRows(lines);
        QVERIFY(users);
        QCOMPARE(rowsText(*users), (QStringList{QStringLiteral("1=Иванов И.И."), QStringLiteral("25=Петрова"),
                                                QStringLiteral("3=")}));
    }

    void importWithoutSectionLine() {
        QStringList lines;
        QVERIFY(ReadTextLines(fixture("korvel_no_sections.txt"), lines));
        QVERIFY(!KorvelRazdelRows(lines));
        QVERIFY(!KorvelUserRows(lines));
        QVERIFY(!IsKorvelImportFile(fixture("project_mixed.xml")));
        QVERIFY(!IsKorvelImportFile(fixture("missing.txt")));
    }

    // Names as the options file can keep them: control characters of the import file become
    // blanks (a NUL would cut the name short in the file); a section line whose only quotation
    // mark ends it gives an empty name.
    void importNameText() {
        const QStringList lines = {QStringLiteral("[Разделы]"),
                                   QStringLiteral("Раздел: 1 \"Скл") + QChar(0) + QStringLiteral("ад\x1b\""),
                                   QStringLiteral("Раздел: 2 \""), QStringLiteral("[Пароли]"),
                                   QStringLiteral("4, Пароль: 1, Хозорган: \"\tИва\x01нов\"")};
        const auto razdels = KorvelRazdelRows(lines);
        QVERIFY(razdels);
        QCOMPARE(rowsText(*razdels), (QStringList{QStringLiteral("1=Скл ад "), QStringLiteral("2=")}));
        const auto users = KorvelUserRows(lines);
        QVERIFY(users);
        QCOMPARE(rowsText(*users), QStringList{QStringLiteral("4=Ива нов")});

        QTemporaryDir dir;
        const QString file = dir.filePath(QStringLiteral("Options.xml"));
        TzOptions &o = TzOptions::Instance();
        o.Razdels.Rows = *razdels;
        QVERIFY(o.SaveOptions(file, otEventRazdel));
        o.Reset();
        QVERIFY(o.LoadOptions(file));
        QCOMPARE(o.RazdelHint(1), QStringLiteral("Скл ад"));
    }

    // A number listed first without a name and then with one is named by the second, before
    // and after the table is saved (the file keeps no row without a name).
    void firstNamedRowNames() {
        QTemporaryDir dir;
        const QString file = dir.filePath(QStringLiteral("Options.xml"));
        TzOptions &o = TzOptions::Instance();
        o.Users.Rows = {{QStringLiteral("2"), QStringLiteral(" ")},
                        {QStringLiteral("2"), QStringLiteral("Петрова")},
                        {QStringLiteral("2"), QStringLiteral("Сидоров")}};
        QCOMPARE(o.UserName(2), QStringLiteral("Петрова"));
        QVERIFY(o.SaveOptions(file, otEventUsers));
        o.Reset();
        QVERIFY(o.LoadOptions(file));
        QCOMPARE(o.UserName(2), QStringLiteral("Петрова"));
    }

    void autostartEntry() {
        QTemporaryDir dir;
        qputenv("XDG_CONFIG_HOME", dir.path().toUtf8());
        const QString program = QStringLiteral("/opt/dor vik/bin/dorvik");
        QVERIFY(!AutostartEnabled(program));
        QVERIFY(SetAutostart(program, true));
        QCOMPARE(AutostartEntryPath(), dir.filePath(QStringLiteral("autostart/dorvik.desktop")));
        QVERIFY(readAll(AutostartEntryPath()).contains("\nExec=\"/opt/dor vik/bin/dorvik\" --autorun\n"));
        QVERIFY(AutostartEnabled(program));
        QVERIFY(!AutostartEnabled(QStringLiteral("/usr/bin/dorvik")));
        QVERIFY(SetAutostart(program, false));
        QVERIFY(!QFile::exists(AutostartEntryPath()));
        QVERIFY(SetAutostart(program, false));
        qunsetenv("XDG_CONFIG_HOME");
    }

    void httpTokenValidity_data() {
        QTest::addColumn<QString>("token");
        QTest::addColumn<bool>("valid");
        QTest::newRow("every allowed character") << QStringLiteral("azAZ09-._~+/") << true;
        QTest::newRow("base64 padding") << QStringLiteral("YWJj+/==") << true;
        QTest::newRow("empty") << QString() << false;
        QTest::newRow("only padding") << QStringLiteral("==") << false;
        QTest::newRow("padding inside") << QStringLiteral("ab=c") << false;
        QTest::newRow("blank") << QStringLiteral("ab c") << false;
        QTest::newRow("quote") << QStringLiteral("ab\"c") << false;
        QTest::newRow("line feed") << QStringLiteral("ab\nc") << false;
        QTest::newRow("not ASCII") << QStringLiteral("токен") << false;
        QTest::newRow("longest") << QString(TzHttpToken::MaxLength, u'a') << true;
        QTest::newRow("too long") << QString(TzHttpToken::MaxLength + 1, u'a') << false;
    }

    void httpTokenValidity() {
        QFETCH(QString, token);
        QFETCH(bool, valid);
        QCOMPARE(TzHttpToken::IsValid(token), valid);
    }

    // The command line over the environment over the stored setting; a token asked for that
    // cannot be used refuses the start instead of leaving the server open.
    void httpTokenSource_data() {
        QTest::addColumn<bool>("given"); // --http-token was given
        QTest::addColumn<QString>("commandLine");
        QTest::addColumn<QString>("environment"); // empty: not set
        QTest::addColumn<QString>("stored");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<QString>("token");
        QTest::addColumn<int>("source");
        const QString cli = QStringLiteral("cli-token"), env = QStringLiteral("env-token"),
                      set = QStringLiteral("stored-token");
        const int none = int(TzHttpTokenSource::None), settings = int(TzHttpTokenSource::Settings),
                  environment = int(TzHttpTokenSource::Environment),
                  commandLine = int(TzHttpTokenSource::CommandLine);
        QTest::newRow("nothing") << false << QString() << QString() << QString() << true << QString() << none;
        QTest::newRow("stored") << false << QString() << QString() << set << true << set << settings;
        QTest::newRow("environment over stored")
            << false << QString() << env << set << true << env << environment;
        QTest::newRow("command line over both") << true << cli << env << set << true << cli << commandLine;
        QTest::newRow("bad environment")
            << false << QString() << QStringLiteral("env token") << set << false << QString() << none;
        QTest::newRow("bad command line")
            << true << QStringLiteral("cli\"token") << env << set << false << QString() << none;
        QTest::newRow("empty command line")
            << true << QString() << QString() << set << false << QString() << none;
    }

    void httpTokenSource() {
        QFETCH(bool, given);
        QFETCH(QString, commandLine);
        QFETCH(QString, environment);
        QFETCH(QString, stored);
        QFETCH(bool, ok);
        QFETCH(QString, token);
        QFETCH(int, source);
        QTemporaryDir dir;
        const QString file = dir.filePath(QStringLiteral("CommandServer.xml"));
        QString error, warning;
        QVERIFY(TzHttpToken::SaveFile(file, stored, error));
        if (environment.isEmpty())
            qunsetenv(TzHttpToken::EnvironmentVariable);
        else
            qputenv(TzHttpToken::EnvironmentVariable, environment.toUtf8());
        TzHttpToken &t = TzHttpToken::Instance();
        const bool resolved =
            t.Resolve(given ? std::optional<QString>(commandLine) : std::nullopt, file, error, warning);
        qunsetenv(TzHttpToken::EnvironmentVariable);
        QCOMPARE(resolved, ok);
        QCOMPARE(error.isEmpty(), ok);
        // The refusal names the source, never the token.
        for (const QString &secret : {commandLine, environment})
            if (!secret.isEmpty()) QVERIFY2(!error.contains(secret), qPrintable(error));
        QCOMPARE(warning, QString());
        QCOMPARE(t.Token(), token);
        QCOMPARE(int(t.Source()), source);
        QCOMPARE(t.Stored(), stored);
    }

    // The setting is a file only its owner reads, the token sealed in it; storing applies it
    // unless the environment (or the command line) chose the token; an empty one removes the
    // file; a file that does not unseal is no token, with a warning.
    void httpTokenFile() {
        QTemporaryDir dir;
        const QString file = dir.filePath(QStringLiteral("data/CommandServer.xml"));
        const QString token = QStringLiteral("Zm9vYmFy-token");
        TzHttpToken &t = TzHttpToken::Instance();
        QString error, warning;
        qunsetenv(TzHttpToken::EnvironmentVariable);
        QVERIFY(t.Resolve(std::nullopt, file, error, warning));
        QCOMPARE(int(t.Source()), int(TzHttpTokenSource::None));

        QVERIFY2(t.Store(token, error), qPrintable(error));
        QCOMPARE(t.Token(), token);
        QCOMPARE(int(t.Source()), int(TzHttpTokenSource::Settings));
        const QByteArray text = readAll(file);
        QVERIFY(!text.contains(token.toUtf8()));
        QVERIFY(!text.contains(token.toUtf8().toBase64()));
        QCOMPARE(int(QFile::permissions(file) & 0x0077), 0);
        QString loaded;
        QVERIFY(TzHttpToken::LoadFile(file, loaded, error));
        QCOMPARE(loaded, token);

        QVERIFY(!t.Store(QStringLiteral("not valid"), error));
        QCOMPARE(readAll(file), text);
        QCOMPARE(t.Token(), token);

        qputenv(TzHttpToken::EnvironmentVariable, "from-environment");
        QVERIFY(t.Resolve(std::nullopt, file, error, warning));
        qunsetenv(TzHttpToken::EnvironmentVariable);
        QVERIFY(t.Store(QStringLiteral("second"), error));
        QCOMPARE(t.Stored(), QStringLiteral("second"));
        QCOMPARE(t.Token(), QStringLiteral("from-environment"));

        QVERIFY(t.Resolve(std::nullopt, file, error, warning));
        QVERIFY(t.Store(QString(), error));
        QVERIFY(!QFile::exists(file));
        QCOMPARE(int(t.Source()), int(TzHttpTokenSource::None));

        writeAll(file, "<?xml version=\"1.0\"?>\n<command_server token=\"bm90IHNlYWxlZA==\"/>\n");
        QVERIFY(t.Resolve(std::nullopt, file, error, warning));
        QVERIFY2(warning.contains(file), qPrintable(warning));
        QCOMPARE(t.Token(), QString());
        QCOMPARE(int(t.Source()), int(TzHttpTokenSource::None));
    }
};

QTEST_GUILESS_MAIN(TestOptions)
#include "tst_options.moc"
