#include "core/cmdserver/TzCmdWebServer.h"

#include "core/cmdserver/CmdJson.h"
#include "core/cmdserver/TzCmdHttpCore.h"
#include "core/util/TzHandOver.h"

#include <algorithm>
#include <cstdio>
#include <mutex>

// What connection threads and calls posted to the main thread share with the server. Kept
// alive by those calls, so one that runs after the server is gone finds it.
struct TzCmdServerShared : TzHandOverGate {
    bool stopping = false;
    std::vector<std::shared_ptr<TzHandOver>> pending; // handed over, not answered
    TzCmdWebServer *owner = nullptr;                  // read and cleared on the main thread only
};

namespace {

std::unique_ptr<TzCmdWebServer> gInstance;

bool blank(const std::string &s) {
    return std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) <= ' '; });
}

bool asciiEqualNoCase(std::string_view a, std::string_view b) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [&](char x, char y) { return lower(x) == lower(y); });
}

// Every occurrence of `pattern` (ASCII letters matched in any case) replaced, left to right,
// without looking at the replaced text again.
std::string replaceAll(const std::string &s, std::string_view pattern, std::string_view replacement) {
    std::string out;
    out.reserve(s.size() + s.size() / 8);
    size_t i = 0;
    while (i < s.size()) {
        if (s.size() - i >= pattern.size() &&
            asciiEqualNoCase(std::string_view(s).substr(i, pattern.size()), pattern)) {
            out.append(replacement);
            i += pattern.size();
        } else {
            out.push_back(s[i++]);
        }
    }
    return out;
}

std::string hostPort(const std::string &host, int port) {
    const bool v6 = host.find(':') != std::string::npos;
    return (v6 ? "[" + host + "]" : host) + ":" + std::to_string(port);
}

} // namespace

TzCmdWebServer::TzCmdWebServer() : fShared(std::make_shared<TzCmdServerShared>()) {
    fShared->owner = this;
}

TzCmdWebServer::~TzCmdWebServer() {
    Stop();
    std::lock_guard lock(fShared->m);
    fShared->owner = nullptr;
}

TzCmdWebServer &TzCmdWebServer::Instance() {
    if (!gInstance) gInstance = std::make_unique<TzCmdWebServer>();
    return *gInstance;
}

void TzCmdWebServer::FreeInstance() {
    gInstance.reset();
}

void TzCmdWebServer::AddMethod(const std::string &aMethodName, TzServerMethodProc aProc) {
    fMethods.push_back({aMethodName, std::move(aProc)});
}

bool TzCmdWebServer::Start() {
    if (fCore) return true;
    auto core = std::make_unique<TzCmdHttpCore>(
        fLimits, [this](std::string text) { return handOver(std::move(text)); });
    std::string error;
    if (!core->Listen(fListenAddress, fPort, error)) {
        std::fprintf(stderr, "dorvik: command server: cannot listen on %s: %s\n",
                     hostPort(fListenAddress, fPort).c_str(), error.c_str());
        return false;
    }
    {
        std::lock_guard lock(fShared->m);
        fShared->stopping = false;
    }
    fCore = std::move(core);
    return true;
}

bool TzCmdWebServer::Stop() {
    if (!fCore) return true;
    {
        std::lock_guard lock(fShared->m);
        fShared->stopping = true;
        for (const auto &p : fShared->pending)
            p->Cancelled = true;
    }
    fShared->cv.notify_all();
    fCore->Stop();
    fCore.reset();
    return true;
}

bool TzCmdWebServer::Listening() const {
    return fCore && fCore->Listening();
}

int TzCmdWebServer::BoundPort() const {
    return fCore ? fCore->BoundPort() : 0;
}

int TzCmdWebServer::PendingRequests() const {
    std::lock_guard lock(fShared->m);
    return int(std::count_if(fShared->pending.begin(), fShared->pending.end(),
                             [](const auto &p) { return !p->Done && !p->Cancelled; }));
}

std::optional<std::string> TzCmdWebServer::handOver(std::string text) {
    const std::shared_ptr<TzCmdServerShared> shared = fShared;
    auto reply = std::make_shared<std::string>();
    std::unique_lock lock(shared->m);
    if (shared->stopping) return std::nullopt;
    // Posted under the lock, so the call cannot start before it is listed for Stop to cancel.
    const std::shared_ptr<TzHandOver> pending =
        PostHandOver(shared, [shared, reply, text = std::move(text)](std::unique_lock<std::mutex> &posted) {
            TzCmdWebServer *owner = shared->owner;
            if (!owner) return false;
            posted.unlock();
            std::string r = owner->ProcessRequest(text);
            posted.lock();
            *reply = std::move(r);
            return true;
        });
    if (!pending) return std::nullopt;
    shared->pending.push_back(pending);
    shared->cv.wait(lock, [&] { return pending->Done || pending->Cancelled; });
    std::erase(shared->pending, pending);
    if (!pending->Done) return std::nullopt;
    return std::move(*reply);
}

std::string TzCmdWebServer::ErrorReply(const std::string &aMessage, const std::string &aId) {
    return "{\"error\": {\"message\": " + JsonQuote(aMessage) + "}, \"id\": " + JsonQuote(aId) + "}";
}

std::string TzCmdWebServer::SuccessReply(const std::string &aResult, const std::string &aId) {
    return "{\"result\": " + aResult + ", \"id\": " + JsonQuote(aId) + "}";
}

std::string TzCmdWebServer::ApplyReplyFormat(const std::string &aReply, std::string_view aFormat) {
    if (aFormat == "1") return replaceAll(replaceAll(aReply, "[{", "[\r\n{"), ",{", ",\r\n{");
    if (aFormat == "3") {
        const auto parsed = nlohmann::ordered_json::parse(aReply, nullptr, false);
        if (parsed.is_discarded()) return {};
        return parsed.dump(4, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
    }
    if (aFormat != "2" && aFormat != "2a" && aFormat != "2b") return aReply;
    std::string out = replaceAll(aReply, "{\"line\":", "\r\n{\"line\":");
    out = replaceAll(
        out, "{\"device\":", aFormat == "2" ? "\r\n      {\"device\":" : "\r\n\r\n      {\"device\":");
    out = replaceAll(out, "{\"reg\":", "\r\n            {\"reg\":");
    if (aFormat == "2b")
        for (const std::string list :
             {"\"din_list\":", "\"dout_list\":", "\"ain_list\":", "\"aout_list\":", "\"power_list\":"})
            out = replaceAll(out, list, "\r\n            " + list);
    return out;
}

std::string TzCmdWebServer::ProcessRequest(const std::string &aText) {
    const std::string message = "Bad JSON Request.";
    std::string id;
    try {
        if (blank(aText)) return ErrorReply(message, id);
        const nlohmann::json request = nlohmann::json::parse(aText, nullptr, false);
        if (request.is_discarded() || !request.is_object() || request.empty()) return ErrorReply(message, id);
        id = JsonMemberText(request, "id");
        const std::string method = JsonMemberText(request, "method");
        const std::string format = JsonMemberText(request, "format");

        TzServerMethodResult result{false, "Method not found."};
        for (const TzServerMethod &m : fMethods)
            if (m.MethodName == method && m.MethodProc) result = m.MethodProc(request);
        if (!result.Success) return ErrorReply(result.Hint, id);
        return ApplyReplyFormat(SuccessReply(result.Hint, id), format.empty() ? "0" : format);
    } catch (...) {
        return ErrorReply(message, id);
    }
}
