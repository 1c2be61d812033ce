#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "util/json_describe.h"
#include "util/json_read.h"

namespace tandrel {
namespace {

using json_read::DuplicateKeys;
using json_read::Error;
using json_read::Json;
using json_read::Options;
using json_read::Step;

std::string nested(int levels, std::string_view inner = "") {
  return std::string(levels, '[') + std::string(inner) + std::string(levels, ']');
}

// "a/0/b:x" per note: the path to the object, then the key.
std::vector<std::string> notes(std::string_view text, Options options = {}) {
  std::vector<json_read::Duplicate> dups;
  json_read::read(text, options, &dups);
  std::vector<std::string> out;
  for (const auto& d : dups) {
    std::string s;
    for (const auto& step : d.path) s += (s.empty() ? "" : "/") + (step.is_index ? std::to_string(step.index) : step.key);
    out.push_back(s + ":" + d.key);
  }
  return out;
}

TEST(JsonRead, ReadsOneValueAndKeepsMemberOrder) {
  auto v = json_read::read(" \n {\"b\":1,\"a\":[true,null,\"x\",1.5,-2]} \t\n", {});
  EXPECT_EQ(v.dump(), R"({"b":1,"a":[true,null,"x",1.5,-2]})");
}

TEST(JsonRead, DepthLimitIsExact) {
  struct Case {
    int limit;
    std::string text;
    bool ok;
  } cases[] = {
      {1, "[]", true},
      {1, "[1,2]", true},
      {1, "[[]]", false},
      {1, "{\"a\":{}}", false},
      {3, nested(3), true},
      {3, nested(3, "1"), true},
      {3, nested(4), false},
      {3, R"({"a":[{"b":1}]})", true},
      {3, R"({"a":[{"b":[]}]})", false},
      {3, R"([[[1]],[[2]],{"c":{"d":3}}])", true},
      {256, nested(256, "\"x\""), true},
      {256, nested(257), false},
      {0, nested(20000), true},  // no limit
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.limit) + " " + c.text.substr(0, 40));
    try {
      json_read::read(c.text, {.max_depth = c.limit});
      EXPECT_TRUE(c.ok);
    } catch (const Error& e) {
      EXPECT_FALSE(c.ok) << e.what();
      EXPECT_EQ(e.kind(), Error::Kind::TooDeep);
    }
  }
}

TEST(JsonRead, RefusesBrokenTextWithTheLibrarysMessage) {
  for (const char* text : {"", "[1,2] x", "{\"a\":1}{}", "[1,", "\"\xC3\"", "{\"a\" 1}"}) {
    try {
      json_read::read(text, {});
      ADD_FAILURE() << "accepted: " << text;
    } catch (const Error& e) {
      EXPECT_EQ(e.kind(), Error::Kind::Syntax) << text;
      EXPECT_TRUE(std::string(e.what()).starts_with("[json.exception.parse_error.")) << e.what();
      EXPECT_TRUE(e.reason().starts_with("syntax error while parsing") || e.reason().starts_with("parse error"))
          << e.reason();
    }
  }
}

// nlohmann's lexer reads a raw NUL as the end of the input; JSON allows none anywhere.
TEST(JsonRead, RefusesARawNulByteWherever) {
  using namespace std::string_literals;
  struct Case {
    std::string text;
    const char* place;  // where the error is reported
  } cases[] = {
      {"[1]\0"s, "line 1, column 4"},
      {"123\0"s, "line 1, column 4"},
      {"[1]\0x"s, "line 1, column 4"},
      {"{\"a\":1}\0\xFF"s, "line 1, column 8"},
      {"[1] \t\0"s, "line 1, column 6"},
      {"[1]\n  \0 "s, "line 2, column 3"},
      {"[1\0]"s, "line 1, column 3"},
      {"{\"a\":\0}"s, "line 1, column 6"},
      {"\"a\0b\""s, "line 1, column 3"},
      {"\0[1]"s, "line 1, column 1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.text));
    try {
      json_read::read(c.text, {});
      ADD_FAILURE() << "accepted";
    } catch (const Error& e) {
      EXPECT_EQ(e.kind(), Error::Kind::Syntax);
      EXPECT_TRUE(std::string(e.what()).starts_with("[json.exception.parse_error.101] parse error at ")) << e.what();
      EXPECT_TRUE(e.reason().starts_with(std::string("parse error at ") + c.place + ": syntax error while parsing"))
          << e.reason();
    }
  }
}

TEST(JsonRead, DuplicateKeyRulesPerLevel) {
  const std::string text = R"({"a":1,"in":{"x":1,"x":2},"a":3})";
  // Note at both levels: both listed, the last values stay.
  EXPECT_EQ(notes(text), (std::vector<std::string>{"in:x", ":a"}));
  auto v = json_read::read(text, {});
  EXPECT_EQ(v.dump(), R"({"a":3,"in":{"x":2}})");
  // Last wins at the top, noted below.
  EXPECT_EQ(notes(text, {.top_level = DuplicateKeys::LastWins}), (std::vector<std::string>{"in:x"}));
  EXPECT_EQ(notes(text, {.nested = DuplicateKeys::LastWins}), (std::vector<std::string>{":a"}));
  // Refused at the top, silent below.
  Options top_refused{.top_level = DuplicateKeys::Refuse, .nested = DuplicateKeys::LastWins};
  EXPECT_EQ(json_read::read(R"({"a":{"x":1,"x":2}})", top_refused).dump(), R"({"a":{"x":2}})");
  try {
    json_read::read(text, top_refused);
    ADD_FAILURE() << "accepted";
  } catch (const Error& e) {
    EXPECT_EQ(e.kind(), Error::Kind::DuplicateKey);
    EXPECT_EQ(e.key(), "a");
  }
  // A key given three times is one note.
  EXPECT_EQ(notes(R"({"k":1,"k":2,"k":3})"), (std::vector<std::string>{":k"}));
  // Inside lists, by index.
  EXPECT_EQ(notes(R"([{"y":1},{"y":1,"y":2}])"), (std::vector<std::string>{"1:y"}));
}

TEST(JsonRead, NotesOfAReplacedObjectGoWithIt) {
  struct Case {
    const char* text;
    std::vector<std::string> notes;
  } cases[] = {
      // The first "o" held a duplicate, the second one, which stays, holds none.
      {R"({"o":{"x":1,"x":2},"o":{"x":3}})", {":o"}},
      {R"({"o":{"x":1,"x":2},"o":{"y":1,"y":2}})", {":o", "o:y"}},
      {R"({"a":{"o":[{"x":1,"x":2}],"o":[{}]}})", {"a:o"}},
      {R"({"o":{"deep":{"x":1,"x":2}},"o":{"deep":{}}})", {":o"}},
      // A sibling whose name starts alike keeps its note.
      {R"({"ob":{"x":1,"x":2},"o":1,"o":2})", {"ob:x", ":o"}},
  };
  for (const auto& c : cases) EXPECT_EQ(notes(c.text), c.notes) << c.text;
  std::vector<json_read::Duplicate> dups;
  auto v = json_read::read(R"({"o":{"x":1,"x":2},"o":{"y":1,"y":2}})", {}, &dups);
  const Json* where = json_read::locate(v, dups.back().path);
  ASSERT_NE(where, nullptr);
  EXPECT_EQ(where->dump(), R"({"y":2})");
  EXPECT_EQ(json_read::locate(v, {Step{false, 0, "nope"}}), nullptr);
}

TEST(JsonDescribe, NamesValuesInEitherWording) {
  struct Case {
    Json value;
    const char* german;
    const char* english;
  } cases[] = {
      {nullptr, "null", "null"},
      {true, "Wahrheitswert true", "boolean `true`"},
      {false, "Wahrheitswert false", "boolean `false`"},
      {"a\"b", R"(Zeichenkette "a\"b")", R"(string "a\"b")"},
      {5, "Zahl 5", "integer `5`"},
      {-5, "Zahl -5", "integer `-5`"},
      {1.5, "Zahl 1.5", "floating point `1.5`"},
      {Json::array(), "Liste", "sequence"},
      {Json::object(), "Objekt", "map"},
      {Json::binary({1, 2}), "Binärdaten", "bytes"},
      // Invalid UTF-8 (an in-process caller, a file name) is shown replaced, never thrown.
      {"a\xFF", "Zeichenkette \"a\xEF\xBF\xBD\"", "string \"a\xEF\xBF\xBD\""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(json_describe::describe(c.value, json_describe::kGerman), c.german);
    EXPECT_EQ(json_describe::describe(c.value, json_describe::kEnglish), c.english);
  }
}

}  // namespace
}  // namespace tandrel
