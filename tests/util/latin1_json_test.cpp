#include "util/latin1_json.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace tandrel {
namespace {

// The page's reading: each byte is the character of that number.
std::string read_as_latin1(const std::string& bytes) {
  std::string utf8;
  for (unsigned char b : bytes) {
    if (b < 0x80) {
      utf8 += static_cast<char>(b);
    } else {
      utf8 += static_cast<char>(0xc0 | (b >> 6));
      utf8 += static_cast<char>(0x80 | (b & 0x3f));
    }
  }
  return utf8;
}

struct Case {
  std::string in, out;
};

// Each followed by ASCII reads the same anywhere in a text.
const std::vector<Case>& cases() {
  static const std::vector<Case> all = {
      {"", ""},
      {R"({"a":"b \"c\"\n"})", R"({"a":"b \"c\"\n"})"},
      {"\"äöüß\"", "\"\xe4\xf6\xfc\xdf\""},
      {"\xc2\xa0\xc3\xbf", "\xa0\xff"},             // U+00A0 and U+00FF: the ends of what is one byte
      {"\xc2\x80\xc2\x85\xc2\x9f", "\\u0080\\u0085\\u009f"},  // C1 controls mean other things to the page
      {"\xe2\x82\xac", "\\u20ac"},                  // €
      {"\xf0\x9f\x98\x80", "\\ud83d\\ude00"},       // beyond U+FFFF: a surrogate pair
      {"\xef\xbf\xbf", "\\uffff"},
      {"\xe0\xa0\x80\xf4\x8f\xbf\xbf", "\\u0800\\udbff\\udfff"},  // the first of three bytes, the last of all
      {"\xd7\xa9", "\\u05e9"},                       // two bytes beyond Latin-1
      {"a\xff"
       "b",
       "a\\ufffdb"},                   // not UTF-8
      {"\xc3(", "\\ufffd("},                        // a start without its rest
      {"\xe0\x80\xaf", "\\ufffd\\ufffd\\ufffd"},    // overlong
      {"\xed\xa0\x80", "\\ufffd\\ufffd\\ufffd"},    // a surrogate
      {"\xf4\x90\x80\x80", "\\ufffd\\ufffd\\ufffd\\ufffd"},  // beyond U+10FFFF
      {"\xf0\x9f\x98", "\\ufffd"},                 // cut
      {"\xe2\x82", "\\ufffd"},
  };
  return all;
}

TEST(Latin1Json, LatinCharactersAsOneByteTheOthersEscaped) {
  for (const auto& c : cases()) EXPECT_EQ(to_latin1_json(c.in), c.out) << c.in;
  EXPECT_EQ(to_latin1_json("x\xf0\x9f\x98"), "x\\ufffd");  // cut at the very end
}

// Every case after ASCII runs of every length: each lands at every place of a block the ASCII
// is copied in, and the text is long enough to be written in several steps.
TEST(Latin1Json, LongTextsTheSameAsTheirCharactersOneByOne) {
  std::string text, expected;
  for (std::size_t run = 0; text.size() < 100'000; run = (run + 1) % 41)
    for (const auto& c : cases()) {
      text += std::string(run, 'a') + c.in;
      expected += std::string(run, 'a') + c.out;
    }
  EXPECT_EQ(to_latin1_json(text), expected);
  std::string out;
  Latin1Json converter;
  for (std::size_t at = 0; at < text.size(); at += 997) converter.append(text.substr(at, 997), out);
  converter.finish(out);
  EXPECT_EQ(out, expected);
}

TEST(Latin1Json, PiecesCutAnywhereGiveTheWholeTextsForm) {
  const std::string text = "a äö € 😀 \xc2\x85 ÿ z \xf0\x9f\x98\x80\xe2\x82\xac";
  const std::string whole = to_latin1_json(text);
  for (std::size_t cut = 0; cut <= text.size(); ++cut)
    for (std::size_t second = cut; second <= text.size(); ++second) {
      std::string out;
      Latin1Json converter;
      converter.append(text.substr(0, cut), out);
      converter.append(text.substr(cut, second - cut), out);
      converter.append(text.substr(second), out);
      converter.finish(out);
      EXPECT_EQ(out, whole) << "cut at " << cut << " and " << second;
    }
}

TEST(Latin1Json, ThePageReadsTheSameValue) {
  nlohmann::json value = nlohmann::json::array();
  for (const char* s :
       {"Zeile mit \"Anführung\", Umlauten äöü und einem Emoji 😀\n", "€ \xc2\x85 \xc2\xa0 ÿ", "日本語 \t\\ /", ""})
    value.push_back({{"content", s}, {"n", 1}});
  const std::string page = read_as_latin1(to_latin1_json(value.dump()));
  EXPECT_EQ(nlohmann::json::parse(page), value);
}

}  // namespace
}  // namespace tandrel
