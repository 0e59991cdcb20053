#pragma once

// The simulator and the load tools a benchmark starts end with it: a benchmark killed or
// crashed midway must not leave a simulator behind that loads the machine the next run
// measures.

#include <QElapsedTimer>
#include <QProcess>

#include <csignal>
#include <sys/prctl.h>
#include <unistd.h>

// Call before p.start(): the child gets SIGTERM when the benchmark ends, however it ends.
inline void EndWithBenchmark(QProcess &p) {
    const pid_t benchmark = ::getpid();
    p.setChildProcessModifier([benchmark] {
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (::getppid() != benchmark) ::_exit(1); // it died before the request took hold
    });
}

// Starts the simulator with its stderr forwarded and waits (10 s at most) for its "ready"
// line of each of `transports`. How many were ready.
inline int StartSimulator(QProcess &sim, const QString &program, const QStringList &args, int transports) {
    sim.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    EndWithBenchmark(sim);
    sim.start(program, args);
    int ready = 0;
    QElapsedTimer t;
    t.start();
    while (ready < transports && t.elapsed() < 10000) {
        if (!sim.canReadLine() && !sim.waitForReadyRead(200)) continue;
        while (sim.canReadLine())
            ready += sim.readLine().contains(" ready");
    }
    return ready;
}
