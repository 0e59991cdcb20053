#pragma once

// The simulator and the load tools a benchmark starts end with it: a benchmark killed or
// crashed midway must not leave a simulator behind that loads the machine the next run
// measures.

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
