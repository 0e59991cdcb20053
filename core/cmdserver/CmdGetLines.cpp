/*
 * Holds the project that the command methods read and answers get_lines with a JSON array built by
 * WriteLine. FollowSession sets the project at once and again on each ProjectOpened. On
 * ProjectClosing it clears the project only if the closing one is current, so a later call gets
 * null rather than a closed project.
 */
#include "core/cmdserver/CmdJson.h"
#include "core/cmdserver/CmdMethods.h"

#include "core/project/TzSession.h"

namespace {
TzProject *gProject = nullptr;
} // namespace

void SetCmdProject(TzProject *aProject) {
    gProject = aProject;
}

TzProject *CmdProject() {
    return gProject;
}

void FollowSession(TzSession &session) {
    SetCmdProject(session.Project());
    QObject::connect(&session, &TzSession::ProjectOpened, &session, [](TzProject *p) { SetCmdProject(p); });
    QObject::connect(&session, &TzSession::ProjectClosing, &session, [](TzProject *p) {
        if (CmdProject() == p) SetCmdProject(nullptr);
    });
}

TzServerMethodResult CmdGetLines(const nlohmann::json &aRequest) {
    const TzProject *project = CmdProject();
    if (!project) return {false, {}};
    const std::string params = JsonMemberText(aRequest, "params");
    TzCmdListOptions options;
    // These are plain substring tests on the params text, so "devices,registers" turns both on.
    // Registers are only written inside a device list, so "registers" alone adds nothing.
    options.Devices = params.find("devices") != std::string::npos;
    options.Registers = params.find("registers") != std::string::npos;

    // Room for about what the last reply took, so that a long list is not copied as it grows.
    static size_t lastSize = 0;
    TzJsonText out;
    out.Reserve(lastSize + lastSize / 8);
    out.BeginArray();
    for (const auto &l : project->Lines())
        WriteLine(out, *l, options);
    out.EndArray();
    std::string text = out.Take();
    lastSize = text.size();
    return {true, std::move(text)};
}

void RegisterCmdMethods(TzCmdWebServer &aServer) {
    aServer.AddMethod("get_lines", CmdGetLines, true);
    aServer.AddMethod("get_value", CmdGetValue, true);
    aServer.AddMethod("control", CmdControl);
}
