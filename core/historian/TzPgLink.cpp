/*
 * Drives one libpq connection without ever blocking the calling thread. Connect starts the
 * handshake and steps PQconnectPoll; Exec and Copy send their statement and hand over to finish,
 * which flushes the output and gathers the results. Every wait goes through waitSocket, which
 * polls the server's socket together with the optional wake descriptor against a millisecond
 * deadline from the steady clock. Connect must succeed before Exec or Copy do anything, and a
 * failed connect closes the handle, so Connected then reports false. Check redacts quoted text in
 * libpq's errors, and SafeText rebuilds the URL from user, host, port and database only.
 */
#include "core/historian/TzPgLink.h"

#include <QRegularExpression>

#include <libpq-fe.h>
#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>

namespace {

// Steady clock, so a change of the wall clock neither shortens nor stretches a deadline.
long long nowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// libpq's messages on one line (they come in several, indented).
QString trimmed(const char *text) {
    // simplified() turns libpq's newlines and indentation into single spaces; a null pointer gives
    // an empty string.
    return QString::fromUtf8(text ? text : "").simplified();
}

// The server's notices ("… already exists, skipping") say nothing the program needs.
void dropNotice(void *, const char *) {}

} // namespace

TzPgLink::TzPgLink(int wakeFd) : fWakeFd(wakeFd) {}

// Closing here ties the libpq handle's life to the object's.
TzPgLink::~TzPgLink() {
    Close();
}

std::vector<std::pair<std::string, std::string>> TzPgLink::DefaultOptions() {
    // Keep-alives find a server gone silent (a cable pulled, a machine off) within about a
    // minute instead of the system's two hours.
    return {{"connect_timeout", std::to_string(ConnectTimeoutS)},
            {"keepalives", "1"},
            {"keepalives_idle", "30"},
            {"keepalives_interval", "10"},
            {"keepalives_count", "3"},
            {"tcp_user_timeout", std::to_string(StatementTimeoutS * 1000)},
            {"application_name", "dorvik"}};
}

// Only parses: nothing is sent to a server, and both the URL form and key=value text are accepted.
bool TzPgLink::Check(const QString &url, QString &error) {
    char *message = nullptr;
    PQconninfoOption *o = PQconninfoParse(url.toUtf8().constData(), &message);
    if (!o) {
        // libpq's message when it gave one, else a fixed text.
        error = message ? trimmed(message) : QStringLiteral("the connection text does not parse");
        // libpq quotes the text it could not read, which may be the whole URL with its password.
        static const QRegularExpression quoted(QStringLiteral("\"[^\"]*[:@=][^\"]*\""));
        error.replace(quoted, QStringLiteral("\"…\""));
        // The message buffer is libpq's and is freed here, after it has been copied into error.
        PQfreemem(message);
        return false;
    }
    PQconninfoFree(o);
    return true;
}

QString TzPgLink::SafeText(const QString &url) {
    PQconninfoOption *options = PQconninfoParse(url.toUtf8().constData(), nullptr);
    if (!options) return QStringLiteral("(not a connection URL)");
    QString user, host, port, db;
    for (PQconninfoOption *o = options; o->keyword; ++o) {
        if (!o->val) continue;
        const QString v = QString::fromUtf8(o->val);
        const std::string k = o->keyword;
        if (k == "user")
            user = v;
        else if (k == "host" || (k == "hostaddr" && host.isEmpty()))
            host = v;
        else if (k == "port")
            port = v;
        else if (k == "dbname")
            db = v;
    }
    PQconninfoFree(options);
    QString text = QStringLiteral("postgresql://");
    if (!user.isEmpty()) text += user + u'@';
    text += host;
    if (!port.isEmpty()) text += u':' + port;
    if (!db.isEmpty()) text += u'/' + db;
    return text;
}

// The connection's last libpq message on one line, or a fixed text when libpq has none or there is
// no connection.
QString TzPgLink::lastError() const {
    const QString e = trimmed(fConn ? PQerrorMessage(fConn) : nullptr);
    return e.isEmpty() ? QStringLiteral("the connection failed") : e;
}

bool TzPgLink::Connected() const {
    return fConn && PQstatus(fConn) == CONNECTION_OK;
}

// fConn is reset after PQfinish, so a second Close, or the destructor after Close, does nothing.
void TzPgLink::Close() {
    if (fConn) PQfinish(fConn);
    fConn = nullptr;
}

// Loops until the socket is ready, the wake descriptor is readable, poll fails or the deadline
// passes. Each pass recomputes the time left, so an interrupted poll (EINTR) or an empty return
// cannot extend the wait.
bool TzPgLink::waitSocket(Wait what, long long deadlineMs, QString &error) {
    for (;;) {
        const long long left = deadlineMs - nowMs();
        if (left <= 0) {
            error = QStringLiteral("the server did not answer in time");
            return false;
        }
        // The wake entry is always built; poll is told to look at it only when fWakeFd is not -1.
        pollfd p[2] = {{PQsocket(fConn), short(what == Wait::Read ? POLLIN : POLLOUT), 0},
                       {fWakeFd, POLLIN, 0}};
        const int n = ::poll(p, fWakeFd >= 0 ? 2 : 1, int(left));
        if (n < 0 && errno != EINTR) {
            error = QStringLiteral("poll failed");
            return false;
        }
        // Checked before the socket, so a stop request wins even when the server is ready in the
        // same pass.
        if (fWakeFd >= 0 && (p[1].revents & POLLIN)) {
            error = QStringLiteral("stopped");
            return false;
        }
        // Any event on the socket counts as ready, including error or hang-up.
        if (n > 0 && p[0].revents) return true;
    }
}

// Drops any earlier connection, then runs the handshake with PQconnectStartParams and
// PQconnectPoll. ConnectTimeoutS bounds the whole handshake, not each step.
bool TzPgLink::Connect(const QString &url, QString &error) {
    Close();
    std::vector<std::pair<std::string, std::string>> options = DefaultOptions();
    // Keywords are taken in order, the last value of one winning: the URL comes last.
    options.emplace_back("dbname", url.toStdString());
    std::vector<const char *> keys, values;
    for (const auto &[k, v] : options) {
        keys.push_back(k.c_str());
        values.push_back(v.c_str());
    }
    keys.push_back(nullptr);
    values.push_back(nullptr);
    // expand_dbname = 1 makes libpq read the dbname value as a full URL or key=value text. Its
    // host, user, password and options then replace the defaults listed before it.
    fConn = PQconnectStartParams(keys.data(), values.data(), 1);
    if (!fConn || PQstatus(fConn) == CONNECTION_BAD) {
        error = lastError();
        Close();
        return false;
    }
    // One deadline for the whole handshake, 10 s after the start.
    const long long deadline = nowMs() + ConnectTimeoutS * 1000LL;
    // libpq's rule: right after the start, act as if PQconnectPoll had asked to wait for writing.
    PostgresPollingStatusType state = PGRES_POLLING_WRITING;
    while (state != PGRES_POLLING_OK) {
        if (state == PGRES_POLLING_FAILED) {
            error = lastError();
            Close();
            return false;
        }
        if (!waitSocket(state == PGRES_POLLING_READING ? Wait::Read : Wait::Write, deadline, error)) {
            Close();
            return false;
        }
        state = PQconnectPoll(fConn);
    }
    // Installed only on a working connection; without it, notices would go to libpq's default
    // processor, which prints them on stderr.
    PQsetNoticeProcessor(fConn, dropNotice, nullptr);
    // Non-blocking mode keeps PQsendQuery, PQputCopyData and PQflush from waiting on a full
    // socket; finish and Copy then do the waiting themselves.
    if (PQsetnonblocking(fConn, 1) != 0) {
        error = lastError();
        Close();
        return false;
    }
    return true;
}

// Works in two phases. First it flushes until PQflush returns 0 (1 means more is queued, -1 a
// failure). Then it reads results until PQgetResult returns null, waiting for input only while
// PQisBusy says a result would block. On success the caller must PQclear *last; on failure nothing
// is handed out.
bool TzPgLink::finish(long long deadlineMs, PGresult **last, QString &error) {
    // Everything out first.
    for (;;) {
        const int f = PQflush(fConn);
        if (f == 0) break;
        if (f < 0 || !waitSocket(Wait::Write, deadlineMs, error)) {
            // A wait failure keeps waitSocket's reason; only a libpq failure takes the
            // connection's message.
            if (f < 0) error = lastError();
            return false;
        }
    }
    PGresult *kept = nullptr;
    for (;;) {
        while (PQisBusy(fConn)) {
            if (!waitSocket(Wait::Read, deadlineMs, error) || !PQconsumeInput(fConn)) {
                // If waitSocket failed, it has already written the reason; otherwise
                // PQconsumeInput failed and libpq's message is used. This relies on error being
                // empty on entry, which Exec and Copy ensure.
                if (error.isEmpty()) error = lastError();
                PQclear(kept);
                return false;
            }
        }
        PGresult *r = PQgetResult(fConn);
        if (!r) break;
        const ExecStatusType s = PQresultStatus(r);
        // No further result comes until the copy is ended, so the collection stops here.
        if (s == PGRES_COPY_IN) { // the caller sends the data
            PQclear(kept);
            *last = r;
            return true;
        }
        // The first failure is the one that says why.
        if (kept && PQresultStatus(kept) == PGRES_FATAL_ERROR) {
            PQclear(r);
            continue;
        }
        // Otherwise the newer result replaces the kept one, so for "A; B" the result of B is
        // returned unless A failed.
        PQclear(kept);
        kept = r;
    }
    *last = kept;
    // Nothing came back for the statement, so the error is the connection's.
    if (!kept) {
        error = lastError();
        return false;
    }
    return true;
}

// Uses PQsendQuery when there are no parameters, so one text may hold several statements, and
// PQsendQueryParams otherwise. Everything travels as text, and a null pointer in params is SQL
// NULL.
bool TzPgLink::Exec(const char *sql, QString &error, const std::vector<const char *> &params,
                    std::vector<std::vector<std::string>> *rows, long long *affected) {
    // Cleared first so that finish can tell whether waitSocket already filled it in.
    error.clear();
    if (!Connected()) {
        error = QStringLiteral("not connected");
        return false;
    }
    const int sent = params.empty() ? PQsendQuery(fConn, sql)
                                    : PQsendQueryParams(fConn, sql, int(params.size()), nullptr,
                                                        params.data(), nullptr, nullptr, 0);
    if (!sent) {
        error = lastError();
        return false;
    }
    PGresult *r = nullptr;
    // One 60 s bound covers sending and collecting together.
    if (!finish(nowMs() + StatementTimeoutS * 1000LL, &r, error)) return false;
    const ExecStatusType s = PQresultStatus(r);
    const bool ok = s == PGRES_COMMAND_OK || s == PGRES_TUPLES_OK;
    if (!ok) {
        error = trimmed(PQresultErrorMessage(r));
        if (error.isEmpty()) error = lastError();
    } else {
        if (rows) {
            rows->clear();
            for (int i = 0; i < PQntuples(r); ++i) {
                // A SQL NULL arrives as an empty string, the same as an empty text value.
                std::vector<std::string> &row = rows->emplace_back();
                for (int j = 0; j < PQnfields(r); ++j)
                    row.emplace_back(PQgetisnull(r, i, j) ? "" : PQgetvalue(r, i, j));
            }
        }
        // PQcmdTuples gives an empty string for commands without a count, and atoll of that is 0.
        if (affected) *affected = std::atoll(PQcmdTuples(r));
    }
    PQclear(r);
    return ok;
}

// Three stages share one 60 s deadline. It sends the COPY statement and waits for COPY IN, streams
// the data in 64 KiB pieces, then ends the copy and collects its final status.
bool TzPgLink::Copy(const char *copySql, const std::string &data, QString &error) {
    error.clear();
    if (!Connected()) {
        error = QStringLiteral("not connected");
        return false;
    }
    const long long deadline = nowMs() + StatementTimeoutS * 1000LL;
    if (!PQsendQuery(fConn, copySql)) {
        error = lastError();
        return false;
    }
    PGresult *r = nullptr;
    if (!finish(deadline, &r, error)) return false;
    // Any other result, an error included, ends the copy here.
    const bool copying = PQresultStatus(r) == PGRES_COPY_IN;
    if (!copying) error = trimmed(PQresultErrorMessage(r));
    PQclear(r);
    if (!copying) return false;
    constexpr size_t Chunk = 64 * 1024;
    // Empty data skips the loop and goes straight to the end of the copy.
    for (size_t at = 0; at < data.size();) {
        const size_t n = std::min(Chunk, data.size() - at);
        const int put = PQputCopyData(fConn, data.data() + at, int(n));
        if (put < 0) {
            error = lastError();
            return false;
        }
        // 1 means queued, so it moves on. 0 means libpq could not queue the piece without
        // blocking, so the same piece is tried again once the buffer drains.
        if (put == 1) {
            at += n;
            continue;
        }
        // The output buffer is full: let it drain.
        if (PQflush(fConn) < 0 || !waitSocket(Wait::Write, deadline, error)) {
            if (error.isEmpty()) error = lastError();
            return false;
        }
    }
    for (;;) {
        // Same rule as PQputCopyData: 1 sent or queued, 0 try again once writable, -1 failed.
        const int end = PQputCopyEnd(fConn, nullptr);
        if (end == 1) break;
        if (end < 0 || !waitSocket(Wait::Write, deadline, error)) {
            if (error.isEmpty()) error = lastError();
            return false;
        }
    }
    // The copy's own result follows its end: COMMAND_OK once the server has taken every row.
    if (!finish(deadline, &r, error)) return false;
    const bool ok = PQresultStatus(r) == PGRES_COMMAND_OK;
    if (!ok) error = trimmed(PQresultErrorMessage(r));
    PQclear(r);
    return ok;
}
