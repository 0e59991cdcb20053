// The web-send page over a converter of the simulated line, the options page and the scheme
// page: what an operator's clicks and keys do to the targets, the options and the file, and to
// the command server's token.
#include "../common/Q500Fixture.h"
#include "core/cmdserver/TzCmdWebServer.h"
#include "core/devices/q500gw/TzQ500GwWebTargets.h"
#include "core/notify/TzWebSenderList.h"
#include "core/options/TzHttpToken.h"
#include "core/options/TzOptions.h"
#include "gui/options/TfrmOptions.h"
#include "gui/panels/q500gw/TfrQ500GwWebView.h"
#include "gui/project/TfrScheme.h"
#include "gui/widgets/TzBlinker.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>

using namespace q500test;

namespace {

QString fixture(const char *name) {
    return QStringLiteral(DORVIK_FIXTURES "/") + QString::fromLatin1(name);
}

// The page bound to a converter, counting the project saves.
struct Page {
    Fixture f;
    TzDevice *device = f.device(1);
    TfrQ500GwWebView page;
    int saves = 0;
    Page() {
        page.SaveProject = [this] { ++saves; };
        page.resize(1000, 600);
        page.show();
        page.Bind(device);
        page.Update(WebTargetsOf(device));
    }
};

} // namespace

class TestNotifyPages : public QObject {
    Q_OBJECT
private slots:
    // A converter without targets can get one: "Добавить" is open as soon as it is shown,
    // and closed, saying why, while none is.
    void addIsOpenForAConverterWithoutTargets() {
        Page p;
        QCOMPARE(p.page.Targets()->count(), 0);
        QVERIFY(p.page.AddButton()->isEnabled());
        QVERIFY(p.page.AddButton()->toolTip().isEmpty());
        p.page.Unbind(p.device);
        QVERIFY(!p.page.AddButton()->isEnabled());
        QVERIFY(!p.page.AddButton()->toolTip().isEmpty());
    }

    // After a removal nothing is selected: edits change no target (the removed one is gone).
    void removeLeavesNoCurrentTarget() {
        Page p;
        TzWebSender *first = p.page.AddTargetItem(stTelegram);
        TzWebSender *second = p.page.AddTargetItem(stHttpGET);
        QCOMPARE(p.saves, 2); // each addition is saved at once
        QCOMPARE(TzWebSenderList::Instance().Senders(), (QList<TzWebSender *>{first, second}));
        p.page.SelectTarget(first);
        p.page.RemoveTargetItem(first);
        QCOMPARE(p.page.CurrWebSender(), nullptr);
        QCOMPARE(p.page.Targets()->count(), 1);
        QCOMPARE(TzWebSenderList::Instance().Senders(), QList<TzWebSender *>{second});
        QVERIFY(!p.page.Events()->isEnabled());
        const auto before = second->EventTypes;
        p.page.Razdel()->setText(QStringLiteral("5"));
        p.page.Events()->item(3)->setCheckState(Qt::Unchecked);
        QCOMPARE(second->RazdelStr(), QStringLiteral("1..10000"));
        QCOMPARE(second->EventTypes, before);
    }

    // Typed letters do not reach the section field; two quick edits save the project once.
    void sectionFieldAndDelayedSave() {
        Page p;
        TzWebSender *s = p.page.AddTargetItem(stHttpGET);
        p.page.SelectTarget(s);
        p.saves = 0;
        p.page.Razdel()->clear();
        QTest::keyClicks(p.page.Razdel(), QStringLiteral("1a, 3..5b"));
        QCOMPARE(p.page.Razdel()->text(), QStringLiteral("1, 3..5"));
        QCOMPARE(s->RazdelStr(), QStringLiteral("1, 3..5"));
        p.page.NullRazdel()->setChecked(false);
        QCOMPARE(p.saves, 0);
        QTRY_COMPARE_WITH_TIMEOUT(p.saves, 1, 3000);
        QTest::qWait(TfrQ500GwWebView::SaveDelayMs + 200);
        QCOMPARE(p.saves, 1);
        QCOMPARE(s->NullRazdelSending, false);
    }

    // A clone has everything of its source but the null-section setting, and is selected.
    void cloneAndImport() {
        Page p;
        TzWebSender *s = p.page.AddTargetItem(stTelegram);
        p.page.SelectTarget(s);
        p.page.TeleToken()->setText(QStringLiteral("1:x"));
        p.page.TeleChat()->setEditText(QStringLiteral("-42"));
        p.page.NullRazdel()->setChecked(false);
        p.page.Events()->item(0)->setCheckState(Qt::Unchecked);
        QVERIFY(p.page.KorvelImport_HTTP(fixture("korvel_utf8_lf.txt")));
        QCOMPARE(s->RazdelStr(), QStringLiteral("1..2, 7, 12"));
        // Without its section line a file changes nothing.
        QVERIFY(!p.page.KorvelImport_HTTP(fixture("korvel_no_sections.txt")));
        QCOMPARE(s->RazdelStr(), QStringLiteral("1..2, 7, 12"));
        TzWebSender *clone = p.page.CloneTarget();
        QVERIFY(clone && clone != s);
        QCOMPARE(p.page.CurrWebSender(), clone);
        QCOMPARE(clone->Token, QStringLiteral("1:x"));
        QCOMPARE(clone->ChatID, QStringLiteral("-42"));
        QCOMPARE(clone->EventTypes, s->EventTypes);
        QCOMPARE(clone->RazdelStr(), s->RazdelStr());
        QCOMPARE(clone->NullRazdelSending, true);
        QVERIFY(p.page.TelegramPanel()->isVisible());
        QVERIFY(!p.page.HttpPanel()->isVisible());
    }

    // A blank token blinks instead of asking; an address that is not http(s) is not taken.
    void refusals() {
        Page p;
        TzWebSender *tele = p.page.AddTargetItem(stTelegram);
        p.page.SelectTarget(tele);
        p.page.TeleToken()->setText(QStringLiteral("   "));
        p.page.GetChatIDs();
        QVERIFY(TzBlinker::Find(p.page.TeleToken()));
        TzWebSender *http = p.page.AddTargetItem(stHttpGET);
        p.page.SelectTarget(http);
        p.page.HttpUrl()->setText(QStringLiteral("http://127.0.0.1:9/a?<EVENT>"));
        QCOMPARE(http->URL, QStringLiteral("http://127.0.0.1:9/a?<EVENT>"));
        p.page.HttpUrl()->setText(QStringLiteral("file:///etc/passwd?<EVENT>"));
        QCOMPARE(http->URL, QStringLiteral("http://127.0.0.1:9/a?<EVENT>"));
        p.page.HttpUrl()->setFocus();
        emit p.page.HttpUrl()->editingFinished();
        QVERIFY(TzBlinker::Find(p.page.HttpUrl()));
        // An address without a scheme (as older projects hold it) is taken as it is typed and
        // sent as http://; ftp: is refused like file:.
        p.page.HttpUrl()->setText(QStringLiteral("192.168.1.5:8080/log?m=<EVENT>"));
        QCOMPARE(http->URL, QStringLiteral("192.168.1.5:8080/log?m=<EVENT>"));
        p.page.HttpUrl()->setText(QStringLiteral("ftp://192.168.1.5/log?m=<EVENT>"));
        QCOMPARE(http->URL, QStringLiteral("192.168.1.5:8080/log?m=<EVENT>"));
    }

    // Another device empties the page; the targets stay with their device.
    void anotherDeviceClearsThePage() {
        Page p;
        p.page.AddTargetItem(stTelegram);
        TzDevice *other = p.f.device(2);
        p.page.Bind(other);
        QCOMPARE(p.page.Targets()->count(), 0);
        QCOMPARE(WebTargetsOf(p.device)->TargetList().size(), 1);
        p.page.Update(WebTargetsOf(p.device)); // not the bound device's: ignored
        QCOMPARE(p.page.Targets()->count(), 0);
    }

    // Imports: a file without its section line changes nothing; one with it fills the table
    // and saves it.
    void optionsImports() {
        QTemporaryDir dir;
        const QString file = dir.filePath(QStringLiteral("Options.xml"));
        TzOptions::Instance().Reset();
        TfrmOptions page;
        page.OptionsFile = [file] { return file; };
        page.RazdelGrid()->item(0, 1)->setText(QStringLiteral("Склад"));
        QCOMPARE(TzOptions::Instance().RazdelHint(1), QStringLiteral("Склад")); // in use at once
        QVERIFY(!page.KorvelImport_RazdelGrid(fixture("korvel_no_sections.txt")));
        QCOMPARE(page.RazdelGrid()->rowCount(), TzOptions::NameRowsDefault);
        QCOMPARE(TzOptions::Instance().RazdelHint(1), QStringLiteral("Склад"));
        QVERIFY(!QFile::exists(file));
        QVERIFY(page.KorvelImport_UsersGrid(fixture("korvel_cp1251_crlf.txt")));
        QCOMPARE(page.UsersGrid()->rowCount(), 3);
        QCOMPARE(page.UsersGrid()->item(0, 1)->text(), QStringLiteral("Иванов И.И."));
        QVERIFY(QFile::exists(file));
        TzOptions::Instance().Reset();
        QVERIFY(TzOptions::Instance().LoadOptions(file));
        QCOMPARE(TzOptions::Instance().UserName(25), QStringLiteral("Петрова"));
    }

    // The proxy port is a number 1..65535: anything else is refused, saying why, and never
    // reaches the file; an empty port passes only while no proxy is used.
    void optionsProxyPort_data() {
        QTest::addColumn<QString>("port");
        QTest::addColumn<bool>("use");
        QTest::addColumn<bool>("saved");
        QTest::newRow("letters") << "abc" << false << false;
        QTest::newRow("zero") << "0" << true << false;
        QTest::newRow("too big") << "65536" << true << false;
        QTest::newRow("empty, proxy used") << "" << true << false;
        QTest::newRow("empty, no proxy") << "" << false << true;
        QTest::newRow("a port") << " 8080 " << true << true;
    }
    void optionsProxyPort() {
        QFETCH(QString, port);
        QFETCH(bool, use);
        QFETCH(bool, saved);
        QTemporaryDir dir;
        const QString file = dir.filePath(QStringLiteral("Options.xml"));
        TzOptions::Instance().Reset();
        TfrmOptions page;
        page.OptionsFile = [file] { return file; };
        page.ProxyUseBox()->setChecked(use);
        page.ProxyPortEdit()->setText(port);
        QCOMPARE(page.SaveProxy(), saved);
        QCOMPARE(QFile::exists(file), saved);
        QCOMPARE(page.ProxyRefusal()->text().isEmpty(), saved);
        if (saved) {
            QVERIFY(testutil::readAll(file).contains("port=\"" + port.trimmed().toUtf8() + "\""));
            return;
        }
        QCOMPARE(page.ProxyRefusal()->text(), QStringLiteral("Порт прокси: число от 1 до 65535"));
        QCOMPARE(page.ProxyPortEdit()->toolTip(), page.ProxyRefusal()->text());
        QVERIFY(TzBlinker::Find(page.ProxyPortEdit()));
    }

    // Reset puts its own default in; the preview fills the template in as a message is.
    void optionsTemplates() {
        TzOptions::Instance().Reset();
        TfrmOptions page;
        page.ReplaceGrid(true)->item(5, 2)->setText(QStringLiteral("Z="));
        QCOMPARE(TzOptions::Instance().EventSend.Template.Rows[5].Prefix, QStringLiteral("Z="));
        page.TemplateMemo(true)->setPlainText(QStringLiteral("ZONA / EVENT_CODE / NOT_A_KEY"));
        const QString preview = page.PreviewText(true);
        QVERIFY2(preview.startsWith(QStringLiteral("Z=")), qPrintable(preview));
        QVERIFY2(!preview.contains(QStringLiteral("EVENT_CODE")) &&
                     preview.endsWith(QStringLiteral("NOT_A_KEY")),
                 qPrintable(preview));
        page.ResetTemplate(true);
        QCOMPARE(TzOptions::Instance().EventSend.Template.Text, TzOptions::ResetTemplateText());
        QCOMPARE(page.ReplaceGrid(true)->item(5, 2)->text(), QStringLiteral("[Зона: "));
        QCOMPARE(page.ReplaceGrid(true)->rowCount(), 17);
    }

    // The page stores the token sealed and guards the running server with it at once; a token
    // that is not valid changes nothing; an empty one removes the guard. A token the
    // environment chose stays in force, and the page says where it comes from.
    void optionsHttpToken() {
        QTemporaryDir dir;
        const QString file = dir.filePath(QStringLiteral("CommandServer.xml"));
        TzHttpToken &token = TzHttpToken::Instance();
        TzCmdWebServer &server = TzCmdWebServer::Instance();
        QString error, warning;
        qunsetenv(TzHttpToken::EnvironmentVariable);
        QVERIFY(token.Resolve(std::nullopt, file, error, warning));
        server.SetToken({});
        TfrmOptions page;
        auto *source = page.findChild<QLabel *>(QStringLiteral("labHttpTokenSource"));
        QVERIFY(source);
        QCOMPARE(page.HttpTokenEdit()->text(), QString());

        page.HttpTokenEdit()->setText(QStringLiteral(" page-token "));
        QVERIFY(page.SaveHttpToken());
        QVERIFY(server.Guarded());
        QCOMPARE(token.Token(), QStringLiteral("page-token"));
        QVERIFY(!testutil::readAll(file).contains("page-token"));
        QCOMPARE(int(QFile::permissions(file) & 0x0077), 0);

        page.HttpTokenEdit()->setText(QStringLiteral("not a token"));
        QVERIFY(!page.SaveHttpToken());
        QCOMPARE(token.Stored(), QStringLiteral("page-token"));
        QVERIFY(server.Guarded());

        page.HttpTokenEdit()->clear();
        QVERIFY(page.SaveHttpToken());
        QVERIFY(!server.Guarded());
        QVERIFY(!QFile::exists(file));
        QCOMPARE(source->text(), QString());

        qputenv(TzHttpToken::EnvironmentVariable, "env-token");
        QVERIFY(token.Resolve(std::nullopt, file, error, warning));
        qunsetenv(TzHttpToken::EnvironmentVariable);
        server.SetToken(token.Token().toStdString());
        page.HttpTokenEdit()->setText(QStringLiteral("other"));
        QVERIFY(page.SaveHttpToken());
        QCOMPARE(token.Token(), QStringLiteral("env-token"));
        QVERIFY(server.Guarded());
        QVERIFY2(source->text().contains(QStringLiteral("DORVIK_HTTP_TOKEN")), qPrintable(source->text()));
        server.SetToken({});
    }

    void schemeButtons() {
        TfrScheme scheme;
        scheme.show();
        QCOMPARE(scheme.Shown(), int(TfrScheme::PhotoV2));
        const QList<QSize> sizes{{518, 295}, {518, 303}, {480, 295}, {670, 403}};
        for (int round = 0; round < 2; ++round)
            for (int i = TfrScheme::PictureCount - 1; i >= 0; --i) {
                scheme.Button(i)->click();
                QCOMPARE(scheme.Shown(), i);
                QCOMPARE(scheme.PictureArea()->pixmap().cacheKey(), scheme.Stored(i).cacheKey());
                QCOMPARE(scheme.Stored(i).size(), sizes[i]);
                QVERIFY(scheme.Button(i)->isChecked());
            }
    }
};

QTEST_MAIN(TestNotifyPages)
#include "tst_notifypages.moc"
