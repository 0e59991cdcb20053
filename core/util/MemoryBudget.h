#pragma once

#include <QtGlobal>

// Bytes this process may still take before an allocation fails or the system runs short: the
// least of the memory the system has available, what the address-space and data limits of the
// process leave (ulimit -v, -d), and what its control group's memory limit leaves. -1 when none
// of them is known.
qint64 AvailableMemoryBytes();
