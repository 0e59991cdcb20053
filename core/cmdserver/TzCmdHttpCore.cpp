// The command server's HTTP side on the system's HTTP library. The library parses requests
// and writes replies; this file owns the sockets around it. Each accepted connection is
// served by its own loop (the library's per-connection hook) over a stream that enforces
// what the library alone does not: a size limit for the request head and for the body
// however it is framed, a deadline for a whole request on top of the per-read time-out
// (so a client that trickles bytes cannot hold a thread), and an abort from Stop.

#include "core/cmdserver/TzCmdHttpCore.h"

#include <httplib.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>
#include <mutex>
#include <set>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

int msUntil(Clock::time_point t) {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(t - Clock::now()).count();
    return int(std::clamp<long long>(ms, 0, INT_MAX));
}

bool iequals(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

std::string sockName(const sockaddr_storage &a, int &port) {
    char text[INET6_ADDRSTRLEN] = "";
    if (a.ss_family == AF_INET) {
        const auto &v4 = reinterpret_cast<const sockaddr_in &>(a);
        ::inet_ntop(AF_INET, &v4.sin_addr, text, sizeof text);
        port = ntohs(v4.sin_port);
    } else if (a.ss_family == AF_INET6) {
        const auto &v6 = reinterpret_cast<const sockaddr_in6 &>(a);
        ::inet_ntop(AF_INET6, &v6.sin6_addr, text, sizeof text);
        port = ntohs(v6.sin6_port);
    } else {
        port = -1;
    }
    return text;
}

// A request refused before it reaches a handler.
struct Refusal {
    int Status = 0; // 0: not refused
    std::string Text;
};

// One connection's byte stream for the library. Reads are buffered (the library reads the
// head byte by byte). The head is delivered up to its blank line and no further, so the
// stream knows which bytes are head and which are body and can count each against its limit.
class ConnStream final : public httplib::Stream {
public:
    enum class Fault { None, HeadTooLarge, BodyTooLarge, TimedOut, Closed };

    ConnStream(int fd, const TzCmdServerLimits &limits) : fFd(fd), fLimits(limits) {}

    // Waits up to `ms` for the first byte of the next request (buffered bytes count).
    // False when the peer closed, stayed silent, or the socket was shut down.
    bool WaitForRequest(int ms) {
        if (fOff < fLen) return true;
        const auto until = Clock::now() + std::chrono::milliseconds(ms);
        for (;;) {
            pollfd p{fFd, POLLIN, 0};
            const int r = ::poll(&p, 1, msUntil(until));
            if (r < 0 && errno == EINTR) continue;
            if (r <= 0) return false;
            const ssize_t got = ::recv(fFd, fBuf, sizeof fBuf, 0);
            if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
            if (got <= 0) return false;
            fOff = 0;
            fLen = size_t(got);
            return true;
        }
    }

    void BeginRequest() {
        fFault = Fault::None;
        fSuppressWrites = false;
        fHead = true;
        fWindow = 0;
        fHeadBytes = 0;
        fBodyBytes = 0;
        fReadDeadline = Clock::now() + std::chrono::milliseconds(fLimits.RequestTimeoutMs);
        fWriteStarted = false;
    }

    Fault fault() const { return fFault; }

    // The reply for a request the stream itself cut off (too large, too slow); false when
    // there is none to send. Bypasses the suppression of the library's own reply.
    bool SendCannedReply() {
        const char *status = nullptr;
        std::string text;
        switch (fFault) {
        case Fault::HeadTooLarge:
            status = "431 Request Header Fields Too Large";
            text = "request line and headers above " + std::to_string(fLimits.MaxHead) + " bytes\n";
            break;
        case Fault::BodyTooLarge:
            status = "413 Payload Too Large";
            text = "request body above " + std::to_string(fLimits.MaxBody) + " bytes\n";
            break;
        case Fault::TimedOut:
            status = "408 Request Timeout";
            text = "the request did not arrive in time\n";
            break;
        default:
            return false;
        }
        const std::string reply = std::string("HTTP/1.1 ") + status +
                                  "\r\nConnection: close\r\nContent-Length: " + std::to_string(text.size()) +
                                  "\r\nContent-Type: text/plain\r\n\r\n" + text;
        fSuppressWrites = false;
        fWriteStarted = false;
        size_t off = 0;
        while (off < reply.size()) {
            const ssize_t n = write(reply.data() + off, reply.size() - off);
            if (n <= 0) break;
            off += size_t(n);
        }
        return true;
    }

    // --- httplib::Stream ------------------------------------------------------------------

    bool is_readable() const override {
        if (fOff < fLen) return true;
        pollfd p{fFd, POLLIN, 0};
        return ::poll(&p, 1, std::min(fLimits.ReadTimeoutMs, msUntil(fReadDeadline))) > 0;
    }

    bool is_writable() const override {
        pollfd p{fFd, POLLOUT, 0};
        return ::poll(&p, 1, fLimits.WriteTimeoutMs) > 0;
    }

    ssize_t read(char *ptr, size_t size) override {
        if (fFault != Fault::None) return fFault == Fault::Closed ? 0 : -1;
        if (size == 0) return 0;
        if (fOff == fLen && !fill()) return fFault == Fault::Closed ? 0 : -1;
        size_t n = std::min(size, fLen - fOff);
        if (fHead) {
            for (size_t i = 0; i < n; ++i) {
                fWindow = (fWindow << 8) | static_cast<unsigned char>(fBuf[fOff + i]);
                if (fWindow == 0x0D0A0D0Au) { // CR LF CR LF: the head ends here
                    n = i + 1;
                    fHead = false;
                    break;
                }
            }
            fHeadBytes += n;
            if (fHeadBytes > fLimits.MaxHead) return failRead(Fault::HeadTooLarge);
        } else {
            // Raw body bytes, chunk framing included; the decoded body is checked against
            // MaxBody by the handler, this only bounds what a framing trick can make us read.
            fBodyBytes += n;
            if (fBodyBytes > 2 * fLimits.MaxBody + 4096) return failRead(Fault::BodyTooLarge);
        }
        std::memcpy(ptr, fBuf + fOff, n);
        fOff += n;
        return ssize_t(n);
    }

    ssize_t write(const char *ptr, size_t size) override {
        if (fSuppressWrites) return ssize_t(size);
        if (!fWriteStarted) {
            fWriteStarted = true;
            fWriteDeadline = Clock::now() + std::chrono::milliseconds(fLimits.RequestTimeoutMs);
        }
        for (;;) {
            const int wait = std::min(fLimits.WriteTimeoutMs, msUntil(fWriteDeadline));
            pollfd p{fFd, POLLOUT, 0};
            const int r = wait > 0 ? ::poll(&p, 1, wait) : 0;
            if (r < 0 && errno == EINTR) continue;
            if (r <= 0) return -1;
            const ssize_t n = ::send(fFd, ptr, size, MSG_NOSIGNAL);
            if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
            return n;
        }
    }

    void get_remote_ip_and_port(std::string &ip, int &port) const override {
        sockaddr_storage a{};
        socklen_t len = sizeof a;
        port = -1;
        if (::getpeername(fFd, reinterpret_cast<sockaddr *>(&a), &len) == 0) ip = sockName(a, port);
    }

    void get_local_ip_and_port(std::string &ip, int &port) const override {
        sockaddr_storage a{};
        socklen_t len = sizeof a;
        port = -1;
        if (::getsockname(fFd, reinterpret_cast<sockaddr *>(&a), &len) == 0) ip = sockName(a, port);
    }

    // The library answers 500 for descriptors at or above FD_SETSIZE (it was built to watch
    // sockets with select()); this stream itself uses poll() and has no such limit.
    socket_t socket() const override { return fFd; }

private:
    ssize_t failRead(Fault f) {
        fFault = f;
        // The library answers a failed read with its own 400; ours replaces it.
        fSuppressWrites = f != Fault::Closed;
        return f == Fault::Closed ? 0 : -1;
    }

    bool fill() {
        for (;;) {
            const int wait = std::min(fLimits.ReadTimeoutMs, msUntil(fReadDeadline));
            pollfd p{fFd, POLLIN, 0};
            const int r = wait > 0 ? ::poll(&p, 1, wait) : 0;
            if (r < 0 && errno == EINTR) continue;
            if (r <= 0) {
                failRead(r == 0 ? Fault::TimedOut : Fault::Closed);
                return false;
            }
            const ssize_t got = ::recv(fFd, fBuf, sizeof fBuf, 0);
            if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
            if (got <= 0) {
                failRead(Fault::Closed);
                return false;
            }
            fOff = 0;
            fLen = size_t(got);
            return true;
        }
    }

    int fFd;
    const TzCmdServerLimits &fLimits;
    char fBuf[4096];
    size_t fOff = 0, fLen = 0;
    Fault fFault = Fault::None;
    bool fSuppressWrites = false;
    bool fHead = true;
    uint32_t fWindow = 0; // the last four head bytes
    size_t fHeadBytes = 0, fBodyBytes = 0;
    Clock::time_point fReadDeadline = Clock::now();
    Clock::time_point fWriteDeadline = Clock::now();
    bool fWriteStarted = false;
};

// What the handlers of one connection thread need to know about the request in progress.
struct Conn {
    bool setUp = false; // the library parsed the head and handed the request over
    Refusal refusal;
    bool mustClose = false; // unread bytes remain, or the request was refused
    bool noBody = false;    // a body method without Content-Length or chunked framing
};

thread_local Conn *tlsConn = nullptr;

// Ends the connection after this reply and says so in the reply. The request object is the
// library's own, mutable one, handed to handlers as const.
void closeAfterReply(const httplib::Request &req) {
    if (tlsConn) tlsConn->mustClose = true;
    auto &headers = const_cast<httplib::Request &>(req).headers;
    headers.erase("Connection");
    headers.emplace("Connection", "close");
}

const char *statusText(int status) {
    switch (status) {
    case 400:
        return "Bad Request";
    case 404:
        return "Not Found";
    case 405:
        return "Method Not Allowed";
    case 408:
        return "Request Timeout";
    case 413:
        return "Payload Too Large";
    case 414:
        return "URI Too Long";
    case 415:
        return "Unsupported Media Type";
    case 416:
        return "Range Not Satisfiable";
    case 417:
        return "Expectation Failed";
    case 431:
        return "Request Header Fields Too Large";
    case 500:
        return "Internal Server Error";
    case 501:
        return "Not Implemented";
    case 503:
        return "Service Unavailable";
    default:
        return "Error";
    }
}

// Methods after which the library reads a body.
bool libraryReadsBody(const std::string &method) {
    return method == "POST" || method == "PUT" || method == "PATCH" || method == "DELETE" || method == "PRI";
}

} // namespace

class TzCmdHttpCore::Impl {
public:
    Impl(const TzCmdServerLimits &limits, RequestHandler handler)
        : fLimits(limits), fHandler(std::move(handler)), fServer(*this) {}

    // The library's server with this file's per-connection loop.
    class Server final : public httplib::Server {
    public:
        explicit Server(Impl &owner) : fOwner(owner) {}
        void Adopt(int fd) { svr_sock_ = fd; }
        int ReleaseListener() { return svr_sock_.exchange(INVALID_SOCKET); }

    private:
        bool process_and_close_socket(socket_t sock) override { return fOwner.serve(*this, sock); }
        friend class Impl;
        // One request and its reply; `closedByClient` when the request asked to close.
        bool processOne(ConnStream &stream, bool last, bool &closedByClient,
                        const std::function<void(httplib::Request &)> &setup) {
            closedByClient = false;
            return process_request(stream, last, closedByClient, setup);
        }
        Impl &fOwner;
    };

    bool listen(const std::string &address, int port, std::string &error);
    void stop();
    int boundPort() const;
    bool listening() const { return fThread.joinable(); }

private:
    bool serve(Server &server, int sock);
    void setupRequest(Conn &conn, httplib::Request &req) const;
    httplib::Server::HandlerResponse preRouting(const httplib::Request &req, httplib::Response &res);
    void answer(const httplib::Request &req, const std::string &text, httplib::Response &res);
    void install();

    bool enroll(int fd) {
        std::lock_guard lock(fMutex);
        if (fStopping) return false;
        fSockets.insert(fd);
        return true;
    }
    void leave(int fd) {
        std::lock_guard lock(fMutex);
        fSockets.erase(fd);
    }
    bool stopping() const {
        std::lock_guard lock(fMutex);
        return fStopping;
    }

    const TzCmdServerLimits fLimits;
    RequestHandler fHandler;
    Server fServer;
    std::thread fThread;
    int fBoundPort = 0;
    bool fUsed = false;
    mutable std::mutex fMutex;
    bool fStopping = false;
    std::set<int> fSockets; // connections being served
};

bool TzCmdHttpCore::Impl::listen(const std::string &address, int port, std::string &error) {
    if (fUsed) {
        error = "this server object has listened before";
        return false;
    }
    if (port < 0 || port > 65535) {
        error = "port " + std::to_string(port) + " is not 0..65535";
        return false;
    }
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE | AI_NUMERICHOST | AI_NUMERICSERV;
    addrinfo *found = nullptr;
    const std::string service = std::to_string(port);
    if (const int rc = ::getaddrinfo(address.c_str(), service.c_str(), &hints, &found); rc != 0) {
        error = "\"" + address + "\" is not a numeric IPv4 or IPv6 address: " + ::gai_strerror(rc);
        return false;
    }
    const int fd = ::socket(found->ai_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        error = std::strerror(errno);
        ::freeaddrinfo(found);
        return false;
    }
    // SO_REUSEADDR only: it lets a restarted program bind past connections in TIME_WAIT.
    // Port sharing (SO_REUSEPORT) is left off, so a second program on the same port fails
    // here instead of silently taking half of the connections.
    const int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    const bool ok = ::bind(fd, found->ai_addr, found->ai_addrlen) == 0 && ::listen(fd, 128) == 0;
    const int bindErrno = errno;
    ::freeaddrinfo(found);
    if (!ok) {
        error = std::strerror(bindErrno);
        ::close(fd);
        return false;
    }
    sockaddr_storage a{};
    socklen_t len = sizeof a;
    fBoundPort = port;
    if (::getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len) == 0) sockName(a, fBoundPort);

    fUsed = true;
    install();
    {
        std::lock_guard lock(fMutex);
        fStopping = false;
    }
    fServer.Adopt(fd);
    fThread = std::thread([this] { fServer.listen_after_bind(); });
    return true;
}

void TzCmdHttpCore::Impl::install() {
    const int threads = std::max(1, fLimits.ConnectionThreads);
    fServer.new_task_queue = [threads] { return new httplib::ThreadPool(size_t(threads)); };
    fServer.set_payload_max_length(fLimits.MaxBody);
    fServer.set_read_timeout(fLimits.ReadTimeoutMs / 1000, (fLimits.ReadTimeoutMs % 1000) * 1000);
    fServer.set_write_timeout(fLimits.WriteTimeoutMs / 1000, (fLimits.WriteTimeoutMs % 1000) * 1000);
    // Only the Keep-Alive reply header comes from these; the loop in serve() applies them.
    fServer.set_keep_alive_timeout(std::max(1, fLimits.KeepAliveTimeoutMs / 1000));
    fServer.set_keep_alive_max_count(size_t(std::max(1, fLimits.KeepAliveMaxRequests)));
    fServer.set_pre_routing_handler(
        [this](const httplib::Request &req, httplib::Response &res) { return preRouting(req, res); });
    fServer.set_expect_100_continue_handler([](const httplib::Request &, httplib::Response &res) {
        const Conn *c = tlsConn;
        if (!c || c->refusal.Status == 0) return 100;
        res.status = c->refusal.Status;
        res.set_content(c->refusal.Text, "text/plain");
        return c->refusal.Status;
    });
    // Bodies of the methods the library reads; everything else is answered before routing.
    auto withBody = [this](const httplib::Request &req, httplib::Response &res) {
        if (req.body.size() > fLimits.MaxBody) {
            closeAfterReply(req);
            res.status = 413;
            res.set_content("request body above " + std::to_string(fLimits.MaxBody) + " bytes\n",
                            "text/plain");
            return;
        }
        answer(req, req.method == "POST" ? req.body : std::string(), res);
    };
    fServer.Post(".*", withBody);
    fServer.Put(".*", withBody);
    fServer.Patch(".*", withBody);
    fServer.Delete(".*", withBody);
    // The library's own refusals (malformed request line, URI too long, ...) get a text.
    fServer.set_error_handler([](const httplib::Request &, httplib::Response &res) {
        if (res.body.empty())
            res.set_content(std::to_string(res.status) + " " + statusText(res.status) + "\n", "text/plain");
    });
}

// Runs on the connection thread once the head is parsed, before routing: the request may
// still be changed here.
void TzCmdHttpCore::Impl::setupRequest(Conn &conn, httplib::Request &req) const {
    conn = Conn();
    conn.setUp = true;
    // The path is not looked at; routing on a short one keeps the library's regular
    // expressions cheap.
    req.path = "/";
    // Replies are small and go out whole and uncompressed.
    req.ranges.clear();
    req.headers.erase("Accept-Encoding");

    auto refuse = [&](int status, std::string text) {
        if (conn.refusal.Status == 0) conn.refusal = {status, std::move(text)};
    };
    const bool chunked = req.has_header("Transfer-Encoding");
    const bool sized = req.has_header("Content-Length");
    uint64_t length = 0;
    if (req.has_header("Content-Encoding") && !iequals(req.get_header_value("Content-Encoding"), "identity"))
        refuse(415, "compressed request bodies are not accepted\n");
    if (chunked && (req.get_header_value_count("Transfer-Encoding") > 1 ||
                    !iequals(req.get_header_value("Transfer-Encoding"), "chunked")))
        refuse(501, "only the chunked transfer coding is supported\n");
    if (chunked && sized) refuse(400, "both Content-Length and Transfer-Encoding\n");
    if (sized) {
        const std::string v = req.get_header_value("Content-Length");
        const bool digits = !v.empty() && v.size() <= 18 &&
                            std::all_of(v.begin(), v.end(), [](char ch) { return ch >= '0' && ch <= '9'; });
        if (!digits || req.get_header_value_count("Content-Length") > 1)
            refuse(400, "bad Content-Length\n");
        else
            length = std::stoull(v);
        if (length > fLimits.MaxBody)
            refuse(413, "request body above " + std::to_string(fLimits.MaxBody) + " bytes\n");
    }
    if (!libraryReadsBody(req.method)) {
        if (chunked || length > 0) conn.mustClose = true; // the library leaves that body unread
    } else if (!chunked && !sized) {
        conn.noBody = true; // without framing a request has no body; the library would read to EOF
    }
    if (conn.refusal.Status != 0) conn.mustClose = true;
    if (conn.mustClose) {
        req.headers.erase("Connection");
        req.headers.emplace("Connection", "close"); // makes the reply say so
    }
}

httplib::Server::HandlerResponse TzCmdHttpCore::Impl::preRouting(const httplib::Request &req,
                                                                 httplib::Response &res) {
    const Conn *c = tlsConn;
    if (c && c->refusal.Status != 0) {
        res.status = c->refusal.Status;
        res.set_content(c->refusal.Text, "text/plain");
        return httplib::Server::HandlerResponse::Handled;
    }
    if (req.method == "GET") {
        const std::string json = req.get_param_value("json");
        if (json.empty())
            res.set_content("json parameter expected", "text/html");
        else
            answer(req, json, res);
        return httplib::Server::HandlerResponse::Handled;
    }
    if (!libraryReadsBody(req.method) || (c && c->noBody)) {
        answer(req, std::string(), res); // HEAD, OPTIONS, ... and body methods without a body
        return httplib::Server::HandlerResponse::Handled;
    }
    return httplib::Server::HandlerResponse::Unhandled;
}

void TzCmdHttpCore::Impl::answer(const httplib::Request &req, const std::string &text,
                                 httplib::Response &res) {
    std::optional<std::string> reply;
    try {
        reply = fHandler(text);
    } catch (...) {
        reply.reset();
    }
    if (!reply) {
        closeAfterReply(req);
        res.status = 503;
        res.set_content("the command server is stopping\n", "text/plain");
        return;
    }
    res.set_header("Cache-Control", "no-cache");
    res.set_content(*reply, "text/plain; charset=utf-8");
}

bool TzCmdHttpCore::Impl::serve(Server &server, int sock) {
    ::fcntl(sock, F_SETFD, FD_CLOEXEC);
    // The library sends a reply's head and body in separate writes; without this the body
    // waits for the client's delayed acknowledgement of the head (tens of milliseconds).
    const int one = 1;
    ::setsockopt(sock, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    if (!enroll(sock)) {
        ::close(sock);
        return false;
    }
    ConnStream stream(sock, fLimits);
    Conn conn;
    bool linger = false;
    const int maxRequests = std::max(1, fLimits.KeepAliveMaxRequests);
    for (int served = 0; served < maxRequests; ++served) {
        if (!stream.WaitForRequest(served == 0 ? fLimits.ReadTimeoutMs : fLimits.KeepAliveTimeoutMs)) break;
        if (stopping()) break;
        stream.BeginRequest();
        const bool last = served + 1 == maxRequests;
        bool ok = false;
        bool closedByClient = false;
        conn = Conn();
        tlsConn = &conn;
        try {
            ok = server.processOne(stream, last, closedByClient,
                                   [&](httplib::Request &req) { setupRequest(conn, req); });
        } catch (...) {
            ok = false;
        }
        tlsConn = nullptr;
        if (stream.SendCannedReply()) {
            linger = stream.fault() != ConnStream::Fault::TimedOut;
            break;
        }
        // A request the library refused before handing it over (malformed head) leaves the
        // stream in an unknown place: close after its reply.
        if (conn.mustClose || !conn.setUp) linger = true;
        if (!ok || closedByClient || last || linger || stream.fault() != ConnStream::Fault::None) break;
    }
    leave(sock);
    if (linger) {
        // Unread request bytes would make close() send a reset that can destroy the reply
        // in the client's buffers: finish sending, then drain briefly before closing.
        ::shutdown(sock, SHUT_WR);
        const auto until = Clock::now() + std::chrono::milliseconds(500);
        char sink[4096];
        size_t drained = 0;
        for (;;) {
            pollfd p{sock, POLLIN, 0};
            if (::poll(&p, 1, msUntil(until)) <= 0) break;
            const ssize_t n = ::recv(sock, sink, sizeof sink, 0);
            if (n <= 0 || (drained += size_t(n)) > 4 * fLimits.MaxBody) break;
        }
    }
    ::close(sock);
    return true;
}

void TzCmdHttpCore::Impl::stop() {
    {
        std::lock_guard lock(fMutex);
        fStopping = true;
        for (int fd : fSockets)
            ::shutdown(fd, SHUT_RDWR); // wakes the connection thread; it closes the socket
    }
    if (const int lfd = fServer.ReleaseListener(); lfd != INVALID_SOCKET) {
        ::shutdown(lfd, SHUT_RDWR); // wakes the accepting thread
        ::close(lfd);
    }
    if (fThread.joinable()) fThread.join(); // returns once every connection thread has ended
    fBoundPort = 0;
}

int TzCmdHttpCore::Impl::boundPort() const {
    return fThread.joinable() ? fBoundPort : 0;
}

TzCmdHttpCore::TzCmdHttpCore(const TzCmdServerLimits &limits, RequestHandler handler)
    : d(std::make_unique<Impl>(limits, std::move(handler))) {}

TzCmdHttpCore::~TzCmdHttpCore() {
    Stop();
}

bool TzCmdHttpCore::Listen(const std::string &address, int port, std::string &error) {
    if (d->listening()) {
        error = "already listening";
        return false;
    }
    return d->listen(address, port, error);
}

void TzCmdHttpCore::Stop() {
    d->stop();
}

bool TzCmdHttpCore::Listening() const {
    return d->listening();
}

int TzCmdHttpCore::BoundPort() const {
    return d->boundPort();
}
