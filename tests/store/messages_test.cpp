// Chat messages: saving, loading in time order, replacement, and the session they belong to.
#include "store_support.h"

namespace tandrel {
namespace {
using storetest::insert_session_row;
using storetest::message_json;
using storetest::rows;
using storetest::scalar;

std::vector<std::string> ids_of(const Json& list) {
  std::vector<std::string> ids;
  for (const auto& m : list) ids.push_back(m["id"].get<std::string>());
  return ids;
}

TEST(Messages, RoundTripInTimestampOrder) {
  test::TestApp app({register_store_commands});
  insert_session_row(app, "s", "S", std::nullopt, "u");
  insert_session_row(app, "other", "O", std::nullopt, "u");
  Json full = {{"id", "m2"},
               {"session_id", "s"},
               {"role", "assistant"},
               {"content", "Antwort"},
               {"model", "opus"},
               {"agent_id", "a-1"},
               {"timestamp", "2026-03-01T10:00:01.000Z"},
               {"extra", 1}};
  app.call("save_message", {{"message", full}});
  app.call("save_message", {{"message", message_json("m1", "s", "user", "Frage", "2026-03-01T10:00:00.000Z")}});
  app.call("save_message", {{"message", message_json("m0", "s", "system", "Zusammenfassung", "1970-01-01T00:00:00Z")}});
  // Text order, not instant: "+01:00" sorts after "Z"-less digits of the same prefix.
  app.call("save_message", {{"message", message_json("m3", "s", "user", "spät", "2026-03-01T10:00:01+01:00")}});
  app.call("save_message", {{"message", message_json("x", "other", "user", "fremd", "2026-03-01T09:00:00.000Z")}});

  Json list = app.call("load_messages", {{"sessionId", "s"}});
  EXPECT_EQ(ids_of(list), (std::vector<std::string>{"m0", "m1", "m3", "m2"}));
  full.erase("extra");
  EXPECT_EQ(list[3], full);
  std::vector<std::string> keys;
  for (auto it = list[3].begin(); it != list[3].end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "session_id", "role", "content", "model", "agent_id", "timestamp"}));
  EXPECT_EQ(list[1]["model"], nullptr);
  EXPECT_EQ(list[1]["agent_id"], nullptr);

  EXPECT_EQ(app.call("load_messages", {{"sessionId", "leer"}}), Json::array());
  // Saving never touches the session's counters or stamps.
  EXPECT_EQ(rows(app, "SELECT message_count, updated_at, last_message FROM sessions WHERE id = 's'"),
            Json::array({{0, "u", nullptr}}));
}

TEST(Messages, SameIdReplacesTheWholeRow) {
  test::TestApp app({register_store_commands});
  insert_session_row(app, "a", "A", std::nullopt, "u");
  insert_session_row(app, "b", "B", std::nullopt, "u");
  Json first = {{"id", "m"},         {"session_id", "a"}, {"role", "user"},
                {"content", "eins"}, {"model", "m"},      {"timestamp", "t1"}};
  app.call("save_message", {{"message", first}});
  app.call("save_message", {{"message", message_json("m", "b", "assistant", "zwei", "t2")}});
  EXPECT_EQ(rows(app, "SELECT id, session_id, role, content, model, agent_id, timestamp FROM messages"),
            Json::array({{"m", "b", "assistant", "zwei", nullptr, nullptr, "t2"}}));
}

TEST(Messages, DeletedSessionRefusesNewMessages) {
  test::TestApp app({register_store_commands});
  Json s = app.call("create_session", {{"title", "kurz"}});
  app.call("delete_session", {{"id", s["id"]}});
  EXPECT_EQ(app.call_error("save_message", {{"message", message_json("m", s["id"], "user", "x", "t")}}),
            "FOREIGN KEY constraint failed");
  EXPECT_EQ(scalar(app, "SELECT COUNT(*) FROM messages"), 0);
}

}  // namespace
}  // namespace tandrel
