#pragma once
// A tap on standard output, for tests that wait for a log line or count them.
#include <mutex>
#include <string>
#include <thread>

namespace tandrel::test {

// Collects everything written to standard output (fd 1) while it lives.
class StdoutTap {
 public:
  StdoutTap();
  ~StdoutTap();
  std::string text() const;
  // Number of lines that contain `needle`.
  int count(const std::string& needle) const;
  bool has(const std::string& needle) const { return count(needle) > 0; }

 private:
  bool drain_locked() const;  // false at the end of the pipe

  int saved_ = -1;
  int read_fd_ = -1;
  std::thread reader_;
  mutable std::mutex mutex_;
  mutable std::string text_;
};

}  // namespace tandrel::test
