#include "util/gzip.h"

#include <stdexcept>

#include <zlib.h>

namespace tandrel {

std::string gzip_fast(std::string_view bytes) {
  if (bytes.size() >= (std::size_t{1} << 30)) throw std::runtime_error("gzip: input too large");
  z_stream z{};
  constexpr int kGzipWindow = 15 + 16;  // 32 KiB window, with gzip header and trailer
  if (deflateInit2(&z, Z_BEST_SPEED, Z_DEFLATED, kGzipWindow, 8, Z_DEFAULT_STRATEGY) != Z_OK)
    throw std::runtime_error("gzip: out of memory");
  // The bound fits the whole output: one call finishes the member.
  std::string out(deflateBound(&z, static_cast<uLong>(bytes.size())), '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
  z.avail_in = static_cast<uInt>(bytes.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  int rc = deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  if (rc != Z_STREAM_END) throw std::runtime_error("gzip: compression failed");
  return out;
}

}  // namespace tandrel
