// Texts made fit for a C string of UTF-8: every byte of the input accounted for.
#include <gtest/gtest.h>

#include <string>

#include "util/text.h"

namespace tandrel {
namespace {

using namespace std::string_literals;

TEST(Text, ACStringTextReplacesNulsAndInvalidBytesAlike) {
  const std::string fffd = "\xEF\xBF\xBD";
  struct Case {
    std::string in, out;
  } cases[] = {
      {"", ""},
      {"abc", "abc"},
      {"\0"s, fffd},
      {"a\0b\0\0c"s, "a" + fffd + "b" + fffd + fffd + "c"},
      {"\0\xFF\0"s, fffd + fffd + fffd},
      {"ü\0"s, "ü" + fffd},
  };
  for (const auto& c : cases) EXPECT_EQ(text::to_utf8_c_string_lossy(c.in), c.out) << testing::PrintToString(c.in);
}

// A text of NULs is replaced in one pass: one at a time, 32 MiB of them would take hours.
TEST(Text, ACStringTextOfManyNulsIsMadeInOnePass) {
  const std::size_t n = std::size_t{32} << 20;
  const std::string out = text::to_utf8_c_string_lossy(std::string(n, '\0') + "Ende");
  ASSERT_EQ(out.size(), 3 * n + 4);
  EXPECT_EQ(out.find('\0'), std::string::npos);
  EXPECT_EQ(out.substr(3 * n), "Ende");
  EXPECT_EQ(out.substr(3 * n - 6, 6), "\xEF\xBF\xBD\xEF\xBF\xBD");
}

}  // namespace
}  // namespace tandrel
