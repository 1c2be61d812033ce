#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "util/lines.h"

namespace tandrel {
namespace {

struct Case {
  std::string text;
  std::vector<std::string> lines;
};

const std::vector<Case>& cases() {
  static const std::string long_line(20000, 'x');
  static const std::vector<Case> all = {
      {"", {}},
      {"a\nb\n", {"a", "b"}},
      {"a\r\nb\r\n", {"a", "b"}},
      {"\n", {""}},
      {"\r\n", {""}},
      {"a\rb\n", {"a\rb"}},
      {"a\n\nb\n", {"a", "", "b"}},
      {long_line + "\nz\n", {long_line, "z"}},
      {"no line feed at the end", {"no line feed at the end"}},
      // The last line keeps no carriage return, terminated or not.
      {"a\r\nlast\r", {"a", "last"}},
      {"only\r", {"only"}},
      {"a\r\r", {"a\r"}},
  };
  return all;
}

TEST(Lines, SplitsAWholeText) {
  for (const auto& c : cases()) {
    auto got = text::split_lines(c.text);
    EXPECT_EQ(std::vector<std::string>(got.begin(), got.end()), c.lines) << c.text.substr(0, 30);
  }
}

// The lines of `text` fed to `s` in chunks of `chunk` bytes, the end of the stream included.
std::vector<std::string> stream_lines(text::LineSplitter& s, std::string_view text, std::size_t chunk) {
  std::vector<std::string> got;
  auto take = [&](std::string_view l) {
    got.emplace_back(l);
    return true;
  };
  for (std::size_t i = 0; i < text.size(); i += chunk) s.feed(text.substr(i, chunk), take);
  s.finish(take);
  return got;
}

TEST(Lines, SplitsAStreamInAnyChunks) {
  for (const auto& c : cases()) {
    for (std::size_t chunk : {std::size_t{1}, std::size_t{3}, std::size_t{8192}, c.text.size() + 1}) {
      SCOPED_TRACE(testing::Message() << "chunk " << chunk << " of " << c.text.substr(0, 30));
      text::LineSplitter s(c.text.size());  // no line is longer than its text
      EXPECT_EQ(stream_lines(s, c.text, chunk), c.lines);
    }
  }
}

// Where a carriage return at the very end counts as part of the last line.
TEST(Lines, AFinalCarriageReturnCanBeKept) {
  struct Case {
    std::string text;
    std::vector<std::string> lines;
  } cases[] = {
      {"TODO:\r", {"TODO:\r"}}, {"a\r\nlast\r", {"a", "last\r"}}, {"a\r\nb\r\n", {"a", "b"}}, {"\r", {"\r"}}, {"", {}},
  };
  for (const auto& c : cases) {
    auto got = text::split_lines(c.text, text::FinalCarriageReturn::Keep);
    EXPECT_EQ(std::vector<std::string>(got.begin(), got.end()), c.lines) << testing::PrintToString(c.text);
  }
}

// A line longer than the bound is dropped as it passes it, once, and the stream reads on from
// the next line feed; a line of exactly the bound is whole.
TEST(Lines, ALineLongerThanTheBoundIsDroppedAndTheNextOneRead) {
  struct Case {
    std::string text;
    std::vector<std::string> lines;
    int dropped;
  } cases[] = {
      {"abcde\nf\n", {"abcde", "f"}, 0},
      {"abcdef\nf\n", {"f"}, 1},
      {"abcd\r\nf", {"abcd", "f"}, 0},
      {"abcde\r\nf", {"f"}, 1},  // the carriage return counts until it is dropped
      {"abcdefgh", {}, 1},        // never ended
      {"x\nabcdefghijklmnop\nqrstuvwxyz1234\ny\n", {"x", "y"}, 2},
      {"abcdefghij\n\n", {""}, 1},
  };
  for (const auto& c : cases) {
    for (std::size_t chunk : {std::size_t{1}, std::size_t{2}, std::size_t{5}, std::size_t{6}, c.text.size()}) {
      SCOPED_TRACE(testing::Message() << "chunk " << chunk << " of " << testing::PrintToString(c.text));
      int dropped = 0;
      text::LineSplitter s(5, [&] { ++dropped; });
      EXPECT_EQ(stream_lines(s, c.text, chunk), c.lines);
      EXPECT_EQ(dropped, c.dropped);
    }
  }
}

TEST(Lines, StopsWhenTheHandlerSaysSo) {
  text::LineSplitter s(100);
  std::vector<std::string> got;
  EXPECT_FALSE(s.feed("a\nb\nc\n", [&](std::string_view l) {
    got.emplace_back(l);
    return l != "b";
  }));
  EXPECT_EQ(got, (std::vector<std::string>{"a", "b"}));
}

}  // namespace
}  // namespace tandrel
