// Temporary files and folders that must not outlive an interrupted run.
//
// A program that writes an output through a temporary registers the temporary here
// while it exists. When SIGINT or SIGTERM ends the process, the handler removes every
// registered path (with unlink and rmdir only, which are safe in a signal handler) and
// then lets the signal take its usual course. SIGKILL cannot be caught: that is why
// temporaries carry names that no one takes for a finished output.
#ifndef TARVEX_COMMON_TEMPCLEANUP_H
#define TARVEX_COMMON_TEMPCLEANUP_H

#include <string>

#include <signal.h>

namespace tempcleanup {

enum class Kind {
    File,     // unlinked
    Folder,   // its entries unlinked (one level: no sub-folders), then the folder removed
};

// Registers path; the handlers are installed on the first call. Returns a handle for
// drop(), or -1 when the path is too long or the table is full (the path then simply
// is not cleaned up).
int add(const std::string& path, Kind kind = Kind::File);

// Forgets a registration (the temporary was renamed into place or removed). -1 is
// accepted and ignored.
void drop(int handle);

// Removes the registered path now, as the signal handler would, and forgets it: the
// way a failed write gets rid of its temporary. -1 is accepted and ignored.
void discard(int handle);

// A registration for the life of a scope.
class Guard {
public:
    Guard() = default;
    explicit Guard(const std::string& path, Kind kind = Kind::File) : m_handle(add(path, kind)) {}
    ~Guard() { drop(m_handle); }
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;

    // Forgets the path early (before the guard goes).
    void release()
    {
        drop(m_handle);
        m_handle = -1;
    }

    // Registers path in place of what the guard held.
    void reset(const std::string& path, Kind kind = Kind::File)
    {
        drop(m_handle);
        m_handle = add(path, kind);
    }

    // Removes the path now (see discard()).
    void discard()
    {
        tempcleanup::discard(m_handle);
        m_handle = -1;
    }

private:
    int m_handle = -1;
};

// Holds SIGINT and SIGTERM back for a scope (they come when it ends): around making a
// temporary and registering it, so no signal finds it made but unregistered, and around
// moves into place that must run to their end.
class SignalsHeld {
public:
    SignalsHeld();
    ~SignalsHeld();
    SignalsHeld(const SignalsHeld&) = delete;
    SignalsHeld& operator=(const SignalsHeld&) = delete;

private:
    sigset_t m_old;
};

}  // namespace tempcleanup

#endif
