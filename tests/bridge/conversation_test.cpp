// The conversation's owner against the protocol peer and a real SQLite file: questions asked
// while an answer runs wait in the queue table and go one at a time, in the order asked, each
// after the answer before it has ended; every answer is stored with its totals in the session its
// question was asked in; a stop, a deleted session and a lost daemon each end the answer soundly.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "app/commands.h"
#include "bridge/reader.h"
#include "bridge_fixture.h"
#include "store/database.h"

namespace tandrel::test {
namespace {

// An answer the peer gives to the message `text`: an agent, its text, the result with the figures
// given, the agent's stop and "all-stopped".
Json full_answer(const std::string& text, const std::string& claude_id, int tokens_in) {
  return Json::array({
      {{"event", "agent-started"}, {"payload", {{"id", "main"}, {"type", "main"}}}},
      {{"event", "text"}, {"payload", {{"text", "Antwort: " + text}}}},
      {{"event", "result"},
       {"payload", {{"session_id", claude_id}, {"cost", 0.5}, {"tokens", {{"input", tokens_in}, {"output", 1}}}}}},
      {{"event", "agent-stopped"}, {"payload", {{"id", "main"}}}},
      {{"event", "all-stopped"}, {"payload", Json::object()}},
  });
}

// An answer that begins and then hangs until the test ends it.
Json hanging_answer(const std::string& text) {
  return Json::array({
      {{"event", "agent-started"}, {"payload", {{"id", "main"}, {"type", "main"}}}},
      {{"event", "text"}, {"payload", {{"text", text}}}},
  });
}

class Conversation : public BridgeChatTest {
 protected:
  BridgeTimings timings() const override {
    BridgeTimings t = BridgeChatTest::timings();
    t.result_wait = std::chrono::milliseconds(50);
    return t;
  }

  // The peer's script: `on` maps a message's text to its actions; a stop is answered by
  // "all-stopped", as the daemon does.
  void answers(const Json& on) {
    Json script{{"onConnect", Json::array({{{"event", "ready"}, {"payload", Json::object()}}})},
                {"on", Json::object()}};
    for (auto it = on.begin(); it != on.end(); ++it) script["on"]["message:" + it.key()] = it.value();
    script["on"]["stop"] = Json::array({{{"event", "all-stopped"}, {"payload", Json::object()}}});
    this->script(script.dump());
  }

  std::string session(const std::string& title) { return app().call("create_session", {{"title", title}})["id"]; }

  std::string ask(const std::string& text, const std::string& session_id) {
    return app().call("send_message", {{"message", text}, {"sessionId", session_id}, {"messageId", "q-" + text}});
  }

  void daemon_says(const std::string& event, const Json& payload = Json::object()) {
    handle_bridge_line(bridge(), Json{{"type", "event"}, {"event", event}, {"payload", payload}}.dump());
  }

  // The messages the peer received, in order.
  std::vector<std::string> sent() {
    std::vector<std::string> out;
    for (const auto& r : requests()) {
      auto j = nlohmann::json::parse(r);
      if (j["command"] == "message") out.push_back(j["message"]);
    }
    return out;
  }

  bool sent_count(std::size_t n) {
    return wait_until([&] { return sent().size() >= n; });
  }

  // "role:content" of every stored message of the session, in order.
  std::vector<std::string> stored(const std::string& session_id) {
    std::vector<std::string> out;
    for (const auto& m : app().call("load_messages", {{"sessionId", session_id}}))
      out.push_back(m["role"].get<std::string>() + ":" + m["content"].get<std::string>());
    return out;
  }

  std::vector<std::string> waiting() {
    std::vector<std::string> out;
    for (const auto& q : app().call("get_waiting_messages")) out.push_back(q["message"]);
    return out;
  }

  Json running() { return app().call("get_running_answer"); }

  // The names of the conversation's events, in order, with the question each concerns.
  std::vector<std::string> answer_events() {
    std::vector<std::string> out;
    for (const auto& e : events().events())
      if (e.name == "answer-started" || e.name == "answer-ended")
        out.push_back(e.name + " " + e.payload["question_id"].get<std::string>());
    return out;
  }
};

TEST_F(Conversation, QuestionsAskedDuringAnAnswerGoOneAtATimeEachAfterTheAnswerBefore) {
  answers({{"Eins", hanging_answer("Teil eins")},
           {"Zwei", full_answer("Zwei", "claude-1", 10)},
           {"Drei", full_answer("Drei", "claude-1", 10)}});
  std::string a = session("A");
  EXPECT_EQ(ask("Eins", a), "Nachricht gesendet. Antwort folgt über Events.");
  ASSERT_TRUE(wait_until([&] { return running()["text"] == "Teil eins"; }));
  EXPECT_EQ(ask("Zwei", a), "Nachricht wartet auf das Ende der laufenden Antwort.");
  EXPECT_EQ(ask("Drei", a), "Nachricht wartet auf das Ende der laufenden Antwort.");
  EXPECT_EQ(waiting(), (std::vector<std::string>{"Zwei", "Drei"}));
  EXPECT_EQ(sent(), std::vector<std::string>{"Eins"});

  // The first answer's result comes while its agent still runs: nothing goes yet.
  daemon_says("result", {{"session_id", "claude-1"}, {"cost", 0.25}, {"tokens", {{"input", 5}, {"output", 1}}}});
  EXPECT_EQ(running()["question_id"], "q-Eins");
  daemon_says("agent-stopped", {{"id", "main"}});
  ASSERT_TRUE(sent_count(3)) << tap_->text();
  ASSERT_TRUE(wait_until([&] { return running().is_null() && waiting().empty(); }));
  EXPECT_EQ(sent(), (std::vector<std::string>{"Eins", "Zwei", "Drei"}));
  // Each question went only after the answer before it had ended.
  EXPECT_EQ(answer_events(),
            (std::vector<std::string>{"answer-started q-Eins", "answer-ended q-Eins", "answer-started q-Zwei",
                                      "answer-ended q-Zwei", "answer-started q-Drei", "answer-ended q-Drei"}));
  EXPECT_EQ(stored(a), (std::vector<std::string>{"user:Eins", "assistant:Teil eins", "user:Zwei",
                                                 "assistant:Antwort: Zwei", "user:Drei", "assistant:Antwort: Drei"}));
  Json s = app().call("get_session", {{"id", a}});
  EXPECT_EQ(s["message_count"], 3);
  EXPECT_EQ(s["token_input"], 25);
}

TEST_F(Conversation, AnAllStoppedBeforeTheNextAnswerBeganBelongsToTheOneBefore) {
  answers({{"Eins", hanging_answer("eins")}, {"Zwei", Json::array()}});
  std::string a = session("A");
  ask("Eins", a);
  ASSERT_TRUE(wait_until([&] { return running()["text"] == "eins"; }));
  ask("Zwei", a);
  daemon_says("result", {{"text", "eins"}});
  daemon_says("agent-stopped", {{"id", "main"}});
  ASSERT_TRUE(sent_count(2));
  ASSERT_TRUE(wait_until([&] { return running()["question_id"] == "q-Zwei"; }));
  // The daemon's "all-stopped" of the first answer, late: the second one goes on.
  daemon_says("all-stopped");
  EXPECT_EQ(running()["question_id"], "q-Zwei");
  daemon_says("agent-started", {{"id", "main"}});
  daemon_says("text", {{"text", "zwei"}});
  daemon_says("all-stopped");
  EXPECT_TRUE(running().is_null());
  EXPECT_EQ(stored(a), (std::vector<std::string>{"user:Eins", "assistant:eins", "user:Zwei", "assistant:zwei"}));
}

TEST_F(Conversation, QuestionsWaitingInTwoSessionsEachGetTheirOwnAnswerTotalsAndClaudeId) {
  answers({{"In P", hanging_answer("P antwortet")},
           {"Wartet in P", full_answer("Wartet in P", "claude-p", 100)},
           {"Wartet in Q", full_answer("Wartet in Q", "claude-q", 7)}});
  std::string p = session("P");
  std::string q = session("Q");  // the active one from here on
  ask("In P", p);
  ASSERT_TRUE(wait_until([&] { return running()["text"] == "P antwortet"; }));
  ask("Wartet in P", p);
  ask("Wartet in Q", q);
  daemon_says("result", {{"session_id", "claude-p"}, {"cost", 1}, {"tokens", {{"input", 1000}, {"output", 1}}}});
  daemon_says("agent-stopped", {{"id", "main"}});
  ASSERT_TRUE(sent_count(3));
  ASSERT_TRUE(wait_until([&] { return running().is_null() && waiting().empty(); }));
  EXPECT_EQ(sent(), (std::vector<std::string>{"In P", "Wartet in P", "Wartet in Q"}));

  EXPECT_EQ(stored(p), (std::vector<std::string>{"user:In P", "assistant:P antwortet", "user:Wartet in P",
                                                 "assistant:Antwort: Wartet in P"}));
  EXPECT_EQ(stored(q), (std::vector<std::string>{"user:Wartet in Q", "assistant:Antwort: Wartet in Q"}));
  Json sp = app().call("get_session", {{"id", p}});
  Json sq = app().call("get_session", {{"id", q}});
  EXPECT_EQ(sp["message_count"], 2);
  EXPECT_EQ(sp["token_input"], 1100);
  EXPECT_EQ(sp["claude_session_id"], "claude-p");
  EXPECT_EQ(sq["message_count"], 1);
  EXPECT_EQ(sq["token_input"], 7);
  EXPECT_EQ(sq["claude_session_id"], "claude-q");
  // Each question resumed its own session's conversation.
  std::vector<Json> resumed;
  for (const auto& r : requests())
    if (auto j = nlohmann::json::parse(r); j["command"] == "message")
      resumed.push_back(j.value("resumeSessionId", Json()));
  EXPECT_EQ(resumed, (std::vector<Json>{nullptr, "claude-p", nullptr}));
}

TEST_F(Conversation, AStopEndsTheAnswerAndDropsOnlyWhatWaitsInItsSession) {
  answers({{"In P", hanging_answer("halb fertig")}, {"Wartet in Q", full_answer("Wartet in Q", "claude-q", 1)}});
  std::string p = session("P");
  std::string q = session("Q");
  ask("In P", p);
  ASSERT_TRUE(wait_until([&] { return running()["text"] == "halb fertig"; }));
  ask("Wartet in P", p);
  ask("Wartet in Q", q);
  app().call("stop_all_agents");
  EXPECT_TRUE(running().is_null() || running()["question_id"] == "q-Wartet in Q");
  ASSERT_TRUE(sent_count(2)) << tap_->text();
  ASSERT_TRUE(wait_until([&] { return running().is_null(); }));
  EXPECT_EQ(sent(), (std::vector<std::string>{"In P", "Wartet in Q"}));
  EXPECT_TRUE(waiting().empty());
  EXPECT_EQ(stored(p), (std::vector<std::string>{"user:In P", "assistant:halb fertig"}));
  EXPECT_EQ(stored(q), (std::vector<std::string>{"user:Wartet in Q", "assistant:Antwort: Wartet in Q"}));
  ASSERT_FALSE(events().named("answer-ended").empty());
  EXPECT_EQ(events().named("answer-ended")[0].payload["reason"], "stopped");
}

TEST_F(Conversation, ADeletedSessionLosesWhatWaitsAndItsRunningAnswerReachesNoOtherSession) {
  answers({{"In P", hanging_answer("für P")}, {"Danach", full_answer("Danach", "claude-q", 1)}});
  std::string p = session("P");
  std::string q = session("Q");
  ask("In P", p);
  ASSERT_TRUE(wait_until([&] { return running()["text"] == "für P"; }));
  ask("Wartet in P", p);
  app().call("delete_session", {{"id", p}});
  daemon_says("result", {{"session_id", "claude-p"}, {"cost", 1}, {"tokens", {{"input", 9}, {"output", 9}}}});
  daemon_says("agent-stopped", {{"id", "main"}});
  ASSERT_TRUE(wait_until([&] { return waiting().empty(); }));
  // The next question goes, so the one of the deleted session had its turn and was dropped.
  ask("Danach", q);
  ASSERT_TRUE(sent_count(2));
  ASSERT_TRUE(wait_until([&] { return running().is_null(); }));
  EXPECT_EQ(sent(), (std::vector<std::string>{"In P", "Danach"}));
  EXPECT_EQ(stored(q), (std::vector<std::string>{"user:Danach", "assistant:Antwort: Danach"}));
  Json sq = app().call("get_session", {{"id", q}});
  EXPECT_EQ(sq["message_count"], 1);
  EXPECT_EQ(sq["claude_session_id"], "claude-q");
  EXPECT_TRUE(app().call("load_messages", {{"sessionId", p}}).empty());
}

TEST_F(Conversation, ALostDaemonEndsTheAnswerWithANoticeAndWhatWaitsGoesToTheNextDaemon) {
  answers({{"Lang", hanging_answer("bis hier")}, {"Danach", full_answer("Danach", "claude-1", 1)}});
  std::string a = session("A");
  ask("Lang", a);
  ASSERT_TRUE(wait_until([&] { return running()["text"] == "bis hier"; }));
  ask("Danach", a);
  kill_peers();
  ASSERT_TRUE(wait_event("answer-ended"));
  Json ended = events().named("answer-ended")[0].payload;
  EXPECT_EQ(ended["reason"], "lost");
  EXPECT_EQ(ended["text"], "bis hier");
  EXPECT_TRUE(ended["notice"].get<std::string>().starts_with("⚠️ Verbindung zum Daemon verloren"));
  EXPECT_EQ(stored(a), (std::vector<std::string>{"user:Lang", "assistant:bis hier",
                                                 "system:" + ended["notice"].get<std::string>()}));
  EXPECT_EQ(waiting(), std::vector<std::string>{"Danach"});
  ASSERT_TRUE(wait_event("bridge-disconnected"));

  // The next start of the bridge finds a new daemon, and the waiting question goes to it.
  start_bridge(bridge());
  ASSERT_TRUE(sent_count(2)) << tap_->text();
  ASSERT_TRUE(wait_until([&] { return running().is_null() && waiting().empty(); }));
  EXPECT_EQ(stored(a),
            (std::vector<std::string>{"user:Lang", "assistant:bis hier", "system:" + ended["notice"].get<std::string>(),
                                      "user:Danach", "assistant:Antwort: Danach"}));
}

TEST_F(Conversation, EveryResultOfALongRunCountsInTheSessionTotals) {
  std::string a = session("A");
  constexpr int kResults = 20000;
  const std::string line =
      R"({"type":"event","event":"result","payload":{"session_id":"c","cost":0.001,"tokens":{"input":2,"output":3}}})";
  for (int i = 0; i < kResults; ++i) handle_bridge_line(bridge(), line);
  Json s = app().call("get_session", {{"id", a}});
  EXPECT_EQ(s["message_count"], kResults);
  EXPECT_EQ(s["token_input"], 2 * kResults);
  EXPECT_EQ(s["token_output"], 3 * kResults);
}

}  // namespace
}  // namespace tandrel::test
