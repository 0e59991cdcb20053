#pragma once

// A PostgreSQL server of the test's own: a cluster made with initdb in a temporary folder,
// listening on 127.0.0.1 at a free port (and a socket in that folder), trust authentication,
// user "postgres". initdb refuses root, so as root the folder belongs to the postgres user
// and the server's programs run through runuser. Stopped (pg_ctl stop -m fast) and removed
// when the object goes, also when a test fails half-way. Children are started with
// posix_spawn, so that tests under ThreadSanitizer keep race detection (see ChildProcess).

#include "TestUtil.h"

#include <QDir>
#include <QString>
#include <QStringList>

#include <QElapsedTimer>

#include <libpq-fe.h>
#include <pwd.h>
#include <unistd.h>

#include <string>
#include <vector>

class PgCluster {
public:
    // `serverOptions`: further "-c name=value" settings for the server.
    explicit PgCluster(const QString &serverOptions = {}) : fServerOptions(serverOptions) {
        fBin = binFolder();
        if (fBin.isEmpty()) {
            fError = QStringLiteral("no PostgreSQL server programs (/usr/lib/postgresql/*/bin/initdb)");
            return;
        }
        char folder[] = "/tmp/dorvik-pg-XXXXXX";
        if (!::mkdtemp(folder)) {
            fError = QStringLiteral("mkdtemp failed");
            return;
        }
        fDir = QString::fromLocal8Bit(folder);
        if (::geteuid() == 0) {
            const passwd *pw = ::getpwnam("postgres");
            if (!pw || ::chown(folder, pw->pw_uid, pw->pw_gid) != 0) {
                fError = QStringLiteral("no postgres user to own %1").arg(fDir);
                return;
            }
        }
        fPort = testutil::FreeLoopbackPort(SOCK_STREAM);
        QString out;
        if (!run({fBin + QStringLiteral("/initdb"), QStringLiteral("-D"), dataDir(), QStringLiteral("-U"),
                  QStringLiteral("postgres"), QStringLiteral("--auth=trust"), QStringLiteral("-E"),
                  QStringLiteral("UTF8"), QStringLiteral("--locale=C"), QStringLiteral("--no-sync")},
                 60000, &out)) {
            fError = QStringLiteral("initdb failed: ") + out;
            return;
        }
        fReady = Start();
    }

    ~PgCluster() {
        if (!fDir.isEmpty()) {
            Stop();
            QDir(fDir).removeRecursively();
        }
    }
    PgCluster(const PgCluster &) = delete;
    PgCluster &operator=(const PgCluster &) = delete;

    bool Ready() const { return fReady; }
    QString Error() const { return fError; }
    int Port() const { return fPort; }
    QString Url(const QString &db = QStringLiteral("postgres")) const {
        return QStringLiteral("postgresql://postgres@127.0.0.1:%1/%2").arg(fPort).arg(db);
    }

    // Starts the server and waits until it takes connections.
    bool Start() {
        QString out;
        const QString options =
            QStringLiteral("-c listen_addresses=127.0.0.1 -p %1 -k %2 -c fsync=off -c max_connections=40")
                .arg(fPort)
                .arg(fDir) +
            u' ' + fServerOptions;
        const bool ok =
            run({fBin + QStringLiteral("/pg_ctl"), QStringLiteral("-D"), dataDir(), QStringLiteral("-o"),
                 options, QStringLiteral("-l"), fDir + QStringLiteral("/server.log"), QStringLiteral("-w"),
                 QStringLiteral("-t"), QStringLiteral("60"), QStringLiteral("start")},
                70000, &out);
        if (!ok) fError = QStringLiteral("pg_ctl start failed: ") + out + u'\n' + Log();
        return ok;
    }
    // Stops the server (fast: open connections are ended).
    bool Stop() {
        return run({fBin + QStringLiteral("/pg_ctl"), QStringLiteral("-D"), dataDir(), QStringLiteral("-m"),
                    QStringLiteral("fast"), QStringLiteral("-w"), QStringLiteral("-t"), QStringLiteral("60"),
                    QStringLiteral("stop")},
                   70000);
    }
    QString Log() const {
        return QString::fromLocal8Bit(testutil::readAll(fDir + QStringLiteral("/server.log")));
    }

    // A statement's rows, fields as text ("" for NULL; `nulls` marks them); false with the
    // server's message in `error`.
    struct Result {
        bool Ok = false;
        QString Error;
        std::vector<std::vector<std::string>> Rows;
        std::vector<std::vector<bool>> Nulls;
    };
    Result Query(const std::string &sql, const QString &db = QStringLiteral("postgres")) const {
        Result r;
        PGconn *c = PQconnectdb(Url(db).toUtf8().constData());
        if (PQstatus(c) != CONNECTION_OK) {
            r.Error = QString::fromUtf8(PQerrorMessage(c));
            PQfinish(c);
            return r;
        }
        PGresult *res = PQexec(c, sql.c_str());
        const ExecStatusType s = PQresultStatus(res);
        r.Ok = s == PGRES_TUPLES_OK || s == PGRES_COMMAND_OK;
        if (!r.Ok) r.Error = QString::fromUtf8(PQresultErrorMessage(res));
        for (int i = 0; r.Ok && i < PQntuples(res); ++i) {
            auto &row = r.Rows.emplace_back();
            auto &nulls = r.Nulls.emplace_back();
            for (int j = 0; j < PQnfields(res); ++j) {
                row.emplace_back(PQgetvalue(res, i, j));
                nulls.push_back(PQgetisnull(res, i, j));
            }
        }
        PQclear(res);
        PQfinish(c);
        return r;
    }
    // The first field of the first row as a number; -1 when the query fails.
    long long Count(const std::string &sql) const {
        const Result r = Query(sql);
        return r.Ok && !r.Rows.empty() ? std::atoll(r.Rows[0][0].c_str()) : -1;
    }

private:
    QString dataDir() const { return fDir + QStringLiteral("/data"); }

    static QString binFolder() {
        const QStringList versions = QDir(QStringLiteral("/usr/lib/postgresql"))
                                         .entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
        for (auto it = versions.rbegin(); it != versions.rend(); ++it) {
            const QString bin = QStringLiteral("/usr/lib/postgresql/%1/bin").arg(*it);
            if (QFileInfo::exists(bin + QStringLiteral("/initdb"))) return bin;
        }
        return {};
    }

    // Runs a server program (as the postgres user when this is root) in the cluster's folder;
    // true when it ends with status 0 within `ms`. Its output (both streams) in `out` when
    // asked for.
    bool run(QStringList args, int ms, QString *out = nullptr) const {
        if (::geteuid() == 0)
            args = QStringList{QStringLiteral("runuser"), QStringLiteral("-u"), QStringLiteral("postgres"),
                               QStringLiteral("--")} +
                   args;
        testutil::ChildProcess p;
        if (!p.Start(
                QStringLiteral("sh"),
                QStringList{QStringLiteral("-c"), QStringLiteral("cd \"$0\" && exec \"$@\" 2>&1"), fDir} +
                    args,
                testutil::ChildProcess::CaptureStdout))
            return false;
        // The output is read as it comes (a full pipe would stall the child), up to the bound.
        QByteArray text;
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < ms) {
            const QByteArray line = p.ReadLine(100);
            text += line.isEmpty() ? line : line + '\n';
            if (line.isEmpty() && !p.Running()) break;
        }
        const testutil::ChildProcess::Exit e = p.Kill(); // at once when it has ended
        if (out) *out = QString::fromLocal8Bit(text);
        return e.Finished && e.Normal && e.Code == 0;
    }

    QString fServerOptions, fBin, fDir, fError;
    int fPort = 0;
    bool fReady = false;
};
