// The command server's HTTP side on the system's HTTP library. The library parses requests
// and writes replies; this file owns the sockets around it. One acceptor thread accepts
// connections and reads, in one poll() over all of them, each request until it has arrived
// whole (its head, and its body as the head frames it) or is too large or too slow; only then
// does a connection go to a connection thread, so a client that trickles bytes holds a
// descriptor and a buffer, never a thread. The connection thread serves the request over a
// stream that enforces what the library alone does not: a size limit for the request head and
// for the body however it is framed, a deadline, and an abort from Stop. Between requests a
// kept-alive connection goes back to the acceptor. When a client address, or the server as a
// whole, is at its connection limit, a newcomer takes the place of the connection that has
// been idle longest (waiting for a request), as busy web servers reuse idle connections; only
// when every connection is busy is the newcomer refused.

#include "core/cmdserver/TzCmdHttpCore.h"

#include <httplib.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// How long the unread rest of a refused request is read and thrown away before its connection
// closes: closing with unread bytes would send a reset that can destroy the reply in the
// client's buffers.
constexpr int LingerMs = 500;
// Accepting pauses this long when the process runs out of descriptors.
constexpr int AcceptPauseMs = 100;
// Connections accepted in one go before the acceptor looks at its other sockets again.
constexpr int AcceptBurst = 64;
// Bytes the acceptor reads from one connection in one go.
constexpr size_t ReadPiece = 16 * 1024;

const char *const TooSlowText = "the request did not arrive in time\n";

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

// A complete reply that closes the connection, for refusals made outside the library.
std::string cannedReply(int status, const std::string &text) {
    return "HTTP/1.1 " + std::to_string(status) + " " + statusText(status) +
           "\r\nConnection: close\r\nContent-Length: " + std::to_string(text.size()) +
           "\r\nContent-Type: text/plain\r\n\r\n" + text;
}

// A request refused before it reaches a handler.
struct Refusal {
    int Status = 0; // 0: not refused
    std::string Text;
    bool Challenge = false; // ask for the token (401)
};

void applyRefusal(const Refusal &r, httplib::Response &res) {
    res.status = r.Status;
    if (r.Challenge) res.set_header("WWW-Authenticate", "Bearer");
    res.set_content(r.Text, "text/plain");
}

// The token as the server keeps it: its SHA-256 digest.
struct TokenGuard {
    bool Set = false;
    bool Usable = false; // the digest could be made (else nothing matches)
    std::array<unsigned char, 32> Digest{};
};

bool sha256(std::string_view text, std::array<unsigned char, 32> &out) {
    unsigned int n = 0;
    return EVP_Digest(text.data(), text.size(), out.data(), &n, EVP_sha256(), nullptr) == 1 &&
           n == out.size();
}

// Whether the request carries the token: one Authorization header, "Bearer" in any letter
// case, blanks, the token. The two are compared as digests with CRYPTO_memcmp, so the time
// the comparison takes tells neither where they differ nor how long the token is.
bool carriesToken(const httplib::Request &req, const TokenGuard &guard) {
    constexpr std::string_view scheme = "Bearer";
    if (!guard.Usable || req.get_header_value_count("Authorization") != 1) return false;
    const std::string header = req.get_header_value("Authorization");
    std::string_view value = header;
    if (value.size() <= scheme.size() || !iequals(value.substr(0, scheme.size()), scheme) ||
        value[scheme.size()] != ' ')
        return false;
    value.remove_prefix(scheme.size());
    while (!value.empty() && value.front() == ' ')
        value.remove_prefix(1);
    std::array<unsigned char, 32> presented{};
    return sha256(value, presented) &&
           CRYPTO_memcmp(presented.data(), guard.Digest.data(), presented.size()) == 0;
}

// One connection's byte stream for the library. Reads are buffered (the library reads the
// head byte by byte). The head is delivered up to its blank line and no further, so the
// stream knows which bytes are head and which are body and can count each against its limit.
class ConnStream final : public httplib::Stream {
public:
    enum class Fault { None, HeadTooLarge, BodyTooLarge, TimedOut, Closed };

    ConnStream(int fd, const TzCmdServerLimits &limits) : fFd(fd), fLimits(limits) {}

    // Bytes of a request that arrived and were not read yet: what the acceptor has gathered,
    // or a further request that came with the last one (pipelining).
    bool HasBuffered() const { return fOff < fIn.size(); }
    std::string_view Buffered() const { return std::string_view(fIn).substr(fOff); }

    // Reads what has arrived without waiting, after what is buffered: 1 when bytes came, 0 when
    // none are there now, -1 when the client closed or the connection failed.
    int Gather() {
        if (fOff > 0) {
            fIn.erase(0, fOff);
            fOff = 0;
        }
        char piece[ReadPiece];
        const ssize_t n = ::recv(fFd, piece, sizeof piece, MSG_DONTWAIT);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) return 0;
        if (n <= 0) return -1;
        fIn.append(piece, size_t(n));
        return 1;
    }

    // Lets go of the bytes read (a large body's) when nothing more is buffered.
    void Release() {
        if (HasBuffered()) return;
        fOff = 0;
        fIn.clear();
        if (fIn.capacity() > ReadPiece) fIn.shrink_to_fit();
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
        int status = 0;
        std::string text;
        switch (fFault) {
        case Fault::HeadTooLarge:
            status = 431;
            text = "request line and headers above " + std::to_string(fLimits.MaxHead) + " bytes\n";
            break;
        case Fault::BodyTooLarge:
            status = 413;
            text = "request body above " + std::to_string(fLimits.MaxBody) + " bytes\n";
            break;
        case Fault::TimedOut:
            status = 408;
            text = TooSlowText;
            break;
        default:
            return false;
        }
        const std::string reply = cannedReply(status, text);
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
        if (HasBuffered()) return true;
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
        if (!HasBuffered() && !fill()) return fFault == Fault::Closed ? 0 : -1;
        size_t n = std::min(size, fIn.size() - fOff);
        if (fHead) {
            for (size_t i = 0; i < n; ++i) {
                fWindow = (fWindow << 8) | static_cast<unsigned char>(fIn[fOff + i]);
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
        std::memcpy(ptr, fIn.data() + fOff, n);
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
            char piece[4096];
            const ssize_t got = ::recv(fFd, piece, sizeof piece, 0);
            if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
            if (got <= 0) {
                failRead(Fault::Closed);
                return false;
            }
            fOff = 0;
            fIn.assign(piece, size_t(got));
            return true;
        }
    }

    int fFd;
    const TzCmdServerLimits &fLimits;
    std::string fIn; // bytes received; those before fOff are read
    size_t fOff = 0;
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
    std::string path;   // as the request gave it, decoded, without the query
    Refusal refusal;
    bool mustClose = false; // unread bytes remain, or the request was refused
    bool noBody = false;    // a body method without Content-Length or chunked framing
    bool answered = false;  // a handler of this file made the reply, not the library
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

// Methods after which the library reads a body.
bool libraryReadsBody(std::string_view method) {
    return method == "POST" || method == "PUT" || method == "PATCH" || method == "DELETE" || method == "PRI";
}

std::string_view trimmed(std::string_view v) {
    while (!v.empty() && (v.front() == ' ' || v.front() == '\t'))
        v.remove_prefix(1);
    while (!v.empty() && (v.back() == ' ' || v.back() == '\t'))
        v.remove_suffix(1);
    return v;
}

// Whether a chunked body has arrived to its last chunk and the blank line after the trailers,
// or is beyond what the connection thread's limits let through (or malformed) so that it must
// be refused now.
bool chunkedBodyArrived(std::string_view body, const TzCmdServerLimits &limits) {
    if (body.size() > 2 * limits.MaxBody + 4096) return true;
    size_t at = 0, decoded = 0;
    for (;;) {
        const size_t lineEnd = body.find("\r\n", at);
        if (lineEnd == std::string_view::npos) return false;
        std::string_view sizeText = body.substr(at, lineEnd - at);
        sizeText = trimmed(sizeText.substr(0, sizeText.find(';')));
        uint64_t size = 0;
        const auto [end, ec] = std::from_chars(sizeText.data(), sizeText.data() + sizeText.size(), size, 16);
        if (ec != std::errc() || end != sizeText.data() + sizeText.size() || sizeText.empty()) return true;
        at = lineEnd + 2;
        if (size == 0) {
            for (;;) { // trailer lines up to a blank one
                const size_t e = body.find("\r\n", at);
                if (e == std::string_view::npos) return false;
                if (e == at) return true;
                at = e + 2;
            }
        }
        decoded += size;
        if (decoded > limits.MaxBody) return true;
        if (body.size() - at < size + 2) return false;
        at += size + 2;
    }
}

// Whether the bytes gathered hold a whole request: its head, and its body as the head frames
// it. True as well when the request must go to a connection thread now although it has not
// all arrived: it breaks a limit (the stream's checks refuse it there), its framing is one
// the library must judge, or the client waits for "100 Continue" before it sends the body.
bool requestArrived(std::string_view in, const TzCmdServerLimits &limits) {
    const size_t headEnd = in.find("\r\n\r\n");
    if (headEnd == std::string_view::npos) return in.size() > limits.MaxHead;
    if (headEnd + 4 > limits.MaxHead) return true;
    const std::string_view head = in.substr(0, headEnd + 2); // every line with its CR LF
    const size_t requestLineEnd = head.find("\r\n");
    if (!libraryReadsBody(head.substr(0, head.substr(0, requestLineEnd).find(' ')))) return true;
    int lengths = 0, codings = 0;
    bool chunked = false, expect = false, badLength = false;
    uint64_t length = 0;
    for (size_t at = requestLineEnd + 2; at < head.size();) {
        const size_t end = head.find("\r\n", at);
        const std::string_view line = head.substr(at, end - at);
        at = end + 2;
        const size_t colon = line.find(':');
        if (colon == std::string_view::npos) continue;
        const std::string_view name = line.substr(0, colon), value = trimmed(line.substr(colon + 1));
        if (iequals(name, "Content-Length")) {
            ++lengths;
            const auto [e, ec] = std::from_chars(value.data(), value.data() + value.size(), length);
            badLength = ec != std::errc() || e != value.data() + value.size() || value.empty();
        } else if (iequals(name, "Transfer-Encoding")) {
            ++codings;
            chunked = iequals(value, "chunked");
        } else if (iequals(name, "Expect")) {
            expect = true;
        }
    }
    if (expect || badLength || lengths > 1 || codings > 1 || (lengths && codings) || (codings && !chunked))
        return true;
    const std::string_view body = in.substr(headEnd + 4);
    if (chunked) return chunkedBodyArrived(body, limits);
    return length > limits.MaxBody || body.size() >= length;
}

} // namespace

class TzCmdHttpCore::Impl {
public:
    Impl(const TzCmdServerLimits &limits, std::set<std::string> pages, RequestHandler handler)
        : fLimits(limits), fPages(std::move(pages)), fHandler(std::move(handler)) {}

    bool listen(const std::string &address, int port, std::string &error);
    void stop();
    int boundPort() const;
    bool listening() const { return fAcceptor.joinable(); }
    void setToken(const std::string &token) {
        TokenGuard g;
        g.Set = !token.empty();
        g.Usable = g.Set && sha256(token, g.Digest);
        std::lock_guard lock(fTokenMutex);
        fToken = g;
    }

private:
    // The library's server, used for one request at a time on a given stream.
    class Server final : public httplib::Server {
    public:
        // One request and its reply; `closedByClient` when the request asked to close.
        bool ProcessOne(ConnStream &stream, bool last, bool &closedByClient,
                        const std::function<void(httplib::Request &)> &setup) {
            closedByClient = false;
            return process_request(stream, last, closedByClient, setup);
        }
    };

    // One client connection. Counted against the connection limits from accept to its
    // destruction, which closes the socket. Owned by one thread at a time: the acceptor while
    // it waits for a request or drains, the queue, or the connection thread serving it.
    class Connection {
    public:
        Connection(Impl &owner, int fd, std::string peer)
            : Fd(fd), Stream(fd, owner.fLimits), fOwner(owner), fPeer(std::move(peer)) {}
        ~Connection() {
            fOwner.release(fPeer);
            ::close(Fd);
        }
        Connection(const Connection &) = delete;
        Connection &operator=(const Connection &) = delete;

        const std::string &Peer() const { return fPeer; }
        // Parked with the acceptor, waiting for a request to begin: a newcomer may take its
        // place. A request that has begun to arrive, or a reply that is being finished, is not.
        bool Idle() const { return !Draining && !Stream.HasBuffered(); }
        // Bytes of a request have arrived: until when the rest may take.
        void RequestBegun(Clock::time_point now, const TzCmdServerLimits &limits) {
            Deadline = std::min(now + std::chrono::milliseconds(limits.ReadTimeoutMs),
                                RequestStart + std::chrono::milliseconds(limits.RequestTimeoutMs));
        }

        const int Fd;
        ConnStream Stream; // the request arriving, and bytes of a pipelined one between requests
        int Served = 0;
        // Parked with the acceptor: until when, and whether the reply is out and the unread
        // rest of the request is being thrown away (else a request is awaited or arriving).
        Clock::time_point Deadline;
        bool Draining = false;
        size_t Drained = 0;
        Clock::time_point IdleSince;    // waiting for a request since
        Clock::time_point RequestStart; // the first byte of the request arriving came

    private:
        Impl &fOwner;
        const std::string fPeer;
    };
    using ConnPtr = std::unique_ptr<Connection>;
    // What becomes of a connection after a connection thread has served it.
    enum class Next { Close, KeepAlive, Drain };

    void install();
    void setupRequest(Conn &conn, httplib::Request &req) const;
    httplib::Server::HandlerResponse preRouting(const httplib::Request &req, httplib::Response &res);
    void answer(const httplib::Request &req, TzCmdHttpRequest request, httplib::Response &res);

    void acceptLoop();
    Clock::time_point acceptSome(Clock::time_point now);
    bool admit(const std::string &peer);
    bool evictIdle(const std::string *peer);
    bool parkedReadable(ConnPtr &c, Clock::time_point now);
    void dispatch(ConnPtr c, Clock::time_point now);
    void refuse(ConnPtr c, Clock::time_point now, int status, const std::string &text);
    void refuseUncounted(int fd) const;
    void workerLoop();
    Next serve(Connection &c);
    void release(const std::string &peer);
    void wakeAcceptor() const { ::eventfd_write(fWakeFd, 1); }
    bool stopping() const {
        std::lock_guard lock(fMutex);
        return fStopping;
    }

    const TzCmdServerLimits fLimits;
    const std::set<std::string> fPages;
    RequestHandler fHandler;
    mutable std::mutex fTokenMutex; // the main thread writes, connection threads read
    TokenGuard fToken;
    Server fServer;
    int fListenFd = -1;
    int fWakeFd = -1; // an eventfd: connections handed back, or stopping
    std::thread fAcceptor;
    std::vector<std::thread> fWorkers;
    int fBoundPort = 0;
    bool fUsed = false;
    // Acceptor thread only; an entry is empty where a connection was closed to make room.
    std::vector<ConnPtr> fParked;

    mutable std::mutex fMutex; // guards what follows
    std::condition_variable fWork;
    bool fStopping = false;
    std::deque<ConnPtr> fQueue;          // a request arrived; waiting for a connection thread
    std::vector<ConnPtr> fReturned;      // from connection threads back to the acceptor
    std::set<int> fServing;              // sockets that connection threads serve
    std::map<std::string, int> fPerPeer; // open connections per client address
    int fOpen = 0;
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
    const int fd = ::socket(found->ai_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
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
    // A long backlog: a burst of connections waits there for the acceptor instead of having its
    // handshakes dropped and retried a second later.
    const bool ok = ::bind(fd, found->ai_addr, found->ai_addrlen) == 0 && ::listen(fd, SOMAXCONN) == 0;
    const int bindErrno = errno;
    ::freeaddrinfo(found);
    if (!ok) {
        error = std::strerror(bindErrno);
        ::close(fd);
        return false;
    }
    fWakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (fWakeFd < 0) {
        error = std::strerror(errno);
        ::close(fd);
        return false;
    }
    sockaddr_storage a{};
    socklen_t len = sizeof a;
    fBoundPort = port;
    if (::getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len) == 0) sockName(a, fBoundPort);

    fUsed = true;
    fListenFd = fd;
    install();
    for (int i = 0; i < std::max(1, fLimits.ConnectionThreads); ++i)
        fWorkers.emplace_back([this] { workerLoop(); });
    fAcceptor = std::thread([this] { acceptLoop(); });
    return true;
}

void TzCmdHttpCore::Impl::install() {
    fServer.set_payload_max_length(fLimits.MaxBody);
    // Only the Keep-Alive reply header comes from these; serve() and the acceptor apply them.
    fServer.set_keep_alive_timeout(std::max(1, fLimits.KeepAliveTimeoutMs / 1000));
    fServer.set_keep_alive_max_count(size_t(std::max(1, fLimits.KeepAliveMaxRequests)));
    fServer.set_pre_routing_handler(
        [this](const httplib::Request &req, httplib::Response &res) { return preRouting(req, res); });
    fServer.set_expect_100_continue_handler([](const httplib::Request &, httplib::Response &res) {
        const Conn *c = tlsConn;
        if (!c || c->refusal.Status == 0) return 100;
        applyRefusal(c->refusal, res);
        return c->refusal.Status;
    });
    // Bodies of the methods the library reads; everything else is answered before routing.
    auto withBody = [this](const httplib::Request &req, httplib::Response &res) {
        if (tlsConn) tlsConn->answered = true;
        if (req.body.size() > fLimits.MaxBody) {
            closeAfterReply(req);
            res.status = 413;
            res.set_content("request body above " + std::to_string(fLimits.MaxBody) + " bytes\n",
                            "text/plain");
            return;
        }
        answer(req, {{}, req.method == "POST" ? req.body : std::string()}, res);
    };
    fServer.Post(".*", withBody);
    fServer.Put(".*", withBody);
    fServer.Patch(".*", withBody);
    fServer.Delete(".*", withBody);
    // The library's own refusals: a malformed head, a URI too long, a body it could not read to
    // its end. Each leaves bytes of the request unread, which must never be taken for the
    // next request: the connection closes after the reply. Each gets a text.
    fServer.set_error_handler([](const httplib::Request &req, httplib::Response &res) {
        if (tlsConn && !tlsConn->answered) closeAfterReply(req);
        if (res.body.empty())
            res.set_content(std::to_string(res.status) + " " + statusText(res.status) + "\n", "text/plain");
    });
}
// Runs on the connection thread once the head is parsed, before routing: the request may
// still be changed here.
void TzCmdHttpCore::Impl::setupRequest(Conn &conn, httplib::Request &req) const {
    conn = Conn();
    conn.setUp = true;
    conn.path = req.path;
    // Commands do not look at the path; routing on a short one keeps the library's regular
    // expressions cheap.
    req.path = "/";
    // Replies are small and go out whole and uncompressed.
    req.ranges.clear();
    req.headers.erase("Accept-Encoding");

    auto refuse = [&](int status, std::string text) {
        if (conn.refusal.Status == 0) conn.refusal = {status, std::move(text)};
    };
    TokenGuard guard;
    {
        std::lock_guard lock(fTokenMutex);
        guard = fToken;
    }
    if (guard.Set && !carriesToken(req, guard)) {
        refuse(401, "this server needs the header \"Authorization: Bearer <token>\"\n");
        conn.refusal.Challenge = true;
    }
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
    Conn *c = tlsConn;
    const bool bodyUnread = libraryReadsBody(req.method) && !(c && c->noBody);
    if (c && (c->refusal.Status != 0 || req.method == "GET" || !bodyUnread)) c->answered = true;
    if (c && c->refusal.Status != 0) {
        applyRefusal(c->refusal, res);
        return httplib::Server::HandlerResponse::Handled;
    }
    if (c && (req.method == "GET" || req.method == "HEAD") && fPages.count(c->path)) {
        answer(req, {c->path, {}}, res);
        return httplib::Server::HandlerResponse::Handled;
    }
    if (req.method == "GET") {
        const std::string json = req.get_param_value("json");
        if (json.empty())
            res.set_content("json parameter expected", "text/html");
        else
            answer(req, {{}, json}, res);
        return httplib::Server::HandlerResponse::Handled;
    }
    if (!bodyUnread) {
        answer(req, {}, res); // HEAD, OPTIONS, ... and body methods without a body
        return httplib::Server::HandlerResponse::Handled;
    }
    return httplib::Server::HandlerResponse::Unhandled;
}

void TzCmdHttpCore::Impl::answer(const httplib::Request &req, TzCmdHttpRequest request,
                                 httplib::Response &res) {
    std::optional<TzServerPage> reply;
    try {
        reply = fHandler(std::move(request));
    } catch (...) {
        reply.reset();
    }
    if (!reply) {
        closeAfterReply(req);
        res.status = 503;
        res.set_content("the command server is stopping, or the program did not take the request up in "
                        "time\n",
                        "text/plain");
        return;
    }
    res.status = reply->Status;
    res.set_header("Cache-Control", "no-cache");
    // What set_content does, without copying a long reply.
    res.body = std::move(reply->Body);
    res.set_header("Content-Type", reply->ContentType);
}

// The acceptor thread: accepts connections, waits for the first byte of each request and
// hands the connection to the connection threads, and drains and closes what is done.
void TzCmdHttpCore::Impl::acceptLoop() {
    Clock::time_point acceptPausedUntil;
    std::vector<pollfd> fds;
    for (;;) {
        {
            std::lock_guard lock(fMutex);
            if (fStopping) break;
            for (ConnPtr &c : fReturned)
                fParked.push_back(std::move(c));
            fReturned.clear();
        }
        Clock::time_point now = Clock::now();
        const bool accepting = now >= acceptPausedUntil;
        fds.clear();
        fds.push_back({fWakeFd, POLLIN, 0});
        fds.push_back({accepting ? fListenFd : -1, POLLIN, 0}); // poll() skips a negative descriptor
        Clock::time_point next = accepting ? Clock::time_point::max() : acceptPausedUntil;
        std::erase(fParked, nullptr);
        for (const ConnPtr &c : fParked) {
            fds.push_back({c->Fd, POLLIN, 0});
            next = std::min(next, c->Deadline);
        }
        const size_t polled = fParked.size();
        const int r = ::poll(fds.data(), fds.size(), next == Clock::time_point::max() ? -1 : msUntil(next));
        if (r < 0) {
            if (errno != EINTR) std::this_thread::sleep_for(std::chrono::milliseconds(10));
            continue;
        }
        if (fds[0].revents) {
            eventfd_t drained = 0;
            ::eventfd_read(fWakeFd, &drained);
        }
        now = Clock::now();
        if (fds[1].revents) acceptPausedUntil = acceptSome(now);
        // Connections accepted just now sit behind the polled ones and keep their place.
        std::vector<ConnPtr> kept;
        kept.reserve(fParked.size());
        for (size_t i = 0; i < fParked.size(); ++i) {
            ConnPtr &c = fParked[i];
            if (!c || (i < polled && fds[i + 2].revents && !parkedReadable(c, now))) continue;
            if (i < polled && !fds[i + 2].revents && now >= c->Deadline) {
                if (c->Idle() || c->Draining)
                    c.reset();
                else // a request began and did not arrive in time
                    refuse(std::move(c), now, 408, TooSlowText);
                continue;
            }
            kept.push_back(std::move(c));
        }
        fParked.swap(kept);
    }
    fParked.clear();
}

// Accepts what is waiting; the time until which accepting pauses (none: the past).
Clock::time_point TzCmdHttpCore::Impl::acceptSome(Clock::time_point now) {
    for (int i = 0; i < AcceptBurst; ++i) {
        sockaddr_storage a{};
        socklen_t len = sizeof a;
        const int fd = ::accept4(fListenFd, reinterpret_cast<sockaddr *>(&a), &len, SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EINTR || errno == ECONNABORTED) continue;
            if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM)
                return now + std::chrono::milliseconds(AcceptPauseMs);
            break;
        }
        // The library sends a reply's head and body in separate writes; without this the body
        // waits for the client's delayed acknowledgement of the head (tens of milliseconds).
        const int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        int peerPort = 0;
        std::string peer = sockName(a, peerPort);
        if (!admit(peer)) {
            refuseUncounted(fd);
            continue;
        }
        auto c = std::make_unique<Connection>(*this, fd, std::move(peer));
        c->Deadline = now + std::chrono::milliseconds(fLimits.FirstByteTimeoutMs);
        c->IdleSince = now;
        fParked.push_back(std::move(c));
    }
    return {};
}

// Counts a new connection from `peer` in, making room when its address or the server is at
// its limit; false when there is no room to make.
bool TzCmdHttpCore::Impl::admit(const std::string &peer) {
    for (;;) {
        bool peerFull = false;
        {
            std::lock_guard lock(fMutex);
            const auto it = fPerPeer.find(peer);
            peerFull = (it == fPerPeer.end() ? 0 : it->second) >= fLimits.MaxConnectionsPerPeer;
            if (!peerFull && fOpen < fLimits.MaxConnections) {
                ++fOpen;
                ++fPerPeer[peer];
                return true;
            }
        }
        // Each closing lowers the counts (the connection's destructor releases it), so this
        // ends.
        if (!evictIdle(peerFull ? &peer : nullptr)) return false;
    }
}

// Closes the connection that has waited longest for a request, of `peer` or of any address;
// false when there is none.
bool TzCmdHttpCore::Impl::evictIdle(const std::string *peer) {
    ConnPtr *oldest = nullptr;
    for (ConnPtr &c : fParked) {
        if (!c || !c->Idle() || (peer && c->Peer() != *peer)) continue;
        if (oldest && (*oldest)->IdleSince <= c->IdleSince) continue;
        // A request whose bytes are there but not read yet has begun.
        char first = 0;
        if (::recv(c->Fd, &first, 1, MSG_PEEK | MSG_DONTWAIT) > 0) continue;
        oldest = &c;
    }
    if (!oldest) return false;
    oldest->reset();
    return true;
}

// A parked connection has something to read. False when it left the acceptor (handed over
// or closed).
bool TzCmdHttpCore::Impl::parkedReadable(ConnPtr &c, Clock::time_point now) {
    if (c->Draining) {
        char sink[4096];
        const ssize_t n = ::recv(c->Fd, sink, sizeof sink, MSG_DONTWAIT);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) return true;
        if (n > 0 && (c->Drained += size_t(n)) <= 4 * fLimits.MaxBody) return true;
        c.reset();
        return false;
    }
    const bool begun = c->Stream.HasBuffered();
    const int got = c->Stream.Gather();
    if (got == 0) return true;
    if (got < 0) {
        c.reset(); // the client closed, or the connection failed
        return false;
    }
    if (!begun) c->RequestStart = now;
    if (requestArrived(c->Stream.Buffered(), fLimits)) {
        dispatch(std::move(c), now);
        return false;
    }
    c->RequestBegun(now, fLimits);
    return true;
}

// A request has arrived: to a connection thread, or refused when too many wait.
void TzCmdHttpCore::Impl::dispatch(ConnPtr c, Clock::time_point now) {
    {
        std::lock_guard lock(fMutex);
        if (fQueue.size() < size_t(std::max(1, fLimits.MaxQueuedRequests))) {
            fQueue.push_back(std::move(c));
            fWork.notify_one();
            return;
        }
    }
    refuse(std::move(c), now, 503, "too many requests at once; try again\n");
}

// Answers without serving the request, then drains the connection. The acceptor's own
// sockets are never blocked on: a reply that does not fit the socket's buffer at once is cut
// short.
void TzCmdHttpCore::Impl::refuse(ConnPtr c, Clock::time_point now, int status, const std::string &text) {
    const std::string reply = cannedReply(status, text);
    ::send(c->Fd, reply.data(), reply.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
    ::shutdown(c->Fd, SHUT_WR);
    c->Draining = true;
    c->Deadline = now + std::chrono::milliseconds(LingerMs);
    fParked.push_back(std::move(c));
}

// A connection beyond the connection limits: 503, what has arrived is read, and it closes.
void TzCmdHttpCore::Impl::refuseUncounted(int fd) const {
    const std::string reply = cannedReply(503, "too many connections; try again\n");
    ::send(fd, reply.data(), reply.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
    ::shutdown(fd, SHUT_WR);
    char sink[4096];
    for (int i = 0; i < 16 && ::recv(fd, sink, sizeof sink, MSG_DONTWAIT) > 0; ++i) {
    }
    ::close(fd);
}

void TzCmdHttpCore::Impl::release(const std::string &peer) {
    std::lock_guard lock(fMutex);
    --fOpen;
    if (const auto it = fPerPeer.find(peer); it != fPerPeer.end() && --it->second <= 0) fPerPeer.erase(it);
}

void TzCmdHttpCore::Impl::workerLoop() {
    for (;;) {
        ConnPtr c;
        {
            std::unique_lock lock(fMutex);
            fWork.wait(lock, [&] { return fStopping || !fQueue.empty(); });
            if (fStopping) return; // Stop closes what is still queued
            c = std::move(fQueue.front());
            fQueue.pop_front();
            fServing.insert(c->Fd);
        }
        const Next next = serve(*c);
        const auto now = Clock::now();
        bool handedBack = false;
        {
            std::lock_guard lock(fMutex);
            fServing.erase(c->Fd);
            if (next != Next::Close && !fStopping) {
                c->Draining = next == Next::Drain;
                if (c->Draining) {
                    c->Deadline = now + std::chrono::milliseconds(LingerMs);
                } else if (c->Stream.HasBuffered()) { // part of a pipelined request came along
                    c->RequestStart = now;
                    c->RequestBegun(now, fLimits);
                } else {
                    c->Deadline = now + std::chrono::milliseconds(fLimits.KeepAliveTimeoutMs);
                    c->IdleSince = now;
                }
                fReturned.push_back(std::move(c));
                handedBack = true;
            }
        }
        if (handedBack) wakeAcceptor();
        c.reset();
    }
}

// Serves the requests that have arrived on the connection, on a connection thread.
TzCmdHttpCore::Impl::Next TzCmdHttpCore::Impl::serve(Connection &c) {
    ConnStream &stream = c.Stream;
    const int maxRequests = std::max(1, fLimits.KeepAliveMaxRequests);
    auto drain = [&] {
        ::shutdown(c.Fd, SHUT_WR); // the reply is complete; the client sees the end of it
        return Next::Drain;
    };
    for (;;) {
        stream.BeginRequest();
        const bool last = ++c.Served >= maxRequests;
        bool ok = false;
        bool closedByClient = false;
        Conn conn;
        tlsConn = &conn;
        try {
            ok = fServer.ProcessOne(stream, last, closedByClient,
                                    [&](httplib::Request &req) { setupRequest(conn, req); });
        } catch (...) {
            ok = false;
        }
        tlsConn = nullptr;
        if (stream.SendCannedReply())
            return stream.fault() == ConnStream::Fault::TimedOut ? Next::Close : drain();
        // A request the library refused before handing it over (malformed head), or one whose
        // body was not read to its end, leaves the stream at an unknown place.
        if (conn.mustClose || !conn.setUp) return drain();
        if (!ok || closedByClient || last || stream.fault() != ConnStream::Fault::None || stopping())
            return Next::Close;
        stream.Release();
        if (!requestArrived(stream.Buffered(), fLimits) || !stream.HasBuffered()) return Next::KeepAlive;
    }
}

void TzCmdHttpCore::Impl::stop() {
    {
        std::lock_guard lock(fMutex);
        fStopping = true;
        for (int fd : fServing)
            ::shutdown(fd, SHUT_RDWR); // wakes the connection thread; it closes the socket
    }
    fWork.notify_all();
    if (fWakeFd >= 0) wakeAcceptor();
    if (fAcceptor.joinable()) fAcceptor.join();
    for (std::thread &t : fWorkers)
        t.join();
    fWorkers.clear();
    std::deque<ConnPtr> queued;
    std::vector<ConnPtr> returned;
    {
        std::lock_guard lock(fMutex);
        queued.swap(fQueue);
        returned.swap(fReturned);
    }
    queued.clear(); // closes them; each takes the lock
    returned.clear();
    for (int *fd : {&fListenFd, &fWakeFd})
        if (*fd >= 0) {
            ::close(*fd);
            *fd = -1;
        }
    fBoundPort = 0;
}

int TzCmdHttpCore::Impl::boundPort() const {
    return fAcceptor.joinable() ? fBoundPort : 0;
}

TzCmdHttpCore::TzCmdHttpCore(const TzCmdServerLimits &limits, std::set<std::string> pages,
                             RequestHandler handler)
    : d(std::make_unique<Impl>(limits, std::move(pages), std::move(handler))) {}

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

void TzCmdHttpCore::SetToken(const std::string &token) {
    d->setToken(token);
}
