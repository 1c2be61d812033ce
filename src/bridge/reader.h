#pragma once
// Reading the daemon's lines and dispatching every message, and logging the lines of the
// daemon's and the child's error output. The bridge runs each on a thread of its own.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tandrel {

class EventSink;
struct AgentInfo;
struct ResultStats;

// What the daemon's messages do besides going on to the pages: the reader knows the bridge only
// through this. Called on the reader's thread, in the order the messages came.
class DaemonListener {
 public:
  explicit DaemonListener(EventSink& events) : events(events) {}
  DaemonListener(const DaemonListener&) = delete;
  DaemonListener& operator=(const DaemonListener&) = delete;

  // Where the pages hear the daemon's events; outlives the listener.
  EventSink& events;

  // After "ready" has gone on to the pages.
  virtual void daemon_ready() = 0;
  // Streamed text, before it goes on to the pages.
  virtual void answer_text(const std::string& text) = 0;
  // A result (its statistics, its payload as the daemon sent it), before it goes on to the pages.
  // True when the answer is to end with it: the reader calls end_with_result once the result has
  // gone on.
  virtual bool answer_result(const std::optional<ResultStats>& stats, std::string_view payload) = 0;
  virtual void end_with_result() = 0;
  // After the agent's start or stop has gone on to the pages.
  virtual void agent_started(AgentInfo agent) = 0;
  virtual void agent_stopped(const std::string& id) = 0;
  // After "all-stopped" has gone on to the pages.
  virtual void all_stopped() = 0;
  // The daemon dropped its Claude session, before that goes on to the pages.
  virtual void session_reset() = 0;

 protected:
  ~DaemonListener() = default;
};

enum class StreamEnd { Eof, ReadError, InvalidUtf8 };

// The longest line read from the daemon. The largest real ones carry tool results, which no
// request to the model may exceed (32 MB); twice that leaves room for escaping. A longer line is
// dropped with one log line, and reading goes on after its line feed.
inline constexpr std::size_t kMaxBridgeLine = std::size_t{64} << 20;

// Valid UTF-8, with a fast path for ASCII.
bool line_is_utf8(std::string_view s);

// Reads `fd` through an 8192-byte buffer and handles each line on this thread until the end of
// the stream, a read error or a line that is not valid UTF-8.
StreamEnd pump_bridge_stream(DaemonListener& listener, int fd);

// One line: parsed and dispatched, or logged as unparsable.
void handle_bridge_line(DaemonListener& listener, std::string_view line);

// Prints every line of `fd` with `prefix` ("🔌 Daemon: ", "🔌 Bridge stderr: ") until the end
// of the stream or a read error; what is not valid UTF-8 is printed as U+FFFD.
void log_stream_lines(int fd, const std::string& prefix);

}  // namespace tandrel
