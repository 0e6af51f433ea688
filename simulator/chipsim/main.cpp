// chipsim: the simulated chip behind a pseudo-terminal.
//
//   chipsim --family N [--state FILE] [--pace]
//
// Prints the slave path as its first line and serves the chip of product type
// N there until SIGTERM. The ROM answers at whatever rate the host set; once a
// stub runs, frames are taken only at the stub's baud rate. The reset pin is
// not wired through a pseudo-terminal, so RTS changes nothing here.
//
// --pace makes the line as slow as a real UART at the rate the host set, both
// ways: a request frame is taken only once its last byte could have arrived
// (ten bits a byte), and a reply leaves only after its own wire time. Nothing
// else is added: while the host is expected to send, the line is watched awake,
// so a request is dated from when its bytes were there to read, not from when a
// sleeping reader got round to them.
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "chip/chip.h"
#include "chipsim/assembler.h"
#include "chip/statefile.h"

namespace {

volatile sig_atomic_t g_stop = 0;
void onSignal(int) { g_stop = 1; }

// A partial frame with no byte for this long is given up.
constexpr int kIdleMs = 200;
constexpr int kPollMs = 20;
constexpr int kPieceGapMs = 5;
// How long after a reply or a request byte the paced line is watched awake: a
// host answers within a fraction of this.
constexpr auto kAwakeWatch = std::chrono::milliseconds(1);

int usage() {
  std::fprintf(stderr, "usage: chipsim --family N [--state FILE] [--pace]\n");
  return 2;
}

int baudOf(speed_t s) {
  static const struct {
    speed_t code;
    int baud;
  } kRates[] = {
      {B9600, 9600},       {B19200, 19200},     {B38400, 38400},     {B57600, 57600},
      {B115200, 115200},   {B230400, 230400},   {B460800, 460800},   {B500000, 500000},
      {B576000, 576000},   {B921600, 921600},   {B1000000, 1000000}, {B1152000, 1152000},
      {B1500000, 1500000}, {B2000000, 2000000}, {B2500000, 2500000}, {B3000000, 3000000},
  };
  for (const auto& r : kRates)
    if (r.code == s) return r.baud;
  return 0;
}

// The rate the host set on its side; the master reports the slave's settings.
int lineBaud(int master) {
  termios t{};
  if (tcgetattr(master, &t) != 0) return 0;
  return baudOf(cfgetospeed(&t));
}

bool writeAll(int fd, const uint8_t* p, std::size_t n) {
  while (n > 0) {
    const ssize_t w = ::write(fd, p, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN) {
        pollfd pf{fd, POLLOUT, 0};
        ::poll(&pf, 1, kPollMs);
        continue;
      }
      return false;
    }
    p += w;
    n -= static_cast<std::size_t>(w);
  }
  return true;
}

// A paced reply leaves when its last byte would have arrived: a wake-up from
// sleep comes tens of microseconds late, a good part of a short frame's wire
// time, so the last stretch is waited out awake.
void waitUntil(std::chrono::steady_clock::time_point due, bool exact) {
  constexpr auto kAwake = std::chrono::microseconds(250);
  if (!exact) {
    std::this_thread::sleep_until(due);
    return;
  }
  if (due - std::chrono::steady_clock::now() > kAwake) std::this_thread::sleep_until(due - kAwake);
  while (std::chrono::steady_clock::now() < due) {
  }
}

void sleepMs(long ms) {
  if (ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

}  // namespace

int main(int argc, char** argv) {
  int family = -1;
  bool familyGiven = false;
  std::string statePath;
  bool pace = false;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--family" && i + 1 < argc) {
      char* end = nullptr;
      family = static_cast<int>(std::strtol(argv[++i], &end, 10));
      if (!end || *end) return usage();
      familyGiven = true;
    } else if (a == "--state" && i + 1 < argc) {
      statePath = argv[++i];
    } else if (a == "--pace") {
      pace = true;
    } else {
      return usage();
    }
  }
  if (!familyGiven) return usage();
  sim::Chip chip(family);
  if (!chip.profile()) {
    std::fprintf(stderr, "chipsim: unknown family %d\n", family);
    return 2;
  }
  if (!statePath.empty() && !sim::stateFolderExists(statePath)) {
    std::fprintf(stderr, "chipsim: state file %s is in a folder that does not exist: %s\n", statePath.c_str(),
                 sim::stateFolder(statePath).c_str());
    return 2;
  }
  if (!statePath.empty() && !sim::loadChipState(chip, statePath)) {
    std::fprintf(stderr, "chipsim: state file %s does not belong to this chip\n", statePath.c_str());
    return 2;
  }

  const int master = posix_openpt(O_RDWR | O_NOCTTY);
  if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) {
    std::perror("chipsim: pseudo-terminal");
    return 1;
  }
  const char* slaveName = ptsname(master);
  if (!slaveName) {
    std::perror("chipsim: ptsname");
    return 1;
  }
  const std::string slavePath = slaveName;
  // Held open so the master survives the host closing and reopening its side.
  const int slave = ::open(slavePath.c_str(), O_RDWR | O_NOCTTY);
  if (slave < 0) {
    std::perror("chipsim: slave");
    return 1;
  }
  termios raw{};
  if (tcgetattr(slave, &raw) == 0) {
    cfmakeraw(&raw);
    tcsetattr(slave, TCSANOW, &raw);
  }
  fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);

  struct sigaction sa {};
  sa.sa_handler = onSignal;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGTERM, &sa, nullptr);
  sigaction(SIGINT, &sa, nullptr);
  signal(SIGPIPE, SIG_IGN);

  std::printf("%s\n", slavePath.c_str());
  std::fflush(stdout);

  chipsim::FrameAssembler assembler;
  uint64_t saved = chip.persistentChanges();
  auto lastByte = std::chrono::steady_clock::now();
  // When the last byte read so far would have finished arriving on a real line.
  auto lineDone = lastByte;
  // Until when the paced line is watched awake.
  auto watchUntil = lastByte;
  std::vector<uint8_t> frame;
  uint8_t buf[4096];

  while (!g_stop) {
    pollfd pf{master, POLLIN, 0};
    const bool awake = pace && std::chrono::steady_clock::now() < watchUntil;
    // Watching awake gives way to anything else that wants this processor, the host first.
    if (awake) sched_yield();
    const int ready = ::poll(&pf, 1, awake ? 0 : kPollMs);
    if (ready > 0 && (pf.revents & POLLIN)) {
      const ssize_t n = ::read(master, buf, sizeof buf);
      if (n > 0) {
        assembler.feed(buf, static_cast<std::size_t>(n));
        lastByte = std::chrono::steady_clock::now();
        watchUntil = lastByte + kAwakeWatch;
        const int baud = pace ? lineBaud(master) : 0;
        if (baud > 0)
          lineDone = std::max(lineDone, lastByte) +
                     std::chrono::microseconds(static_cast<uint64_t>(n) * 10000000ull / baud);
      }
    } else if (ready > 0) {
      sleepMs(kPollMs);  // no host on the line
    }
    if (assembler.pending() > 0 &&
        std::chrono::steady_clock::now() - lastByte > std::chrono::milliseconds(kIdleMs))
      assembler.abandonPartial();

    while (assembler.next(frame)) {
      const int baud = lineBaud(master);
      // A running stub listens at its own rate only: the host hears nothing else.
      if (chip.mode() == sim::Chip::Mode::Stub && baud != static_cast<int>(chip.profile()->stubBaud))
        continue;
      const sim::Reply reply = chip.respond(frame);
      chip.clearRequests();  // the door keeps no request log
      if (chip.persistentChanges() != saved && !statePath.empty()) {
        if (!sim::saveChipState(chip, statePath))
          std::fprintf(stderr, "chipsim: cannot save %s\n", statePath.c_str());
        saved = chip.persistentChanges();
      }
      if (reply.bytes.empty()) continue;
      // Each piece leaves at a time reckoned from the end of the request, so
      // late wake-ups do not add up. Bytes read after this frame in the same
      // read count towards its end too: a host sends one frame and waits.
      auto due = std::chrono::steady_clock::now();
      if (pace) due = std::max(due, lineDone);
      due += std::chrono::milliseconds(reply.delayMs);
      std::vector<std::size_t> pieces = reply.pieces;
      if (pieces.empty()) pieces.push_back(reply.bytes.size());
      std::size_t at = 0;
      for (std::size_t k = 0; k < pieces.size() && at < reply.bytes.size(); ++k) {
        const std::size_t len = std::min(pieces[k], reply.bytes.size() - at);
        // Ten bits a byte on the wire.
        if (pace && baud > 0) due += std::chrono::microseconds(len * 10000000ull / baud);
        waitUntil(due, pace);
        writeAll(master, reply.bytes.data() + at, len);
        at += len;
        due += std::chrono::milliseconds(kPieceGapMs);
      }
      watchUntil = std::chrono::steady_clock::now() + kAwakeWatch;
    }
  }
  if (!statePath.empty() && chip.persistentChanges() != saved) sim::saveChipState(chip, statePath);
  ::close(slave);
  ::close(master);
  return 0;
}
