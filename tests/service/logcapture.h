// Collects the log lines written while it lives.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include <glog/logging.h>

namespace servicetest {

// Registers itself with glog in its constructor and unregisters in its destructor, so it catches
// every line logged while one instance is alive.
class LogCapture : public google::LogSink {
 public:
  LogCapture() { google::AddLogSink(this); }
  ~LogCapture() override { google::RemoveLogSink(this); }

  // glog may call this from any logging thread, hence the lock; GLOG_ERROR lines are stored with
  // an "E " prefix and every other severity with "I ".
  void send(google::LogSeverity severity, const char*, const char*, int, const struct ::tm*, const char* message,
            size_t length) override {
    std::lock_guard<std::mutex> lock(mutex_);
    lines_.push_back(std::string(severity == google::GLOG_ERROR ? "E " : "I ") + std::string(message, length));
  }
  std::vector<std::string> lines() {
    std::lock_guard<std::mutex> lock(mutex_);
    return lines_;
  }
  void clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    lines_.clear();
  }
  // Compares whole lines, prefix included, against a copy taken under the lock.
  bool has(const std::string& line) {
    for (const std::string& l : lines())
      if (l == line) return true;
    return false;
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> lines_;
};

}  // namespace servicetest
