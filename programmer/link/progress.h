#ifndef TARVEX_LINK_PROGRESS_H
#define TARVEX_LINK_PROGRESS_H

#include <chrono>
#include <cstdint>
#include <iostream>

// The whole-number percentage line long transfers write to standard output.
// 64-bit so that done x 100 cannot wrap on large counts. A download writes a
// thousand of these lines: a flush for each one cost a tenth of its time, so
// the lines are flushed at most five times a second and on the last one,
// which keeps a front end reading through a pipe up to date.
inline void printProgress(std::uint64_t done, std::uint64_t total)
{
    using Clock = std::chrono::steady_clock;
    static Clock::time_point lastFlush;
    std::cout << done * 100 / total << "%\n";
    const Clock::time_point now = Clock::now();
    if (done >= total || now - lastFlush >= std::chrono::milliseconds(200)) {
        std::cout.flush();
        lastFlush = now;
    }
}

#endif
