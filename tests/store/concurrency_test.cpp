// Many commands at once on the runtime, from several threads, with a bridge-like writer on the
// side: nothing deadlocks, no update is lost, every row stays whole.
#include <algorithm>
#include <atomic>
#include <thread>

#include <fmt/format.h>

#include "store/sessions.h"
#include "store_support.h"

namespace tandrel {
namespace {
using storetest::rows;
using storetest::scalar;

TEST(StoreConcurrency, ManyCommandsAtOnce) {
  test::TestApp app({register_store_commands});
  storetest::insert_session_row(app, "bridge", "Bridge", std::nullopt, "u");
  constexpr int kThreads = 8;
  constexpr int kRounds = 30;
  constexpr int kBridgeResults = 200;

  // Guards error_counts and failures while the threads run. After the joins the main thread reads
  // both without it.
  std::mutex mutex;
  std::vector<std::int64_t> error_counts;
  std::vector<std::string> failures;
  // Workers record failures here for the main thread to check after the joins. A failed command
  // yields a null value, which is why the track_error answer is tested for being an array before
  // use. The mutex is held only while recording, so commands still overlap.
  auto call = [&](const std::string& name, const Json& args) -> Json {
    auto [ok, body] = app.invoke(name, args.dump());
    if (!ok) {
      std::lock_guard lock(mutex);
      failures.push_back(name + ": " + body);
      return Json();
    }
    return Json::parse(body);
  };

  // Sized before the threads start: each one writes only its own slot, so no lock is needed and
  // the vector never reallocates.
  std::vector<std::string> session_ids(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // The index is captured by value because the loop goes on changing it; the rest is captured by
    // reference and outlives the threads, which are joined below.
    threads.emplace_back([&, t] {
      Json s = call("create_session", {{"title", fmt::format("t{}", t)}, {"workingDir", "/w"}});
      std::string sid = s.value("id", "");
      session_ids[t] = sid;
      for (int r = 0; r < kRounds; ++r) {
        call("save_message", {{"message", storetest::message_json(fmt::format("{}-{:03}", t, r), sid, "user",
                                                                  fmt::format("Nachricht {} {}", t, r),
                                                                  fmt::format("2026-01-01T00:00:{:03}Z", r))}});
        // All threads count up the same hash, so every call contends for one row.
        Json counted = call("track_error", {{"errorHash", "shared"}, {"errorMessage", "m"}, {"tool", "Bash"}});
        if (counted.is_array()) {
          std::lock_guard lock(mutex);
          error_counts.push_back(counted[0].get<std::int64_t>());
        }
        call("save_monitor_event", {{"event",
                                     {{"id", fmt::format("e{}-{}", t, r)},
                                      {"timestamp", "2999-01-01T00:00:00.000Z"},
                                      {"event_type", fmt::format("t{}", t % 3)},
                                      {"summary", "s"}}}});
        call("set_setting", {{"key", fmt::format("k{}", t)}, {"value", std::to_string(r)}});
        // This writes to the same session row that the bridge thread keeps reading and updating.
        call("set_claude_session_id", {{"sessionId", "bridge"}, {"claudeSessionId", fmt::format("c{}-{}", t, r)}});
        call("update_session_stats",
             {{"sessionId", sid}, {"tokenInput", r}, {"tokenOutput", r}, {"costUsd", 0.5}, {"messageCount", r}});
        // A thread must see its own writes at once: in round 0 one message, in round 29 thirty.
        Json own = call("load_messages", {{"sessionId", sid}});
        if (own.size() != static_cast<std::size_t>(r + 1)) {
          std::lock_guard lock(mutex);
          failures.push_back(fmt::format("thread {} round {} saw {} messages", t, r, own.size()));
        }
        call("list_sessions", {{"workingDir", "/w"}});
        call("get_monitor_stats", Json::object());
        call("get_db_stats", Json::object());
      }
      // Thirty messages minus the ten kept gives 20 replaced, while other threads may still be
      // writing.
      Json compacted = call("compact_session", {{"sessionId", sid}, {"keepLast", 10}});
      if (compacted != kRounds - 10) {
        std::lock_guard lock(mutex);
        failures.push_back(fmt::format("thread {} compacted {}", t, compacted.dump()));
      }
    });
  }
  // The bridge reader's read-modify-write of a session, straight on the connection.
  threads.emplace_back([&] {
    for (int i = 0; i < kBridgeResults; ++i) {
      // The lock is held from the read to the write and released at the end of each pass. Letting
      // go in between would allow another write to the row to be overwritten with old values.
      auto db = app.app.db->lock();
      auto s = get_session(*db, "bridge");
      if (!s) continue;
      s->message_count += 1;
      s->cost_usd += 0.25;
      update_session(*db, *s);
    }
  });
  for (auto& th : threads) th.join();

  // The streamed front() is evaluated only when the check fails, and then the list has an entry.
  EXPECT_TRUE(failures.empty()) << failures.front();
  std::sort(error_counts.begin(), error_counts.end());
  // The sorted answers must be exactly 1 to 240. A lost update would show up as a repeated number.
  std::vector<std::int64_t> expected_counts(kThreads * kRounds);
  for (std::size_t i = 0; i < expected_counts.size(); ++i) expected_counts[i] = static_cast<std::int64_t>(i + 1);
  EXPECT_EQ(error_counts, expected_counts);  // each count answered exactly once

  for (int t = 0; t < kThreads; ++t) {
    Json list = app.call("load_messages", {{"sessionId", session_ids[t]}});
    // Ten kept messages plus the summary; index 10 is thus the message of the last round.
    ASSERT_EQ(list.size(), 11u) << t;
    EXPECT_EQ(list[0]["content"].get<std::string>().rfind("📦 **Kompaktierter Kontext** (20 Nachrichten)", 0), 0u);
    EXPECT_EQ(list[10]["content"], fmt::format("Nachricht {} {}", t, kRounds - 1));
    Json s = app.call("get_session", {{"id", session_ids[t]}});
    // The stats call sets the count instead of adding to it, so the last round's value, 29,
    // remains.
    EXPECT_EQ(s["message_count"], kRounds - 1);
    EXPECT_EQ(app.call("get_setting", {{"key", fmt::format("k{}", t)}}), std::to_string(kRounds - 1));
  }
  Json bridge = app.call("get_session", {{"id", "bridge"}});
  EXPECT_EQ(bridge["message_count"], kBridgeResults);  // no read-modify-write was lost
  // 200 steps of 0.25 give 50, and each partial sum is exact in binary, so a difference means a
  // lost update.
  EXPECT_DOUBLE_EQ(bridge["cost_usd"].get<double>(), kBridgeResults * 0.25);
  EXPECT_EQ(scalar(app, "SELECT COUNT(*) FROM monitor_events"), kThreads * kRounds);
  EXPECT_EQ(scalar(app, "SELECT COUNT(*) FROM sessions"), kThreads + 1);
  EXPECT_EQ(scalar(app, "PRAGMA integrity_check"), "ok");
}

}  // namespace
}  // namespace tandrel
