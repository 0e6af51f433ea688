/*
 * Starts the programmer executable with fork and execv, sending its stdout and stderr to two pipes
 * that the parent drains into out_ and err_ by polling. waitForLine scans out_ from scanned_ for a
 * line with a given prefix, and wait polls until the child ends or times out. running reaps the
 * child once and caches its exit status in status_, where -2 means not yet reaped. The destructor
 * kills and reaps a child that is still running, then closes both read ends.
 */
#include "process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>

namespace programmertest {

Process::Process(const std::vector<std::string>& args, const std::string& cwd, bool removeCwd) {
  int out[2], err[2];
  // If a pipe cannot be made, pid_ stays -1, so running() reports false and wait() returns -2.
  if (pipe(out) != 0 || pipe(err) != 0) return;
  pid_ = fork();
  if (pid_ == 0) {
    dup2(out[1], 1);
    dup2(err[1], 2);
    close(out[0]);
    close(err[0]);
    if (chdir(cwd.c_str()) != 0) _exit(120);
    // rmdir runs after chdir, so the child keeps a working directory that no longer exists.
    if (removeCwd && rmdir(cwd.c_str()) != 0) _exit(121);
    std::vector<char*> argv;
    std::string program = PROGRAMMER_PATH;
    argv.push_back(program.data());
    // execv needs mutable char pointers, so the arguments are copied into strings the child owns.
    std::vector<std::string> copy = args;
    for (std::string& a : copy) argv.push_back(a.data());
    argv.push_back(nullptr);
    execv(program.c_str(), argv.data());
    _exit(122);
  }
  // Closing the write ends in the parent lets a read return 0 once the child has exited.
  close(out[1]);
  close(err[1]);
  outFd_ = out[0];
  errFd_ = err[0];
}

Process::~Process() {
  if (running()) {
    kill(pid_, SIGKILL);
    wait(5000);
  }
  if (outFd_ >= 0) close(outFd_);
  if (errFd_ >= 0) close(errFd_);
}

void Process::pump(int timeoutMs) {
  pollfd fds[2] = {{outFd_, POLLIN, 0}, {errFd_, POLLIN, 0}};
  if (poll(fds, 2, timeoutMs) <= 0) return;
  char buf[4096];
  for (int i = 0; i < 2; ++i) {
    if (fds[i].revents & (POLLIN | POLLHUP)) {
      ssize_t n = read(fds[i].fd, buf, sizeof buf);
      if (n > 0) (i == 0 ? out_ : err_).append(buf, static_cast<size_t>(n));
      if (n == 0) fds[i].fd = -1;
    }
  }
}

std::string Process::waitForLine(const std::string& prefix, int timeoutMs) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (std::chrono::steady_clock::now() < end) {
    size_t nl;
    // Lines without the prefix are consumed as well, and a last line with no newline is never
    // returned.
    while ((nl = out_.find('\n', scanned_)) != std::string::npos) {
      std::string line = out_.substr(scanned_, nl - scanned_);
      scanned_ = nl + 1;
      if (line.compare(0, prefix.size(), prefix) == 0) return line;
    }
    if (!running()) {
      pump(0);
      if (out_.find('\n', scanned_) == std::string::npos) return "";
      continue;
    }
    pump(50);
  }
  return "";
}

bool Process::running() {
  if (pid_ <= 0 || status_ != -2) return false;
  int st = 0;
  if (waitpid(pid_, &st, WNOHANG) == pid_) {
    status_ = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return false;
  }
  return true;
}

int Process::wait(int timeoutMs) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (running()) {
    if (std::chrono::steady_clock::now() >= end) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
      status_ = -1;
      break;
    }
    pump(20);
  }
  // Whatever the child wrote before it ended.
  for (int i = 0; i < 50; ++i) {
    size_t before = out_.size() + err_.size();
    pump(10);
    if (out_.size() + err_.size() == before) break;
  }
  return status_;
}

int runProgrammer(const std::vector<std::string>& args, const std::string& cwd, std::string* out, std::string* err,
                  bool removeCwd) {
  Process p(args, cwd, removeCwd);
  int rc = p.wait(30000);
  if (out) *out = p.out();
  if (err) *err = p.err();
  return rc;
}

}  // namespace programmertest
