// An https:// request on a system without a TLS backend (Qt finds no TLS plugin, as when the
// system's OpenSSL library is missing): nothing is sent, and the failure, told once, names
// what is missing on this system. The test hides Qt's plugins from itself, so it runs alone.

#include "core/notify/TzHTTP_Request.h"

#include <QCoreApplication>
#include <QSignalSpy>
#include <QSslSocket>
#include <QTemporaryDir>
#include <QTest>

class TestNoTls : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() {
        QVERIFY(fEmpty.isValid());
        QCoreApplication::setLibraryPaths({fEmpty.path()});
        QVERIFY2(!QSslSocket::supportsSsl(), "a TLS backend was found in spite of the empty plugin path");
    }

    void httpsWithoutTlsBackend() {
        TzHTTP_Request &http = TzHTTP_Request::Instance();
        QSignalSpy failures(&http, &TzHTTP_Request::Failure);
        QVERIFY(!http.SendGetRequest(QStringLiteral("https://127.0.0.1:9/a"), QStringLiteral("t")));
        QVERIFY(!http.SendGetRequest(QStringLiteral("https://127.0.0.1:9/b"), QStringLiteral("t")));
        QCOMPARE(http.InFlight(), 0);
        QCOMPARE(failures.size(), 1);
        const QString text = failures.first().first().toString();
        QVERIFY2(text.contains(QStringLiteral("OpenSSL")) && text.contains(QStringLiteral("libssl")),
                 qPrintable(text));
        QVERIFY2(!text.contains(QStringLiteral(".dll")), qPrintable(text));
    }

private:
    QTemporaryDir fEmpty;
};

QTEST_GUILESS_MAIN(TestNoTls)
#include "tst_notls.moc"
