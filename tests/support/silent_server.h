#pragma once
// A TCP server on loopback that takes every connection and never sends a byte.
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tandrel::test {

class SilentServer {
 public:
  SilentServer();
  ~SilentServer();
  SilentServer(const SilentServer&) = delete;
  SilentServer& operator=(const SilentServer&) = delete;

  std::string host() const { return "127.0.0.1:" + std::to_string(port_); }
  // Waits until `n` connections have been taken; false when two minutes pass first.
  bool wait_for_connections(std::size_t n);

 private:
  void accept_loop();

  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::mutex m_;
  std::condition_variable cv_;
  std::vector<int> taken_;
  std::thread thread_;
};

}  // namespace tandrel::test
