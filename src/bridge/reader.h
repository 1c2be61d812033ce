#pragma once
// Reading the daemon's lines: the socket and child-output readers, the loggers of the
// daemon's and the child's error output, and the dispatch of every message.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "bridge/state.h"

namespace tandrel {

struct AppContext;

enum class StreamEnd { Eof, ReadError, InvalidUtf8 };

// The longest line read from the daemon. The largest real ones carry tool results, which no
// request to the model may exceed (32 MB); twice that leaves room for escaping. A longer line is
// dropped with one log line, and reading goes on after its line feed.
inline constexpr std::size_t kMaxBridgeLine = std::size_t{64} << 20;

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
