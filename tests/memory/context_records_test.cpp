#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "command/record_json.h"
#include "memory/context_records.h"

namespace tandrel {
namespace {

struct Expect {
  bool ok;
  std::string id, name;
  std::optional<std::string> phase, dir;
  std::string error_part = {};  // for failures: some words of the error text
};

TEST(ContextRecords, ProjectInfoReading) {
  struct Case {
    const char* text;
    Expect want;
  } cases[] = {
      {R"({"id":"p1","name":"Tandrel","current_phase":"Bau","working_dir":"/src"})",
       {true, "p1", "Tandrel", "Bau", "/src"}},
      {R"(  {"id":"p1","name":"N"}  )", {true, "p1", "N", std::nullopt, std::nullopt}},
      {R"({"id":"p1","name":"N","working_dir":null,"current_phase":null})",
       {true, "p1", "N", std::nullopt, std::nullopt}},
      {R"({"id":"p1","name":"N","extra":{"id":1,"id":2},"more":[1]})", {true, "p1", "N", std::nullopt, std::nullopt}},
      {R"(["p1","N","Test",null])", {true, "p1", "N", "Test", std::nullopt}},
      {R"({"id":"p1"})", {false, "", "", {}, {}, "missing field `name`"}},
      {R"({"id":"p1","id":"p2","name":"N"})", {false, "", "", {}, {}, "duplicate field `id`"}},
      {R"({"x":{"a":1},"name":"N","name":"M","p":1,"q":2,"r":3,"s":4,"id":"i"})",
       {false, "", "", {}, {}, "duplicate field `name`"}},
      {R"({"extra":1,"extra":2,"id":"p1","name":"N"})", {true, "p1", "N", std::nullopt, std::nullopt}},
      {R"({"id":"p1","name":"N"} x)", {false, "", "", {}, {}, "column"}},
      {R"({"id":"p1","name":"N"}{})", {false, "", "", {}, {}, ""}},
      {R"({"id":1,"name":"N"})", {false, "", "", {}, {}, "expected a string"}},
      {R"({"id":null,"name":"N"})", {false, "", "", {}, {}, "expected a string"}},
      {R"({"id":"p1","name":"N","current_phase":3})", {false, "", "", {}, {}, "expected a string"}},
      {R"(["p1","N",null])", {false, "", "", {}, {}, "struct ProjectInfo with 4 elements"}},
      {R"(["p1","N",null,null,null])", {false, "", "", {}, {}, "struct ProjectInfo with 4 elements"}},
      {R"("p1")", {false, "", "", {}, {}, "expected struct ProjectInfo"}},
      {R"(42)", {false, "", "", {}, {}, "expected struct ProjectInfo"}},
      {"kein json", {false, "", "", {}, {}, "parse error"}},
      {"\xEF\xBB\xBF{\"id\":\"p1\",\"name\":\"N\"}", {false, "", "", {}, {}, "byte order mark"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    try {
      ProjectInfo p = read_project_info(c.text);
      ASSERT_TRUE(c.want.ok) << "accepted";
      EXPECT_EQ(p.id, c.want.id);
      EXPECT_EQ(p.name, c.want.name);
      EXPECT_EQ(p.current_phase, c.want.phase);
      EXPECT_EQ(p.working_dir, c.want.dir);
    } catch (const RecordError& e) {
      ASSERT_FALSE(c.want.ok) << e.what();
      EXPECT_NE(std::string(e.what()).find(c.want.error_part), std::string::npos) << e.what();
    }
    EXPECT_EQ(try_read_project_info(c.text).has_value(), c.want.ok);
  }
}

TEST(ContextRecords, CredentialHintReading) {
  struct Case {
    const char* text;
    bool ok;
    std::optional<std::string> db_or_path;
    const char* error_part;
  } cases[] = {
      {R"({"name":"DB","host":"srv","db_or_path":"claude","inject_pattern":"x"})", true, "claude", ""},
      {R"({"host":"srv","name":"DB"})", true, std::nullopt, ""},
      {R"(["DB","srv",null,null])", true, std::nullopt, ""},
      {R"(["DB","srv"])", false, {}, "struct CredentialHint with 4 elements"},
      {R"({"name":"DB"})", false, {}, "missing field `host`"},
      {R"({"name":"DB","host":"a","host":"b"})", false, {}, "duplicate field `host`"},
      {R"({"name":"DB","host":"srv","inject_pattern":false})", false, {}, "expected a string"},
      {R"(true)", false, {}, "expected struct CredentialHint"},
      {"nur Text", false, {}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto got = try_read_credential_hint(c.text);
    ASSERT_EQ(got.has_value(), c.ok);
    if (got) {
      EXPECT_EQ(got->name, "DB");
      EXPECT_EQ(got->db_or_path, c.db_or_path);
    } else {
      try {
        read_credential_hint(c.text);
      } catch (const RecordError& e) {
        EXPECT_NE(std::string(e.what()).find(c.error_part), std::string::npos) << e.what();
      }
    }
  }
}

TEST(ContextRecords, DecisionListReading) {
  struct Case {
    const char* text;
    int count;  // -1: fails
    const char* error_part;
  } cases[] = {
      {"[]", 0, ""},
      {R"([{"topic":"A","decision":"B","reason":null},{"topic":"C","decision":"D","reason":"E"}])", 2, ""},
      {R"([["A","B",null]])", 1, ""},
      {R"([{"topic":"A","decision":"B"},{"topic":"C"}])", -1, "missing field `decision`"},
      {R"([["A","B"]])", -1, "struct Decision with 3 elements"},
      {R"([{"topic":"A","decision":"B","decision":"C"}])", -1, "duplicate field `decision`"},
      {R"([{"topic":"A","decision":"B"}] [])", -1, ""},
      {R"({"topic":"A","decision":"B"})", -1, "expected a sequence"},
      {R"(["A"])", -1, "expected struct Decision"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    try {
      auto list = read_decisions(c.text);
      ASSERT_GE(c.count, 0) << "accepted";
      EXPECT_EQ(static_cast<int>(list.size()), c.count);
    } catch (const RecordError& e) {
      ASSERT_EQ(c.count, -1) << e.what();
      EXPECT_NE(std::string(e.what()).find(c.error_part), std::string::npos) << e.what();
    }
  }
  auto two = read_decisions(R"([{"topic":"A","decision":"B"},{"topic":"C","decision":"D","reason":"E"}])");
  EXPECT_EQ(two[0].reason, std::nullopt);
  EXPECT_EQ(two[1].reason, "E");
}

TEST(ContextRecords, WrittenCompactWithEveryField) {
  EXPECT_EQ(decisions_to_text({}), "[]");
  EXPECT_EQ(decisions_to_text({{"Architektur", "Wir nehmen \"SQLite\" für Ärger\n", std::nullopt}}),
            R"([{"topic":"Architektur","decision":"Wir nehmen \"SQLite\" für Ärger\n","reason":null}])");
  Json p = ProjectInfo{"p1", "Name", std::nullopt, std::nullopt};
  EXPECT_EQ(p.dump(), R"({"id":"p1","name":"Name","current_phase":null,"working_dir":null})");
  Json c = CredentialHint{"DB", "host", "x", std::nullopt};
  EXPECT_EQ(c.dump(), R"({"name":"DB","host":"host","db_or_path":"x","inject_pattern":null})");
  EXPECT_EQ(string_list_to_text({"a/b.c", "ü"}), R"(["a/b.c","ü"])");
  // What is written reads back the same.
  auto back = read_project_info(p.dump());
  EXPECT_EQ(back.name, "Name");
  EXPECT_EQ(back.working_dir, std::nullopt);
}

}  // namespace
}  // namespace tandrel
