/*
 * Checks a parser that accepts exactly one JSON value and reports errors with line and column,
 * both counted from 1. Given a second argument, it also notes which keys were repeated, and
 * is_duplicate then answers for one key in one particular object. The notes must therefore stay
 * tied to the right object even when parents are replaced or arrays grow large.
 */
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "util/strict_json.h"

namespace tandrel {
namespace {

TEST(StrictJson, ParsesOneValueWithSurroundingWhiteSpace) {
  auto v = strict_json::parse(" \n {\"b\":1,\"a\":[true,null,\"x\"]} \t\n");
  ASSERT_TRUE(v.is_object());
  // The text has b before a, and the dump must not sort them.
  EXPECT_EQ(v.dump(), R"({"b":1,"a":[true,null,"x"]})");  // member order kept
}

TEST(StrictJson, RefusesBrokenText) {
  using namespace std::string_literals;
  struct Case {
    // A std::string and not a C string, because two cases contain a NUL byte, where a C string
    // would end.
    std::string text;
    // Only this part of the message has to occur. For "[1,2] x" it is column 7, since the stray x
    // is the seventh character.
    const char* needle;
  } cases[] = {
      {"", "unexpected end of input"},
      {"[1,2] x", "line 1, column 7"},
      {"{\"a\":1}{}", "end of input"},
      {"[1,", "unexpected end of input"},
      {"{\"a\":1,\n\"b\":}", "line 2"},
      {"\"\xC3\"", "UTF-8"},
      {"\xEF\xBB\xBF[1]", "line 1, column 1"},  // a byte order mark is no white space
      {"[1]\0x"s, "line 1, column 4"},         // a raw NUL is no end of the text
      {"[1]\n\0"s, "line 2, column 1"},
      // Nested deeper than any outside JSON may be: an update manifest of 200 KB.
      {R"({"version":)" + std::string(100000, '[') + std::string(100000, ']') + R"(,"filename":"T"})",
       "nested more than 256 levels deep"},
  };
  for (const auto& c : cases) {
    try {
      strict_json::parse(c.text);
      // Reached only if parse returned without throwing.
      ADD_FAILURE() << "accepted: " << testing::PrintToString(c.text);
    } catch (const strict_json::Error& e) {
      std::string msg = e.what();
      EXPECT_NE(msg.find(c.needle), std::string::npos) << testing::PrintToString(c.text) << " -> " << msg;
      // The JSON library's own message prefix must not show through in the error.
      EXPECT_EQ(msg.find("[json.exception"), std::string::npos) << msg;
    }
  }
}

TEST(StrictJson, NotesDuplicateKeysPerObject) {
  std::vector<strict_json::DuplicateKey> dups;
  auto v = strict_json::parse(R"({"a":1,"inner":{"x":1,"x":2},"list":[{"y":1},{"y":1,"y":3}],"a":5})", dups);
  EXPECT_EQ(v["a"], 5);  // the last value stays
  EXPECT_TRUE(strict_json::is_duplicate(dups, v, "a"));
  // The repeated x lies inside inner. It is noted there and not for the object around it.
  EXPECT_FALSE(strict_json::is_duplicate(dups, v, "inner"));
  EXPECT_TRUE(strict_json::is_duplicate(dups, v["inner"], "x"));
  EXPECT_FALSE(strict_json::is_duplicate(dups, v["inner"], "a"));
  // The key y occurs three times in the list but only once in this object, so it is no duplicate
  // here.
  EXPECT_FALSE(strict_json::is_duplicate(dups, v["list"][0], "y"));
  EXPECT_TRUE(strict_json::is_duplicate(dups, v["list"][1], "y"));
  EXPECT_EQ(v["list"][1]["y"], 3);
}

TEST(StrictJson, ARepeatedParentKeyDropsTheNotesOfTheObjectItReplaced) {
  std::vector<strict_json::DuplicateKey> dups;
  auto v = strict_json::parse(R"({"o":{"x":1,"x":2},"o":{"x":3}})", dups);
  EXPECT_TRUE(strict_json::is_duplicate(dups, v, "o"));
  EXPECT_FALSE(strict_json::is_duplicate(dups, v["o"], "x"));  // the object that held "x" twice is gone
  EXPECT_EQ(v["o"]["x"], 3);
}

TEST(StrictJson, ManyDuplicatesAreEachFoundInTheirOwnObject) {
  std::string text = "[";
  for (int i = 0; i < 50000; ++i)
    text += std::string(i ? "," : "") + (i % 2 ? R"({"k":1,"k":2,"j":0})" : R"({"k":1,"j":0})");
  text += "]";
  std::vector<strict_json::DuplicateKey> dups;
  auto v = strict_json::parse(text, dups);
  // Only the objects with an odd index repeat k, which makes half of the 50000, with one note
  // each.
  ASSERT_EQ(dups.size(), 25000u);
  for (int i = 0; i < 50000; ++i) {
    EXPECT_EQ(strict_json::is_duplicate(dups, v[i], "k"), i % 2 == 1) << i;
    // The key j sits in the same objects but is never repeated, so a note has to match by key as
    // well as by object.
    EXPECT_FALSE(strict_json::is_duplicate(dups, v[i], "j")) << i;
  }
}

TEST(StrictJson, ManySiblingsKeepTheirIdentity) {
  // Many siblings make the containers grow; the duplicate still belongs to its own object.
  std::string text = "[";
  for (int i = 0; i < 200; ++i) text += std::string(i ? "," : "") + (i == 150 ? R"({"k":1,"k":2})" : R"({"k":1})");
  text += "]";
  std::vector<strict_json::DuplicateKey> dups;
  auto v = strict_json::parse(text, dups);
  ASSERT_EQ(dups.size(), 1u);
  // One note exists, and it must fit object 150 alone, although all 200 objects have the same key.
  for (int i = 0; i < 200; ++i) EXPECT_EQ(strict_json::is_duplicate(dups, v[i], "k"), i == 150) << i;
}

}  // namespace
}  // namespace tandrel
