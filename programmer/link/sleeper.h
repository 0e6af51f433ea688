#ifndef TARVEX_LINK_SLEEPER_H
#define TARVEX_LINK_SLEEPER_H

#include <functional>

// Every wait and poll of the link code sleeps through sleepMs, so that tests can
// run time-outs and retry counts in virtual time. Production sleeps for real.
void sleepMs(unsigned int ms);

using SleepFunction = std::function<void(unsigned int ms)>;

// Replaces the sleeper; an empty function restores the real one. Returns the previous one.
SleepFunction setSleeper(SleepFunction fn);

// Installs a sleeper for one scope and puts the previous one back afterwards.
class ScopedSleeper
{
public:
    explicit ScopedSleeper(SleepFunction fn) : m_previous(setSleeper(std::move(fn))) {}
    ~ScopedSleeper() { setSleeper(std::move(m_previous)); }
    ScopedSleeper(const ScopedSleeper&) = delete;
    ScopedSleeper& operator=(const ScopedSleeper&) = delete;

private:
    SleepFunction m_previous;
};

#endif
