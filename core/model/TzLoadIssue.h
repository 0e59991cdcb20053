#pragma once

#include <QString>

#include <cstddef>
#include <vector>

// An element of the project file that did not load. The element itself is kept as it is by
// its parent and written back on save; the issue only tells what and where.
struct TzLoadIssue {
    ptrdiff_t Offset = -1; // byte offset of the element in the parsed file; -1 when unknown
    QString Text;          // what was left out and why
};
using TzLoadIssues = std::vector<TzLoadIssue>;
