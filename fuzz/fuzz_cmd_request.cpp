// The command server's request handling against a fixture project: every request gets a
// reply that is valid JSON, and every reply format lays out the same value.

#include "FuzzSupport.h"
#include "core/cmdserver/CmdMethods.h"
#include "core/cmdserver/TzCmdWebServer.h"
#include "core/devices/BuiltinDeviceTypes.h"
#include "core/project/TzProject.h"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <string>

namespace {

// Made once per process through the static pointer in LLVMFuzzerTestOneInput, so every input runs
// against the same loaded project, and any state a request leaves carries over to later inputs.
struct Fixture {
    TzProject project;
    TzCmdWebServer server;
    Fixture() {
        RegisterBuiltinDeviceTypes();
        if (!project.LoadFromXML(QStringLiteral(DORVIK_FIXTURES "/project_mixed.xml")))
            fuzzsupport::Fail("fixture project");
        SetCmdProject(&project);
        RegisterCmdMethods(server);
    }
};

nlohmann::json parsedReply(const std::string &reply) {
    // With exceptions off, a malformed reply gives a discarded value instead of throwing, and it
    // fails the check.
    nlohmann::json j = nlohmann::json::parse(reply, nullptr, false);
    FUZZ_CHECK(!j.is_discarded());
    FUZZ_CHECK(j.is_object());
    return j;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    fuzzsupport::Init();
    static Fixture *fixture = new Fixture;
    const std::string text(reinterpret_cast<const char *>(data), size);
    const nlohmann::json reply = parsedReply(fixture->server.ProcessRequest(text));

    nlohmann::json request = nlohmann::json::parse(text, nullptr, false);
    // Only object requests that got a "result" are compared across formats; error replies stop
    // after the JSON check.
    if (request.is_discarded() || !request.is_object() || request.empty() || !reply.contains("result"))
        return 0;
    // The format "0" reply is the reference; each other format must parse to an equal JSON value,
    // so only the values are compared, not the text.
    request["format"] = "0";
    const nlohmann::json plain = parsedReply(fixture->server.ProcessRequest(request.dump()));
    for (const char *format : {"1", "2", "2a", "2b", "3"}) {
        request["format"] = format;
        FUZZ_CHECK(parsedReply(fixture->server.ProcessRequest(request.dump())) == plain);
    }
    return 0;
}
