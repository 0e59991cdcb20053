#include "core/cmdserver/TzCmdWebServer.h"

#include "core/cmdserver/CmdJson.h"
#include "core/cmdserver/TzCmdHttpCore.h"
#include "core/util/TzHandOver.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <mutex>
#include <optional>
#include <set>

// One request handed to the main thread. Its own lock and condition, so that the reply wakes
// the one connection thread that waits for it and no other. Kept alive by the posted call.
struct TzCmdServerCall : TzHandOverGate {
    TzCmdHttpRequest request;
    std::shared_ptr<TzHandOver> token; // set when posted, under the server's lock
    bool started = false;              // the main thread has taken the request up
    // The reply. One run may answer several requests: then they share it (`sharedReply`) and
    // each connection thread copies it for its client, so that the main thread copies nothing.
    std::shared_ptr<TzServerPage> reply;
    bool sharedReply = false;
};

// What connection threads and calls posted to the main thread share with the server. Kept
// alive by those calls, so one that runs after the server is gone finds it. Lock order: the
// server's lock before a call's.
struct TzCmdServerShared {
    std::mutex m;
    bool stopping = false;
    std::vector<std::shared_ptr<TzCmdServerCall>> pending; // handed over, not answered
    TzCmdWebServer *owner = nullptr;                       // read and cleared on the main thread only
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

// Where a reply format breaks lines: before an object that is an array element, before an
// object by its first key, before a member by its key. Keys match in any letter case.
struct Layout {
    bool BeforeArrayObject = false;
    std::vector<std::pair<std::string_view, std::string>> BeforeObject;
    std::vector<std::pair<std::string_view, std::string>> BeforeMember;
};

std::string_view breakFor(const std::vector<std::pair<std::string_view, std::string>> &rules,
                          std::string_view key) {
    for (const auto &[k, text] : rules)
        if (asciiEqualNoCase(k, key)) return text;
    return {};
}

// `v` as compact JSON text with the layout's line breaks between tokens; strings are written
// as the compact writer writes them, so nothing inside one changes.
void writeLaidOut(const nlohmann::ordered_json &v, const Layout &layout, bool arrayElement,
                  std::string &out) {
    if (v.is_object()) {
        if (arrayElement && layout.BeforeArrayObject) out += "\r\n";
        if (!v.empty()) out += breakFor(layout.BeforeObject, v.begin().key());
        out += '{';
        for (auto it = v.begin(); it != v.end(); ++it) {
            if (it != v.begin()) out += ',';
            out += breakFor(layout.BeforeMember, it.key());
            out += JsonQuote(it.key());
            out += ':';
            writeLaidOut(it.value(), layout, false, out);
        }
        out += '}';
    } else if (v.is_array()) {
        out += '[';
        for (auto it = v.begin(); it != v.end(); ++it) {
            if (it != v.begin()) out += ',';
            writeLaidOut(*it, layout, true, out);
        }
        out += ']';
    } else {
        out += JsonCompact(v);
    }
}

// The layout of a format that breaks lines; nothing for any other format.
std::optional<Layout> layoutOf(std::string_view format) {
    Layout l;
    if (format == "1") {
        l.BeforeArrayObject = true;
        return l;
    }
    if (format != "2" && format != "2a" && format != "2b") return std::nullopt;
    l.BeforeObject = {{"line", "\r\n"},
                      {"device", format == "2" ? "\r\n      " : "\r\n\r\n      "},
                      {"reg", "\r\n            "}};
    if (format == "2b")
        for (std::string_view list : {"din_list", "dout_list", "ain_list", "aout_list", "power_list"})
            l.BeforeMember.emplace_back(list, "\r\n            ");
    return l;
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
    fShared->owner = nullptr;
}

TzCmdWebServer &TzCmdWebServer::Instance() {
    if (!gInstance) gInstance = std::make_unique<TzCmdWebServer>();
    return *gInstance;
}

void TzCmdWebServer::FreeInstance() {
    gInstance.reset();
}

void TzCmdWebServer::AddMethod(const std::string &aMethodName, TzServerMethodProc aProc, bool aReadOnly) {
    fMethods.push_back({aMethodName, std::move(aProc), aReadOnly});
}

void TzCmdWebServer::AddPage(const std::string &aPath, TzServerPageProc aProc) {
    fPages[aPath] = std::move(aProc);
}

void TzCmdWebServer::SetToken(const std::string &aToken) {
    fToken = aToken;
    if (fCore) fCore->SetToken(fToken);
}

bool TzCmdWebServer::Start() {
    if (fCore) return true;
    std::set<std::string> pages;
    for (const auto &[path, proc] : fPages)
        pages.insert(path);
    auto core = std::make_unique<TzCmdHttpCore>(
        fLimits, std::move(pages), [this, waitMs = fLimits.MainThreadWaitMs](TzCmdHttpRequest request) {
            return handOver(std::move(request), std::chrono::milliseconds(waitMs));
        });
    core->SetToken(fToken);
    std::string error;
    if (!core->Listen(fListenAddress, fPort, error)) {
        // The core says a failed bind in the system's words; the usual causes by number.
        fStartErrno = 0;
        for (const int e : {EADDRINUSE, EACCES, EADDRNOTAVAIL})
            if (error == std::strerror(e)) fStartErrno = e;
        fStartError = error;
        std::fprintf(stderr, "dorvik: command server: cannot listen on %s: %s\n",
                     hostPort(fListenAddress, fPort).c_str(), error.c_str());
        return false;
    }
    fStartErrno = 0;
    fStartError.clear();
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
        for (const auto &call : fShared->pending) {
            {
                std::lock_guard callLock(call->m);
                call->token->Cancelled = true;
            }
            call->cv.notify_all();
        }
    }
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
    return int(std::count_if(fShared->pending.begin(), fShared->pending.end(), [](const auto &call) {
        std::lock_guard callLock(call->m);
        return !call->token->Done && !call->token->Cancelled;
    }));
}

namespace {

// Main thread: takes up, besides `call`, every waiting request identical to it that the main
// thread has not begun, so that all of them may get the reply about to be made; none when
// `shareable` says the request may not be shared (asked only once a twin waits, so that a
// lone request is not parsed twice).
std::vector<std::shared_ptr<TzCmdServerCall>>
takeUpTwins(TzCmdServerShared &shared, const TzCmdServerCall &call, const std::function<bool()> &shareable) {
    std::vector<std::shared_ptr<TzCmdServerCall>> twins;
    std::optional<bool> share;
    std::lock_guard lock(shared.m);
    for (const auto &other : shared.pending) {
        if (other.get() == &call) continue;
        std::lock_guard otherLock(other->m);
        if (other->started || other->token->Done || other->token->Cancelled) continue;
        if (other->request.Page != call.request.Page || other->request.Text != call.request.Text) continue;
        if (!share) share = shareable();
        if (!*share) break;
        other->started = true;
        twins.push_back(other);
    }
    return twins;
}

// Main thread: gives twins taken up before `page` was made the same reply.
void settleTwins(const std::vector<std::shared_ptr<TzCmdServerCall>> &twins,
                 const std::shared_ptr<TzServerPage> &page) {
    for (const auto &twin : twins) {
        {
            std::lock_guard lock(twin->m);
            if (twin->token->Cancelled) continue; // the server stopped meanwhile
            twin->reply = page;
            twin->sharedReply = true;
            twin->token->Done = true;
        }
        twin->cv.notify_all();
    }
}

} // namespace

std::optional<TzServerPage> TzCmdWebServer::handOver(TzCmdHttpRequest request,
                                                     std::chrono::milliseconds mainThreadWait) {
    const std::shared_ptr<TzCmdServerShared> shared = fShared;
    auto call = std::make_shared<TzCmdServerCall>();
    call->request = std::move(request);
    std::shared_ptr<TzHandOver> token;
    {
        std::lock_guard lock(shared->m);
        if (shared->stopping) return std::nullopt;
        // Posted under the server's lock, so the call cannot start before it is listed for Stop
        // to cancel; the call itself takes only its own lock.
        token = PostHandOver(call, [shared, call](std::unique_lock<std::mutex> &posted) {
            TzCmdWebServer *owner = shared->owner;
            if (!owner) return false;
            call->started = true;
            posted.unlock();
            const auto twins =
                takeUpTwins(*shared, *call, [owner, call] { return owner->shareable(call->request); });
            auto r = std::make_shared<TzServerPage>(owner->reply(call->request));
            settleTwins(twins, r);
            posted.lock();
            call->reply = std::move(r);
            call->sharedReply = !twins.empty();
            return true;
        });
        if (!token) return std::nullopt;
        call->token = token;
        shared->pending.push_back(call);
    }
    bool done = false;
    {
        std::unique_lock lock(call->m);
        const auto settled = [&] { return token->Done || token->Cancelled; };
        // A request the main thread has not taken up in time is withdrawn; one it has begun runs
        // to its end (a command may already have switched an output), unless the server stops.
        if (!call->cv.wait_for(lock, mainThreadWait, [&] { return settled() || call->started; }))
            token->Cancelled = true;
        call->cv.wait(lock, settled);
        done = token->Done;
    }
    {
        std::lock_guard lock(shared->m);
        std::erase(shared->pending, call);
    }
    if (!done) return std::nullopt;
    if (call->sharedReply) return *call->reply;
    return std::move(*call->reply);
}

bool TzCmdWebServer::shareable(const TzCmdHttpRequest &request) const {
    if (!request.Page.empty()) return true;
    const nlohmann::json parsed = nlohmann::json::parse(request.Text, nullptr, false);
    if (!parsed.is_object()) return true; // refused without running anything
    const std::string method = JsonMemberText(parsed, "method");
    return std::none_of(fMethods.begin(), fMethods.end(),
                        [&](const TzServerMethod &m) { return m.MethodName == method && !m.ReadOnly; });
}

TzServerPage TzCmdWebServer::reply(const TzCmdHttpRequest &request) {
    TzServerPage page;
    if (request.Page.empty()) {
        page.Body = ProcessRequest(request.Text);
        return page;
    }
    // The HTTP side routes only the paths of pages; nothing throws back across the hand-over.
    try {
        return fPages.at(request.Page)();
    } catch (...) {
        page.Status = 500;
        page.Body = "the page could not be made\n";
        return page;
    }
}

std::string TzCmdWebServer::ErrorReply(const std::string &aMessage, const std::string &aId) {
    return "{\"error\": {\"message\": " + JsonQuote(aMessage) + "}, \"id\": " + JsonQuote(aId) + "}";
}

std::string TzCmdWebServer::SuccessReply(const std::string &aResult, const std::string &aId,
                                         std::string_view aFormat) {
    const std::optional<Layout> layout = layoutOf(aFormat);
    if (!layout && aFormat != "3") {
        std::string reply;
        reply.reserve(aResult.size() + aId.size() + 24);
        reply += "{\"result\": ";
        reply += aResult;
        reply += ", \"id\": ";
        AppendJsonQuoted(reply, aId);
        reply += '}';
        return reply;
    }
    const auto result = nlohmann::ordered_json::parse(aResult, nullptr, false);
    if (aFormat == "3") {
        if (result.is_discarded()) return {};
        const nlohmann::ordered_json reply{{"result", result}, {"id", aId}};
        return reply.dump(4, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
    }
    if (result.is_discarded()) return SuccessReply(aResult, aId, "0");
    std::string laidOut;
    writeLaidOut(result, *layout, false, laidOut);
    return SuccessReply(laidOut, aId, "0");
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
        return SuccessReply(result.Hint, id, format.empty() ? "0" : format);
    } catch (...) {
        return ErrorReply(message, id);
    }
}
