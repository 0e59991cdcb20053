#pragma once

#include <QString>

#include <optional>

// Where the central history server's URL came from.
enum class TzHistorianSource { None, Settings, Environment, CommandLine };

// The central history server (a libpq URL) and this poller's name. The URL: the command
// line (--historian) over the environment (DORVIK_HISTORIAN, which the service takes from its
// environment file) over the desktop program's setting, a file of its own in the program's
// data folder, mode 0600, the URL in it sealed as the proxy password is (it may hold the
// server's password). The poller's name: --poller over the setting over the host name. The
// password is never logged nor shown (TzPgLink::SafeText). Program-wide, main thread only.
class TzHistorianSettings {
public:
    static constexpr const char *EnvironmentVariable = "DORVIK_HISTORIAN";

    static TzHistorianSettings &Instance();
    // <data folder>/Historian.xml (ProgramFolders resolved first).
    static QString DefaultSettingsFile();

    // Chooses at start-up; an empty DORVIK_HISTORIAN counts as not set. False, with the
    // reason, for a URL that libpq cannot parse: the program must not run without the
    // forwarding it was asked for. A setting that cannot be read is no setting and is said in
    // `warning`.
    bool Resolve(const std::optional<QString> &url, const std::optional<QString> &poller,
                 const QString &settingsFile, QString &error, QString &warning);

    QString Url() const { return fUrl; }
    QString Poller() const { return fPoller; }
    TzHistorianSource Source() const { return fSource; }
    // The desktop program's setting (what its options page shows).
    QString StoredUrl() const { return fStoredUrl; }
    QString StoredPoller() const { return fStoredPoller; }

    // Stores the setting (an empty URL removes it). Unless the command line or the
    // environment chose the URL, it is the URL from now on (and the name, unless --poller gave
    // one). False, storing nothing, for a URL that does not parse or a file that cannot be
    // written.
    bool Store(const QString &url, const QString &poller, QString &error);

    static bool LoadFile(const QString &file, QString &url, QString &poller, QString &error);
    static bool SaveFile(const QString &file, const QString &url, const QString &poller, QString &error);

private:
    TzHistorianSettings() = default;

    QString fUrl, fPoller, fStoredUrl, fStoredPoller, fSettingsFile;
    bool fPollerGiven = false;
    TzHistorianSource fSource = TzHistorianSource::None;
};
