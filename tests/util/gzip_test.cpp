#include "util/gzip.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "gunzip.h"
#include "util/child.h"

namespace tandrel {
namespace {

using test::gunzip;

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
  EXPECT_EQ(gunzip(gzip_json(text)), to_latin1_json(text));
}

// Each case: the limit, the pieces, whether the result is compressed. Sizes around the limit,
// a limit crossed in the middle of a piece, many small pieces past the compression step.
TEST(CompressingText, PlainUpToTheLimitThenOneGzipMemberOfTheSameTextsLatin1Form) {
  std::string row = R"({"id":"m","content":"Zeile mit \"Anführung\", äöü 😀\n"},)";
  std::vector<std::string> many;
  while (many.size() < 20000) many.push_back(row + std::to_string(many.size()));
  struct Case {
    std::size_t limit;
    std::vector<std::string> pieces;
    bool gzip;
  };
  const std::vector<Case> cases = {
      {0, many, false},
      {10, {}, false},
      {10, {"0123456789"}, false},
      {10, {"01234", "56789"}, false},
      {10, {"01234", "567890"}, true},
      {10, {"0123456789", ""}, false},
      {3, {"a", "bcdefghijklmnop", "q"}, true},
      {256 * 1024, many, true},
      {1, {std::string(200000, 'x')}, true},
      {3, {"\"a\xf0\x9f", "\x98\x80 \xc3", "\xa4\""}, true},  // characters cut between pieces
  };
  for (const auto& c : cases) {
    std::string whole;
    CompressingText text(c.limit);
    for (const auto& p : c.pieces) {
      text.append(p);
      whole += p;
    }
    std::string out = text.take();
    EXPECT_EQ(is_gzip(out), c.gzip) << "limit " << c.limit << ", " << whole.size() << " bytes";
    EXPECT_EQ(c.gzip ? gunzip(out) : out, c.gzip ? to_latin1_json(whole) : whole)
        << "limit " << c.limit << ", " << whole.size() << " bytes";
    EXPECT_EQ(text.take(), "") << "taken once";
  }
}

// Long texts are deflated in stretches on threads of their own; the member they make unpacks, with
// zlib and with gunzip, to the whole text's Latin-1 form, whichever character a stretch ends at.
TEST(CompressingText, LongTextsOneMemberWhereverTheStretchesEnd) {
  constexpr std::size_t kStretch = CompressingText::kStretch;
  struct Case {
    std::string text;
    std::size_t step;  // how much is appended at a time
  };
  std::vector<Case> cases = {
      {std::string(kStretch, 'a') + "b", kStretch + 1},  // just over one stretch
      {std::string(kStretch, 'a') + "b", 1000},
      {std::string(3 * kStretch, 'a'), 3 * kStretch},  // several cut from one append
  };
  // Characters of each length, a C1 control, bytes that are no character, a character followed
  // by stray continuations: each across the end of the first stretch at every offset.
  for (const std::string c : {"\xc3\xa4", "\xe2\x82\xac", "\xf0\x9f\x98\x80", "\xc2\x85", "\xf0\x9f\x98",
                              "\x80\x80\x80\x80\x80\x80", "\xf0\x9f\x98\x80\x80\x80"})
    for (std::size_t back = 0; back <= 6; ++back) cases.push_back({std::string(kStretch - back, 'a') + c + "z", 4096});
  // Many more stretches than are deflated at once, written row by row.
  std::string rows = "[";
  for (int i = 0; rows.size() < 6 * kStretch + 12345; ++i)
    rows += R"({"id":"m)" + std::to_string(i) + R"(","content":"Zeile mit \"Anführung\", äöü 😀 €\n"},)";
  cases.push_back({rows + "0]", 700});
  for (std::size_t n = 0; n < cases.size(); ++n) {
    const auto& c = cases[n];
    CompressingText text(256 * 1024);
    for (std::size_t at = 0; at < c.text.size(); at += c.step) text.append(std::string_view(c.text).substr(at, c.step));
    const std::string packed = text.take(), expected = to_latin1_json(c.text);
    ASSERT_TRUE(is_gzip(packed)) << "case " << n;
    EXPECT_EQ(gunzip(packed), expected) << "case " << n;
    if (n < 3 || n + 1 == cases.size()) {
      RunOptions options;
      options.input = packed;
      Finished unpacked = run_and_wait({"gunzip", "-c"}, options);
      EXPECT_TRUE(unpacked.success()) << "case " << n << ": " << unpacked.status_text() << " " << unpacked.err;
      EXPECT_TRUE(unpacked.out == expected) << "case " << n << ": gunzip gave " << unpacked.out.size() << " bytes";
    }
  }
}

}  // namespace
}  // namespace tandrel
