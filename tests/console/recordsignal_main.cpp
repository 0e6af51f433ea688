// A process that writes a JSON record file and gets SIGINT or SIGTERM while the text is
// half written: the program's own write() is wrapped (linked with --wrap=write), and the
// first write to the record's temporary raises the signal named on the command line.
//   recordsignal <record path> <signal number>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <unistd.h>

#include "cmdlineserver.h"

namespace {
int g_signal = 0;
}

extern "C" ssize_t __real_write(int fd, const void* buf, size_t n);

extern "C" ssize_t __wrap_write(int fd, const void* buf, size_t n) {
  char link[64];
  char name[4096] = {};
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  const ssize_t len = ::readlink(link, name, sizeof name - 1);
  if (g_signal != 0 && len > 0 && std::strstr(name, "/.jsonrecord.") != nullptr) {
    // Half the text on the disk, then the signal.
    __real_write(fd, buf, n / 2);
    std::raise(g_signal);
  }
  return __real_write(fd, buf, n);
}

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  g_signal = std::atoi(argv[2]);
  CmdLineServer server;
  std::vector<CommitEvent> events(100);
  for (size_t i = 0; i < events.size(); ++i) events[i].__set_index(static_cast<int32_t>(i));
  return server.writeTRANSJson(argv[1], events) == 0 ? 0 : 1;
}
