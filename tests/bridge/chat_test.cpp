// The chat road end to end: send_message through the dispatcher reaches the peer with its sticky
// context and resume id, and the streamed answer comes back as events and session statistics.
// Also the model and mode commands, the sticky-context start, the agents and the local model.
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <atomic>
#include <functional>
#include <future>
#include <set>

#include <nlohmann/json.hpp>

#include "app/commands.h"
#include "bridge/conversation.h"
#include "bridge/reader.h"
#include "bridge/session_link.h"
#include "bridge/state.h"
#include "bridge_fixture.h"
#include "command/define.h"
#include "gate.h"
#include "memory/context_store.h"
#include "store/database.h"

namespace tandrel::test {
namespace {

constexpr const char* kAnswerScript = R"({
  "onConnect": [{"event": "ready", "payload": {}}],
  "on": {"message": [
    {"event": "text", "payload": {"text": "Hal"}},
    {"event": "text", "payload": {"text": "lo!"}},
    {"event": "tool-start", "payload": {"id": "t1", "tool": "Read", "input": {"path": "a"}}},
    {"event": "tool-end", "payload": {"id": "t1", "tool": "Read", "success": true, "output": "ok"}},
    {"event": "agent-started", "payload": {"id": "ag1", "type": "main", "task": "Antworten"}},
    {"event": "agent-stopped", "payload": {"id": "ag1"}},
    {"event": "result", "payload": {"session_id": "claude-abc", "cost": 0.5, "tokens": {"input": 10, "output": 20},
                                    "model": "opus", "text": "Hallo!"}}
  ]}
})";

class BridgeChat : public BridgeChatTest {
 protected:
  void sticky(const std::string& key, const std::string& value, int priority = 1) {
    auto db = ctx().db->lock();
    ensure_context_tables(*db);
    auto st = db->prepare("INSERT INTO sticky_context (key, value, priority, updated_at) VALUES (?1, ?2, ?3, ?4)");
    st.bind(1, key).bind(2, value).bind(3, priority).bind(4, "2026-01-01T00:00:00+00:00");
    st.run();
  }
  Json session(const std::string& id) { return app().call("get_session", {{"id", id}}); }
  // Replaces the link by one end of a socket pair; the test holds the other.
  UniqueFd socket_link() {
    int fds[2];
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    bridge().link.lock()->connection = UdsConnection{std::nullopt, UniqueFd(fds[0]), 4242};
    return UniqueFd(fds[1]);
  }
  static std::string drain(int fd) {
    std::string out;
    char buf[65536];
    for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, MSG_DONTWAIT)) > 0;) out.append(buf, static_cast<std::size_t>(n));
    return out;
  }
};

TEST_F(BridgeChat, AMessageTravelsWithItsContextAndTheAnswerComesBackAsEvents) {
  script(kAnswerScript);
  sticky("user_info", "Ich heiße Testerin und arbeite mit C++.");
  std::string sid = app().call("create_session", {{"title", "Erste"}})["id"];
  std::string expected_context = build_sticky_context_text(ctx().db.get()).value();

  // The asynchronous road of the dispatcher, as the web UI calls it.
  auto [ok, body] = app().invoke("send_message", R"({"message":"Hallo Welt"})");
  EXPECT_TRUE(ok);
  EXPECT_EQ(body, "\"Nachricht gesendet. Antwort folgt über Events.\"");
  ASSERT_TRUE(wait_event("claude-result"));

  auto first = nlohmann::json::parse(requests().at(0));
  EXPECT_EQ(first.dump(),
            nlohmann::json(
                {{"command", "message"}, {"context", expected_context}, {"id", "req-1"}, {"message", "Hallo Welt"}})
                .dump());
  // The daemon's events, and around them the begin and the end of the answer they make.
  std::vector<std::string> names, answer;
  for (const auto& e : events().events()) (e.name.starts_with("answer-") ? answer : names).push_back(e.name);
  EXPECT_EQ(names, (std::vector<std::string>{"bridge-ready", "claude-text", "claude-text", "tool-start", "tool-end",
                                             "agent-started", "agent-stopped", "claude-result"}));
  EXPECT_EQ(answer, (std::vector<std::string>{"answer-started", "answer-ended"}));
  EXPECT_EQ(events().events().back().name, "answer-ended");
  EXPECT_EQ(events().named("claude-text")[1].payload.dump(), R"({"text":"lo!"})");
  EXPECT_EQ(events().named("claude-result")[0].payload["text"], "Hallo!");

  Json s = session(sid);
  EXPECT_EQ(s["claude_session_id"], "claude-abc");
  EXPECT_EQ(s["message_count"], 1);
  EXPECT_EQ(s["token_input"], 10);
  EXPECT_EQ(s["token_output"], 20);
  EXPECT_DOUBLE_EQ(s["cost_usd"].get<double>(), 0.5);
  EXPECT_TRUE(running_agents(bridge()).empty());

  EXPECT_TRUE(tap_->has("📨 Nachricht empfangen: Hallo Welt"));
  EXPECT_TRUE(tap_->has("📌 Sticky Context geladen (~" + std::to_string(expected_context.size() / 4) + " Token)"));
  EXPECT_FALSE(tap_->has("🔗"));

  // The next message resumes the conversation; the totals grow, the id stays. The link is in
  // place, so there is no start (and so no new hint topic).
  const int topic_resets = tap_->count("🔄 Session-Topic zurückgesetzt (Smart Hints v2)");
  EXPECT_EQ(app().call("send_message", {{"message", "Weiter"}}), "Nachricht gesendet. Antwort folgt über Events.");
  EXPECT_EQ(tap_->count("🔄 Session-Topic zurückgesetzt (Smart Hints v2)"), topic_resets);
  EXPECT_FALSE(tap_->has("🔌 Bridge bereits verbunden"));
  EXPECT_EQ(tap_->count("🔌 Starte Bridge-Daemon"), 1);
  ASSERT_TRUE(wait_event("claude-result", 2));
  auto second = nlohmann::json::parse(requests().at(1));
  EXPECT_EQ(second["resumeSessionId"], "claude-abc");
  EXPECT_EQ(second["id"], "req-2");
  EXPECT_TRUE(tap_->has("🔗 Session fortsetzen mit Claude-ID: claude-abc"));
  s = session(sid);
  EXPECT_EQ(s["message_count"], 2);
  EXPECT_EQ(s["token_input"], 20);
  EXPECT_EQ(s["token_output"], 40);
  EXPECT_DOUBLE_EQ(s["cost_usd"].get<double>(), 1.0);
}

TEST_F(BridgeChat, MessagesSentSideBySideWhileTheAnswersStreamBack) {
  // Calls on the task road at the same time as the reader thread turns the answers into agents,
  // session totals and events: every call is answered and every request goes out whole.
  script(kAnswerScript);
  std::string sid = app().call("create_session", {{"title", "Viele"}})["id"];
  constexpr int kMessages = 12;
  std::vector<std::future<std::pair<bool, std::string>>> replies;
  for (int i = 0; i < 3 * kMessages; ++i) {
    std::string name = i % 3 == 0 ? "send_message" : i % 3 == 1 ? "get_agent_status" : "get_bridge_status";
    Json args = i % 3 == 0 ? Json{{"message", "Nachricht " + std::to_string(i / 3)}} : Json::object();
    auto promise = std::make_shared<std::promise<std::pair<bool, std::string>>>();
    replies.push_back(promise->get_future());
    ASSERT_TRUE(app().dispatcher.invoke({name, args.dump(), "main"}, [promise](bool ok, std::string body) {
      promise->set_value({ok, std::move(body)});
    }));
  }
  for (auto& r : replies) {
    auto [ok, body] = r.get();
    EXPECT_TRUE(ok) << body;
  }
  ASSERT_TRUE(wait_event("claude-result", kMessages));

  // The counter and the write share one hold of the lock: the ids arrive in order.
  auto sent = requests();
  ASSERT_EQ(sent.size(), static_cast<std::size_t>(kMessages));
  std::set<std::string> texts;
  for (int i = 0; i < kMessages; ++i) {
    auto request = nlohmann::json::parse(sent[i]);
    EXPECT_EQ(request["id"], "req-" + std::to_string(i + 1));
    texts.insert(request["message"].get<std::string>());
  }
  EXPECT_EQ(texts.size(), static_cast<std::size_t>(kMessages));
  EXPECT_EQ(peer_pids().size(), 1u);
  Json s = session(sid);
  EXPECT_EQ(s["message_count"], kMessages);
  EXPECT_EQ(s["token_input"], 10 * kMessages);
  EXPECT_EQ(s["token_output"], 20 * kMessages);
  EXPECT_EQ(events().named("agent-started").size(), static_cast<std::size_t>(kMessages));
  EXPECT_EQ(app().call("get_agent_status").dump(), "[]");
}

TEST_F(BridgeChat, WithNothingToAddTheRequestHasOnlyItsMessage) {
  script(R"({"on":{"message":[{"echo":true}]}})");
  // 60 bytes whose bytes 49..51 are one character: the preview stops before it.
  std::string message = std::string(48, 'a') + "€" + std::string(9, 'b');
  ASSERT_EQ(message.size(), 60u);
  app().call("send_message", {{"message", message}});
  ASSERT_TRUE(wait_requests(1));
  EXPECT_EQ(requests()[0], nlohmann::json({{"command", "message"}, {"id", "req-1"}, {"message", message}}).dump());
  EXPECT_NE(tap_->text().find("📨 Nachricht empfangen: " + std::string(48, 'a') + "\n"), std::string::npos);
  EXPECT_TRUE(tap_->has("⚠️ KB-Hints: DB-Verbindung fehlgeschlagen: "));
}

TEST_F(BridgeChat, TheResumeIdIsTheOwnOneOfTheSessionAskedInOrElseOfTheOneTheSettingNames) {
  std::string a = app().call("create_session", {{"title", "A"}})["id"];
  std::string b = app().call("create_session", {{"title", "B"}})["id"];
  std::string c = app().call("create_session", {{"title", "C ohne Claude-ID"}})["id"];
  app().call("set_claude_session_id", {{"sessionId", a}, {"claudeSessionId", "claude-a"}});
  app().call("set_claude_session_id", {{"sessionId", b}, {"claudeSessionId", "claude-b"}});  // b is the newest
  struct Case {
    std::optional<std::string> asked_in;  // the message's own session
    std::optional<std::string> active;    // the setting; nullopt: no row
    std::optional<std::string> resume;
  };
  const Case cases[] = {
      {std::nullopt, a, "claude-a"},  // the named session, not the newer one
      {std::nullopt, b, "claude-b"},
      {std::nullopt, c, std::nullopt},  // never another session's conversation
      {std::nullopt, "gibt-es-nicht", std::nullopt},
      {std::nullopt, "", "claude-b"},  // names none: the newest active session
      {std::nullopt, std::nullopt, "claude-b"},
      // The session a message was asked in decides alone, whatever the setting says.
      {a, b, "claude-a"},
      {c, b, std::nullopt},
      {c, "", std::nullopt},
      {"gibt-es-nicht", a, std::nullopt},
  };
  for (const auto& cs : cases) {
    SCOPED_TRACE(cs.asked_in.value_or("<keine>") + " / " + cs.active.value_or("<kein Eintrag>"));
    auto db = ctx().db->lock();
    if (cs.active)
      db->set_setting("active_session_id", *cs.active);
    else
      db->prepare("DELETE FROM settings WHERE key = 'active_session_id'").run();
    EXPECT_EQ(bridge_sessions::resume_session_id(*db, cs.asked_in), cs.resume);
  }
}

// The session a message was sent for keeps its answer: the request resumes that session's own
// conversation, the streamed text is on record for a page that comes later, and the result's
// totals, Claude session id and reset go to that session, whichever session is active by then.
TEST_F(BridgeChat, AnAnswerBelongsToTheSessionItWasAskedIn) {
  std::string a = app().call("create_session", {{"title", "A"}})["id"];
  app().call("set_claude_session_id", {{"sessionId", a}, {"claudeSessionId", "claude-a"}});
  std::string b = app().call("create_session", {{"title", "B"}})["id"];  // active from here on
  app().call("set_claude_session_id", {{"sessionId", b}, {"claudeSessionId", "claude-b"}});
  UniqueFd far = socket_link();
  auto line = [&](const std::string& event, const Json& payload) {
    handle_bridge_line(bridge(), Json{{"type", "event"}, {"event", event}, {"payload", payload}}.dump());
  };
  // The running answer's session and text (its message ids are the conversation tests' part).
  auto running = [&] {
    Json r = app().call("get_running_answer");
    if (r.is_object()) {
      r.erase("question_id");
      r.erase("answer_id");
    }
    return r;
  };

  EXPECT_TRUE(running().is_null());
  EXPECT_EQ(app().call("send_message", {{"message", "Frage in A"}, {"sessionId", a}}),
            "Nachricht gesendet. Antwort folgt über Events.");
  EXPECT_EQ(Json::parse(drain(far.get()))["resumeSessionId"], "claude-a");
  EXPECT_EQ(running(), (Json{{"session_id", a}, {"text", ""}}));
  line("text", {{"text", "Hal"}});
  line("text", {{"text", "lo"}});
  line("text", {{"other", "kein Text"}});
  EXPECT_EQ(running(), (Json{{"session_id", a}, {"text", "Hallo"}}));
  // A second message without a session while the answer runs adds to the same answer.
  app().call("send_message", {{"message", "Noch was"}});
  drain(far.get());
  EXPECT_EQ(running(), (Json{{"session_id", a}, {"text", "Hallo"}}));

  line("session-reset", Json::object());
  EXPECT_TRUE(session(a)["claude_session_id"].is_null());
  EXPECT_EQ(session(b)["claude_session_id"], "claude-b");
  line("result", {{"session_id", "claude-a2"}, {"cost", 0.5}, {"tokens", {{"input", 10}, {"output", 20}}}});
  EXPECT_TRUE(running().is_null());
  Json sa = session(a), sb = session(b);
  EXPECT_EQ(sa["claude_session_id"], "claude-a2");
  EXPECT_EQ(sa["message_count"], 1);
  EXPECT_EQ(sa["token_input"], 10);
  EXPECT_EQ(sa["token_output"], 20);
  EXPECT_DOUBLE_EQ(sa["cost_usd"].get<double>(), 0.5);
  EXPECT_EQ(sb["message_count"], 0);
  EXPECT_EQ(sb["claude_session_id"], "claude-b");

  // The next message of B resumes B's conversation; without a session it is the active one's.
  app().call("send_message", {{"message", "Frage in B"}, {"sessionId", b}});
  EXPECT_EQ(Json::parse(drain(far.get()))["resumeSessionId"], "claude-b");
  EXPECT_EQ(running()["session_id"], b);
  line("result", {{"session_id", "claude-b"}, {"cost", 1}});
  EXPECT_EQ(session(b)["message_count"], 1);
  app().call("send_message", {{"message", "Ohne Session"}});
  EXPECT_EQ(Json::parse(drain(far.get()))["resumeSessionId"], "claude-b");
  EXPECT_EQ(running()["session_id"], b);

  // A message of a session waits while an answer runs, also one whose end has not come yet.
  line("text", {{"text", "liegen geblieben"}});
  EXPECT_EQ(app().call("send_message", {{"message", "Neu in A"}, {"sessionId", a}}),
            "Nachricht wartet auf das Ende der laufenden Antwort.");
  EXPECT_EQ(drain(far.get()), "");
  EXPECT_EQ(running(), (Json{{"session_id", b}, {"text", "liegen geblieben"}}));
}

// The record of the running answer ends with the answer, however it ends; a send that fails
// leaves none.
TEST_F(BridgeChat, TheRunningAnswerEndsWithItsAnswer) {
  std::string a = app().call("create_session", {{"title", "A"}})["id"];
  struct Case {
    const char* name;
    std::function<void()> end;
  };
  // An "all-stopped" first: after an answer that ended with its result, one that comes before
  // anything of the next answer is the ended one's.
  const Case cases[] = {
      {"all-stopped", [&] { handle_bridge_line(bridge(), R"({"type":"event","event":"all-stopped","payload":{}})"); }},
      {"result", [&] { handle_bridge_line(bridge(), R"({"type":"event","event":"result","payload":{"text":"x"}})"); }},
      {"stop", [&] { app().call("stop_all_agents"); }},
      {"daemon stopped", [&] { app().call("stop_bridge_daemon"); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    UniqueFd far = socket_link();
    app().call("send_message", {{"message", "Frage"}, {"sessionId", a}});
    ASSERT_EQ(app().call("get_running_answer")["session_id"], a);
    c.end();
    EXPECT_TRUE(app().call("get_running_answer").is_null());
  }

  // A send that fails leaves no answer on record.
  {
    UniqueFd far = socket_link();
    far.reset();
    EXPECT_EQ(app().call_error("send_message", {{"message", "Frage"}, {"sessionId", a}}), "Broken pipe");
    EXPECT_TRUE(app().call("get_running_answer").is_null());
  }

  // A daemon that goes away mid-answer takes the answer with it.
  script(R"({"onConnect":[{"event":"ready","payload":{}}],
             "on":{"message":[{"event":"text","payload":{"text":"Hal"}},{"close":true}]}})");
  bridge().link.lock()->connection = Disconnected{};
  app().call("send_message", {{"message", "Frage"}, {"sessionId", a}});
  ASSERT_TRUE(wait_until([&] { return tap_->has("⚠️ UDS-Verbindung getrennt"); }));
  EXPECT_TRUE(app().call("get_running_answer").is_null());
}

TEST_F(BridgeChat, ResultsAndResetsChangeTheActiveSession) {
  std::string sid = app().call("create_session", {{"title", "S"}})["id"];
  struct Case {
    const char* line;
    std::optional<std::string> claude_id;
    std::int64_t count, in, out;
    double cost;
    const char* log;
  };
  const Case cases[] = {
      {R"({"type":"event","event":"result","payload":{"cost":1}})", std::nullopt, 0, 0, 0, 0, ""},
      {R"({"type":"event","event":"result","payload":{"session_id":"c1","tokens":{"input":1.5,"output":3}}})", "c1", 1,
       0, 3, 0, ""},
      {R"({"type":"event","event":"result","payload":{"session_id":"c2","cost":0.25,"tokens":{"input":9223372036854775808,"output":"7"}}})",
       "c2", 2, 0, 3, 0.25, ""},
      {R"({"type":"event","event":"result","payload":{"session_id":"c2","cost":"teuer","tokens":{"input":-2}}})", "c2",
       3, -2, 3, 0.25, ""},
      {R"({"type":"event","event":"session-reset","payload":{}})", std::nullopt, 3, -2, 3, 0.25,
       "🧹 Stale claude_session_id geloescht: Some(\"c2\")"},
      {R"({"type":"event","event":"session-reset","payload":{}})", std::nullopt, 3, -2, 3, 0.25,
       "🧹 Stale claude_session_id geloescht: None"},
  };
  std::size_t results = 0, resets = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    handle_bridge_line(bridge(), c.line);
    Json s = session(sid);
    EXPECT_EQ(s["claude_session_id"].is_null() ? std::nullopt : std::optional<std::string>(s["claude_session_id"]),
              c.claude_id);
    EXPECT_EQ(s["message_count"], c.count);
    EXPECT_EQ(s["token_input"], c.in);
    EXPECT_EQ(s["token_output"], c.out);
    EXPECT_DOUBLE_EQ(s["cost_usd"].get<double>(), c.cost);
    if (*c.log) {
      EXPECT_TRUE(tap_->has(c.log));
    }
    if (std::string(c.line).find("result") != std::string::npos) ++results;
    if (std::string(c.line).find("session-reset") != std::string::npos) ++resets;
    EXPECT_EQ(events().named("claude-result").size(), results);  // sent in every case
    EXPECT_EQ(events().named("session-reset").size(), resets);
  }
  // Without an active session nothing changes, and the event still goes out.
  app().call("set_setting", {{"key", "active_session_id"}, {"value", ""}});
  handle_bridge_line(bridge(), R"({"type":"event","event":"result","payload":{"session_id":"c9","cost":5}})");
  EXPECT_EQ(session(sid)["message_count"], 3);
  EXPECT_EQ(events().named("claude-result").size(), results + 1);
}

TEST_F(BridgeChat, ModelAndModeAreStoredAndSent) {
  EXPECT_EQ(app().call("get_current_model"), "opus");
  EXPECT_EQ(app().call("get_agent_mode"), "solo");
  EXPECT_EQ(app().call("get_available_models").dump(),
            R"([{"id":"haiku","name":"Claude Haiku","description":"Schnell & günstig"},)"
            R"({"id":"sonnet","name":"Claude Sonnet","description":"Ausgewogen"},)"
            R"({"id":"opus","name":"Claude Opus","description":"Leistungsstark"}])");
  EXPECT_EQ(app().call_error("set_agent_mode", {{"mode", "Solo"}}),
            "Ungültiger Modus: Solo. Verfügbar: solo, handlanger, experten, auto");
  EXPECT_FALSE(tap_->has("🔄 Agent-Modus wechseln zu"));
  EXPECT_EQ(app().call("get_agent_mode"), "solo");

  // Stored even when the bridge cannot start.
  std::filesystem::rename(script_path_, script_path_.string() + ".weg");
  EXPECT_NE(app().call_error("set_model", {{"model", "eigenes-modell"}}).find("zavora-daraza.js nicht gefunden"),
            std::string::npos);
  EXPECT_EQ(app().call("get_current_model"), "eigenes-modell");
  std::filesystem::rename(script_path_.string() + ".weg", script_path_);

  EXPECT_EQ(app().call("set_agent_mode", {{"mode", "experten"}}), "experten");
  EXPECT_TRUE(tap_->has("🔄 Agent-Modus wechseln zu: experten"));
  ASSERT_TRUE(wait_requests(1));
  // The failed start wrote nothing, so no number was used up.
  EXPECT_EQ(requests()[0], R"({"command":"set-mode","id":"req-1","mode":"experten"})");
}

TEST_F(BridgeChat, AModelOrModeThatCannotBeStoredIsRefusedAndNotSent) {
  struct Case {
    const char* command;
    const char* arg;
    const char* value;
    const char* getter;
    const char* before;
    const char* request;
  };
  const Case cases[] = {
      {"set_model", "model", "sonnet", "get_current_model", "opus", R"("command":"set-model")"},
      {"set_agent_mode", "mode", "experten", "get_agent_mode", "solo", R"("command":"set-mode")"},
  };
  UniqueFd far = socket_link();
  ctx().db->lock()->exec(
      "CREATE TRIGGER keep_settings BEFORE INSERT ON settings BEGIN SELECT RAISE(ABORT, 'Einstellungen gesperrt'); END");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    EXPECT_EQ(app().call_error(c.command, {{c.arg, c.value}}), "Einstellungen gesperrt");
    EXPECT_EQ(app().call(c.getter), c.before);
  }
  EXPECT_EQ(drain(far.get()), "");

  ctx().db->lock()->exec("DROP TRIGGER keep_settings");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    EXPECT_EQ(app().call(c.command, {{c.arg, c.value}}), c.value);
    EXPECT_EQ(app().call(c.getter), c.value);
  }
  std::string written = drain(far.get());
  for (const Case& c : cases) EXPECT_NE(written.find(c.request), std::string::npos) << written;
}

TEST_F(BridgeChat, ReadyRestoresTheStoredModeButNeverSolo) {
  for (const char* mode : {"auto", "solo", ""}) {
    SCOPED_TRACE(*mode ? mode : "not set");
    if (*mode)
      app().call("set_setting", {{"key", "agent_mode"}, {"value", mode}});
    else
      ctx().db->lock()->prepare("DELETE FROM settings WHERE key = 'agent_mode'").run();
    UniqueFd far = socket_link();
    handle_bridge_line(bridge(), R"({"type":"event","event":"ready","payload":{}})");
    std::string written = drain(far.get());
    if (std::string(mode) == "auto") {
      EXPECT_TRUE(tap_->has("🔄 Restore Agent-Modus: auto"));
      EXPECT_NE(written.find(R"("command":"set-mode")"), std::string::npos);
      EXPECT_NE(written.find(R"("mode":"auto")"), std::string::npos);
    } else {
      EXPECT_EQ(written, "");
    }
    EXPECT_TRUE(tap_->has("ℹ️ Keine MCP-Server in ~/.claude.json konfiguriert"));
  }
  EXPECT_EQ(tap_->count("🔄 Restore Agent-Modus"), 1);
  EXPECT_EQ(tap_->count("ℹ️ Keine MCP-Server in ~/.claude.json konfiguriert"), 3);
  EXPECT_EQ(events().named("bridge-ready").size(), 3u);
}

TEST_F(BridgeChat, StickyContextStartSummarisesAndSends) {
  // Nothing stored: nothing to send, the bridge is not even started.
  Json empty = app().call("init_sticky_context");
  EXPECT_EQ(empty.dump(), R"({"loaded":false,"entries":0,"estimated_tokens":0,"has_user_info":false,)"
                          R"("has_project":false,"credentials_count":0,"rules_count":0})");
  EXPECT_TRUE(tap_->has("ℹ️ Kein Sticky Context konfiguriert"));
  EXPECT_TRUE(peer_pids().empty());

  sticky("user_info", "Testerin");
  sticky("cred:github", R"({"service":"github","hint":"Token im Schlüsselbund"})");
  sticky("cred:mail", R"({"service":"mail","hint":"im Passwortmanager"})");
  sticky("project:current", R"({"id":"p1","name":"tandrel","current_phase":"Bau","working_dir":"/src/tandrel"})");
  sticky("rule:tests", "Tests zuerst");
  sticky("user_info_extra", "zählt nur mit");
  std::string text = build_sticky_context_text(ctx().db.get()).value();
  Json summary = app().call("init_sticky_context");
  EXPECT_EQ(summary.dump(), R"({"loaded":true,"entries":6,"estimated_tokens":)" + std::to_string(text.size() / 4) +
                                R"(,"has_user_info":true,"has_project":true,"credentials_count":2,"rules_count":1})");
  ASSERT_TRUE(wait_requests(1));
  EXPECT_EQ(requests()[0], nlohmann::json({{"command", "set-context"}, {"context", text}, {"id", "req-1"}}).dump());
  EXPECT_TRUE(tap_->has("✅ Sticky Context geladen: 6 Einträge, ~" + std::to_string(text.size() / 4) +
                        " Token (inkl. proaktive Hints)"));

  // Keys are classified by their exact beginning: without the colon only the count grows.
  sticky("cred-ohne-doppelpunkt", "zählt nur mit");
  sticky("rules", "zählt nur mit");
  summary = app().call("init_sticky_context");
  EXPECT_EQ(summary["entries"], 8);
  EXPECT_EQ(summary["credentials_count"], 2);
  EXPECT_EQ(summary["rules_count"], 1);

  // A write that fails is reported, not answered as loaded.
  UniqueFd far = socket_link();
  far.reset();
  EXPECT_EQ(app().call_error("init_sticky_context"), "Sticky Context konnte nicht gesendet werden: Broken pipe");
}

TEST_F(BridgeChat, StopAllAgentsAndTheAgentList) {
  EXPECT_EQ(app().call("get_agent_status").dump(), "[]");
  EXPECT_TRUE(app().call("stop_all_agents").is_null());  // disconnected: nothing sent, still announced
  ASSERT_EQ(events().named("agents-stopped").size(), 1u);
  EXPECT_TRUE(events().named("agents-stopped")[0].payload.is_null());
  EXPECT_TRUE(tap_->has("⏹️ STOPP: Alle Agents werden gestoppt"));
  EXPECT_TRUE(peer_pids().empty());

  UniqueFd far = socket_link();
  handle_bridge_line(bridge(), R"({"type":"event","event":"agent-started","payload":{"id":"a1","task":"x"}})");
  EXPECT_TRUE(app().call("stop_all_agents").is_null());
  EXPECT_EQ(drain(far.get()), "{\"command\":\"stop\",\"id\":\"req-2\",\"message\":\"\"}\n");
  EXPECT_EQ(app().call("get_agent_status").size(), 1u);  // emptied only by the daemon's stops
}

TEST_F(BridgeChat, LocalModelRequests) {
  EXPECT_EQ(app().call_error("set_ollama_config"), "Bridge nicht verbunden");
  EXPECT_TRUE(peer_pids().empty());  // no start for the configuration

  EXPECT_EQ(app().call("local_query", {{"message", "Wie spät?"}}), "Lokale Abfrage gesendet (req-2)");
  EXPECT_EQ(app().call("local_query", {{"message", "Und jetzt?"}}), "Lokale Abfrage gesendet (req-3)");
  EXPECT_EQ(app().call("set_ollama_config"), "Ollama-Config aktualisiert");
  EXPECT_EQ(app().call("set_ollama_config", {{"endpoint", "http://localhost:11434"}, {"model", "llama3"}}),
            "Ollama-Config aktualisiert");
  ASSERT_TRUE(wait_requests(4));
  auto r = requests();
  EXPECT_EQ(r[0], R"({"command":"local-query","id":"req-2","message":"Wie spät?"})");
  EXPECT_EQ(r[1], R"({"command":"local-query","id":"req-3","message":"Und jetzt?"})");
  EXPECT_EQ(r[2], R"({"command":"set-ollama-config","endpoint":null,"id":"req-4","model":null})");
  EXPECT_EQ(r[3],
            R"({"command":"set-ollama-config","endpoint":"http://localhost:11434","id":"req-5","model":"llama3"})");
}

// Another outside service that stops answering: every call to it hangs until the gate opens.
Gate hung_service;

void register_hung_service(CommandTable& t) {
  define(t, "probe_hung_update_server", +[] { hung_service.pass(); }, Outside::UpdateServer);
}

class BridgeChatBesideAHungService : public BridgeChat {
 protected:
  std::vector<Registrar> registrars() const override { return {register_store_commands, register_hung_service}; }
  void TearDown() override {
    hung_service.open();
    app().runtime.join();
    hung_service.reset();
    BridgeChat::TearDown();
  }
};

TEST_F(BridgeChatBesideAHungService, AChatSendGetsAThreadWhileCallsToAnotherServiceHang) {
  script(kAnswerScript);
  // More hung calls than the blocking pool has threads.
  constexpr int kHung = 300;
  // Shared with the replies: those of the hung calls come after the test, in its teardown.
  auto hung_answered = std::make_shared<std::atomic<int>>(0);
  for (int i = 0; i < kHung; ++i)
    ASSERT_TRUE(app().dispatcher.invoke({"probe_hung_update_server", "{}", "main"},
                                        [hung_answered](bool, std::string) { ++*hung_answered; }));
  ASSERT_TRUE(hung_service.wait_for_arrivals(1));

  auto sent = std::make_shared<std::promise<std::pair<bool, std::string>>>();
  ASSERT_TRUE(app().dispatcher.invoke({"send_message", R"({"message":"Hallo"})", "main"},
                                      [sent](bool ok, std::string body) { sent->set_value({ok, std::move(body)}); }));
  auto answer = sent->get_future();
  ASSERT_EQ(answer.wait_for(Gate::kGiveUp), std::future_status::ready);
  EXPECT_EQ(*hung_answered, 0) << "the message was sent only once the hung calls had given up";
  auto [ok, body] = answer.get();
  EXPECT_TRUE(ok) << body;
  EXPECT_TRUE(wait_event("claude-result"));
  EXPECT_LT(hung_service.arrived(), kHung) << "the hung service took every thread";
}

}  // namespace
}  // namespace tandrel::test
