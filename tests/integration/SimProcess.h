#pragma once

// dorvik-sim as a child process of a test: started with its arguments, ready once it has
// printed one "ready" line per transport, stopped with SIGTERM.

#include <QElapsedTimer>
#include <QProcess>
#include <QStringList>

#include <csignal>

class SimProcess {
public:
    SimProcess(const QStringList &args, int transports) {
        fProc.setProcessChannelMode(QProcess::SeparateChannels);
        fProc.start(QStringLiteral(DORVIK_SIM), args);
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < 5000 && fOut.count(" ready") < transports &&
               fProc.state() != QProcess::NotRunning) {
            fProc.waitForReadyRead(100);
            fOut += fProc.readAllStandardOutput();
        }
        fReady = fOut.count(" ready") >= transports;
    }
    ~SimProcess() { Stop(); }
    SimProcess(const SimProcess &) = delete;
    SimProcess &operator=(const SimProcess &) = delete;

    bool Ready() const { return fReady; }
    QByteArray Output() const { return fOut; }
    // Everything the simulator wrote on stderr so far (all of it once stopped).
    QByteArray Errors() {
        fErr += fProc.readAllStandardError();
        return fErr;
    }
    qint64 Pid() const { return fProc.processId(); }
    // SIGTERM, then the exit code (-1 when it had to be killed or had crashed).
    int Stop() {
        if (fProc.state() == QProcess::NotRunning) {
            if (!fStopped) fExit = fProc.exitStatus() == QProcess::NormalExit ? fProc.exitCode() : -1;
            fStopped = true;
            Errors();
            return fExit;
        }
        fStopped = true;
        ::kill(pid_t(fProc.processId()), SIGTERM);
        if (!fProc.waitForFinished(5000)) {
            fProc.kill();
            fProc.waitForFinished(3000);
            fExit = -1;
        } else {
            fExit = fProc.exitStatus() == QProcess::NormalExit ? fProc.exitCode() : -1;
        }
        Errors();
        return fExit;
    }

private:
    QProcess fProc;
    QByteArray fOut, fErr;
    bool fReady = false;
    int fExit = -1;
    bool fStopped = false;
};
