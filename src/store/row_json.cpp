#include "store/row_json.h"

#include <sqlite3.h>

#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <deque>
#include <mutex>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <nlohmann/json.hpp>

#include "util/json_dump.h"

namespace tandrel {
namespace {

// The length of the strict UTF-8 sequence (no overlong forms, no surrogates, nothing above
// U+10FFFF, as the JSON writer checks it) that starts with the non-ASCII byte at p, 0 if invalid.
std::size_t utf8_sequence(const unsigned char* p, const unsigned char* end) {
  unsigned char c = *p;
  std::size_t n;
  unsigned char lo = 0x80, hi = 0xBF;
  if (c >= 0xC2 && c <= 0xDF)
    n = 1;
  else if (c == 0xE0)
    n = 2, lo = 0xA0;
  else if (c >= 0xE1 && c <= 0xEC)
    n = 2;
  else if (c == 0xED)
    n = 2, hi = 0x9F;
  else if (c >= 0xEE && c <= 0xEF)
    n = 2;
  else if (c == 0xF0)
    n = 3, lo = 0x90;
  else if (c >= 0xF1 && c <= 0xF3)
    n = 3;
  else if (c == 0xF4)
    n = 3, hi = 0x8F;
  else
    return 0;
  if (static_cast<std::size_t>(end - p) <= n) return 0;
  if (p[1] < lo || p[1] > hi) return 0;
  for (std::size_t k = 2; k <= n; ++k)
    if (p[k] < 0x80 || p[k] > 0xBF) return 0;
  return n + 1;
}

// Past the bytes from p on that need no look: below 0x80, from 0x20 up, no quote, no backslash.
// Sixteen bytes at a time where SSE2 is there (a signed compare with 0x20 catches the control
// bytes and every byte from 0x80 up), eight with the zero-byte bit tricks otherwise.
const unsigned char* skip_plain(const unsigned char* p, const unsigned char* end) {
#if defined(__SSE2__)
  const __m128i space = _mm_set1_epi8(0x20), quote = _mm_set1_epi8('"'), backslash = _mm_set1_epi8('\\');
  for (; end - p >= 16; p += 16) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    __m128i flagged =
        _mm_or_si128(_mm_cmplt_epi8(v, space), _mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, backslash)));
    if (int mask = _mm_movemask_epi8(flagged)) return p + __builtin_ctz(static_cast<unsigned>(mask));
  }
#endif
  constexpr std::uint64_t kOnes = 0x0101010101010101ULL, kHighs = 0x8080808080808080ULL;
  auto has_zero = [](std::uint64_t v) { return (v - kOnes) & ~v & kHighs; };
  for (; end - p >= 8; p += 8) {
    std::uint64_t w;
    std::memcpy(&w, p, sizeof w);
    if ((w & kHighs) | ((w - kOnes * 0x20) & ~w & kHighs) | has_zero(w ^ (kOnes * '"')) | has_zero(w ^ (kOnes * '\\')))
      break;
  }
  return p;
}

}  // namespace

// One pass: escapes as it checks; a string that turns out not to be valid UTF-8 (rare) is
// written again by the JSON writer's own replacement rules, exactly.
void append_json_string(std::string& out, std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  const std::size_t mark = out.size();
  out.reserve(out.size() + s.size() + 2);
  out += '"';
  const auto* begin = reinterpret_cast<const unsigned char*>(s.data());
  const auto* end = begin + s.size();
  const auto* run = begin;  // start of the bytes not yet copied
  for (const auto* p = begin; p < end;) {
    p = skip_plain(p, end);
    if (p == end) break;
    unsigned char c = *p;
    if (c >= 0x80) {
      std::size_t n = utf8_sequence(p, end);
      if (n == 0) {
        out.resize(mark);
        out += dump_json(nlohmann::ordered_json(std::string(s)));
        return;
      }
      p += n;
      continue;
    }
    if (c >= 0x20 && c != '"' && c != '\\') {
      ++p;
      continue;
    }
    out.append(reinterpret_cast<const char*>(run), static_cast<std::size_t>(p - run));
    run = ++p;
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default: {
        char u[6] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 0xF]};
        out.append(u, 6);
      }
    }
  }
  out.append(reinterpret_cast<const char*>(run), static_cast<std::size_t>(end - run));
  out += '"';
}

namespace row_json_detail {

std::string_view checked_text(const Statement& st, int col) {
  if (st.column_type(col) != SQLITE_TEXT) (void)st.text(col);  // throws the strict reader's error
  auto p = reinterpret_cast<const char*>(sqlite3_column_text(st.raw(), col));
  return std::string_view(p ? p : "", static_cast<std::size_t>(sqlite3_column_bytes(st.raw(), col)));
}

void append_integer(std::string& out, std::int64_t v) { out += std::to_string(v); }

}  // namespace row_json_detail

struct RowBatchWriter::Queue {
  static constexpr std::size_t kWaiting = 3;  // full batches handed on and not yet written, at most

  std::mutex mutex;
  std::condition_variable work, space;
  std::deque<CopiedRows> full;
  std::vector<CopiedRows> spare;  // written ones, emptied, to be filled again
  bool closing = false, stop = false, gone = false;
};

RowBatchWriter::RowBatchWriter(std::function<void(const CopiedRows&)> write)
    : write_(std::move(write)), queue_(std::make_shared<Queue>()) {}

RowBatchWriter::~RowBatchWriter() {
  if (!thread_.valid()) return;
  {
    std::lock_guard lock(queue_->mutex);
    queue_->stop = true;
  }
  queue_->work.notify_all();
  thread_.wait();
}

CopiedRows RowBatchWriter::hand(CopiedRows full) {
  Queue& q = *queue_;
  if (!thread_.valid())
    thread_ = std::async(std::launch::async, [this, queue = queue_] {
      Queue& q = *queue;
      // However the writing ends, a caller waiting for room learns of it.
      struct Gone {
        Queue& q;
        ~Gone() {
          std::lock_guard lock(q.mutex);
          q.gone = true;
          q.space.notify_all();
        }
      } gone{q};
      for (;;) {
        CopiedRows rows;
        {
          std::unique_lock lock(q.mutex);
          q.work.wait(lock, [&] { return q.stop || q.closing || !q.full.empty(); });
          if (q.stop || q.full.empty()) return;
          rows = std::move(q.full.front());
          q.full.pop_front();
        }
        write_(rows);
        rows.clear();
        std::lock_guard lock(q.mutex);
        q.spare.push_back(std::move(rows));
        q.space.notify_all();
      }
    });
  CopiedRows empty;
  {
    std::unique_lock lock(q.mutex);
    q.space.wait(lock, [&] { return q.gone || q.full.size() < Queue::kWaiting; });
    if (!q.gone) {
      q.full.push_back(std::move(full));
      if (!q.spare.empty()) {
        empty = std::move(q.spare.back());
        q.spare.pop_back();
      }
      lock.unlock();
      q.work.notify_one();
      return empty;
    }
  }
  finish();  // the writing ended early: throws its error
  return empty;
}

void RowBatchWriter::finish() {
  if (!thread_.valid()) return;
  {
    std::lock_guard lock(queue_->mutex);
    queue_->closing = true;
  }
  queue_->work.notify_all();
  thread_.get();
}

}  // namespace tandrel
