// The offline queue: stored in the local database, sent oldest first along the chat road, and a
// flush that stops early says so.
#include <gtest/gtest.h>

#include <thread>

#include <nlohmann/json.hpp>

#include "app/commands.h"
#include "bridge/bridge.h"
#include "bridge_fixture.h"
#include "store/database.h"

namespace tandrel::test {
namespace {

// The fixture shows a message from both ends of its way: queued() asks the application what is
// still stored, and sent_messages() reads what the daemon received. The tests compare the two, so
// a message that was lost, doubled or reordered shows up as a difference between the lists.
class BridgeQueue : public BridgeChatTest {
 protected:
  std::vector<std::string> queued() {
    std::vector<std::string> out;
    for (const auto& q : app().call("list_queued_messages")) out.push_back(q["message"]);
    return out;
  }
  // Parses each recorded request line in order of arrival and keeps the text of those whose
  // command is "message". Other requests, such as the set-model that some tests send as an end
  // marker, drop out here.
  std::vector<std::string> sent_messages() {
    std::vector<std::string> out;
    for (const auto& r : requests()) {
      auto j = nlohmann::json::parse(r);
      if (j["command"] == "message") out.push_back(j["message"]);
    }
    return out;
  }
};

TEST_F(BridgeQueue, AFreshDatabaseHasAnEmptyQueue) {
  EXPECT_EQ(app().call("queue_count"), 0);
  EXPECT_EQ(app().call("list_queued_messages").dump(), "[]");
  EXPECT_EQ(app().call("clear_offline_queue"), 0);
  EXPECT_TRUE(tap_->has("🗑️ Offline-Queue geleert: 0 Nachrichten"));
}

TEST_F(BridgeQueue, QueuedMessagesRememberTheActiveSession) {
  struct Case {
    std::optional<std::string> active;
    Json session_id;
  };
  // The rows run in order against one database, and the setting stays once written, so the row
  // without an active session has to come first. An empty session id stays an empty string and
  // does not become null.
  const Case cases[] = {{std::nullopt, nullptr}, {"", ""}, {"s-1", "s-1"}};
  // The "ü" takes two bytes in UTF-8, so it covers bytes 50 and 51 of the message. A cut at
  // exactly 50 bytes would fall in the middle of it.
  std::string long_message = std::string(49, 'x') + "ü" + "danach";
  for (const auto& c : cases) {
    if (c.active) app().call("set_setting", {{"key", "active_session_id"}, {"value", *c.active}});
    Json q = app().call("queue_message", {{"message", long_message}});
    std::vector<std::string> keys;
    for (auto it = q.begin(); it != q.end(); ++it) keys.push_back(it.key());
    // The member order is checked too, and it is not alphabetical: created_at comes last.
    EXPECT_EQ(keys, (std::vector<std::string>{"id", "message", "session_id", "created_at"}));
    EXPECT_EQ(q["session_id"], c.session_id);
    EXPECT_EQ(q["message"], long_message);
    EXPECT_EQ(q["id"].get<std::string>().size(), 36u);
    EXPECT_EQ(events().named("message-queued").back().payload.dump(), q.dump());
  }
  // The preview stops before the character that would cross 50 bytes.
  EXPECT_EQ(tap_->count("📥 Nachricht gequeuet (offline): " + std::string(49, 'x')), 3);
  // The text counted above is also the beginning of a longer preview, so this line rules out a
  // preview that goes on to the "ü".
  EXPECT_EQ(tap_->text().find("📥 Nachricht gequeuet (offline): " + std::string(49, 'x') + "ü"), std::string::npos);
  EXPECT_EQ(app().call("queue_count"), 3);
  EXPECT_EQ(app().call("clear_offline_queue"), 3);
  EXPECT_EQ(app().call("queue_count"), 0);
}

TEST_F(BridgeQueue, FlushNeedsAConnectedBridge) {
  app().call("queue_message", {{"message", "später"}});
  EXPECT_EQ(app().call_error("flush_offline_queue"), "Bridge nicht verbunden — Queue kann nicht abgearbeitet werden");
  EXPECT_EQ(queued(), std::vector<std::string>{"später"});
  EXPECT_TRUE(peer_pids().empty());  // no start for a flush
  // The second half needs an empty queue: with a connected bridge, a flush of nothing answers 0
  // and leaves neither a log line nor an event.
  app().call("clear_offline_queue");

  start_bridge(bridge());
  EXPECT_EQ(app().call("flush_offline_queue"), 0);
  EXPECT_FALSE(tap_->has("📤"));
  EXPECT_TRUE(events().named("queue-flushed").empty());
}

TEST_F(BridgeQueue, FlushSendsOldestFirstAndEmptiesTheQueue) {
  for (const char* m : {"eins", "zwei", "drei"}) app().call("queue_message", {{"message", m}});
  start_bridge(bridge());
  EXPECT_EQ(app().call("flush_offline_queue"), 3);
  // The answer to the flush does not prove that the other process has read the lines yet, hence
  // the wait before they are compared.
  ASSERT_TRUE(wait_requests(3));
  EXPECT_EQ(sent_messages(), (std::vector<std::string>{"eins", "zwei", "drei"}));
  EXPECT_TRUE(queued().empty());
  EXPECT_TRUE(tap_->has("📤 Sende 3 gequeuete Nachrichten..."));
  EXPECT_EQ(tap_->count("✅ Queue-Nachricht gesendet: "), 3);
  ASSERT_EQ(events().named("queue-flushed").size(), 1u);
  EXPECT_EQ(events().named("queue-flushed")[0].payload, 3);
}

TEST_F(BridgeQueue, OverlappingFlushesSendEachMessageOnce) {
  for (const char* m : {"eins", "zwei", "drei"}) app().call("queue_message", {{"message", m}});
  start_bridge(bridge());
  Json answers[2];
  // Either thread may win the race, so the checks below hold whichever answer is the 3.
  std::thread other([&] { answers[1] = app().call("flush_offline_queue"); });
  answers[0] = app().call("flush_offline_queue");
  other.join();
  // The later flush finds the queue empty.
  EXPECT_EQ(answers[0].get<int>() + answers[1].get<int>(), 3);
  // With a sum of 3, a product of 0 leaves only 3 and 0. Two flushes sharing the queue as 1 and 2
  // would give 2 here.
  EXPECT_EQ(answers[0].get<int>() * answers[1].get<int>(), 0);
  // A request after both: once it has arrived, everything written before it has too.
  app().call("set_model", {{"model", "sonnet"}});
  // Waiting for three requests would not do: a fourth, doubled message could still be on its way
  // when the count is reached.
  ASSERT_TRUE(wait_until([&] {
    auto r = requests();
    return !r.empty() && r.back().find("set-model") != std::string::npos;
  }));
  EXPECT_EQ(sent_messages(), (std::vector<std::string>{"eins", "zwei", "drei"}));
  EXPECT_TRUE(queued().empty());
  EXPECT_EQ(events().named("queue-flushed").size(), 1u);
}

TEST_F(BridgeQueue, AMessageThatCannotLeaveTheQueueIsNotSentSoNoFlushSendsItTwice) {
  for (const char* m : {"eins", "zwei"}) app().call("queue_message", {{"message", m}});
  ctx().db->lock()->exec(
      "CREATE TRIGGER keep_queue BEFORE DELETE ON offline_queue BEGIN SELECT RAISE(ABORT, 'Queue gesperrt'); END");
  start_bridge(bridge());
  // The first message cannot be deleted, so the flush stops before sending it and does not try the
  // second: 0 of 2, one warning, and both still queued in their old order.
  EXPECT_EQ(app().call_error("flush_offline_queue"),
            "Offline-Queue abgebrochen: 0 von 2 Nachrichten gesendet — Queue gesperrt");
  EXPECT_EQ(tap_->count("⚠️ Queue-Nachricht fehlgeschlagen: Queue gesperrt — Abbruch"), 1);
  EXPECT_EQ(queued(), (std::vector<std::string>{"eins", "zwei"}));

  ctx().db->lock()->exec("DROP TRIGGER keep_queue");
  EXPECT_EQ(app().call("flush_offline_queue"), 2);
  // A request after the flush: once it has arrived, everything written before it has too.
  app().call("set_model", {{"model", "sonnet"}});
  ASSERT_TRUE(wait_until([&] {
    auto r = requests();
    return !r.empty() && r.back().find("set-model") != std::string::npos;
  }));
  // The list covers everything since the bridge started, the failed flush included. Each text
  // appearing once therefore shows that the failed attempt wrote nothing.
  EXPECT_EQ(sent_messages(), (std::vector<std::string>{"eins", "zwei"}));
  EXPECT_TRUE(queued().empty());
}

TEST_F(BridgeQueue, AFlushThatStopsEarlySaysHowManyWentOut) {
  // The daemon stops reading after the first message; the second is too big to fit in between.
  script(R"({"on":{"message:eins":[{"stopReading":true}]}})");
  app().call("queue_message", {{"message", "eins"}});
  // At 32 MiB the message does not fit into the socket's buffers, so the write blocks until its
  // time limit of 5 s runs out. The test takes at least that long.
  app().call("queue_message", {{"message", std::string(32 * 1024 * 1024, 'z')}});
  app().call("queue_message", {{"message", "drei"}});
  start_bridge(bridge());
  EXPECT_EQ(app().call_error("flush_offline_queue"),
            "Offline-Queue abgebrochen: 1 von 3 Nachrichten gesendet — Bridge liest nicht mehr: Schreiben nach 5 s "
            "abgebrochen");
  // The message whose write failed is one of the two left and keeps its place ahead of "drei". Its
  // text is not compared, only the count and the last entry.
  auto left = queued();
  ASSERT_EQ(left.size(), 2u);
  EXPECT_EQ(left[1], "drei");
  EXPECT_EQ(tap_->count("✅ Queue-Nachricht gesendet: "), 1);
  EXPECT_EQ(tap_->count("⚠️ Queue-Nachricht fehlgeschlagen: Bridge liest nicht mehr: Schreiben nach 5 s abgebrochen — "
                        "Abbruch"),
            1);
  // The event carries the number found at the start, as after a complete flush.
  ASSERT_EQ(events().named("queue-flushed").size(), 1u);
  EXPECT_EQ(events().named("queue-flushed")[0].payload, 3);
}

}  // namespace
}  // namespace tandrel::test
