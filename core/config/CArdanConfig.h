/*
 * Reads and writes the keys of the family's ardan.ini through CConfigFile's ReadString and
 * WriteString. Every location key and its Type key sit in the section "Path", reached through path
 * and setPath. BufDir sits alone in the section "BufPth". Each Type getter passes "default" as its
 * fallback. Each setter returns WriteString's result.
 */
#pragma once

#include "core/config/CConfigFile.h"

// The family-wide configuration file "ardan.ini": one getter and one setter per key the
// start-up reads, each with its section and its default. Values are kept as the family
// writes them (".\Data\"); the path resolution takes "\" and "/" alike.
class CArdanConfig : public CConfigFile {
public:
    using CConfigFile::CConfigFile;

    static constexpr const char *FileNameOnDisk = "ardan.ini";

    // ConfLocation, LogLocation and XMLLocation pass an empty QString as their default. The others
    // pass a relative folder in the family's backslash form.
    QString ConfLocation() const { return path(u"ConfLocation", QString()); }
    QString ConfLocationType() const { return path(u"ConfLocationType", Default); }
    // The C++ escapes make the default text .\Data\, written as the family writes it.
    QString DataLocation() const { return path(u"DataLocation", QStringLiteral(".\\Data\\")); }
    QString DataLocationType() const { return path(u"DataLocationType", Default); }
    QString TMPLocation() const { return path(u"TMPLocation", QStringLiteral(".\\TMP\\")); }
    QString TMPLocationType() const { return path(u"TMPLocationType", Default); }
    QString LogLocation() const { return path(u"LogLocation", QString()); }
    QString LogLocationType() const { return path(u"LogLocationType", Default); }
    QString LangLocation() const { return path(u"LangLocation", QStringLiteral(".\\Lang\\")); }
    QString LangLocationType() const { return path(u"LangLocationType", Default); }
    QString XMLLocation() const { return path(u"XMLLocation", QString()); }
    QString XMLLocationType() const { return path(u"XMLLocationType", Default); }
    QString DocLocation() const { return path(u"DocLocation", QStringLiteral(".\\Doc\\")); }
    QString DocLocationType() const { return path(u"DocLocationType", Default); }
    // BufDir bypasses path because it lives in the section "BufPth", not "Path".
    QString BufDir() const {
        return ReadString(QStringLiteral("BufPth"), QStringLiteral("BufDir"), QString());
    }

    // Each setter writes the value as given, with no normalising of separators, and returns
    // whether WriteString succeeded.
    bool SetConfLocation(const QString &v) { return setPath(u"ConfLocation", v); }
    bool SetConfLocationType(const QString &v) { return setPath(u"ConfLocationType", v); }
    bool SetDataLocation(const QString &v) { return setPath(u"DataLocation", v); }
    bool SetDataLocationType(const QString &v) { return setPath(u"DataLocationType", v); }
    bool SetTMPLocation(const QString &v) { return setPath(u"TMPLocation", v); }
    bool SetTMPLocationType(const QString &v) { return setPath(u"TMPLocationType", v); }
    bool SetLogLocation(const QString &v) { return setPath(u"LogLocation", v); }
    bool SetLogLocationType(const QString &v) { return setPath(u"LogLocationType", v); }
    bool SetLangLocation(const QString &v) { return setPath(u"LangLocation", v); }
    bool SetLangLocationType(const QString &v) { return setPath(u"LangLocationType", v); }
    bool SetXMLLocation(const QString &v) { return setPath(u"XMLLocation", v); }
    bool SetXMLLocationType(const QString &v) { return setPath(u"XMLLocationType", v); }
    bool SetDocLocation(const QString &v) { return setPath(u"DocLocation", v); }
    bool SetDocLocationType(const QString &v) { return setPath(u"DocLocationType", v); }
    bool SetBufDir(const QString &v) {
        return WriteString(QStringLiteral("BufPth"), QStringLiteral("BufDir"), v);
    }

private:
    // One shared QString, used as the fallback by every Type getter.
    static inline const QString Default = QStringLiteral("default");

    // Converts the QStringView key to a QString on each call and always reads from the section
    // "Path". setPath writes to the same section, so a key read here is the one a setter wrote.
    QString path(QStringView key, const QString &def) const {
        return ReadString(QStringLiteral("Path"), key.toString(), def);
    }
    bool setPath(QStringView key, const QString &v) {
        return WriteString(QStringLiteral("Path"), key.toString(), v);
    }
};
