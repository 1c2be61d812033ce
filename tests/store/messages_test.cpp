// Chat messages: saving, loading in time order, replacement, and the session they belong to.
#include <atomic>
#include <filesystem>
#include <future>
#include <thread>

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

// A save is answered on the calling thread while the store is free. While another call holds the
// store, the caller does not wait: the save waits on a worker and is answered from there. Every
// call is answered exactly once, an argument error too.
TEST(Messages, ASaveIsAnsweredAtOnceWhileTheStoreIsFreeAndOnAWorkerWhileItIsHeld) {
  test::TestApp app({register_store_commands});
  insert_session_row(app, "s", "S", std::nullopt, "u");
  struct Answer {
    std::atomic<int> count{0};
    bool ok = false;
    std::string body;
    std::thread::id thread;
    std::promise<void> done;
  };
  auto save = [&](Answer& answer, const std::string& args) {
    return app.dispatcher.invoke({"save_message", args, "main"}, [&answer](bool ok, std::string body) {
      answer.ok = ok;
      answer.body = std::move(body);
      answer.thread = std::this_thread::get_id();
      if (++answer.count == 1) answer.done.set_value();
    });
  };
  const std::string one = Json{{"message", message_json("m1", "s", "user", "frei", "t1")}}.dump();
  const std::string two = Json{{"message", message_json("m2", "s", "user", "gehalten", "t2")}}.dump();

  Answer at_once;
  ASSERT_TRUE(save(at_once, one));
  EXPECT_EQ(at_once.count, 1) << "answered before invoke returns";
  EXPECT_TRUE(at_once.ok) << at_once.body;
  EXPECT_EQ(at_once.body, "null");
  EXPECT_EQ(at_once.thread, std::this_thread::get_id());

  Answer held, refused;
  {
    auto db = app.app.db->lock();
    ASSERT_TRUE(save(held, two));
    ASSERT_TRUE(save(refused, R"({"message":{"id":"m3"}})"));
    EXPECT_EQ(held.count, 0) << "a held store is not waited for on the calling thread";
  }
  for (Answer* a : {&held, &refused})
    ASSERT_EQ(a->done.get_future().wait_for(std::chrono::seconds(30)), std::future_status::ready);
  EXPECT_TRUE(held.ok) << held.body;
  EXPECT_NE(held.thread, std::this_thread::get_id());
  EXPECT_FALSE(refused.ok);
  EXPECT_TRUE(refused.body.starts_with("Ungültiges Argument")) << refused.body;
  EXPECT_EQ(rows(app, "SELECT id, content FROM messages ORDER BY id"),
            Json::array({{"m1", "frei"}, {"m2", "gehalten"}}));
  EXPECT_EQ(held.count + at_once.count + refused.count, 3);
}

// Commits made for a caller that must not wait leave the checkpoint of the write-ahead log to a
// later commit elsewhere: the log grows past SQLite's threshold instead of being copied back.
TEST(Messages, CommitsMadeAtOnceLeaveTheCheckpointToALaterCommit) {
  test::TestApp app({register_store_commands});
  insert_session_row(app, "s", "S", std::nullopt, "u");
  const auto wal = std::filesystem::path(app.db_path().string() + "-wal");
  const std::string page(4000, 'x');  // about one page of the log per commit
  auto commits = [&](const std::string& prefix, int n) {
    auto db = app.app.db->lock();
    for (int i = 0; i < n; ++i)
      db->exec("INSERT INTO messages (id, session_id, role, content, timestamp) VALUES ('" + prefix +
               std::to_string(i) + "', 's', 'user', '" + page + "', 't')");
  };
  {
    Database::CheckpointsLater later;
    commits("later-", 1600);
  }
  EXPECT_GT(std::filesystem::file_size(wal), 1500u * 4096) << "no checkpoint ran while they were left for later";
  commits("then-", 1);  // checkpoints: the next commit writes the log again from its beginning
  const auto grown = std::filesystem::file_size(wal);
  commits("after-", 1200);
  EXPECT_EQ(std::filesystem::file_size(wal), grown) << "the log is written again from its start";
}

}  // namespace
}  // namespace tandrel
