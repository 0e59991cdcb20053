#include "core/util/AtomicFile.h"
#include "core/util/XmlUtils.h"

#include <QProcess>

#include <QDir>
#include <QTemporaryDir>
#include <QTest>

class TestXmlUtils : public QObject {
    Q_OBJECT
private slots:
    void readers_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("intOk");
        QTest::addColumn<int>("intValue");
        QTest::addColumn<bool>("floatOk");
        QTest::addColumn<double>("floatValue");
        QTest::addColumn<bool>("boolOk");
        QTest::addColumn<bool>("boolValue");
        QTest::newRow("int") << "42" << true << 42 << true << 42.0 << true << true;
        QTest::newRow("negative") << "-7" << true << -7 << true << -7.0 << true << true;
        QTest::newRow("zero") << "0" << true << 0 << true << 0.0 << true << false;
        QTest::newRow("blanks") << " 5 " << true << 5 << true << 5.0 << true << true;
        QTest::newRow("point") << "2.5" << false << 0 << true << 2.5 << false << false;
        QTest::newRow("comma") << "2,5" << false << 0 << true << 2.5 << false << false;
        QTest::newRow("true") << "TRUE" << false << 0 << false << 0.0 << true << true;
        QTest::newRow("junk") << "12abc" << false << 0 << false << 0.0 << false << false;
        QTest::newRow("empty") << "" << false << 0 << false << 0.0 << false << false;
        QTest::newRow("overflow") << "99999999999" << false << 0 << true << 99999999999.0 << true << true;
    }
    void readers() {
        QFETCH(QString, text);
        QFETCH(bool, intOk);
        QFETCH(int, intValue);
        QFETCH(bool, floatOk);
        QFETCH(double, floatValue);
        QFETCH(bool, boolOk);
        QFETCH(bool, boolValue);
        pugi::xml_document doc;
        pugi::xml_node n = doc.append_child("e");
        n.append_attribute("a").set_value(text.toUtf8().constData());

        int i = -1;
        QCOMPARE(ReadAttrInt(n, "a", i), intOk);
        QCOMPARE(i, intOk ? intValue : -1); // a failed read leaves the target alone
        double f = -1;
        QCOMPARE(ReadAttrFloat(n, "a", f), floatOk);
        QCOMPARE(f, floatOk ? floatValue : -1.0);
        bool b = false;
        QCOMPARE(ReadAttrBool(n, "a", b), boolOk);
        QCOMPARE(b, boolValue);
        QString s;
        QVERIFY(ReadAttrStr(n, "a", s));
        QCOMPARE(s, text);

        QVERIFY(!ReadAttrInt(n, "missing", i));
        QVERIFY(!ReadAttrStr(n, "missing", s));
        QVERIFY(!ReadAttrBool(n, "missing", b));
        QVERIFY(!ReadAttrFloat(n, "missing", f));
    }

    void writersRoundTrip() {
        pugi::xml_document doc;
        pugi::xml_node n = doc.append_child("e");
        WriteAttr(n, "name", QStringLiteral("Реле #1"));
        WriteAttr(n, "n", -12);
        WriteAttrBool(n, "on", true);
        WriteAttrFloat(n, "x", 0.1);
        WriteAttr(n, "n", 13); // rewriting keeps one attribute in its place
        QCOMPARE(QString::fromUtf8(n.first_attribute().name()), QStringLiteral("name"));
        QCOMPARE(QString::fromUtf8(n.attribute("on").value()), QStringLiteral("1"));
        QCOMPARE(QString::fromUtf8(n.attribute("x").value()), QStringLiteral("0.1"));
        QString s;
        int i = 0;
        double f = 0;
        QVERIFY(ReadAttrStr(n, "name", s) && s == QStringLiteral("Реле #1"));
        QVERIFY(ReadAttrInt(n, "n", i) && i == 13);
        QVERIFY(ReadAttrFloat(n, "x", f) && f == 0.1);
    }

    // A carriage return in element text (read from "&#13;") is still one after the file, or a
    // kept element's text, has been written and read again: a raw one would be read as a line
    // end. Attributes and a file's own line ends are not touched.
    void carriageReturnsInTextKept() {
        const char *const input =
            "<options a=\"x&#13;&#10;y\">\r\n  <t>line&#13;&#10;next&#13;</t>\r\n</options>";
        pugi::xml_document doc;
        QVERIFY(doc.load_string(input));
        const QString text = QStringLiteral("line\r\nnext\r");
        QCOMPARE(NodeText(doc.child("options").child("t")), text);

        QTemporaryDir dir;
        const QString file = dir.filePath(QStringLiteral("o.xml"));
        QString error;
        QVERIFY(SaveXmlFile(file, doc, error));
        pugi::xml_document back;
        QVERIFY2(LoadXmlFile(file, "options", back, error), qPrintable(error));
        QCOMPARE(NodeText(back.child("options").child("t")), text);
        QCOMPARE(QString::fromUtf8(back.child("options").attribute("a").value()), QStringLiteral("x\r\ny"));

        pugi::xml_document kept;
        pugi::xml_node parent = kept.append_child("p");
        QVERIFY(AppendXml(parent, NodeXml(doc.child("options"))));
        QCOMPARE(NodeText(parent.child("options").child("t")), text);
    }

    // A save killed before its rename leaves its temporary beside the file; the next open
    // removes it, when the process that wrote it no longer runs, and nothing else.
    void killedSavesLeftoversRemoved() {
        QTemporaryDir dir;
        const QString file = dir.filePath(QStringLiteral("p.xml"));
        QString error;
        QVERIFY(SaveFileAtomic(file, "<project/>", error));
        QProcess gone; // a process id that no longer runs
        gone.start(QStringLiteral("true"));
        QVERIFY(gone.waitForFinished(5000));
        const QString dead = QString::number(gone.processId());
        const QStringList left{QStringLiteral(".p.xml.saving.%1.0badf00d").arg(dead),
                               QStringLiteral(".p.xml.saving.%1.12345678").arg(dead)};
        const QStringList kept{
            QStringLiteral(".p.xml.saving.1.0badf00d"), // a process that runs
            QStringLiteral(".p.xml.saving.%1.0badf00d").arg(QCoreApplication::applicationPid()), // this one
            QStringLiteral(".p.xml.saving.%1.backup").arg(dead), // not our naming
            QStringLiteral("p.xml.backup"),
            QStringLiteral(".q.xml.saving.%1.0badf00d").arg(dead), // another file's
        };
        for (const QString &name : left + kept)
            QVERIFY(QFile(dir.filePath(name)).open(QIODevice::WriteOnly));
        pugi::xml_document doc;
        QVERIFY2(LoadXmlFile(file, "project", doc, error), qPrintable(error));
        QStringList present = QDir(dir.path()).entryList(QDir::Files | QDir::Hidden);
        present.removeOne(QStringLiteral("p.xml"));
        QStringList want = kept;
        want.sort();
        present.sort();
        QCOMPARE(present, want);
        // A save cleans up the same way, and leaves no temporary of its own.
        QVERIFY(QFile(dir.filePath(left[0])).open(QIODevice::WriteOnly));
        QVERIFY(SaveFileAtomic(file, "<project a=\"1\"/>", error));
        present = QDir(dir.path()).entryList(QDir::Files | QDir::Hidden);
        present.removeOne(QStringLiteral("p.xml"));
        present.sort();
        QCOMPARE(present, want);
    }

    // A file far larger than any of ours is refused before it is read.
    void hugeFileRefused() {
        QTemporaryDir dir;
        const QString file = dir.filePath(QStringLiteral("big.xml"));
        QFile f(file);
        QVERIFY(f.open(QIODevice::WriteOnly) && f.resize(MaxXmlFileBytes + 1)); // sparse
        f.close();
        pugi::xml_document doc;
        QString error;
        QVERIFY(!LoadXmlFile(file, "project", doc, error));
        QCOMPARE(error, file + QStringLiteral(": 32.0 MB; files of more than 32 MB are not read"));
    }

    void findNodeByPath() {
        pugi::xml_document doc;
        pugi::xml_node root = doc.append_child("root");
        root.append_child("a").append_child("b").text().set("x");
        QCOMPARE(NodeText(FindNodeByPath(root, QStringLiteral("a/b"))), QStringLiteral("x"));
        QCOMPARE(NodeText(FindNodeByPath(root, QStringLiteral("a.b"), u'.')), QStringLiteral("x"));
        QVERIFY(!FindNodeByPath(root, QStringLiteral("a/c/d")));
        pugi::xml_node made = FindNodeByPath(root, QStringLiteral("a/c/d"), u'/', true);
        QVERIFY(made);
        QCOMPARE(QString::fromUtf8(made.parent().name()), QStringLiteral("c"));
        QCOMPARE(FindNodeByPath(root, QStringLiteral("a/c/d")), made);
        QCOMPARE(FindNodeByPath(root, QString()), root);
    }
};

QTEST_GUILESS_MAIN(TestXmlUtils)
#include "tst_xmlutils.moc"
