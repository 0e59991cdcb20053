/*
 * Works out where the configuration file and each standard folder live, starting from an
 * ArdanPathSources snapshot of the program folder, location key file, user folder, host name and
 * IPv4 address. Resolve reads LocationType and BasePath from the key file and places the
 * configuration file through ResolveLocation, falling back beside the program when its folder
 * cannot be made. It then opens that file, filling it on first use from the copy beside the
 * program. The file's per-item location values and type texts drive ResolveLocation for every
 * other item. InitArdanFilePath builds the single program-wide instance and DoneArdanFilePath
 * frees it; outside that span ArdanFilePath returns an unresolved instance.
 */
#include "core/config/CArdanFilePath.h"

#include "core/config/PathUtils.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>
#include <QSysInfo>

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

namespace {

// The address of the first interface that is up, not loopback, with an IPv4 address.
QString firstLocalIPv4() {
    ifaddrs *list = nullptr;
    // On failure nothing was allocated, so there is nothing to free; the empty result later makes
    // ResolveLocation turn ltPcIP into ltDefault.
    if (::getifaddrs(&list) != 0) return QString();
    QString out;
    // The loop ends at the first address that formats, since out is then non-empty.
    for (const ifaddrs *a = list; a && out.isEmpty(); a = a->ifa_next) {
        if (!a->ifa_addr || a->ifa_addr->sa_family != AF_INET) continue;
        if (!(a->ifa_flags & IFF_UP) || (a->ifa_flags & IFF_LOOPBACK)) continue;
        char text[INET_ADDRSTRLEN] = {};
        const auto *in = reinterpret_cast<const sockaddr_in *>(a->ifa_addr);
        if (::inet_ntop(AF_INET, &in->sin_addr, text, sizeof text)) out = QString::fromLatin1(text);
    }
    ::freeifaddrs(list);
    return out;
}

QString programDir() {
    // applicationDirPath needs an application object, so before one exists the folder of the
    // resolved /proc/self/exe link is used.
    if (QCoreApplication::instance()) return QCoreApplication::applicationDirPath();
    return QFileInfo(QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath()).absolutePath();
}

} // namespace

TzLocationType LocationTypeCode(const QString &text) {
    static const struct {
        const char16_t *text;
        TzLocationType code;
    } table[] = {{u"static", ltStatic},
                 {u"pcname", ltPcName},
                 {u"pcip", ltPcIP},
                 {u"environment", ltEnvironment},
                 {u"user", ltUser}};
    // Trimmed and compared in any letter case, so " PcName " gives ltPcName.
    const QString t = text.trimmed();
    for (const auto &e : table)
        if (t.compare(QStringView(e.text), Qt::CaseInsensitive) == 0) return e.code;
    return ltDefault;
}

ArdanPathSources ArdanPathSources::FromSystem() {
    ArdanPathSources s;
    // The trailing "/" lets ResolveLocation append "Data/" and the like by plain concatenation.
    s.ProgramDir = WithTrailingSeparator(programDir());
    s.LocationKeyFile = QStringLiteral("/etc/xdg/Sabrel/ARDAN_PRO.conf");
    s.UserDir = WithTrailingSeparator(JoinPath(
        QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation), QStringLiteral("Sabrel/")));
    s.HostName = QSysInfo::machineHostName();
    s.LocalIP = firstLocalIPv4();
    return s;
}

QString CArdanFilePath::ResolveLocation(TzArdanItem item, const QString &path, TzLocationType code,
                                        TzLocationType *effective) const {
    const QString &prog = fSources.ProgramDir;
    auto builtIn = [&]() -> QString {
        switch (item) {
        case aiData:
            return prog + QStringLiteral("Data/");
        case aiLang:
            return prog + QStringLiteral("Lang/");
        case aiDoc:
            return prog + QStringLiteral("Doc/");
        case aiTmp:
            // Empty when no BufDir is known; Resolve detects that and substitutes a static "temp\"
            // folder.
            return fBufDir.isEmpty() ? QString() : WithTrailingSeparator(JoinPath(prog, fBufDir));
        default:
            return prog;
        }
    };
    // A named folder needs its name: without it the item would share the folder above.
    if ((code == ltPcName && fSources.HostName.isEmpty()) || (code == ltPcIP && fSources.LocalIP.isEmpty()))
        code = ltDefault;

    QString folder;
    switch (code) {
    case ltDefault:
        folder = builtIn();
        break;
    case ltStatic:
        folder = WithTrailingSeparator(JoinPath(prog, path));
        break;
    case ltPcName:
        folder = WithTrailingSeparator(JoinPath(prog, path)) + fSources.HostName + u'/';
        break;
    case ltPcIP:
        folder = WithTrailingSeparator(JoinPath(prog, path)) + fSources.LocalIP + u'/';
        break;
    case ltEnvironment:
        // When expansion gives no value, the path is used as written.
        folder = WithTrailingSeparator(JoinPath(prog, ExpandEnvironmentVars(path).value_or(path)));
        break;
    case ltUser:
        folder = WithTrailingSeparator(JoinPath(fSources.UserDir, path));
        break;
    }
    // Reports the type after the host or address fall-back above, so callers see what was really
    // used.
    if (effective) *effective = code;
    if (item == aiConfigFile) return folder + QLatin1String(CArdanConfig::FileNameOnDisk);
    return folder;
}

void CArdanFilePath::Resolve(const ArdanPathSources &sources) {
    fSources = sources;
    // Normalised here because tests may pass folders without the trailing "/".
    fSources.ProgramDir = WithTrailingSeparator(sources.ProgramDir);
    fSources.UserDir = WithTrailingSeparator(sources.UserDir);
    // Cleared first because the aiTmp built-in place reads fBufDir and the configuration has not
    // been read yet.
    fConfig.reset();
    fBufDir.clear();

    QString locationType, basePath;
    if (!sources.LocationKeyFile.isEmpty()) {
        const CConfigFile key(sources.LocationKeyFile, true);
        const QString general = QStringLiteral("General");
        // A value before any section wins; the one in [General] is only its default.
        locationType = key.ReadString(QString(), QStringLiteral("LocationType"),
                                      key.ReadString(general, QStringLiteral("LocationType"), QString()));
        basePath = key.ReadString(QString(), QStringLiteral("BasePath"),
                                  key.ReadString(general, QStringLiteral("BasePath"), QString()));
    }

    const QString defaultConfig = fSources.ProgramDir + QLatin1String(CArdanConfig::FileNameOnDisk);
    TzLocationType type = ltDefault;
    fConfigFile = ResolveLocation(aiConfigFile, basePath, LocationTypeCode(locationType), &type);
    // A configuration folder that cannot be created sends the file beside the program, recorded as
    // ltDefault.
    if (!QDir().mkpath(QFileInfo(fConfigFile).absolutePath())) {
        fConfigFile = defaultConfig;
        type = ltDefault;
    }
    fTypes[aiConfigFile] = type;
    fFolders[aiConfigFile] = WithTrailingSeparator(QFileInfo(fConfigFile).absolutePath());

    fConfig = std::make_unique<CArdanConfig>(fConfigFile, false);
    if (!fConfig->FileExist() && fConfigFile != defaultConfig) {
        // First start with a configured place: take over the file kept beside the program.
        const CArdanConfig old(defaultConfig, true);
        if (old.FileExist()) fConfig->WriteFileFromIni(old);
    }
    const bool haveFile = fConfig->FileExist();
    const CArdanConfig &c = *fConfig;
    // Must be set before aiTmp is resolved, since its built-in place comes from this value.
    fBufDir = c.BufDir();

    QString conf = ResolveLocation(aiConf, c.ConfLocation(), LocationTypeCode(c.ConfLocationType()), &type);
    // Without a configuration file, or when the folder cannot be made, the built-in place is used,
    // and it is created only if the file exists.
    if (!haveFile || !QDir().mkpath(conf)) {
        conf = ResolveLocation(aiConf, c.ConfLocation(), ltDefault, &type);
        if (haveFile) QDir().mkpath(conf);
    }
    fFolders[aiConf] = conf;
    fTypes[aiConf] = type;

    auto resolveItem = [&](TzArdanItem item, const QString &path, const QString &typeText) {
        fFolders[item] = ResolveLocation(item, path, LocationTypeCode(typeText), &fTypes[item]);
    };
    resolveItem(aiData, c.DataLocation(), c.DataLocationType());
    const TzLocationType tmpType = LocationTypeCode(c.TMPLocationType());
    fFolders[aiTmp] =
        ResolveLocation(aiTmp, tmpType == ltDefault ? fBufDir : c.TMPLocation(), tmpType, &fTypes[aiTmp]);
    // Empty only with ltDefault and no BufDir.
    if (fFolders[aiTmp].isEmpty())
        fFolders[aiTmp] = ResolveLocation(aiTmp, QStringLiteral("temp\\"), ltStatic, &fTypes[aiTmp]);
    resolveItem(aiLog, c.LogLocation(), c.LogLocationType());
    resolveItem(aiLang, c.LangLocation(), c.LangLocationType());
    resolveItem(aiXml, c.XMLLocation(), c.XMLLocationType());
    resolveItem(aiDoc, c.DocLocation(), c.DocLocationType());

    // Folders are created only once a configuration file exists.
    if (haveFile)
        for (TzArdanItem item : {aiData, aiTmp, aiLog, aiLang, aiXml, aiDoc})
            QDir().mkpath(fFolders[item]);
}

namespace {
std::unique_ptr<CArdanFilePath> gArdanFilePath;
} // namespace

const CArdanFilePath &ArdanFilePath() {
    // Callers before InitArdanFilePath or after DoneArdanFilePath get empty paths and a null
    // Config().
    static const CArdanFilePath unresolved;
    return gArdanFilePath ? *gArdanFilePath : unresolved;
}

void InitArdanFilePath() {
    // Resolved completely before being published, so ArdanFilePath never returns a half-filled
    // instance.
    auto paths = std::make_unique<CArdanFilePath>();
    paths->Resolve(ArdanPathSources::FromSystem());
    gArdanFilePath = std::move(paths);
}

void DoneArdanFilePath() {
    // Also destroys the CArdanConfig the instance owns, so pointers from Config() become invalid.
    gArdanFilePath.reset();
}
