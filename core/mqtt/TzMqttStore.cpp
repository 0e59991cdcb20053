/*
 * Reads and writes the stored broker setting as one XML element carrying url, ca, control and a
 * sealed password attribute. Save validates the URL with TzMqttSettings::Parse and strips the
 * password from it before writing; Load reverses the sealing.
 */
#include "core/mqtt/TzMqttStore.h"

#include "core/config/ProgramFolders.h"
#include "core/mqtt/TzMqttSettings.h"
#include "core/options/ProxySecret.h"
#include "core/util/XmlUtils.h"

#include <QFile>
#include <QUrl>

namespace {

constexpr const char *Root = "mqtt";

} // namespace

QString TzMqttStored::FullUrl() const {
    if (Password.isEmpty() || Url.isEmpty()) return Url;
    QUrl u(Url);
    // DecodedMode takes the password as raw text, and FullyEncoded then percent-encodes it in the
    // result.
    u.setPassword(Password, QUrl::DecodedMode);
    return u.toString(QUrl::FullyEncoded);
}

QString TzMqttStored::DefaultFile() {
    return DataDir + QStringLiteral("Mqtt.xml");
}

bool TzMqttStored::Load(const QString &file, TzMqttStored &out, QString &error) {
    // out is cleared first, so a missing file yields an empty Url, meaning no broker, and a failed
    // load leaves out empty.
    out = {};
    if (!QFile::exists(file)) return true;
    pugi::xml_document doc;
    if (!LoadXmlFile(file, Root, doc, error)) return false;
    const pugi::xml_node root = doc.document_element();
    TzMqttStored s;
    ReadAttrStr(root, "url", s.Url);
    ReadAttrStr(root, "ca", s.CaFile);
    QString control, sealed;
    ReadAttrStr(root, "control", control);
    // Only the exact text "1" turns control on.
    s.Control = control == u"1";
    // A missing or empty password attribute means no password; one that is present but does not
    // unseal fails the whole load.
    if (ReadAttrStr(root, "password", sealed) && !sealed.isEmpty() && !UnsealSecret(sealed, s.Password)) {
        error = QStringLiteral("%1: the password does not unseal").arg(file);
        return false;
    }
    out = s;
    return true;
}

bool TzMqttStored::Save(const QString &file, const TzMqttStored &setting, QString &error) {
    // A URL of only whitespace counts as empty. Removing a file that does not exist counts as
    // success.
    if (setting.Url.trimmed().isEmpty()) {
        if (!QFile::exists(file) || QFile::remove(file)) return true;
        error = QStringLiteral("%1: cannot be removed").arg(file);
        return false;
    }
    TzMqttSettings parsed;
    // Parsing serves only to validate the URL and to pull out its user and password; Parse fills
    // error on failure.
    if (!TzMqttSettings::Parse(setting.Url, parsed, error)) return false;
    if (!setting.CaFile.isEmpty() && !parsed.Tls) {
        error = QStringLiteral("a CA file needs an mqtts:// URL");
        return false;
    }
    QUrl u(setting.Url.trimmed());
    const QString password = setting.Password.isEmpty() ? parsed.Password : setting.Password;
    if (!password.isEmpty() && parsed.User.isEmpty()) {
        error = QStringLiteral("a password needs a user name");
        return false;
    }
    u.setPassword(QString());
    pugi::xml_document doc;
    pugi::xml_node decl = doc.append_child(pugi::node_declaration);
    decl.append_attribute("version") = "1.0";
    pugi::xml_node root = doc.append_child(Root);
    WriteAttr(root, "url", u.toString(QUrl::FullyEncoded));
    if (!password.isEmpty()) {
        const QString sealed = SealSecret(password);
        if (sealed.isEmpty()) {
            error = QStringLiteral("%1: the password could not be sealed").arg(file);
            return false;
        }
        WriteAttr(root, "password", sealed);
    }
    WriteAttr(root, "ca", setting.CaFile);
    WriteAttr(root, "control", setting.Control ? 1 : 0);
    // The file is written readable and writable by its owner only.
    return SaveXmlFile(file, doc, error, true, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
}
