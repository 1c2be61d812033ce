#include "util/gzip.h"

#include <algorithm>
#include <stdexcept>
#include <utility>

#include <zlib.h>

namespace tandrel {
namespace {

constexpr int kGzipWindow = 15 + 16;  // 32 KiB window, with gzip header and trailer
// Pieces are gathered to this size before they are compressed: fewer calls, a buffer that stays
// warm in the cache.
constexpr std::size_t kCompressStep = 64 * 1024;

void start(z_stream& z) {
  if (deflateInit2(&z, Z_BEST_SPEED, Z_DEFLATED, kGzipWindow, 8, Z_DEFAULT_STRATEGY) != Z_OK)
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

struct CompressingText::Deflater {
  z_stream z{};
  std::string out;
  Deflater() { start(z); }
  ~Deflater() { deflateEnd(&z); }
};

CompressingText::CompressingText(std::size_t plain_limit) : plain_limit_(plain_limit) {}
CompressingText::CompressingText(CompressingText&&) noexcept = default;
CompressingText& CompressingText::operator=(CompressingText&&) noexcept = default;
CompressingText::~CompressingText() = default;

void CompressingText::append(std::string_view piece) {
  pending_ += piece;
  if (deflater_) {
    if (pending_.size() >= kCompressStep) compress(false);
  } else if (plain_limit_ && pending_.size() > plain_limit_) {
    deflater_ = std::make_unique<Deflater>();
    compress(false);
  }
}

void CompressingText::compress(bool finish) {
  z_stream& z = deflater_->z;
  std::string& out = deflater_->out;
  converted_.clear();
  latin1_.append(pending_, converted_);
  if (finish) latin1_.finish(converted_);
  z.next_in = bytes_of(converted_);
  z.avail_in = static_cast<uInt>(converted_.size());
  for (;;) {
    if (out.size() - z.total_out < 1024) out.resize(std::max<std::size_t>(out.size() * 2, 64 * 1024));
    z.next_out = reinterpret_cast<Bytef*>(out.data() + z.total_out);
    z.avail_out = static_cast<uInt>(out.size() - z.total_out);
    int rc = deflate(&z, finish ? Z_FINISH : Z_NO_FLUSH);
    if (rc == Z_STREAM_END) break;
    if (rc != Z_OK && rc != Z_BUF_ERROR) throw std::runtime_error("gzip: compression failed");
    if (!finish && z.avail_in == 0) break;
  }
  pending_.clear();  // both keep their capacity: the next step reuses the same buffers
}

std::string CompressingText::take() {
  if (!deflater_) return std::exchange(pending_, {});
  compress(true);
  std::string out = std::move(deflater_->out);
  out.resize(deflater_->z.total_out);
  deflater_.reset();
  pending_ = {};
  converted_ = {};
  return out;
}

}  // namespace tandrel
