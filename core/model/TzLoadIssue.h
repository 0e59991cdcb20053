#pragma once

#include <QString>

#include <cstddef>
#include <vector>

// An element of the project file that did not load, or that loaded but will not work as it
// stands (a device at an address that is never polled). The element itself is kept as it is
// and written back on save; the issue only tells what and where.
struct TzLoadIssue {
    ptrdiff_t Offset = -1; // byte offset of the element in the parsed file; -1 when unknown
    QString Text;          // what was left out and why, or what does not work and why
    bool Loaded = false;   // the element loaded (Text says what does not work)
};
using TzLoadIssues = std::vector<TzLoadIssue>;
