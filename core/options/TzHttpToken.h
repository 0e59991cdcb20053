#pragma once

#include <QString>

#include <optional>

// Where the command server's token came from.
enum class TzHttpTokenSource { None, Settings, Environment, CommandLine };

// The command server's API token. The command line (--http-token) wins over the environment
// (DORVIK_HTTP_TOKEN, which the service takes from its environment file), the environment
// over the desktop program's setting: a file of its own in the program's data folder, mode
// 0600, the token in it sealed as the proxy password is. No token: the server answers every
// client, as it always has. The token is never logged nor shown by the program. Program-wide,
// main thread only.
class TzHttpToken {
public:
    static constexpr const char *EnvironmentVariable = "DORVIK_HTTP_TOKEN";
    static constexpr int MaxLength = 1024;

    static TzHttpToken &Instance();

    // What an Authorization header can carry after "Bearer ": letters, digits and -._~+/,
    // then "=" padding; 1 to MaxLength characters.
    static bool IsValid(const QString &token);
    // <data folder>/CommandServer.xml (ProgramFolders resolved first).
    static QString DefaultSettingsFile();

    // Chooses the token at start-up; `commandLine` is the option's value when it was given, an
    // empty DORVIK_HTTP_TOKEN counts as not set. False, with the reason in `error`, when the
    // token chosen is not valid: the program must not start without the guard it was asked
    // for. A setting that cannot be read leaves the server without a token and says why in
    // `warning`.
    bool Resolve(const std::optional<QString> &commandLine, const QString &settingsFile, QString &error,
                 QString &warning);

    QString Token() const { return fToken; }
    TzHttpTokenSource Source() const { return fSource; }
    // The desktop program's setting (what its options page shows); empty when there is none.
    QString Stored() const { return fStored; }

    // Stores the setting (an empty token removes it). Unless the command line or the
    // environment chose the token, it is the token from now on. False, storing nothing, for
    // a token that is not valid or a file that cannot be written.
    bool Store(const QString &token, QString &error);

    // The settings file's form. A missing file is no token (true); a file that does not read
    // or whose token does not unseal is false with the reason, and no token.
    static bool LoadFile(const QString &file, QString &token, QString &error);
    static bool SaveFile(const QString &file, const QString &token, QString &error);

private:
    TzHttpToken() = default;

    QString fToken;
    TzHttpTokenSource fSource = TzHttpTokenSource::None;
    QString fStored;
    QString fSettingsFile;
};
