// Runs the programmer executable as a child process in a folder of its own.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace programmertest {

class Process {
 public:
  // Starts `program args...` with cwd as working directory. With removeCwd the
  // folder is removed once the child is inside it.
  Process(const std::vector<std::string>& args, const std::string& cwd, bool removeCwd = false);
  ~Process();

  // Reads standard output until a whole line starting with prefix arrives;
  // returns that line without its end, or "" after timeoutMs.
  std::string waitForLine(const std::string& prefix, int timeoutMs);
  // Waits for the end; returns the exit status, or -1 on a signal or time-out
  // (the child is then killed).
  int wait(int timeoutMs);
  const std::string& out() const { return out_; }
  const std::string& err() const { return err_; }
  bool running();
  pid_t pid() const { return pid_; }

 private:
  void pump(int timeoutMs);

  pid_t pid_ = -1;
  int outFd_ = -1;
  int errFd_ = -1;
  std::string out_, err_;
  size_t scanned_ = 0;
  int status_ = -2;
};

// Runs to the end and returns the exit status.
int runProgrammer(const std::vector<std::string>& args, const std::string& cwd, std::string* out, std::string* err,
                  bool removeCwd = false);

}  // namespace programmertest
