#pragma once
// Cutting text into lines at "\n"; a "\r" before the "\n" is dropped, and by default one at the
// very end too.
#include <cstring>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tandrel::text {

enum class FinalCarriageReturn { Drop, Keep };

// The lines of a whole text; the last one needs no line feed ("a\nb" and "a\nb\n" are both
// {"a", "b"}; "" is none).
std::vector<std::string_view> split_lines(std::string_view text,
                                          FinalCarriageReturn final_cr = FinalCarriageReturn::Drop);

// The same for a byte stream that comes in chunks. Lines may span any number of chunks; a line
// that lies whole inside one chunk is handed out without copying. A line of more than `max_line`
// bytes before its line feed is dropped as soon as it passes that bound: `on_dropped` is called
// once, and reading goes on after the next line feed.
class LineSplitter {
 public:
  explicit LineSplitter(std::size_t max_line, std::function<void()> on_dropped = {})
      : max_line_(max_line), on_dropped_(std::move(on_dropped)) {}

  // Calls on_line(std::string_view) per complete line; stops early (false) when it answers false.
  template <class F>
  bool feed(std::string_view chunk, F&& on_line) {
    while (!chunk.empty()) {
      const void* hit = std::memchr(chunk.data(), '\n', chunk.size());
      const std::size_t n = hit ? static_cast<std::size_t>(static_cast<const char*>(hit) - chunk.data()) : chunk.size();
      if (!dropping_ && pending_.size() + n > max_line_) drop();
      if (dropping_) {
        if (!hit) return true;
        dropping_ = false;
      } else if (!hit) {
        pending_.append(chunk);
        return true;
      } else {
        bool go_on;
        if (pending_.empty()) {
          go_on = on_line(strip_cr(chunk.substr(0, n)));
        } else {
          pending_.append(chunk.substr(0, n));
          go_on = on_line(strip_cr(pending_));
          release();
        }
        if (!go_on) return false;
      }
      chunk.remove_prefix(n + 1);
    }
    return true;
  }

  // At the end of the stream: the last line, which needs no line feed (nothing when empty).
  template <class F>
  bool finish(F&& on_line) {
    dropping_ = false;
    if (pending_.empty()) return true;
    std::string last = std::move(pending_);
    release();
    return on_line(strip_cr(last));
  }

  static std::string_view strip_cr(std::string_view s) {
    if (!s.empty() && s.back() == '\r') s.remove_suffix(1);
    return s;
  }

 private:
  void drop() {
    release();
    dropping_ = true;
    if (on_dropped_) on_dropped_();
  }
  // A buffer that grew for a long line is given back rather than kept for the short ones.
  void release() {
    constexpr std::size_t kKept = 64 * 1024;
    if (pending_.capacity() > kKept)
      std::string().swap(pending_);
    else
      pending_.clear();
  }

  std::size_t max_line_;
  std::function<void()> on_dropped_;
  std::string pending_;
  bool dropping_ = false;  // inside a dropped line, until its line feed
};

}  // namespace tandrel::text
