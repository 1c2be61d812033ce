#include "util/gzip.h"

#include <string>

#include <gtest/gtest.h>
#include <zlib.h>

namespace tandrel {
namespace {

// The page unpacks with a standard gzip reader: zlib's own, expecting exactly one member.
std::string gunzip(const std::string& packed) {
  z_stream z{};
  EXPECT_EQ(inflateInit2(&z, 15 + 16), Z_OK);
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(packed.data()));
  z.avail_in = static_cast<uInt>(packed.size());
  std::string out;
  char buffer[4096];
  int rc = Z_OK;
  while (rc == Z_OK) {
    z.next_out = reinterpret_cast<Bytef*>(buffer);
    z.avail_out = sizeof buffer;
    rc = inflate(&z, Z_NO_FLUSH);
    out.append(buffer, sizeof buffer - z.avail_out);
  }
  EXPECT_EQ(rc, Z_STREAM_END);
  EXPECT_EQ(z.avail_in, 0u) << "bytes after the member";
  inflateEnd(&z);
  return out;
}

TEST(Gzip, OneMemberAStandardReaderUnpacksToTheSameBytes) {
  std::string binary;
  for (int i = 0; i < 70000; ++i) binary += static_cast<char>((i * 2654435761u) >> 24);
  std::string text;
  while (text.size() < 3'000'000) text += R"({"content":"Zeile mit \"Anführung\", äöü 😀\n"},)";
  for (const std::string& input : {std::string(), std::string(1, '\0'), binary, text}) {
    std::string packed = gzip_fast(input);
    ASSERT_GE(packed.size(), 18u);  // header and trailer at least
    EXPECT_EQ(static_cast<unsigned char>(packed[0]), 0x1f);
    EXPECT_EQ(static_cast<unsigned char>(packed[1]), 0x8b);
    EXPECT_EQ(gunzip(packed), input) << "input of " << input.size() << " bytes";
  }
  EXPECT_LT(gzip_fast(text).size(), text.size() / 10);
}

}  // namespace
}  // namespace tandrel
