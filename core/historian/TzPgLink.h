#pragma once

#include <QString>

#include <string>
#include <vector>

struct pg_conn;
struct pg_result;

// One connection to a PostgreSQL server through libpq, driven without blocking: every wait
// is a poll() on the server's socket beside a wake descriptor, bounded by a deadline, so the
// thread that owns it can be stopped at any moment. Used by one thread only (the forwarder's).
class TzPgLink {
public:
    // Seconds a connection attempt may take (libpq's connect_timeout, and our own bound).
    static constexpr int ConnectTimeoutS = 10;
    // Seconds one statement or copy may take before the connection counts as broken.
    static constexpr int StatementTimeoutS = 60;

    // `wakeFd`: a descriptor that becomes readable when the owner must stop (-1: none).
    explicit TzPgLink(int wakeFd = -1);
    ~TzPgLink();
    TzPgLink(const TzPgLink &) = delete;
    TzPgLink &operator=(const TzPgLink &) = delete;

    // The connection options libpq gets beside the URL; the URL's own settings win.
    static std::vector<std::pair<std::string, std::string>> DefaultOptions();
    // The URL (or key=value string) parsed by libpq; false with libpq's reason.
    static bool Check(const QString &url, QString &error);
    // The URL without its password, for logs and the status bar: "postgresql://user@host:port/db".
    static QString SafeText(const QString &url);

    bool Connect(const QString &url, QString &error);
    bool Connected() const;
    void Close();

    // Runs one statement (text parameters, NULL for a null pointer); its rows in `rows` when
    // given. `affected`: the count of rows the command changed.
    bool Exec(const char *sql, QString &error, const std::vector<const char *> &params = {},
              std::vector<std::vector<std::string>> *rows = nullptr, long long *affected = nullptr);
    // COPY ... FROM STDIN with `data` in the text format.
    bool Copy(const char *copySql, const std::string &data, QString &error);

private:
    enum class Wait { Read, Write };
    // Waits until the socket is ready for `what` or the deadline; false on stop or time-out.
    bool waitSocket(Wait what, long long deadlineMs, QString &error);
    // Sends what libpq has buffered and collects the statement's results; the last is kept.
    bool finish(long long deadlineMs, pg_result **last, QString &error);
    QString lastError() const;

    pg_conn *fConn = nullptr;
    int fWakeFd = -1;
};
