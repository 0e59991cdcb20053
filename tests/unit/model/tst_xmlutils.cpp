#include "core/util/XmlUtils.h"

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
