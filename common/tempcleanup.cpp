#include "common/tempcleanup.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace tempcleanup {
namespace {

// Fixed storage: the handler may neither allocate nor lock. A program has only a few
// temporaries at a time (one output being written, or one folder being filled).
constexpr int SLOTS = 16;
constexpr int FREE = 0;
constexpr int FILLING = 1;
constexpr int ACTIVE = 2;

struct Slot {
    std::atomic<int> state{FREE};
    Kind kind = Kind::File;
    char path[PATH_MAX] = {};
};

Slot g_slots[SLOTS];

const int SIGNALS[] = {SIGINT, SIGTERM};
struct sigaction g_previous[sizeof(SIGNALS) / sizeof(SIGNALS[0])];
std::atomic<bool> g_installed{false};

static_assert(std::atomic<int>::is_always_lock_free, "the handler reads the slot states");

// The entries of a folder, one level, by the raw directory-read call: opendir and
// readdir may allocate, which a handler must not.
void emptyFolder(const char* path)
{
    const int fd = open(path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return;
    char buf[4096] __attribute__((aligned(8)));
    bool removed = true;
    // Unlinking while reading may skip entries: read again until a pass removes nothing.
    while (removed) {
        removed = false;
        if (lseek(fd, 0, SEEK_SET) < 0)
            break;
        for (;;) {
            const long n = syscall(SYS_getdents64, fd, buf, sizeof(buf));
            if (n <= 0)
                break;
            for (long at = 0; at < n;) {
                // struct linux_dirent64: inode (8), offset (8), record length (2), type (1), name.
                unsigned short reclen = 0;
                memcpy(&reclen, buf + at + 16, sizeof(reclen));
                const char* name = buf + at + 19;
                if (reclen == 0)
                    break;
                at += reclen;
                if (strcmp(name, ".") == 0 || strcmp(name, "..") == 0)
                    continue;
                if (unlinkat(fd, name, 0) == 0)
                    removed = true;
            }
        }
    }
    close(fd);
}

void removePath(const Slot& s)
{
    if (s.kind == Kind::Folder) {
        emptyFolder(s.path);
        rmdir(s.path);
    } else {
        unlink(s.path);
    }
}

void onSignal(int sig)
{
    const int savedErrno = errno;
    for (const Slot& s : g_slots) {
        if (s.state.load(std::memory_order_acquire) == ACTIVE)
            removePath(s);
    }
    // The signal's usual course: what was there before us, then the signal again. It
    // stays blocked until this handler returns.
    for (size_t i = 0; i < sizeof(SIGNALS) / sizeof(SIGNALS[0]); ++i) {
        if (SIGNALS[i] == sig)
            sigaction(sig, &g_previous[i], nullptr);
    }
    errno = savedErrno;
    raise(sig);
}

void install()
{
    bool expected = false;
    if (!g_installed.compare_exchange_strong(expected, true))
        return;
    for (size_t i = 0; i < sizeof(SIGNALS) / sizeof(SIGNALS[0]); ++i) {
        struct sigaction sa;
        memset(&sa, 0, sizeof(sa));
        sa.sa_handler = onSignal;
        sigemptyset(&sa.sa_mask);
        for (int other : SIGNALS)
            sigaddset(&sa.sa_mask, other);
        sa.sa_flags = SA_RESTART;
        if (sigaction(SIGNALS[i], nullptr, &g_previous[i]) != 0)
            continue;
        // A signal the process was told to ignore (nohup) stays ignored.
        if (!(g_previous[i].sa_flags & SA_SIGINFO) && g_previous[i].sa_handler == SIG_IGN)
            continue;
        sigaction(SIGNALS[i], &sa, nullptr);
    }
}

}  // namespace

int add(const std::string& path, Kind kind)
{
    if (path.empty() || path.size() >= PATH_MAX || path.find('\0') != std::string::npos)
        return -1;
    install();
    for (int i = 0; i < SLOTS; ++i) {
        int expected = FREE;
        if (!g_slots[i].state.compare_exchange_strong(expected, FILLING))
            continue;
        g_slots[i].kind = kind;
        memcpy(g_slots[i].path, path.c_str(), path.size() + 1);
        g_slots[i].state.store(ACTIVE, std::memory_order_release);
        return i;
    }
    return -1;
}

void drop(int handle)
{
    if (handle >= 0 && handle < SLOTS)
        g_slots[handle].state.store(FREE, std::memory_order_release);
}

SignalsHeld::SignalsHeld()
{
    sigset_t set;
    sigemptyset(&set);
    for (int sig : SIGNALS)
        sigaddset(&set, sig);
    pthread_sigmask(SIG_BLOCK, &set, &m_old);
}

SignalsHeld::~SignalsHeld()
{
    pthread_sigmask(SIG_SETMASK, &m_old, nullptr);
}

void discard(int handle)
{
    if (handle < 0 || handle >= SLOTS)
        return;
    if (g_slots[handle].state.load(std::memory_order_acquire) == ACTIVE)
        removePath(g_slots[handle]);
    drop(handle);
}

}  // namespace tempcleanup
