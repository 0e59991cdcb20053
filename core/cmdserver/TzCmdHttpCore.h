#pragma once

#include "core/cmdserver/TzCmdWebServer.h"

#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>

// The HTTP side of the command server: the listening socket, the acceptor and connection
// threads and the HTTP/1.1 exchange, with the limits of TzCmdServerLimits enforced and the
// token checked. It knows nothing of JSON: every request that passes the limits and the token
// becomes a request (a page's path, or a command's text) handed to RequestHandler. Created,
// listened and stopped from one thread (the main thread).
class TzCmdHttpCore {
public:
    // Runs on a connection thread: the reply, or nothing when the request cannot be served now
    // (stopping, or the main thread did not take it up in time); the client then gets 503.
    using RequestHandler = std::function<std::optional<TzServerPage>(TzCmdHttpRequest request)>;

    // `pages`: the paths a GET or HEAD of which is a page request.
    TzCmdHttpCore(const TzCmdServerLimits &limits, std::set<std::string> pages, RequestHandler handler);
    ~TzCmdHttpCore(); // Stop
    TzCmdHttpCore(const TzCmdHttpCore &) = delete;
    TzCmdHttpCore &operator=(const TzCmdHttpCore &) = delete;

    // Binds and starts accepting; once per object. False with the reason in `error` when the address is not a
    // numeric address or the socket cannot be bound (for instance the port is taken).
    bool Listen(const std::string &address, int port, std::string &error);
    // Closes the listening socket and every connection, and joins the acceptor and connection
    // threads.
    void Stop();
    bool Listening() const;
    int BoundPort() const;
    // The token requests must carry from now on (empty: none). Kept as its SHA-256 digest only.
    void SetToken(const std::string &token);

private:
    class Impl;
    std::unique_ptr<Impl> d;
};
