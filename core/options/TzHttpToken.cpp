/*
 * Holds the command server's API token. Resolve runs at start-up: it reads the stored setting and
 * takes the token from the command line, the environment or that setting, in that order of
 * priority. Store changes the setting later. LoadFile and SaveFile move the token into and out of
 * a small XML file that holds it sealed, and IsValid checks every token before it is accepted.
 */
#include "core/options/TzHttpToken.h"

#include "core/config/ProgramFolders.h"
#include "core/options/ProxySecret.h"
#include "core/util/XmlUtils.h"

#include <QFile>

namespace {

// <command_server token="sealed token"/>
constexpr const char *Root = "command_server";

bool tokenChar(QChar c) {
    const char16_t u = c.unicode();
    return (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || u == '-' ||
           u == '.' || u == '_' || u == '~' || u == '+' || u == '/';
}

// The message names where the token came from, never the token itself.
QString invalidText(const char *where) {
    return QStringLiteral("%1: a token is 1 to %2 letters, digits and -._~+/ (then = padding)")
        .arg(QLatin1StringView(where))
        .arg(TzHttpToken::MaxLength);
}

} // namespace

TzHttpToken &TzHttpToken::Instance() {
    static TzHttpToken instance;
    return instance;
}

// The token is one or more token characters followed only by "=". "abc==" passes, "==" fails with
// i at 0, and "a=b" fails because a letter follows the padding.
bool TzHttpToken::IsValid(const QString &token) {
    if (token.isEmpty() || token.size() > MaxLength) return false;
    qsizetype i = 0;
    while (i < token.size() && tokenChar(token[i]))
        ++i;
    if (i == 0) return false;
    while (i < token.size() && token[i] == u'=')
        ++i;
    return i == token.size();
}

QString TzHttpToken::DefaultSettingsFile() {
    return DataDir + QStringLiteral("CommandServer.xml");
}

bool TzHttpToken::Resolve(const std::optional<QString> &commandLine, const QString &settingsFile,
                          QString &error, QString &warning) {
    fSettingsFile = settingsFile;
    error.clear();
    warning.clear();
    // The setting is always read, so Stored shows it even when another source wins. A read failure
    // goes to warning, not error, and leaves fStored empty.
    LoadFile(settingsFile, fStored, warning);
    const QString environment = qEnvironmentVariable(EnvironmentVariable);
    const char *where = nullptr; // of a token that is not valid
    if (commandLine) {
        fToken = *commandLine;
        fSource = TzHttpTokenSource::CommandLine;
        where = "--http-token";
    } else if (!environment.isEmpty()) {
        fToken = environment;
        fSource = TzHttpTokenSource::Environment;
        where = EnvironmentVariable;
    } else {
        fToken = fStored;
        fSource = fStored.isEmpty() ? TzHttpTokenSource::None : TzHttpTokenSource::Settings;
    }
    // Having no token is allowed. A settings token already passed IsValid in LoadFile, so only the
    // command line or the environment can reach the error below, and where is set for both.
    if (fSource == TzHttpTokenSource::None || IsValid(fToken)) return true;
    error = invalidText(where);
    fToken.clear();
    fSource = TzHttpTokenSource::None;
    return false;
}

bool TzHttpToken::Store(const QString &token, QString &error) {
    // An empty token is accepted here and removes the setting.
    if (!token.isEmpty() && !IsValid(token)) {
        error = invalidText("token");
        return false;
    }
    // The file is written before memory changes, so a failed write keeps both the old setting and
    // the token in use.
    if (!SaveFile(fSettingsFile, token, error)) return false;
    fStored = token;
    // When the command line or the environment chose the token, it keeps priority and only the
    // stored value changes.
    if (fSource == TzHttpTokenSource::None || fSource == TzHttpTokenSource::Settings) {
        fToken = token;
        fSource = token.isEmpty() ? TzHttpTokenSource::None : TzHttpTokenSource::Settings;
    }
    return true;
}

bool TzHttpToken::LoadFile(const QString &file, QString &token, QString &error) {
    token.clear();
    if (!QFile::exists(file)) return true;
    pugi::xml_document doc;
    if (!LoadXmlFile(file, Root, doc, error)) return false;
    QString sealed;
    // A root without a token attribute means no token, not an error.
    if (!ReadAttrStr(doc.document_element(), "token", sealed)) return true;
    QString plain;
    if (!UnsealSecret(sealed, plain) || !IsValid(plain)) {
        error = QStringLiteral("%1: the token does not unseal").arg(file);
        return false;
    }
    token = plain;
    return true;
}

bool TzHttpToken::SaveFile(const QString &file, const QString &token, QString &error) {
    if (file.isEmpty()) {
        error = QStringLiteral("no settings file");
        return false;
    }
    if (token.isEmpty()) {
        // Removing a file that does not exist counts as success.
        if (!QFile::exists(file) || QFile::remove(file)) return true;
        error = QStringLiteral("%1: cannot be removed").arg(file);
        return false;
    }
    const QString sealed = SealSecret(token);
    if (sealed.isEmpty()) {
        error = QStringLiteral("%1: the token could not be sealed").arg(file);
        return false;
    }
    pugi::xml_document doc;
    pugi::xml_node decl = doc.append_child(pugi::node_declaration);
    decl.append_attribute("version") = "1.0";
    pugi::xml_node root = doc.append_child(Root);
    WriteAttr(root, "token", sealed);
    // Readable and writable by the owner only, since the file holds the sealed token.
    return SaveXmlFile(file, doc, error, true, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
}
