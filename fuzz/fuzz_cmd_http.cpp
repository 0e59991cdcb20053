// The command server's HTTP layer: raw bytes on one loopback connection, the client's side
// then closed. What comes back must be a sequence of whole HTTP replies; every request the
// server handed on got exactly one reply; nothing follows a refusal or a reply that closes
// the connection (so no bytes of a refused body are ever read as a request).

#include "FuzzSupport.h"
#include "core/cmdserver/TzCmdHttpCore.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

namespace {

std::atomic<int> handled{0};

struct Server {
    TzCmdHttpCore core;
    int port = 0;
    static TzCmdServerLimits limits() {
        TzCmdServerLimits l;
        l.MaxBody = 2048;
        l.MaxHead = 1024;
        l.FirstByteTimeoutMs = 500;
        l.ReadTimeoutMs = 500;
        l.RequestTimeoutMs = 1000;
        l.WriteTimeoutMs = 1000;
        return l;
    }
    Server()
        : core(limits(), {"/metrics"}, [](TzCmdHttpRequest request) -> std::optional<TzServerPage> {
              ++handled;
              TzServerPage reply;
              reply.Body = request.Page.empty() ? "{\"result\": 1}" : "page\n";
              return reply;
          }) {
        std::string error;
        if (!core.Listen("127.0.0.1", 0, error)) fuzzsupport::Fail("listen");
        port = core.BoundPort();
    }
};

// Everything the server sends until it closes; false when it neither closes nor sends
// within the bound.
bool readAll(int fd, std::string &out) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    char buf[4096];
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, int(left.count())) <= 0) continue;
        const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n < 0 && errno == EINTR) continue; // libFuzzer's timer signal
        if (n == 0) return true;
        if (n < 0) return errno == ECONNRESET;
        out.append(buf, size_t(n));
    }
}

// A connect that libFuzzer's timer signal interrupted goes on by itself: wait for its end.
bool connectedAfterSignal(int fd) {
    if (errno != EINTR) return false;
    pollfd p{fd, POLLOUT, 0};
    int r;
    do {
        r = ::poll(&p, 1, 5000);
    } while (r < 0 && errno == EINTR);
    int error = 0;
    socklen_t length = sizeof error;
    if (r <= 0 || ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0) return false;
    errno = error;
    return error == 0;
}

// A connection to the server on 127.0.0.1 from a loopback address taken in turn
// (127.0.0.2..251): every connection leaves a TIME_WAIT behind, and millions of them from one
// address would use up its ephemeral ports within a campaign.
int connectTo(int port) {
    static uint32_t next = 0;
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(uint16_t(port));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int error = 0;
    for (int attempt = 0; attempt < 100; ++attempt) {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) fuzzsupport::Fail("socket");
        const int one = 1;
        ::setsockopt(fd, IPPROTO_IP, IP_BIND_ADDRESS_NO_PORT, &one, sizeof one);
        sockaddr_in from{};
        from.sin_family = AF_INET;
        from.sin_addr.s_addr = htonl(INADDR_LOOPBACK + 1 + next++ % 250);
        if (::bind(fd, reinterpret_cast<sockaddr *>(&from), sizeof from) == 0 &&
            (::connect(fd, reinterpret_cast<sockaddr *>(&to), sizeof to) == 0 || connectedAfterSignal(fd)))
            return fd;
        error = errno;
        ::close(fd);
        if (error != EADDRNOTAVAIL && error != EADDRINUSE) break; // the server itself refused
        ::usleep(10000);
    }
    std::fprintf(stderr, "connect: %s\n", std::strerror(error));
    fuzzsupport::Fail("connect");
}

std::string lower(std::string_view s) {
    std::string r(s);
    std::transform(r.begin(), r.end(), r.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return r;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static Server *server = new Server;
    const int fd = connectTo(server->port);
    const int before = handled;
    size_t sent = 0;
    while (sent < size) {
        const ssize_t n = ::send(fd, data + sent, size - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break; // the server closed early (a refusal): what it sent is checked below
        sent += size_t(n);
    }
    ::shutdown(fd, SHUT_WR);
    std::string in;
    const bool closed = readAll(fd, in);
    ::close(fd);
    FUZZ_CHECK(closed);
    const int served = handled - before;

    int replies = 0, servedReplies = 0;
    bool mustBeLast = false;
    size_t pos = 0;
    while (pos < in.size()) {
        FUZZ_CHECK(!mustBeLast);
        FUZZ_CHECK(in.compare(pos, 9, "HTTP/1.1 ") == 0);
        const size_t headEnd = in.find("\r\n\r\n", pos);
        FUZZ_CHECK(headEnd != std::string::npos);
        const std::string head = lower(std::string_view(in).substr(pos, headEnd - pos));
        const int status = std::atoi(head.c_str() + 9);
        FUZZ_CHECK(status >= 100 && status <= 599);
        const size_t cl = head.find("\r\ncontent-length: ");
        size_t length = 0;
        if (cl != std::string::npos) length = size_t(std::strtoull(head.c_str() + cl + 18, nullptr, 10));
        pos = headEnd + 4;
        // A reply to HEAD names the length of a body it does not carry.
        if (length > 0 && pos < in.size() && in.compare(pos, 9, "HTTP/1.1 ") != 0) {
            FUZZ_CHECK(in.size() - pos >= length);
            pos += length;
        }
        ++replies;
        if (head.find("\r\ncache-control: no-cache") != std::string::npos) ++servedReplies;
        mustBeLast = status >= 400 || head.find("\r\nconnection: close") != std::string::npos;
    }
    FUZZ_CHECK(servedReplies == served);
    return 0;
}
