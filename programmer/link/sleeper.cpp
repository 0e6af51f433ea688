/*
 * Keeps one process-wide replaceable sleep function; sleepMs calls it when one is set, else sleeps
 * the thread.
 */
#include "sleeper.h"

#include <chrono>
#include <thread>

namespace {
SleepFunction& currentSleeper()
{
    static SleepFunction fn;
    return fn;
}
}

void sleepMs(unsigned int ms)
{
    SleepFunction& fn = currentSleeper();
    if (fn) {
        fn(ms);
        return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

SleepFunction setSleeper(SleepFunction fn)
{
    // Returning the old function lets ScopedSleeper restore it.
    SleepFunction previous = std::move(currentSleeper());
    currentSleeper() = std::move(fn);
    return previous;
}
