#pragma once

#include "core/config/CArdanConfig.h"

#include <QString>

#include <memory>

// Location types of the family's configuration (text in the location key or in ardan.ini).
enum TzLocationType {
    ltDefault = 0,     // the item's built-in place
    ltStatic = 1,      // the configured path joined onto the program folder
    ltPcName = 2,      // as ltStatic, then a folder named after the host
    ltPcIP = 3,        // as ltStatic, then a folder named after the local IPv4 address
    ltEnvironment = 4, // as ltStatic after expanding environment variables
    ltUser = 5         // the configured path joined onto the user folder
};

// "static", "pcname", "pcip", "environment", "user" (any letter case, blanks around
// ignored) → their code; anything else, "default" and empty included → ltDefault.
TzLocationType LocationTypeCode(const QString &text);

// The items the start-up resolves; the number selects the built-in place.
enum TzArdanItem {
    aiConfigFile = 0, // built-in: the program folder (the file name is appended)
    aiData = 1,       // built-in: program folder + "Data/"
    aiConf = 2,       // built-in: the program folder
    aiTmp = 3,        // built-in: the [BufPth] BufDir value, relative to the program folder
    aiLog = 4,        // built-in: the program folder
    aiLang = 5,       // built-in: program folder + "Lang/"
    aiXml = 6,        // built-in: the program folder
    aiDoc = 7,        // built-in: program folder + "Doc/"
    aiCount = 8
};

// What the resolution starts from. FromSystem() gives the machine's values; tests build
// their own so that nothing outside a temporary folder is read or written.
struct ArdanPathSources {
    // The running executable's folder, ending with "/".
    QString ProgramDir;
    // The family-wide location key: an ini file with LocationType= and BasePath= before
    // any section (or in [General]). A missing file or value counts as empty.
    QString LocationKeyFile;
    // The family's user folder: <XDG config home>/Sabrel/, ending with "/".
    QString UserDir;
    // Empty when the system cannot tell.
    QString HostName;
    QString LocalIP;

    static ArdanPathSources FromSystem();
};

// Where the family's configuration file and standard folders live. Resolve() runs once at
// start, on the main thread, before any window exists; afterwards the values are fixed.
// Every folder ends with "/". Nothing here is reported to the user: a configuration file
// that cannot be written becomes read-only, a folder that cannot be created is left as
// computed (the configuration file's folder and the configuration folder fall back).
class CArdanFilePath {
public:
    // Runs the start-up sequence: reads the location key, opens (and on first use fills)
    // the configuration file, resolves and creates the folders.
    void Resolve(const ArdanPathSources &sources);

    // The location of one item: the configured path, resolved by its location type.
    // Host and IP folders need a host name or address; without one the item goes to its
    // built-in place (and *effective says so), rather than onto the folder above.
    QString ResolveLocation(TzArdanItem item, const QString &path, TzLocationType code,
                            TzLocationType *effective = nullptr) const;

    QString ConfigFilePath() const { return fConfigFile; }
    // aiConf .. aiDoc; aiConfigFile gives the configuration file's folder.
    QString Folder(TzArdanItem item) const { return fFolders[item]; }
    // The location type each item was resolved with (after any fall-back).
    TzLocationType LocationType(TzArdanItem item) const { return fTypes[item]; }
    QString HostName() const { return fSources.HostName; }
    QString LocalIP() const { return fSources.LocalIP; }
    QString ProgramDir() const { return fSources.ProgramDir; }
    // The configuration file, open for the run (nullptr before Resolve()).
    CArdanConfig *Config() const { return fConfig.get(); }

private:
    ArdanPathSources fSources;
    QString fBufDir;
    QString fConfigFile;
    QString fFolders[aiCount];
    TzLocationType fTypes[aiCount] = {};
    std::unique_ptr<CArdanConfig> fConfig;
};

// The program-wide values: InitArdanFilePath() resolves them from the system at start,
// DoneArdanFilePath() frees the configuration object and clears them at the end.
const CArdanFilePath &ArdanFilePath();
void InitArdanFilePath();
void DoneArdanFilePath();
