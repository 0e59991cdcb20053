#pragma once

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// What a command method gives back: on success Hint is the result as compact JSON text,
// on failure the error message (UTF-8).
struct TzServerMethodResult {
    bool Success = false;
    std::string Hint;
};

// A command method: gets the request object (a JSON object with at least one member) and
// runs on the main thread.
using TzServerMethodProc = std::function<TzServerMethodResult(const nlohmann::json &aRequest)>;

struct TzServerMethod {
    std::string MethodName;
    TzServerMethodProc MethodProc;
    bool ReadOnly = false; // changes nothing: one run may answer identical requests that wait
};

// A reply that is not a command's: an HTTP status, the content type and the body.
struct TzServerPage {
    int Status = 200;
    std::string ContentType = "text/plain; charset=utf-8";
    std::string Body;
};
// Makes a page on the main thread, for a GET or HEAD of the page's path.
using TzServerPageProc = std::function<TzServerPage()>;

// Limits that keep bad or hostile clients from costing more than a bounded share of the
// server for a bounded time. A connection waits for each request's first byte without a
// connection thread; it takes one only while a request is read, run and answered. Refusals
// for want of room are 503 replies that close the connection. Times in milliseconds, sizes
// in bytes.
struct TzCmdServerLimits {
    size_t MaxBody = 64 * 1024;    // request body after transfer decoding (413 above it)
    size_t MaxHead = 16 * 1024;    // request line and headers together (431 above it)
    int FirstByteTimeoutMs = 2000; // a new connection's wait for its first request (closed after it)
    int ReadTimeoutMs = 5000;      // longest silence while a request arrives (408)
    int RequestTimeoutMs = 10000;  // a whole request, first byte to last (408), and a whole reply
    int WriteTimeoutMs = 5000;     // longest stall while the reply is sent
    int KeepAliveTimeoutMs = 5000; // idle time between requests on one connection
    int KeepAliveMaxRequests = 100;
    int MainThreadWaitMs = 5000;    // until the main thread takes a request up (503 after it)
    int ConnectionThreads = 32;     // requests served at once
    int MaxQueuedRequests = 64;     // requests that arrived and wait for a connection thread
    int MaxConnections = 512;       // open connections, idle ones included
    int MaxConnectionsPerPeer = 64; // open connections from one client address
};

// One request as the HTTP side hands it on: a GET of a page, or a command's text.
struct TzCmdHttpRequest {
    std::string Page; // the page's path; empty for a command
    std::string Text; // the command's request text
};

struct TzCmdServerShared;
class TzCmdHttpCore;

// The HTTP JSON command server. Any path but a page's; GET takes the request from the query
// parameter "json", POST from the body, other methods get the "Bad JSON Request." reply. A GET
// or HEAD of a page's exact path (query aside) gets the page. Connection threads hand every
// request to the main thread and wait for the reply; stopping releases them, so a request that
// waits for the main thread never blocks Stop or the destructor, and a request the main thread
// does not take up within the limit gets 503 and never runs. A page, or a request whose methods
// are all read-only, answers with one run every identical request (same page, or same text)
// that is waiting when it starts: each gets a reply made after it arrived, and a burst of
// polling clients costs the main thread one run instead of one each.
//
// With a token set, a request runs only with the header "Authorization: Bearer <token>"; any
// other gets 401 with "WWW-Authenticate: Bearer" from the connection thread, and nothing of
// it reaches the main thread.
//
// AddMethod, AddPage, Start, Stop, the setters and ProcessRequest: main thread only.
class TzCmdWebServer {
public:
    static constexpr int DefaultPort = 36360;

    TzCmdWebServer();
    ~TzCmdWebServer(); // Stop
    TzCmdWebServer(const TzCmdWebServer &) = delete;
    TzCmdWebServer &operator=(const TzCmdWebServer &) = delete;

    // The program-wide instance, created on first use; FreeInstance stops and frees it.
    static TzCmdWebServer &Instance();
    static void FreeInstance();

    // Appends a method; names are not checked for duplicates (every method of the name
    // runs, in registration order; the last result counts). `aReadOnly`: it changes nothing,
    // so identical requests that wait together may share one run.
    void AddMethod(const std::string &aMethodName, TzServerMethodProc aProc, bool aReadOnly = false);
    const std::vector<TzServerMethod> &MethodList() const { return fMethods; }
    // Adds (or replaces) the page at `aPath` ("/metrics"); takes effect at the next Start.
    void AddPage(const std::string &aPath, TzServerPageProc aProc);

    // Starts listening on ListenAddress():Port(). True when listening (also when it already
    // was); false when the socket cannot be bound, with the reason on stderr.
    bool Start();
    // Why the last Start failed: the error text, and EADDRINUSE, EACCES or EADDRNOTAVAIL
    // when it was one of those (else 0); 0 and empty after a Start that succeeded.
    int StartErrno() const { return fStartErrno; }
    const std::string &StartError() const { return fStartError; }
    // Stops listening, releases requests waiting for the main thread (their clients get
    // 503), closes every connection and joins the connection threads. True when stopped.
    bool Stop();
    bool Listening() const;

    // Take effect at the next Start. Port 0 lets the system choose a free port.
    int Port() const { return fPort; }
    void SetPort(int Value) { fPort = Value; }
    // A numeric IPv4 or IPv6 address; "0.0.0.0" (the default) listens on every IPv4 address.
    std::string ListenAddress() const { return fListenAddress; }
    void SetListenAddress(const std::string &aAddress) { fListenAddress = aAddress; }
    void SetLimits(const TzCmdServerLimits &aLimits) { fLimits = aLimits; }
    const TzCmdServerLimits &Limits() const { return fLimits; }
    // The port actually listened on while listening, else 0.
    int BoundPort() const;
    // The token every request must carry from now on; empty: none (the default). Takes
    // effect at once, for requests whose head arrives afterwards.
    void SetToken(const std::string &aToken);
    // Whether a token is set.
    bool Guarded() const { return !fToken.empty(); }

    // One request text in, the reply text out: parse, dispatch by "method", wrap the result
    // or the error with the request's "id", apply "format".
    std::string ProcessRequest(const std::string &aText);

    // Requests handed to the main thread and not answered yet (any thread).
    int PendingRequests() const;

    // The reply shapes, with the message and the id escaped as JSON strings.
    static std::string ErrorReply(const std::string &aMessage, const std::string &aId);
    // `aResult` is JSON text, laid out for "format" ("1", "2", "2a", "2b", "3") from its value,
    // so that no string in it changes; any other format leaves it as it is, and so do the
    // formats that break lines when it does not parse ("3" then gives "").
    static std::string SuccessReply(const std::string &aResult, const std::string &aId,
                                    std::string_view aFormat);

private:
    // Connection thread: the reply made on the main thread, or nothing when the server stops
    // or the main thread does not take the request up within `mainThreadWait`.
    std::optional<TzServerPage> handOver(TzCmdHttpRequest request, std::chrono::milliseconds mainThreadWait);
    // Main thread: the reply to one request.
    TzServerPage reply(const TzCmdHttpRequest &request);
    // Main thread: whether answering the request changes nothing (a page, a text that is
    // refused, or one whose methods are all read-only), so that identical requests waiting
    // meanwhile may take the same reply.
    bool shareable(const TzCmdHttpRequest &request) const;

    int fPort = DefaultPort;
    std::string fListenAddress = "0.0.0.0";
    int fStartErrno = 0;
    std::string fStartError;
    TzCmdServerLimits fLimits;
    std::string fToken;
    std::vector<TzServerMethod> fMethods;
    std::map<std::string, TzServerPageProc> fPages;
    std::shared_ptr<TzCmdServerShared> fShared;
    std::unique_ptr<TzCmdHttpCore> fCore;
};
