/*
 * Unpacks a gzip answer in memory, 4096 bytes at a time, and reports bad input as a test failure.
 */
#include "gunzip.h"

#include <gtest/gtest.h>
#include <zlib.h>

namespace tandrel::test {

std::string gunzip(const std::string& packed) {
  z_stream z{};
  // 15 selects the largest window, and adding 16 makes zlib accept only the gzip format.
  EXPECT_EQ(inflateInit2(&z, 15 + 16), Z_OK);
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(packed.data()));
  z.avail_in = static_cast<uInt>(packed.size());
  std::string out;
  char buffer[4096];
  int rc = Z_OK;
  // Truncated input ends the loop too, since inflate then returns Z_BUF_ERROR.
  while (rc == Z_OK) {
    z.next_out = reinterpret_cast<Bytef*>(buffer);
    z.avail_out = sizeof buffer;
    rc = inflate(&z, Z_NO_FLUSH);
    out.append(buffer, sizeof buffer - z.avail_out);
  }
  EXPECT_EQ(rc, Z_STREAM_END) << "not one complete gzip member";
  EXPECT_EQ(z.avail_in, 0u) << "bytes after the member";
  inflateEnd(&z);
  return out;
}

}  // namespace tandrel::test
