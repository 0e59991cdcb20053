#pragma once

#include <QString>

// The desktop program's broker setting, kept with the program's settings:
// <data folder>/Mqtt.xml, mode 0600, the URL without its password and the password sealed as
// the proxy password is. Used when neither --mqtt nor DORVIK_MQTT names a broker; it takes
// effect at the next start.
struct TzMqttStored {
    QString Url; // mqtt[s]://[user@]host[:port][/root]; empty: no broker
    QString Password;
    QString CaFile;
    bool Control = false;

    // The URL with the password put in (percent-encoded), as --mqtt takes it.
    QString FullUrl() const;

    // <data folder>/Mqtt.xml (ProgramFolders resolved first).
    static QString DefaultFile();
    // A missing file is no setting (true). False with the reason for a file that does not
    // read or a password that does not unseal.
    static bool Load(const QString &file, TzMqttStored &out, QString &error);
    // An empty URL removes the file. A URL that does not parse is refused, storing nothing;
    // a password in the URL is taken out of it and sealed.
    static bool Save(const QString &file, const TzMqttStored &setting, QString &error);
};
