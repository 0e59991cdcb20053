#include "gui/shell/DesktopMain.h"

#include "core/cmdserver/CmdMethods.h"
#include "core/config/ProgramFolders.h"
#include "core/devices/BuiltinDeviceTypes.h"
#include "gui/shell/TfrmMain.h"
#include "gui/widgets/TzTheme.h"

#include <QApplication>

#include <cstdio>

std::unique_ptr<QCoreApplication> CreateDesktopApplication(int &argc, char **argv) {
    return std::make_unique<QApplication>(argc, argv);
}

int RunDesktop(const DesktopOptions &options) {
    auto *app = qobject_cast<QApplication *>(QCoreApplication::instance());
    if (!app) {
        std::fputs("dorvik: the desktop program needs a QApplication\n", stderr);
        return 1;
    }
    ResolveProgramFolders(true); // a folder that cannot be made shows up when a project is saved
    RegisterBuiltinDeviceTypes();
    ApplyMainStyle(*app);

    TfrmMain::Options o;
    o.ProjectFile = options.ProjectFile;
    o.StartPolling = options.StartPolling;
    TfrmMain window(o);
    FollowSession(window.Session());
    window.show();
    return app->exec();
}
