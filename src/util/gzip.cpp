#include "util/gzip.h"

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <future>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <utility>

#include <zlib.h>

namespace tandrel {
namespace {

constexpr int kGzipWindow = 15 + 16;  // 32 KiB window, with gzip header and trailer
constexpr int kRawWindow = -15;      // the same window, no header: a stretch within a member
// A stretch is converted and deflated this much at a time: what deflate reads is still in the
// cache.
constexpr std::size_t kCompressStep = 64 * 1024;
// Stretches deflated at the same time at most: the text in memory stays within a few MiB however
// long it grows.
constexpr std::size_t kRunning = 4;

void start(z_stream& z, int window = kGzipWindow) {
  if (deflateInit2(&z, Z_BEST_SPEED, Z_DEFLATED, window, 8, Z_DEFAULT_STRATEGY) != Z_OK)
    throw std::runtime_error("gzip: out of memory");
}

Bytef* bytes_of(std::string_view s) { return reinterpret_cast<Bytef*>(const_cast<char*>(s.data())); }

}  // namespace

std::string gzip_fast(std::string_view bytes) {
  if (bytes.size() >= (std::size_t{1} << 30)) throw std::runtime_error("gzip: input too large");
  z_stream z{};
  start(z);
  // The bound fits the whole output: one call finishes the member.
  std::string out(deflateBound(&z, static_cast<uLong>(bytes.size())), '\0');
  z.next_in = bytes_of(bytes);
  z.avail_in = static_cast<uInt>(bytes.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  int rc = deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  if (rc != Z_STREAM_END) throw std::runtime_error("gzip: compression failed");
  return out;
}

std::string gzip_json(std::string_view json) { return gzip_fast(to_latin1_json(json)); }

bool is_gzip(std::string_view bytes) {
  return bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0x1f &&
         static_cast<unsigned char>(bytes[1]) == 0x8b;
}

namespace {

// One stretch of the text, deflated on its own: raw deflate data that ends on a byte boundary
// (a sync flush), or the member's last block; with the CRC-32 and length of its Latin-1 form.
struct Deflated {
  std::string bytes;
  uLong crc = 0;
  std::size_t length = 0;
};

// `utf8` starts with a character and ends with one (or with bytes that are no character at
// all), so it converts on its own as it does within the whole text.
Deflated deflate_stretch(const std::string& utf8, bool last) {
  struct Raw {
    z_stream z{};
    Raw() { start(z, kRawWindow); }
    ~Raw() { deflateEnd(&z); }
  } raw;
  z_stream& z = raw.z;
  Deflated d;
  d.crc = crc32(0, nullptr, 0);
  Latin1Json latin1;
  std::string converted;
  std::string_view rest = utf8;
  // Converted a step at a time, so that what deflate reads is still in the cache.
  for (;;) {
    const std::string_view step = rest.substr(0, kCompressStep);  // a cut character waits in latin1
    rest.remove_prefix(step.size());
    converted.clear();
    latin1.append(step, converted);
    const bool end = rest.empty();
    if (end) latin1.finish(converted);
    d.crc = crc32(d.crc, bytes_of(converted), static_cast<uInt>(converted.size()));
    d.length += converted.size();
    z.next_in = bytes_of(converted);
    z.avail_in = static_cast<uInt>(converted.size());
    const int flush = !end ? Z_NO_FLUSH : last ? Z_FINISH : Z_SYNC_FLUSH;
    for (;;) {
      if (d.bytes.size() - z.total_out < 1024) d.bytes.resize(std::max<std::size_t>(d.bytes.size() * 2, 64 * 1024));
      z.next_out = reinterpret_cast<Bytef*>(d.bytes.data() + z.total_out);
      z.avail_out = static_cast<uInt>(d.bytes.size() - z.total_out);
      const int rc = deflate(&z, flush);
      if (rc == Z_STREAM_END) break;
      if (rc != Z_OK && rc != Z_BUF_ERROR) throw std::runtime_error("gzip: compression failed");
      // Done once all is read and, for a flush, deflate left room unused (nothing more to write).
      if (z.avail_in == 0 && (flush == Z_NO_FLUSH || z.avail_out != 0)) break;
    }
    if (end) break;
  }
  d.bytes.resize(z.total_out);
  return d;
}

// Where a stretch of `text` ends, at `limit` or a little before: before a byte that starts a
// character. Should the four bytes up to `limit` all be continuations, none of the characters
// before reaches `limit` (one has three at most), so the cut falls there.
std::size_t stretch_end(std::string_view text, std::size_t limit) {
  for (std::size_t at = limit; at + 4 > limit && at > 0; --at)
    if ((static_cast<unsigned char>(text[at]) & 0xc0) != 0x80) return at;
  return limit;
}

void put_le32(std::string& out, std::uint32_t v) {
  for (int k = 0; k < 4; ++k) out += static_cast<char>((v >> (8 * k)) & 0xff);
}

// The threads that deflate the stretches of every text, started as they are first needed and
// kept for the life of the process: with a thread started for each stretch, the new threads took
// the processor from the thread writing the text often enough to cost it a third more time.
class StretchThreads {
 public:
  static StretchThreads& get() {
    static StretchThreads* threads = new StretchThreads;  // never destroyed: its threads may run on at exit
    return *threads;
  }

  std::future<Deflated> deflate(std::string utf8) {
    std::packaged_task<Deflated()> task([utf8 = std::move(utf8)] { return deflate_stretch(utf8, false); });
    std::future<Deflated> done = task.get_future();
    {
      std::lock_guard lock(mutex_);
      waiting_.push_back(std::move(task));
      if (idle_ == 0 && started_ < kThreads) {
        try {
          std::thread(&StretchThreads::work, this).detach();
        } catch (...) {
          waiting_.pop_back();  // the caller learns of it, and no stretch is left behind
          throw;
        }
        ++started_;
        return done;
      }
    }
    wake_.notify_one();
    return done;
  }

 private:
  static constexpr int kThreads = 3;

  void work() {
    std::unique_lock lock(mutex_);
    for (;;) {
      ++idle_;
      wake_.wait(lock, [this] { return !waiting_.empty(); });
      --idle_;
      std::packaged_task<Deflated()> task = std::move(waiting_.front());
      waiting_.pop_front();
      lock.unlock();
      task();  // an error is kept for the future
      lock.lock();
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::packaged_task<Deflated()>> waiting_;
  int started_ = 0, idle_ = 0;
};

}  // namespace

struct CompressingText::Member {
  std::deque<std::future<Deflated>> running;  // oldest first
  // The header and the stretches joined so far.
  std::string out{"\x1f\x8b\x08\x00\x00\x00\x00\x00\x04\x03", 10};
  uLong crc = crc32(0, nullptr, 0);
  std::size_t length = 0;

  void join(Deflated d) {
    out += d.bytes;
    crc = crc32_combine(crc, d.crc, static_cast<z_off_t>(d.length));
    length += d.length;
  }
  void join_oldest() {
    Deflated d = running.front().get();
    running.pop_front();
    join(std::move(d));
  }
};

CompressingText::CompressingText(std::size_t plain_limit) : plain_limit_(plain_limit) {}
CompressingText::CompressingText(CompressingText&&) noexcept = default;
CompressingText& CompressingText::operator=(CompressingText&&) noexcept = default;
CompressingText::~CompressingText() = default;

void CompressingText::append(std::string_view piece) {
  pending_ += piece;
  if (!member_) {
    if (!plain_limit_ || pending_.size() <= plain_limit_) return;
    member_ = std::make_unique<Member>();
  }
  if (pending_.size() <= kStretch) return;
  std::string_view rest = pending_;
  while (rest.size() > kStretch) {
    const std::size_t end = stretch_end(rest, kStretch);
    if (member_->running.size() >= kRunning) member_->join_oldest();
    member_->running.push_back(StretchThreads::get().deflate(std::string(rest.substr(0, end))));
    rest.remove_prefix(end);
  }
  pending_.erase(0, pending_.size() - rest.size());
}

std::string CompressingText::take() {
  if (!member_) return std::exchange(pending_, {});
  std::unique_ptr<Member> member = std::move(member_);
  // The last stretch here, while the others finish.
  Deflated last = deflate_stretch(pending_, true);
  pending_ = {};
  while (!member->running.empty()) member->join_oldest();
  member->join(std::move(last));
  put_le32(member->out, static_cast<std::uint32_t>(member->crc));
  put_le32(member->out, static_cast<std::uint32_t>(member->length));
  return std::move(member->out);
}

}  // namespace tandrel
