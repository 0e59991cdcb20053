#include "core/util/XmlUtils.h"

#include <QLocale>

namespace {

QString attrText(const pugi::xml_node &node, const char *name, bool &present) {
    const pugi::xml_attribute a = node.attribute(name);
    present = bool(a);
    return present ? QString::fromUtf8(a.value()).trimmed() : QString();
}

} // namespace

bool ReadAttrInt(const pugi::xml_node &node, const char *name, int &out) {
    bool present = false;
    const QString text = attrText(node, name, present);
    if (!present) return false;
    bool ok = false;
    const int v = text.toInt(&ok, 10);
    if (ok) out = v;
    return ok;
}

bool ReadAttrStr(const pugi::xml_node &node, const char *name, QString &out) {
    const pugi::xml_attribute a = node.attribute(name);
    if (!a) return false;
    out = QString::fromUtf8(a.value());
    return true;
}

bool ReadAttrBool(const pugi::xml_node &node, const char *name, bool &out) {
    bool present = false;
    const QString text = attrText(node, name, present);
    if (!present) return false;
    if (text.compare(u"true", Qt::CaseInsensitive) == 0) {
        out = true;
        return true;
    }
    if (text.compare(u"false", Qt::CaseInsensitive) == 0) {
        out = false;
        return true;
    }
    bool ok = false;
    const qlonglong v = text.toLongLong(&ok, 10);
    if (ok) out = v != 0;
    return ok;
}

bool ReadAttrFloat(const pugi::xml_node &node, const char *name, double &out) {
    bool present = false;
    QString text = attrText(node, name, present);
    if (!present) return false;
    text.replace(u',', u'.');
    bool ok = false;
    const double v = QLocale::c().toDouble(text, &ok);
    if (ok) out = v;
    return ok;
}

pugi::xml_node FindNodeByPath(pugi::xml_node node, const QString &path, QChar delimiter, bool create) {
    for (const QString &step : path.split(delimiter, Qt::SkipEmptyParts)) {
        if (!node) return {};
        const QByteArray name = step.toUtf8();
        pugi::xml_node child = node.child(name.constData());
        if (!child && create) child = node.append_child(name.constData());
        node = child;
    }
    return node;
}

void WriteAttr(pugi::xml_node &node, const char *name, const QString &value) {
    pugi::xml_attribute a = node.attribute(name);
    if (!a) a = node.append_attribute(name);
    a.set_value(value.toUtf8().constData());
}

void WriteAttr(pugi::xml_node &node, const char *name, int value) {
    WriteAttr(node, name, QString::number(value));
}

void WriteAttrBool(pugi::xml_node &node, const char *name, bool value) {
    WriteAttr(node, name, value ? 1 : 0);
}

void WriteAttrFloat(pugi::xml_node &node, const char *name, double value) {
    WriteAttr(node, name, QString::number(value, 'g', QLocale::FloatingPointShortest));
}

QString NodeText(const pugi::xml_node &node) {
    return QString::fromUtf8(node.text().get());
}
