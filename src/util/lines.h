#pragma once
// Cutting text into lines at "\n"; a "\r" before the "\n", or at the very end, is dropped.
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace tandrel::text {

// The lines of a whole text; the last one needs no line feed ("a\nb" and "a\nb\n" are both
// {"a", "b"}; "" is none).
std::vector<std::string_view> split_lines(std::string_view text);

// The same for a byte stream that comes in chunks. Lines may span any number of chunks and have
// no length limit; a line that lies whole inside one chunk is handed out without copying.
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
    return on_line(strip_cr(last));
  }

  static std::string_view strip_cr(std::string_view s) {
    if (!s.empty() && s.back() == '\r') s.remove_suffix(1);
    return s;
  }

 private:
  std::string pending_;
};

}  // namespace tandrel::text
