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
    options.Devices = params.find("devices") != std::string::npos;
    options.Registers = params.find("registers") != std::string::npos;

    nlohmann::ordered_json lines = nlohmann::ordered_json::array();
    for (const auto &l : project->Lines())
        if (auto j = LineToJSON(*l, options); !j.is_null()) lines.push_back(std::move(j));
    return {true, JsonCompact(lines)};
}

void RegisterCmdMethods(TzCmdWebServer &aServer) {
    aServer.AddMethod("get_lines", CmdGetLines);
    aServer.AddMethod("get_value", CmdGetValue);
    aServer.AddMethod("control", CmdControl);
}
