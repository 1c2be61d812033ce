#pragma once
// The bridge state: the daemon connection, the request counter and the running agents.
#include <sys/types.h>
#include <unistd.h>

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace tandrel {

// An owned file descriptor, closed when it goes away.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  ~UniqueFd() { reset(); }
  UniqueFd(UniqueFd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
  UniqueFd& operator=(UniqueFd&& o) noexcept {
    if (this != &o) {
      reset();
      fd_ = std::exchange(o.fd_, -1);
    }
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;

  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }
  void reset(int fd = -1) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }
  explicit operator bool() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

// One agent the daemon reported as running.
struct AgentInfo {
  std::string id;
  std::string agent_type;
  std::string status;
  std::string task;
  std::uint32_t tool_calls = 0;
};

// No link: every write fails.
struct Disconnected {};

// Link to the daemon over its socket. `stream` is only written to; the socket's reader owns a
// duplicate of the same socket.
struct UdsConnection {
  std::optional<std::uint32_t> daemon_pid;
  UniqueFd stream;
  std::uint64_t link_id = 0;  // tells the reader of this link apart from readers of newer links
};

// Child mode: the node child driven over its standard streams. Dropping it closes the child's
// input; the child is neither killed nor waited for here.
struct StdioConnection {
  pid_t child = -1;
  UniqueFd stdin_pipe;
  std::uint64_t link_id = 0;
  // A write that gave up part-way left a line without its end in the child's input; the next
  // request ends it first, so that only the cut one is lost, not the next one too.
  bool line_open = false;
};

using BridgeConnection = std::variant<Disconnected, UdsConnection, StdioConnection>;

struct ClaudeState {
  std::vector<AgentInfo> agents;
  BridgeConnection connection;
  // The next request carries "req-" followed by ++request_counter.
  std::uint64_t request_counter = 0;

  bool connected() const { return !std::holds_alternative<Disconnected>(connection); }
};

}  // namespace tandrel
