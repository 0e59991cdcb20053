/*
 * Starts the desktop program. It makes the QApplication and takes a lock file in the data folder,
 * so a second copy stops with a message. It then builds the main window with an optional MQTT
 * bridge and status label, and runs the event loop.
 */
#include "gui/shell/DesktopMain.h"

#include "core/cmdserver/CmdMethods.h"
#include "core/config/ProgramFolders.h"
#include "core/config/TzFileLock.h"
#include "core/mqtt/TzMqttBridge.h"
#include "gui/shell/MqttStatusLabel.h"
#include "gui/shell/TfrmMain.h"
#include "gui/widgets/TzTheme.h"

#include <QApplication>
#include <QDir>
#include <QMessageBox>

#include <cstdio>

std::unique_ptr<QCoreApplication> CreateDesktopApplication(int &argc, char **argv) {
    return std::make_unique<QApplication>(argc, argv);
}

QString DesktopLockFile() {
    // DataDir must already be resolved, as LockDesktopProgram does before calling this.
    return DataDir + QStringLiteral("dorvik.lock");
}

std::unique_ptr<TzFileLock> LockDesktopProgram() {
    ResolveProgramFolders(true);
    auto lock = std::make_unique<TzFileLock>(DesktopLockFile());
    if (lock->TryLock() || !lock->HeldByOther()) return lock; // no lock possible: run unguarded
    const QString text =
        QStringLiteral("Dorvik уже запущен (процесс %1) с этими настройками.\n"
                       "Вторая копия не открывается: обе переписывали бы одни и те же файлы.")
            .arg(lock->OwnerPid());
    // The same refusal goes to stderr with the owning process id and the data folder.
    std::fprintf(stderr, "dorvik: already running (process %lld) on %s; this copy does not start\n",
                 static_cast<long long>(lock->OwnerPid()), qPrintable(QDir::toNativeSeparators(DataDir)));
    QMessageBox box(QMessageBox::Warning, QStringLiteral("Dorvik"), text, QMessageBox::Ok);
    box.setObjectName(QStringLiteral("alreadyRunning"));
    box.exec();
    return nullptr;
}

int RunDesktop(const DesktopOptions &options) {
    // Null when the instance is a QCoreApplication or there is none.
    auto *app = qobject_cast<QApplication *>(QCoreApplication::instance());
    if (!app) {
        std::fputs("dorvik: the desktop program needs a QApplication\n", stderr);
        return 1;
    }
    ResolveProgramFolders(true); // a folder that cannot be made shows up when a project is saved
    ApplyMainStyle(*app);

    TfrmMain::Options o;
    o.ProjectFile = options.ProjectFile;
    o.StartPolling = options.StartPolling;
    o.Autorun = options.Autorun;
    // The window lives on the stack until exec returns.
    TfrmMain window(o);
    FollowSession(window.Session());
    const auto mqtt = TzMqttBridge::StartForProgram(window.Session());
    // Without a bridge, no MQTT label is added to the status bar.
    if (mqtt) window.AddStatusWidget(new MqttStatusLabel(*mqtt));
    window.show();
    return app->exec();
}
