/*
 * Works out which PostgreSQL URL and poller name the historian uses, and keeps the stored pair in
 * an XML settings file. Resolve reads the file first, then takes the URL from the command line,
 * else the environment variable, else the file, and records which one it used. Store writes the
 * file and changes the URL in use only when it came from the file or there was none. The URL is
 * sealed before it goes into the file, and unsealed when it is read back.
 */
#include "core/historian/TzHistorianSettings.h"

#include "core/config/ProgramFolders.h"
#include "core/historian/TzHistorian.h"
#include "core/historian/TzPgLink.h"
#include "core/options/ProxySecret.h"
#include "core/util/XmlUtils.h"

#include <QFile>

namespace {

// <historian url="sealed URL" poller="name"/>
constexpr const char *Root = "historian";

} // namespace

TzHistorianSettings &TzHistorianSettings::Instance() {
    static TzHistorianSettings instance;
    return instance;
}

QString TzHistorianSettings::DefaultSettingsFile() {
    return DataDir + QStringLiteral("Historian.xml");
}

bool TzHistorianSettings::Resolve(const std::optional<QString> &url, const std::optional<QString> &poller,
                                  const QString &settingsFile, QString &error, QString &warning) {
    fSettingsFile = settingsFile;
    error.clear();
    warning.clear();
    // A file that fails to load only sets `warning`, not `error`. Resolving goes on with what
    // LoadFile left behind: the URL is cleared, but a poller read before the failure stays.
    LoadFile(settingsFile, fStoredUrl, fStoredPoller, warning);
    const QString environment = qEnvironmentVariable(EnvironmentVariable);
    const char *where = nullptr;
    if (url) {
        fUrl = *url;
        // An empty --historian means no forwarding, even when the environment or the file holds a
        // URL.
        fSource = fUrl.isEmpty() ? TzHistorianSource::None : TzHistorianSource::CommandLine;
        where = "--historian";
    } else if (!environment.isEmpty()) {
        fUrl = environment;
        fSource = TzHistorianSource::Environment;
        where = EnvironmentVariable;
    } else {
        fUrl = fStoredUrl;
        fSource = fUrl.isEmpty() ? TzHistorianSource::None : TzHistorianSource::Settings;
        where = "the stored setting";
    }
    fPollerGiven = poller && !poller->isEmpty();
    // A non-empty poller given by the caller wins; otherwise the stored name is used, and if that
    // is empty, the host name.
    fPoller = fPollerGiven ? *poller : fStoredPoller.isEmpty() ? TzHistorian::DefaultPoller() : fStoredPoller;
    QString why;
    // Having no URL at all counts as success. A bad URL is reported with where it came from, e.g.
    // "--historian: not a PostgreSQL connection URL: …", and then dropped.
    if (fSource == TzHistorianSource::None || TzPgLink::Check(fUrl, why)) return true;
    error = QStringLiteral("%1: not a PostgreSQL connection URL: %2").arg(QLatin1StringView(where), why);
    fUrl.clear();
    fSource = TzHistorianSource::None;
    return false;
}

bool TzHistorianSettings::Store(const QString &url, const QString &poller, QString &error) {
    QString why;
    if (!url.isEmpty() && !TzPgLink::Check(url, why)) {
        error = QStringLiteral("not a PostgreSQL connection URL: %1").arg(why);
        return false;
    }
    if (!SaveFile(fSettingsFile, url, poller, error)) return false;
    fStoredUrl = url;
    fStoredPoller = poller;
    // A URL from the command line or the environment stays in force; the file only changes what a
    // later start would use.
    if (fSource == TzHistorianSource::None || fSource == TzHistorianSource::Settings) {
        fUrl = url;
        fSource = url.isEmpty() ? TzHistorianSource::None : TzHistorianSource::Settings;
    }
    if (!fPollerGiven) fPoller = poller.isEmpty() ? TzHistorian::DefaultPoller() : poller;
    return true;
}

bool TzHistorianSettings::LoadFile(const QString &file, QString &url, QString &poller, QString &error) {
    url.clear();
    poller.clear();
    if (!QFile::exists(file)) return true;
    pugi::xml_document doc;
    if (!LoadXmlFile(file, Root, doc, error)) return false;
    ReadAttrStr(doc.document_element(), "poller", poller);
    QString sealed;
    // A file without a url attribute is valid and gives only the poller.
    if (!ReadAttrStr(doc.document_element(), "url", sealed)) return true;
    if (!UnsealSecret(sealed, url)) {
        url.clear();
        error = QStringLiteral("%1: the URL does not unseal").arg(file);
        return false;
    }
    return true;
}

bool TzHistorianSettings::SaveFile(const QString &file, const QString &url, const QString &poller,
                                   QString &error) {
    if (file.isEmpty()) {
        error = QStringLiteral("no settings file");
        return false;
    }
    if (url.isEmpty() && poller.isEmpty()) {
        // Nothing to keep, so the file is removed; a file that is already missing counts as done.
        if (!QFile::exists(file) || QFile::remove(file)) return true;
        error = QStringLiteral("%1: cannot be removed").arg(file);
        return false;
    }
    pugi::xml_document doc;
    pugi::xml_node decl = doc.append_child(pugi::node_declaration);
    decl.append_attribute("version") = "1.0";
    pugi::xml_node root = doc.append_child(Root);
    if (!url.isEmpty()) {
        const QString sealed = SealSecret(url);
        if (sealed.isEmpty()) {
            error = QStringLiteral("%1: the URL could not be sealed").arg(file);
            return false;
        }
        WriteAttr(root, "url", sealed);
    }
    if (!poller.isEmpty()) WriteAttr(root, "poller", poller);
    // The file is saved with read and write permission for its owner only.
    return SaveXmlFile(file, doc, error, true, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
}
