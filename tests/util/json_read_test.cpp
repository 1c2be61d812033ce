#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "process_memory.h"
#include "util/json_describe.h"
#include "util/json_read.h"
#include "util/strict_json.h"

namespace tandrel {
namespace {

using json_read::DuplicateKeys;
using json_read::Error;
using json_read::Json;
using json_read::Options;

std::string nested(int levels, std::string_view inner = "") {
  return std::string(levels, '[') + std::string(inner) + std::string(levels, ']');
}

// Where the object of this identity lies in `v`, as "a/0/b" (empty: `v` itself).
std::optional<std::string> place_of(const Json& v, const void* object, const std::string& at = "") {
  if (json_read::identity(v) == object) return at;
  const std::string prefix = at.empty() ? "" : at + "/";
  if (v.is_object()) {
    for (auto it = v.begin(); it != v.end(); ++it)
      if (auto found = place_of(it.value(), object, prefix + it.key())) return found;
  } else if (v.is_array()) {
    for (std::size_t i = 0; i < v.size(); ++i)
      if (auto found = place_of(v[i], object, prefix + std::to_string(i))) return found;
  }
  return std::nullopt;
}

// "a/0/b:x" per note: the place of the object in the finished document, then the key. Each
// note also names the root object's member it lies in.
std::vector<std::string> notes(std::string_view text, Options options = {}) {
  std::vector<json_read::Duplicate> dups;
  Json v = json_read::read(text, options, &dups);
  std::vector<std::string> out;
  for (const auto& d : dups) {
    std::string place = place_of(v, d.object).value_or("<nowhere>");
    std::optional<std::string> root_member;
    if (v.is_object() && !place.empty()) root_member = place.substr(0, place.find('/'));
    EXPECT_EQ(d.root_member, root_member) << place;
    out.push_back(place + ":" + d.key);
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

// Unless told otherwise, the reader holds every text to the bound of all outside JSON.
TEST(JsonRead, TheDefaultBoundIsTheOneOfAllOutsideJson) {
  EXPECT_EQ(json_read::kMaxDepth, 256);
  EXPECT_EQ(json_read::read(nested(json_read::kMaxDepth), {}).dump(), nested(json_read::kMaxDepth));
  for (const std::string& text : {nested(json_read::kMaxDepth + 1), nested(100000),
                                  R"({"version":)" + nested(100000) + R"(,"filename":"T.AppImage"})"}) {
    try {
      json_read::read(text, {});
      ADD_FAILURE() << "accepted " << text.size() << " bytes";
    } catch (const Error& e) {
      EXPECT_EQ(e.kind(), Error::Kind::TooDeep);
      EXPECT_STREQ(e.what(), "nested more than 256 levels deep");
    }
  }
}

// Nothing of the document is copied while it is built: an object that gains a member after a
// deep one, at every level, costs no more than reading it (a copy would recurse once per level).
TEST(JsonRead, ObjectsGrowWithoutCopyingWhatTheyHold) {
  const std::string manifest = R"({"version":)" + nested(100000, "\"x\"") + R"(,"filename":"T.AppImage"})";
  Json v = json_read::read(manifest, {.max_depth = 0});
  const Json* inner = &v["version"];
  for (int i = 0; i < 100000; ++i) inner = &inner->front();
  EXPECT_EQ(*inner, "x");
  EXPECT_EQ(v["filename"], "T.AppImage");

  std::string towers;
  for (int i = 0; i < 100000; ++i) towers += R"({"a":)";
  towers += "{}";
  for (int i = 0; i < 100000; ++i) towers += R"(,"b":0})";
  Json t = json_read::read(towers, {.max_depth = 0});
  EXPECT_EQ(t["b"], 0);
  EXPECT_EQ(t["a"]["a"]["b"], 0);
}

// Each key of an object is looked up once, however many it has, under every rule.
TEST(JsonRead, ObjectsWithManyKeys) {
  constexpr int kKeys = 80000;
  std::string text = R"({"version":"1")";
  for (int i = 0; i < kKeys; ++i) text += ",\"k" + std::to_string(i) + "\":" + std::to_string(i);
  const std::string twice = text + R"(,"k40000":-1,"version":"2"})";
  text += "}";

  std::vector<json_read::Duplicate> dups;
  Json v = json_read::read(twice, {}, &dups);
  ASSERT_EQ(v.size(), kKeys + 1u);
  EXPECT_EQ(v.begin().key(), "version");  // the first place, the last value
  EXPECT_EQ(v["version"], "2");
  EXPECT_EQ(v["k40000"], -1);
  EXPECT_EQ(v.get_ref<const Json::object_t&>().back().first, "k79999");
  ASSERT_EQ(dups.size(), 2u);
  EXPECT_EQ(dups[0].key, "k40000");
  EXPECT_EQ(dups[1].key, "version");
  EXPECT_EQ(dups[0].object, json_read::identity(v));

  EXPECT_TRUE(notes(text).empty());
  try {
    json_read::read(twice, {.top_level = DuplicateKeys::Refuse});
    ADD_FAILURE() << "accepted";
  } catch (const Error& e) {
    EXPECT_EQ(e.kind(), Error::Kind::DuplicateKey);
    EXPECT_EQ(e.key(), "k40000");
  }
  // The same for an object inside a list, with every key given twice.
  std::string inner = "[{";
  for (int i = 0; i < kKeys; ++i)
    inner += std::string(i ? "," : "") + "\"k" + std::to_string(i % (kKeys / 2)) + "\":" + std::to_string(i);
  inner += "}]";
  dups.clear();
  v = json_read::read(inner, {}, &dups);
  EXPECT_EQ(v[0].size(), kKeys / 2u);
  EXPECT_EQ(v[0]["k0"], kKeys / 2);
  EXPECT_EQ(dups.size(), kKeys / 2u);
}

// A text is exactly one value: a leading byte order mark is none (nlohmann would skip it).
TEST(JsonRead, RefusesALeadingByteOrderMark) {
  for (const char* text : {"\xEF\xBB\xBF[1]", "\xEF\xBB\xBF", "\xEF\xBB\xBF \"a\""}) {
    try {
      json_read::read(text, {});
      ADD_FAILURE() << "accepted " << text;
    } catch (const Error& e) {
      EXPECT_EQ(e.kind(), Error::Kind::Syntax);
      EXPECT_EQ(e.reason(),
                "parse error at line 1, column 1: syntax error while parsing value - unexpected byte order mark; "
                "expected '[', '{', or a literal");
    }
  }
  EXPECT_THROW(json_read::read("[1] \xEF\xBB\xBF", {}), Error);
}

// The token nlohmann quotes in its message is cut: a megabyte of it would be a megabyte of text.
TEST(JsonRead, ALongTokenIsQuotedShort) {
  const std::string mib(std::size_t{1} << 20, '9');
  struct Case {
    std::string text;
    std::string quoted;  // how the message quotes the token
  } cases[] = {
      {mib, "'" + std::string(40, '9') + "...'"},
      {"[-" + mib + "]", "'-" + std::string(39, '9') + "...'"},
      {"{\"a\":\"" + std::string(std::size_t{1} << 20, 'x'), "'\"" + std::string(39, 'x') + "...'"},
      {"[\"" + std::string(38, 'a') + "\xC3\xBC" + std::string(1000, 'b'), "'\"" + std::string(38, 'a') + "...'"},
      {"[1x]", "'1x'"},  // short ones stay whole
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text.substr(0, 50));
    try {
      json_read::read(c.text, {});
      ADD_FAILURE() << "accepted";
    } catch (const Error& e) {
      EXPECT_EQ(e.kind(), Error::Kind::Syntax);
      const std::string msg = e.what();
      EXPECT_LT(msg.size(), 300u);
      EXPECT_NE(msg.find(c.quoted), std::string::npos) << msg;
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
      {"[1]\0"s, "line 1, column 4"},    {"123\0"s, "line 1, column 4"},
      {"[1]\0x"s, "line 1, column 4"},   {"{\"a\":1}\0\xFF"s, "line 1, column 8"},
      {"[1] \t\0"s, "line 1, column 6"}, {"[1]\n  \0 "s, "line 2, column 3"},
      {"[1\0]"s, "line 1, column 3"},    {"{\"a\":\0}"s, "line 1, column 6"},
      {"\"a\0b\""s, "line 1, column 3"}, {"\0[1]"s, "line 1, column 1"},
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
  ASSERT_EQ(dups.size(), 2u);
  EXPECT_EQ(dups.back().object, json_read::identity(v["o"]));
  EXPECT_EQ(v["o"].dump(), R"({"y":2})");
}

// Every object under one long key of the root repeats a key: each note names that root member,
// and the reader still holds no more than a small multiple of its input.
TEST(JsonRead, NotesUnderALongRootKeyCostNoCopiesOfIt) {
  const std::string long_key(200000, 'K');
  constexpr int kObjects = 2000;  // a copy of the key per note: 400 MB
  std::string text = R"({"version":"1","filename":"a","sha256":"b",")" + long_key + R"(":[)";
  for (int i = 0; i < kObjects; ++i) text += std::string(i ? "," : "") + R"({"a":1,"a":1})";
  text += "]}";

  test::reset_peak_memory();
  const std::uint64_t before = test::peak_memory_bytes();
  std::vector<json_read::Duplicate> dups;
  Json v = json_read::read(text, {}, &dups);
  std::vector<strict_json::DuplicateKey> sorted;
  Json strict = strict_json::parse(text, sorted);
  const std::uint64_t grown = test::peak_memory_bytes() - before;

  ASSERT_EQ(dups.size(), static_cast<std::size_t>(kObjects));
  for (const auto& d : dups) {
    ASSERT_TRUE(d.root_member.has_value());
    ASSERT_EQ(*d.root_member, long_key);
    ASSERT_EQ(d.key, "a");
  }
  EXPECT_EQ(dups.front().object, json_read::identity(v[long_key][0]));
  EXPECT_EQ(sorted.size(), static_cast<std::size_t>(kObjects));
  EXPECT_TRUE(strict_json::is_duplicate(sorted, strict[long_key][kObjects - 1], "a"));
  // Two documents with their notes: a few dozen bytes per byte of input at most.
  EXPECT_LT(grown, 64 * text.size() + (std::uint64_t{8} << 20)) << grown << " bytes for " << text.size();
}

// One member of the root built, the rest of the text read as strictly as ever.
TEST(JsonRead, ReadsOneMemberOfTheRoot) {
  struct Case {
    std::string text;
    std::optional<std::string> member;  // its value as JSON, or none
  } cases[] = {
      {R"({"a":1,"m":{"x":[1,{"y":null}],"x":2},"b":[{"m":3}]})", R"({"x":2})"},
      {R"({"m":"t"})", R"("t")"},
      {R"({"m":[]})", "[]"},
      {R"({"m":1,"b":{"m":2},"m":3})", "3"},  // the last one at the root
      {R"({"a":{"m":1}})", std::nullopt},       // only a member of the root counts
      {R"([{"m":1}])", std::nullopt},
      {R"("m")", std::nullopt},
      {R"({})", std::nullopt},
      {R"({"m":null})", "null"},
      {R"({"M":1})", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto got = json_read::read_member(c.text, "m");
    ASSERT_EQ(got.has_value(), c.member.has_value());
    if (got) {
      EXPECT_EQ(got->dump(), *c.member);
    }
  }
  // What read() refuses, read_member refuses alike, wherever it stands.
  using namespace std::string_literals;
  for (const std::string& text : {R"({"m":1,"b":[1,]})"s, R"({"m":1} x)"s, "{\"m\":1}\0"s, "\xEF\xBB\xBF{\"m\":1}"s,
                                  R"({"b":)" + nested(256) + R"(,"m":1})", R"({"m":)" + nested(256) + "}",
                                  R"({"m":"x","b":")" + std::string(1000, 'z')}) {
    SCOPED_TRACE(text.substr(0, 40));
    std::string whole, member;
    try {
      json_read::read(text, {});
    } catch (const Error& e) {
      whole = e.what();
    }
    try {
      json_read::read_member(text, "m");
    } catch (const Error& e) {
      member = e.what();
    }
    EXPECT_FALSE(whole.empty());
    EXPECT_EQ(member, whole);
  }
  // Deep as the bound allows, counted from the root.
  EXPECT_EQ(json_read::read_member(R"({"m":)" + nested(255) + "}", "m")->dump(), nested(255));
}

TEST(JsonDescribe, NamesValuesInEitherWording) {
  struct Case {
    Json value;
    std::string german;
    std::string english;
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
      // A long text is quoted short, cut at a character boundary; 40 bytes stay whole.
      {std::string(40, 'x'), "Zeichenkette \"" + std::string(40, 'x') + "\"",
       "string \"" + std::string(40, 'x') + "\""},
      {std::string(39, 'x') + "\xC3\xBC" + std::string(1 << 20, 'y'),
       "Zeichenkette \"" + std::string(39, 'x') + "...\"", "string \"" + std::string(39, 'x') + "...\""},
      {std::string(38, 'x') + "\"" + std::string(1 << 20, 'y'), "Zeichenkette \"" + std::string(38, 'x') + "\\\"y...\"",
       "string \"" + std::string(38, 'x') + "\\\"y...\""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(json_describe::describe(c.value, json_describe::kGerman), c.german);
    EXPECT_EQ(json_describe::describe(c.value, json_describe::kEnglish), c.english);
  }
}

}  // namespace
}  // namespace tandrel
