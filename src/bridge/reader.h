#pragma once
// Reading the daemon's lines: framing, the socket and child-output readers, the loggers of the
// daemon's and the child's error output, and the dispatch of every message.
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "bridge/state.h"

namespace tandrel {

struct AppContext;

// Cuts a byte stream into lines at "\n"; a "\r" before the "\n" is dropped. Lines may span any
// number of chunks and have no length limit; a line that lies whole inside one chunk is handed
// out without copying.
class LineSplitter {
 public:
  // Calls on_line(std::string_view) per complete line; stops early (false) when it answers false.
  template <class F>
  bool feed(std::string_view chunk, F&& on_line) {
    while (!chunk.empty()) {
      const void* hit = std::memchr(chunk.data(), '\n', chunk.size());
      if (!hit) {
        pending_.append(chunk);
        return true;
      }
      std::size_t n = static_cast<std::size_t>(static_cast<const char*>(hit) - chunk.data());
      bool go_on;
      if (pending_.empty()) {
        go_on = on_line(strip_cr(chunk.substr(0, n)));
      } else {
        pending_.append(chunk.substr(0, n));
        go_on = on_line(strip_cr(pending_));
        pending_.clear();
      }
      if (!go_on) return false;
      chunk.remove_prefix(n + 1);
    }
    return true;
  }

  // At the end of the stream: the last line, which needs no line feed (nothing when empty).
  template <class F>
  bool finish(F&& on_line) {
    if (pending_.empty()) return true;
    std::string last = std::move(pending_);
    pending_.clear();
    return on_line(std::string_view(last));
  }

 private:
  static std::string_view strip_cr(std::string_view s) {
    if (!s.empty() && s.back() == '\r') s.remove_suffix(1);
    return s;
  }
  std::string pending_;
};

enum class StreamEnd { Eof, ReadError, InvalidUtf8 };

// Valid UTF-8, with a fast path for ASCII.
bool line_is_utf8(std::string_view s);

// Reads `fd` through an 8192-byte buffer and handles each line on this thread until the end of
// the stream, a read error or a line that is not valid UTF-8.
StreamEnd pump_bridge_stream(AppContext& app, int fd);

// One line: parsed and dispatched, or logged as unparsable.
void handle_bridge_line(AppContext& app, std::string_view line);

// The reader threads use `app` for their whole life: the application context lives for the run.
// The reader of one socket link (its own duplicate of the socket); reconnects when it ends.
void start_socket_reader(AppContext& app, UniqueFd socket, std::uint64_t link_id,
                         std::optional<std::uint32_t> daemon_pid);
// The reader of the child's standard output (no reconnect, no state change).
void start_stdio_reader(AppContext& app, UniqueFd stdout_pipe);
// Print every line of the daemon's error output ("🔌 Daemon: …") or of the child's ("🔌 Bridge stderr: …").
void start_daemon_output_log(UniqueFd pipe);
void start_bridge_stderr_log(UniqueFd pipe);

}  // namespace tandrel
