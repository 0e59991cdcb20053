#pragma once

#include "core/port/TzFreePort.h"

#include <array>
#include <cstdint>

// A line's account of its exchanges since the line was made: what the metrics publish.
// Counted on the main thread as results are handed over (raw frames of the panels included).
struct TzLineStats {
    // Upper bounds of the exchange-duration buckets, ms; a last bucket takes the rest.
    static constexpr std::array<uint32_t, 10> BucketMs{5, 10, 25, 50, 100, 250, 500, 1000, 2500, 5000};

    uint64_t Requests = 0;
    uint64_t Timeouts = 0;
    uint64_t Mismatches = 0;
    uint64_t Checksums = 0;
    uint64_t PortErrors = 0;
    uint64_t Exceptions = 0;                             // answers, but refusals
    std::array<uint64_t, BucketMs.size() + 1> Buckets{}; // per bucket, not cumulative
    uint64_t DurationSumMs = 0;

    void Count(const TzAnswerRec &rec) {
        ++Requests;
        switch (rec.Fail) {
        case TzFailKind::None:
            // An exception answer is five bytes with the function's high bit set.
            if (rec.ErrCode == prOK && rec.Answer.Length() == 5 && (rec.Answer.At(2) & 0x80)) ++Exceptions;
            break;
        case TzFailKind::Timeout:
            ++Timeouts;
            break;
        case TzFailKind::Mismatch:
            ++Mismatches;
            break;
        case TzFailKind::Checksum:
            ++Checksums;
            break;
        case TzFailKind::Port:
            ++PortErrors;
            break;
        }
        size_t b = 0;
        while (b < BucketMs.size() && rec.Time > BucketMs[b])
            ++b;
        ++Buckets[b];
        DurationSumMs += rec.Time;
    }
};
