// A long conversation in pages: the newest messages first, older ones before a message, with the
// number still before them, and the chat's size estimate of what is not shown.
#include "store_support.h"

namespace tandrel {
namespace {
using storetest::insert_session_row;
using storetest::message_json;

std::vector<std::string> ids_of(const Json& list) {
  std::vector<std::string> ids;
  for (const auto& m : list) ids.push_back(m["id"].get<std::string>());
  return ids;
}

// Messages m0..m{n-1} in time order; m2 and m3 share a time stamp, so the save order decides.
void seed(test::TestApp& app, int n) {
  insert_session_row(app, "s", "S", std::nullopt, "u");
  insert_session_row(app, "other", "O", std::nullopt, "u");
  for (int i = 0; i < n; ++i) {
    const int second = i == 3 ? 2 : i;
    app.call("save_message", {{"message", message_json("m" + std::to_string(i), "s", i % 2 ? "assistant" : "user",
                                                       "Text " + std::to_string(i),
                                                       "2026-03-01T10:00:" + std::string(second < 10 ? "0" : "") +
                                                           std::to_string(second) + ".000Z")}});
  }
  app.call("save_message", {{"message", message_json("x", "other", "user", "fremd", "2026-03-01T10:00:05.000Z")}});
}

TEST(MessagePages, WalkBackFromTheNewestToTheFirstMessage) {
  test::TestApp app({register_store_commands});
  seed(app, 7);
  const Json whole = app.call("load_messages", {{"sessionId", "s"}});
  ASSERT_EQ(ids_of(whole), (std::vector<std::string>{"m0", "m1", "m2", "m3", "m4", "m5", "m6"}));

  Json page = app.call("load_message_page", {{"sessionId", "s"}, {"limit", 3}});
  EXPECT_EQ(ids_of(page["messages"]), (std::vector<std::string>{"m4", "m5", "m6"}));
  EXPECT_EQ(page["older"], 4);
  // Each row is what the whole load answers for it.
  EXPECT_EQ(page["messages"][0], whole[4]);

  // Walking back by the first message shown: the tie between m2 and m3 splits where the whole load has it.
  page = app.call("load_message_page", {{"sessionId", "s"}, {"before", "m4"}, {"limit", 2}});
  EXPECT_EQ(ids_of(page["messages"]), (std::vector<std::string>{"m2", "m3"}));
  EXPECT_EQ(page["older"], 2);
  page = app.call("load_message_page", {{"sessionId", "s"}, {"before", "m3"}, {"limit", 2}});
  EXPECT_EQ(ids_of(page["messages"]), (std::vector<std::string>{"m1", "m2"}));
  EXPECT_EQ(page["older"], 1);
  page = app.call("load_message_page", {{"sessionId", "s"}, {"before", "m1"}, {"limit", 5}});
  EXPECT_EQ(ids_of(page["messages"]), (std::vector<std::string>{"m0"}));
  EXPECT_EQ(page["older"], 0);

  // The rest of the conversation before a message, whole, as compaction needs it.
  EXPECT_EQ(ids_of(app.call("load_messages", {{"sessionId", "s"}, {"before", "m3"}})),
            (std::vector<std::string>{"m0", "m1", "m2"}));
}

TEST(MessagePages, NothingBeforeWhatIsNotThere) {
  test::TestApp app({register_store_commands});
  seed(app, 3);
  const Json empty_page = {{"messages", Json::array()}, {"older", 0}};
  struct Case {
    const char* what;
    Json args;
  };
  const Case cases[] = {
      {"the first message", {{"sessionId", "s"}, {"before", "m0"}, {"limit", 10}}},
      {"a message that is gone", {{"sessionId", "s"}, {"before", "weg"}, {"limit", 10}}},
      {"a message of another session", {{"sessionId", "s"}, {"before", "x"}, {"limit", 10}}},
      {"a session without messages", {{"sessionId", "leer"}, {"limit", 10}}},
      {"a page of none", {{"sessionId", "s"}, {"limit", 0}}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(app.call("load_message_page", c.args), empty_page) << c.what;
    Json before = c.args;
    before.erase("limit");
    if (before.contains("before")) {
      EXPECT_EQ(app.call("load_messages", before), Json::array()) << c.what;
    }
  }
  EXPECT_EQ(app.call("estimate_message_tokens", {{"sessionId", "s"}, {"before", "weg"}}), 0);
  EXPECT_EQ(app.call_error("load_message_page", {{"sessionId", "s"}}),
            "Befehl load_message_page fehlt das erforderliche Argument limit");
}

// Counted as the page counts a text: UTF-16 code units (an emoji above U+FFFF is two), each
// message rounded up on its own.
TEST(MessagePages, TokenEstimateCountsAsThePage) {
  test::TestApp app({register_store_commands});
  insert_session_row(app, "s", "S", std::nullopt, "u");
  struct Case {
    std::string content;
    int tokens;
  };
  const Case cases[] = {
      {"abcd", 1},                   // 4 units
      {"abcde", 2},                  // 5 units, rounded up
      {"äöüß", 1},                   // two bytes each, one unit each
      {"€€€€€", 2},                  // three bytes each, one unit each
      {"😀😀", 1},                   // four bytes each, two units each
      {"😀😀a", 2},                  // 5 units
      {std::string(4001, 'x'), 1001},
  };
  int total = 0, i = 0;
  for (const auto& c : cases) {
    app.call("save_message", {{"message", message_json("m" + std::to_string(i), "s", "user", c.content,
                                                       "2026-03-01T10:00:0" + std::to_string(i) + ".000Z")}});
    ++i;
    total += c.tokens;
    EXPECT_EQ(app.call("estimate_message_tokens", {{"sessionId", "s"}}), total) << c.content.substr(0, 10);
  }
  // Before a message: only the ones that come before it.
  EXPECT_EQ(app.call("estimate_message_tokens", {{"sessionId", "s"}, {"before", "m2"}}), 3);
  EXPECT_EQ(app.call("estimate_message_tokens", {{"sessionId", "leer"}}), 0);
}

}  // namespace
}  // namespace tandrel
