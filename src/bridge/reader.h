#pragma once
// Reading the daemon's lines and dispatching every message, and logging the lines of the
// daemon's and the child's error output. The bridge runs each on a thread of its own.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "util/shared.h"

namespace tandrel {

struct Bridge;

enum class StreamEnd { Eof, ReadError, InvalidUtf8 };

// The longest line read from the daemon. The largest real ones carry tool results, which no
// request to the model may exceed (32 MB); twice that leaves room for escaping. A longer line is
// dropped with one log line, and reading goes on after its line feed.
inline constexpr std::size_t kMaxBridgeLine = std::size_t{64} << 20;

// Valid UTF-8, with a fast path for ASCII.
bool line_is_utf8(std::string_view s);

// Reads `fd` through an 8192-byte buffer and handles each line on this thread until the end of
// the stream, a read error or a line that is not valid UTF-8.
StreamEnd pump_bridge_stream(Shared<Bridge>& bridge, int fd);

// One line: parsed and dispatched, or logged as unparsable.
void handle_bridge_line(Shared<Bridge>& bridge, std::string_view line);

// Prints every line of `fd` with `prefix` ("🔌 Daemon: ", "🔌 Bridge stderr: ") until the end
// of the stream or a read error; what is not valid UTF-8 is printed as U+FFFD.
void log_stream_lines(int fd, const std::string& prefix);

}  // namespace tandrel
