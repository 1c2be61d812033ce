// A conversation as the user has it at the window's default size, with the default tabs open
// (activity and agents): the real executable under WebDriver, the protocol peer as the bridge
// daemon, real keys. The daemon's ids repeat from one answer to the next, answers may end
// without their result, and messages are typed while an answer runs. With TANDREL_SCREENSHOTS
// set to a folder, screenshots land in its "conversation" subfolder.
#include <gtest/gtest.h>
#include <signal.h>

#include <fstream>
#include <functional>
#include <memory>

#include "peer_app_test.h"

namespace {

using namespace e2e;

Json event(const std::string& name, const Json& payload) { return {{"event", name}, {"payload", payload}}; }

// One answer of the daemon under its main agent's id, with one tool call, ending with the result
// and the agent's stop; `before_stop` comes between the two.
Json answer(const std::string& agent, const std::string& tool_id, const std::string& file, const std::string& text,
            const Json& before_stop = Json::array()) {
  Json a = Json::array({
      event("agent-started", {{"id", agent}, {"type", "main"}, {"task", "Antwort auf " + file}}),
      event("tool-start", {{"id", tool_id}, {"tool", "Read"}, {"input", {{"file_path", "/home/u/src/" + file}}}}),
      event("tool-end", {{"id", tool_id}, {"tool", "Read"}, {"success", true}, {"output", "gelesen"}}),
      event("text", {{"text", text}}),
      event("result", {{"text", text},
                       {"session_id", "claude-1"},
                       {"cost", 0.01},
                       {"tokens", {{"input", 900}, {"output", 120}}},
                       {"model", "claude-sonnet-4-20250514"}}),
  });
  for (const Json& e : before_stop) a.push_back(e);
  a.push_back(event("agent-stopped", {{"id", agent}}));
  return a;
}

// The same answer as the daemon ends it: result, the agent's stop, then "all-stopped".
Json all_stopped(Json a) {
  a.push_back(event("all-stopped", Json::object()));
  return a;
}

// The events as the daemon sends them all at once, in one write.
Json in_one_write(const Json& events) {
  std::string lines;
  for (const Json& e : events)
    lines += Json({{"type", "event"}, {"event", e["event"]}, {"payload", e["payload"]}}).dump() + "\n";
  return Json::array({{{"raw", lines}}});
}

// An answer that begins and goes on until the test ends it.
Json begins(const std::string& text) {
  return Json::array({event("agent-started", {{"id", "main"}, {"type", "main"}}), event("text", {{"text", text}})});
}

class Conversation : public PeerAppTest {
 protected:
  Conversation() : PeerAppTest(1400, 900, ".chat-panel textarea") { screenshots_ = "conversation"; }

  // Clicks `selector` once it is there (a panel's parts come after its tab's code has loaded).
  void click_once_there(const std::string& selector) {
    ASSERT_TRUE(eventually([&] { return count(selector) > 0; }, kStepTimeout)) << selector;
    click(selector);
  }

  bool idle() { return has_text("[data-testid=work-state]", "Bereit"); }

  // The page after a crash, with the chat and the title bar's version back.
  void crash_the_page(const std::function<void()>& while_gone = [] {}) {
    ASSERT_NO_FATAL_FAILURE(PeerAppTest::crash_the_page(while_gone));
    ASSERT_TRUE(eventually([&] { return count(".chat-panel textarea") == 1; }, kStepTimeout)) << app_output();
    ASSERT_TRUE(eventually([&] { return count("[data-testid=version]") == 1; }, kStepTimeout)) << app_output();
  }

  // The chat is detached into its own window; answers the main window's handle and the
  // detached one's, and leaves the commands with the detached one.
  std::pair<std::string, std::string> detach() {
    const std::string main = current_handle();
    click("[title='Chat herausloesen']");
    std::string detached;
    EXPECT_TRUE(eventually(
        [&] {
          for (const auto& h : handles())
            if (h != main) detached = h;
          return !detached.empty();
        },
        kStepTimeout));
    if (detached.empty()) return {main, detached};
    switch_to(detached);
    EXPECT_TRUE(eventually([&] { return count(".chat-panel textarea") == 1; }, kStepTimeout));
    return {main, detached};
  }

  bool shows(const std::vector<std::string>& rows) {
    return eventually([&] { return entries() == rows; }, kStepTimeout);
  }
  // The stored messages of a session, "role:text", oldest first.
  std::vector<std::string> stored(const std::string& session) {
    std::vector<std::string> out;
    for (const Json& m : ok("load_messages", {{"sessionId", session}}))
      out.push_back(m["role"].get<std::string>() + ":" + m["content"].get<std::string>());
    return out;
  }
  std::string active_session() { return ok("get_active_session").value("id", ""); }

  // "Lang" is being answered, "Bis hier" so far (its answer begins with `first`), until the test
  // sends "e2e-ende"; "Danach" waits behind it. `session` is the session they are in.
  void answer_running_while_danach_waits(std::string& session, const Json& first = begins("Bis hier")) {
    write_script({{"message:Lang", first},
                  {"message:e2e-ende", all_stopped(Json::array({event("result", {{"text", "Bis hier"}}),
                                                                event("agent-stopped", {{"id", "main"}})}))},
                  {"message:Danach", all_stopped(answer("main", "toolu_1", "danach.ts", "Antwort danach"))}});
    launch();
    type("[data-testid=chat-input]", "Lang" + kEnter);
    ASSERT_TRUE(wait_text(".message.assistant .markdown", "Bis hier")) << app_output();
    type("[data-testid=chat-input]", "Danach" + kEnter);
    ASSERT_TRUE(wait_text("[data-testid=queue-pill]", "1 Nachricht in der Queue"));
    session = active_session();
  }
  // Once "e2e-ende" has gone out: "Danach" went out once after it, and both answers are shown
  // and stored in `session`.
  void both_answered_once(const std::string& session) {
    const std::vector<std::string> both = {"user:Lang", "assistant:Bis hier", "user:Danach",
                                           "assistant:Antwort danach"};
    ASSERT_TRUE(shows(both)) << app_output();
    ASSERT_TRUE(eventually([&] { return idle(); }, kStepTimeout));
    EXPECT_EQ(peer_requests("message"), (std::vector<std::string>{"Lang", "e2e-ende", "Danach"}));
    EXPECT_EQ(count("[data-testid=queue-pill]"), 0);
    EXPECT_EQ(stored(session), both);
  }
  // A screenshot at the default size and one in a small window.
  void shoot_both(const std::string& name) {
    screenshot(name);
    Json small = {{"x", 0}, {"y", 0}, {"width", 1024}, {"height", 700}};
    driver_->request("POST", sid() + "/window/rect", &small);
    screenshot(name + "-1024");
    Json back = {{"x", 0}, {"y", 0}, {"width", 1400}, {"height", 900}};
    driver_->request("POST", sid() + "/window/rect", &back);
  }
  std::string input_text() {
    return driver_->execute("return document.querySelector('[data-testid=chat-input]').value;").get<std::string>();
  }
  bool working() { return has_text("[data-testid=work-state]", "Arbeitet..."); }

  // The chat's entries top to bottom: "role:text", the placeholder answer as "placeholder", a
  // waiting message with " (wartet)".
  std::vector<std::string> entries() {
    Json rows = driver_->execute(R"JS(
      return Array.from(document.querySelectorAll('.message-list .message')).map(function (m) {
        if (m.dataset.testid === 'placeholder-answer') return 'placeholder';
        var body = m.querySelector('.message-content');
        return m.dataset.role + ':' + (body ? body.textContent.trim() : '') + (m.classList.contains('queued') ? ' (wartet)' : '');
      });)JS");
    return rows.get<std::vector<std::string>>();
  }

  // Every element matching `selector` has a box of its own: drawn, and overlapping none of the
  // others. Answers the boxes' count, or -1 (with the boxes in the failure) when two overlap.
  int separate_boxes(const std::string& selector) {
    Json boxes = driver_->execute(R"JS(
      return Array.from(document.querySelectorAll(arguments[0])).map(function (e) {
        var r = e.getBoundingClientRect(); return [r.left, r.top, r.right, r.bottom];
      });)JS",
                                  Json::array({selector}));
    for (std::size_t i = 0; i < boxes.size(); ++i) {
      const Json& a = boxes[i];
      if (a[2].get<double>() - a[0].get<double>() < 1 || a[3].get<double>() - a[1].get<double>() < 1) {
        ADD_FAILURE() << selector << " #" << i << " is not drawn: " << boxes;
        return -1;
      }
      for (std::size_t j = i + 1; j < boxes.size(); ++j) {
        const Json& b = boxes[j];
        const bool apart = a[2].get<double>() <= b[0].get<double>() || b[2].get<double>() <= a[0].get<double>() ||
                           a[3].get<double>() <= b[1].get<double>() || b[3].get<double>() <= a[1].get<double>();
        if (!apart) {
          ADD_FAILURE() << selector << " #" << i << " and #" << j << " overlap: " << boxes;
          return -1;
        }
      }
    }
    return static_cast<int>(boxes.size());
  }
};

TEST_F(Conversation, TwoAnswersThatRepeatTheAgentAndToolIdsBothShowWholeInEveryPanel) {
  install_daemon();
  write_script({{"message:Erste Frage", answer("main", "toolu_1", "alpha.ts", "Erste Antwort: alpha gelesen.")},
                {"message:Zweite Frage", answer("main", "toolu_1", "beta.ts", "Zweite Antwort: beta gelesen.",
                                                Json::array({event("mode-changed", {{"mode", "experten"}})}))}});
  launch();
  EXPECT_TRUE(wait_text("[data-testid=work-state]", "Bereit"));

  type("[data-testid=chat-input]", "Erste Frage" + kEnter);
  ASSERT_TRUE(eventually([&] { return count(".message.assistant") == 1 && idle(); }, kStepTimeout)) << app_output();
  type("[data-testid=chat-input]", "Zweite Frage" + kEnter);
  ASSERT_TRUE(eventually([&] { return count(".message.assistant") == 2 && idle(); }, kStepTimeout))
      << text_of(".chat-panel") << app_output();

  // The chat: both answers whole, each under its question, none drawn over another.
  EXPECT_EQ(entries(), (std::vector<std::string>{"user:Erste Frage", "assistant:Erste Antwort: alpha gelesen.",
                                                 "user:Zweite Frage", "assistant:Zweite Antwort: beta gelesen."}));
  EXPECT_EQ(separate_boxes(".message-list .message"), 4);
  // The update that drew the second answer also reached the footer.
  EXPECT_TRUE(wait_text("[data-testid=footer]", "🎓 Experten")) << text_of("[data-testid=footer]");
  EXPECT_TRUE(wait_text("[data-testid=footer-count]", "2 Antworten"));
  EXPECT_TRUE(has_text("[data-testid=mode-indicator]", "Experten-Modus"));
  screenshot("01-chat-repeated-ids");

  // The agents (the right group's default tab): one node per answer, both stopped.
  ASSERT_TRUE(wait_text("[data-testid=agent-summary]", "2 gesamt | 2 Main | 0 Sub | 0 aktiv"))
      << text_of("[data-testid=panel-agents]");
  EXPECT_EQ(count("[data-agent-id=main]"), 2);
  EXPECT_EQ(separate_boxes("[data-agent-id=main]"), 2);
  Json tasks = driver_->execute(
      "return Array.from(document.querySelectorAll('[data-agent-id=main] .task')).map(function (t) { return t.textContent.replace(/\\u00ad/g, ''); });");
  EXPECT_EQ(tasks, Json({"Antwort auf alpha.ts", "Antwort auf beta.ts"}));
  EXPECT_EQ(count("[data-agent-id=main].active"), 0);
  // Choosing the second shows its own details.
  click_text("[data-agent-id=main]", "beta.ts");
  ASSERT_TRUE(wait_text("[data-testid=agent-details]", "Antwort auf beta.ts"));
  EXPECT_EQ(count(".node.selected"), 1);
  screenshot("02-agents-repeated-ids");

  // The activity (the middle group's default tab): both calls of the one tool id, both ended.
  ASSERT_TRUE(eventually([&] { return count(".activity-item") == 2; }, kStepTimeout))
      << text_of("[data-testid=panel-activity]");
  EXPECT_EQ(separate_boxes(".activity-item"), 2);
  Json args = driver_->execute(
      "return Array.from(document.querySelectorAll('.activity-item .args')).map(function (a) { return a.textContent; });");
  EXPECT_EQ(args, Json({"beta.ts", "alpha.ts"}));
  EXPECT_EQ(count(".activity-item.running"), 0);
  Json marks = driver_->execute(
      "return Array.from(document.querySelectorAll('.activity-item .status')).map(function (s) { return s.textContent.trim(); });");
  EXPECT_EQ(marks, Json({"✓", "✓"}));
  screenshot("03-activity-repeated-ids");
}

TEST_F(Conversation, AMessageTypedDuringAnAnswerWaitsBelowItAndAnAnswerWithoutResultStillEnds) {
  install_daemon();
  // The first answer begins only when the test says so, and its agent stops without a result.
  write_script({{"message:Frage eins", Json::array()},
                {"message:e2e-begin",
                 Json::array({event("agent-started", {{"id", "main"}, {"type", "main"}, {"task", "eins"}}),
                              event("text", {{"text", "Antwort eins, "}})})},
                {"message:e2e-stop",
                 Json::array({event("text", {{"text", "ohne Ergebnis"}}), event("agent-stopped", {{"id", "main"}})})},
                {"message:Frage zwei", answer("main", "toolu_1", "zwei.ts", "Antwort zwei")}});
  launch();
  // The bounded wait for a result that never comes, shortened for the test.
  driver_->execute("window.__tandrelTimings = {resultWaitMs: 300};");

  type("[data-testid=chat-input]", "Frage eins" + kEnter);
  ASSERT_TRUE(eventually([&] { return working() && count("[data-testid=placeholder-answer]") == 1; }, kStepTimeout));
  // Typed before the answer began: it waits below the placeholder of the answer to come.
  type("[data-testid=chat-input]", "Frage zwei" + kEnter);
  ASSERT_TRUE(wait_text("[data-testid=queue-pill]", "1 Nachricht in der Queue"));
  EXPECT_EQ(entries(), (std::vector<std::string>{"user:Frage eins", "placeholder", "user:Frage zwei (wartet)"}));
  screenshot("04-waiting-before-the-answer");

  EXPECT_EQ(driver_->invoke("send_message", {{"message", "e2e-begin"}}).count("ok"), 1u);
  ASSERT_TRUE(wait_text(".message.assistant .markdown", "Antwort eins")) << app_output();
  EXPECT_EQ(entries(),
            (std::vector<std::string>{"user:Frage eins", "assistant:Antwort eins,", "user:Frage zwei (wartet)"}));
  EXPECT_EQ(separate_boxes(".message-list .message"), 3);
  screenshot("05-waiting-below-the-answer");

  // The agent stops and no result follows: the answer ends all the same, keeps its text, and the
  // waiting message goes out and gets its own answer below it.
  EXPECT_EQ(driver_->invoke("send_message", {{"message", "e2e-stop"}}).count("ok"), 1u);
  ASSERT_TRUE(eventually(
      [&] { return peer_requests("message").size() == 4 && count(".message.assistant") == 2 && idle(); }, kStepTimeout))
      << text_of(".chat-panel") << app_output();
  EXPECT_EQ(peer_requests("message"), (std::vector<std::string>{"Frage eins", "e2e-begin", "e2e-stop", "Frage zwei"}));
  EXPECT_EQ(entries(), (std::vector<std::string>{"user:Frage eins", "assistant:Antwort eins, ohne Ergebnis",
                                                 "user:Frage zwei", "assistant:Antwort zwei"}));
  EXPECT_EQ(count("[data-testid=placeholder-answer]"), 0);
  EXPECT_EQ(count("[data-testid=queue-pill]"), 0);
  EXPECT_EQ(separate_boxes(".message-list .message"), 4);
  screenshot("06-answer-without-result");

  // The answer without a result was stored as the answer, in its place.
  Json active = driver_->invoke("get_active_session");
  ASSERT_TRUE(active.contains("ok") && active["ok"].is_object()) << active;
  Json stored = driver_->invoke("load_messages", {{"sessionId", active["ok"]["id"]}});
  ASSERT_TRUE(stored.contains("ok")) << stored;
  std::vector<std::string> rows;
  for (const Json& m : stored["ok"])
    rows.push_back(m["role"].get<std::string>() + ":" + m["content"].get<std::string>());
  EXPECT_EQ(rows, (std::vector<std::string>{"user:Frage eins", "assistant:Antwort eins, ohne Ergebnis",
                                            "user:Frage zwei", "assistant:Antwort zwei"}));
}

TEST_F(Conversation, AStopDropsTheWaitingMessagesFromTheChat) {
  install_daemon();
  write_script({{"message:Lange Aufgabe", Json::array({event("agent-started", {{"id", "main"}, {"type", "main"}}),
                                                       event("text", {{"text", "Ich arbeite..."}})})}});
  launch();
  type("[data-testid=chat-input]", "Lange Aufgabe" + kEnter);
  ASSERT_TRUE(wait_text(".message.assistant .markdown", "Ich arbeite")) << app_output();
  type("[data-testid=chat-input]", "Danach das" + kEnter);
  ASSERT_TRUE(eventually([&] { return count(".message.queued") == 1; }, kStepTimeout));
  type("[data-testid=chat-input]", kEscape);
  ASSERT_TRUE(eventually([&] { return peer_requests("stop").size() == 1 && idle(); }, kStepTimeout)) << app_output();
  EXPECT_EQ(entries(), (std::vector<std::string>{"user:Lange Aufgabe", "assistant:Ich arbeite..."}));
  EXPECT_EQ(peer_requests("message"), (std::vector<std::string>{"Lange Aufgabe"}));
}

// Escape closes the dialog or popup in front and nothing else while an answer runs; only with
// none open does it stop the answer. The knowledge panel needs its server for its dialogs.
TEST_F(Conversation, EscapeInADialogClosesOnlyTheDialog) {
  if (!start_mariadb()) GTEST_SKIP() << "no test MariaDB server";
  install_daemon();
  write_script({{"message:Lange Aufgabe", Json::array({event("agent-started", {{"id", "main"}, {"type", "main"}}),
                                                       event("text", {{"text", "Ich arbeite daran..."}})})}});
  launch();
  ok("save_knowledge", {{"entry",
                         {{"category", "pattern"},
                          {"title", "Vorhandener Eintrag"},
                          {"content", "Inhalt"},
                          {"tags", nullptr},
                          {"priority", 2},
                          {"source", "e2e"},
                          {"status", "active"},
                          {"related_ids", nullptr}}}});
  type("[data-testid=chat-input]", "Lange Aufgabe" + kEnter);
  ASSERT_TRUE(wait_text(".message.assistant .markdown", "Ich arbeite daran")) << app_output();
  ASSERT_TRUE(working());
  auto still_running = [&] {
    EXPECT_TRUE(peer_requests("stop").empty());
    EXPECT_TRUE(working());
    EXPECT_TRUE(has_text(".message.assistant", "Ich arbeite daran"));
  };

  // A dialog covers the whole window, whichever pane opened it (the panes contain their layout,
  // which would hold a fixed-position dialog inside them).
  auto covers_window = [&](const std::string& dialog) {
    return driver_
        ->execute(
            "var r = document.querySelector(arguments[0]).closest('.modal-backdrop, .tp-backdrop')"
            ".getBoundingClientRect();"
            "return r.left === 0 && r.top === 0 && r.width === innerWidth && r.height === innerHeight;",
            Json::array({dialog}))
        .get<bool>();
  };

  // The chat's own "Das merken", with the focus in its title field.
  driver_->execute(
      "document.querySelector('.message.assistant').querySelector('button[title=\"Das merken\"]').click();");
  ASSERT_TRUE(eventually([&] { return count(".modal[aria-label='Das merken']") == 1; }, kStepTimeout));
  EXPECT_TRUE(covers_window(".modal[aria-label='Das merken']"));
  type(".modal[aria-label='Das merken'] input", "Merkwürdig" + kEscape);
  ASSERT_TRUE(eventually([&] { return count(".modal[aria-label='Das merken']") == 0; }, kStepTimeout));
  still_running();

  // The knowledge panel's save dialog (focus in a field) and its details view (focus nowhere).
  click_text("[role=tab]", "Wissen");
  ASSERT_TRUE(wait_text("[data-testid=kb-status]", "Verbunden"))
      << text_of("[data-testid=panel-knowledge]") << app_output();
  click_once_there("[data-testid=kb-remember]");
  ASSERT_TRUE(eventually([&] { return count("[data-testid=kb-save-dialog]") == 1; }, kStepTimeout));
  EXPECT_TRUE(covers_window("[data-testid=kb-save-dialog]"));
  screenshot("07-knowledge-dialog-during-an-answer");
  type("[data-testid=kb-title]", "Titel" + kEscape);
  ASSERT_TRUE(eventually([&] { return count("[data-testid=kb-save-dialog]") == 0; }, kStepTimeout));
  still_running();
  ASSERT_TRUE(wait_text("[data-testid=kb-results]", "Vorhandener Eintrag"));
  click_once_there("[data-kb-id]");
  ASSERT_TRUE(eventually([&] { return count("[data-testid=kb-details]") == 1; }, kStepTimeout));
  driver_->execute("document.activeElement && document.activeElement.blur();");
  press({kEscape});
  ASSERT_TRUE(eventually([&] { return count("[data-testid=kb-details]") == 0; }, kStepTimeout));
  still_running();

  // The context panel's dialog.
  click_text("[role=tab]", "Context");
  click_text("[data-testid=panel-context] button", "+ Eintrag hinzufügen");
  ASSERT_TRUE(eventually([&] { return count("[data-testid=context-dialog]") == 1; }, kStepTimeout));
  EXPECT_TRUE(covers_window("[data-testid=context-dialog]"));
  type("[data-testid=context-value]", "Regel" + kEscape);
  ASSERT_TRUE(eventually([&] { return count("[data-testid=context-dialog]") == 0; }, kStepTimeout));
  still_running();

  // The guard rails' form for a new rule.
  click_text("[role=tab]", "Guard-Rails");
  click_once_there("[data-subtab=rules]");
  click_once_there("[data-testid=guard-new]");
  ASSERT_TRUE(eventually([&] { return count("[data-testid=guard-pattern]") == 1; }, kStepTimeout));
  type("[data-testid=guard-pattern]", "npm *" + kEscape);
  ASSERT_TRUE(eventually([&] { return count("[data-testid=guard-pattern]") == 0; }, kStepTimeout));
  still_running();

  // The agent has been running all this while, and its run time has counted along.
  click_text("[role=tab]", "Agents");
  ASSERT_TRUE(eventually([&] { return count("[data-agent-id=main].active .runtime") == 1; }, kStepTimeout));
  EXPECT_TRUE(eventually([&] { return text_of("[data-agent-id=main] .runtime") != "(0s)"; }, kStepTimeout));

  // No dialog open: Escape stops the answer, once.
  type("[data-testid=chat-input]", kEscape);
  ASSERT_TRUE(eventually([&] { return peer_requests("stop").size() == 1 && idle(); }, kStepTimeout)) << app_output();
  ASSERT_TRUE(eventually([&] { return count("[data-agent-id=main].active") == 0; }, kStepTimeout));
  screenshot("08-stopped-after-the-dialogs");
}

// Two questions typed while an answer runs: each goes out only after the answer before it has
// fully ended (result, the agent's stop and "all-stopped"), and each answer stands under its own
// question, shown and stored.
TEST_F(Conversation, TwoWaitingQuestionsGoOutOneAfterTheOtherEachUnderItsAnswer) {
  install_daemon();
  write_script({{"message:Erste", begins("Erste Antwort")},
                {"message:e2e-ende", all_stopped(Json::array({event("result", {{"text", "Erste Antwort"}}),
                                                              event("agent-stopped", {{"id", "main"}})}))},
                {"message:Zweite", all_stopped(answer("main", "toolu_1", "zwei.ts", "Zweite Antwort"))},
                {"message:Dritte", all_stopped(answer("main", "toolu_1", "drei.ts", "Dritte Antwort"))}});
  launch();
  type("[data-testid=chat-input]", "Erste" + kEnter);
  ASSERT_TRUE(wait_text(".message.assistant .markdown", "Erste Antwort")) << app_output();
  type("[data-testid=chat-input]", "Zweite" + kEnter);
  type("[data-testid=chat-input]", "Dritte" + kEnter);
  ASSERT_TRUE(wait_text("[data-testid=queue-pill]", "2 Nachrichten in der Queue"));
  EXPECT_TRUE(shows({"user:Erste", "assistant:Erste Antwort", "user:Zweite (wartet)", "user:Dritte (wartet)"}));
  shoot_both("09-two-waiting");

  EXPECT_EQ(driver_->invoke("send_message", {{"message", "e2e-ende"}}).count("ok"), 1u);
  ASSERT_TRUE(shows({"user:Erste", "assistant:Erste Antwort", "user:Zweite", "assistant:Zweite Antwort", "user:Dritte",
                     "assistant:Dritte Antwort"}))
      << app_output();
  ASSERT_TRUE(eventually([&] { return idle(); }, kStepTimeout));
  EXPECT_EQ(peer_requests("message"), (std::vector<std::string>{"Erste", "e2e-ende", "Zweite", "Dritte"}));
  EXPECT_EQ(count("[data-testid=queue-pill]"), 0);
  EXPECT_TRUE(wait_text("[data-testid=footer-count]", "2 Antworten"));
  EXPECT_EQ(stored(active_session()),
            (std::vector<std::string>{"user:Erste", "assistant:Erste Antwort", "user:Zweite",
                                      "assistant:Zweite Antwort", "user:Dritte", "assistant:Dritte Antwort"}));
  screenshot("10-two-answers-in-order");
}

// What waits survives a reload of the page: it shows as waiting again and goes out after the
// answer, which the backend stores.
TEST_F(Conversation, AMessageWaitingDuringAReloadStillGoesOutAfterTheAnswer) {
  install_daemon();
  std::string session;
  ASSERT_NO_FATAL_FAILURE(answer_running_while_danach_waits(session));

  ASSERT_NO_FATAL_FAILURE(reload());
  EXPECT_TRUE(shows({"user:Lang", "assistant:Bis hier", "user:Danach (wartet)"})) << app_output();
  EXPECT_TRUE(wait_text("[data-testid=queue-pill]", "1 Nachricht in der Queue"));
  EXPECT_TRUE(working());
  shoot_both("11-waiting-after-reload");

  EXPECT_EQ(driver_->invoke("send_message", {{"message", "e2e-ende"}}).count("ok"), 1u);
  both_answered_once(session);
}

// The session whose answer runs is deleted: its waiting message never goes out, and nothing of
// its answer reaches the session shown.
TEST_F(Conversation, DeletingTheAnsweringSessionDropsItsWaitingMessageAndItsAnswerReachesNoOther) {
  install_daemon();
  write_script({{"message:In A", begins("Für A")},
                {"message:e2e-ende",
                 all_stopped(Json::array({event("result", {{"text", "Für A"},
                                                           {"session_id", "claude-a"},
                                                           {"tokens", {{"input", 50}, {"output", 5}}}}),
                                          event("agent-stopped", {{"id", "main"}})}))},
                {"message:Wartet in A", all_stopped(answer("main", "toolu_1", "a.ts", "Nie"))}});
  launch();
  type("[data-testid=chat-input]", "In A" + kEnter);
  ASSERT_TRUE(wait_text(".message.assistant .markdown", "Für A")) << app_output();
  type("[data-testid=chat-input]", "Wartet in A" + kEnter);
  ASSERT_TRUE(wait_text("[data-testid=queue-pill]", "1 Nachricht in der Queue"));
  const std::string a = active_session();

  click("[data-testid=session-new]");
  type(".new-form textarea", "Andere" + kEnter);
  ASSERT_TRUE(wait_text(".session-item.active", "Andere")) << text_of(".session-list");
  const std::string b = active_session();
  driver_->execute(R"JS(
    var items = Array.from(document.querySelectorAll('.session-item'));
    var a = items.find(function (i) { return !i.classList.contains('active'); });
    a.querySelector('.btn-delete').click();)JS");
  ASSERT_TRUE(eventually([&] { return count(".session-item") == 1; }, kStepTimeout)) << text_of(".session-list");

  EXPECT_EQ(driver_->invoke("send_message", {{"message", "e2e-ende"}}).count("ok"), 1u);
  ASSERT_TRUE(eventually([&] { return idle(); }, kStepTimeout)) << app_output();
  // A question after it goes, so the deleted session's waiting message had its turn.
  write_script({{"message:Hier", all_stopped(answer("main", "toolu_1", "b.ts", "Antwort hier"))}});
  type("[data-testid=chat-input]", "Hier" + kEnter);
  ASSERT_TRUE(shows({"user:Hier", "assistant:Antwort hier"})) << app_output();
  EXPECT_EQ(peer_requests("message"), (std::vector<std::string>{"In A", "e2e-ende", "Hier"}));
  EXPECT_EQ(stored(b), (std::vector<std::string>{"user:Hier", "assistant:Antwort hier"}));
  EXPECT_TRUE(stored(a).empty());
  Json sb = ok("get_session", {{"id", b}});
  EXPECT_EQ(sb["message_count"], 1);
  EXPECT_EQ(sb["token_input"], 900);
  EXPECT_EQ(sb["claude_session_id"], "claude-1");
  EXPECT_EQ(app_output().find("FOREIGN KEY"), std::string::npos);
  screenshot("12-deleted-while-answering");
}

// A stop pressed while another session is shown stops the answer there and drops only what
// waits there; the message waiting in the session shown goes out after it.
TEST_F(Conversation, AStopDropsOnlyWhatWaitsInTheStoppedAnswersSession) {
  install_daemon();
  write_script({{"message:In A", begins("Halb")},
                {"message:Wartet in A", all_stopped(answer("main", "toolu_1", "a.ts", "Nie"))},
                {"message:Wartet in B", all_stopped(answer("main", "toolu_1", "b.ts", "Antwort in B"))}});
  // The daemon answers a stop with "all-stopped".
  Json script = Json::parse(read_text(script_));
  script["on"]["stop"] = Json::array({event("all-stopped", Json::object())});
  std::ofstream(script_) << script.dump();
  launch();
  type("[data-testid=chat-input]", "In A" + kEnter);
  ASSERT_TRUE(wait_text(".message.assistant .markdown", "Halb")) << app_output();
  type("[data-testid=chat-input]", "Wartet in A" + kEnter);
  ASSERT_TRUE(wait_text("[data-testid=queue-pill]", "1 Nachricht in der Queue"));
  const std::string a = active_session();
  click("[data-testid=session-new]");
  type(".new-form textarea", "B" + kEnter);
  ASSERT_TRUE(eventually([&] { return active_session() != a; }, kStepTimeout));
  const std::string b = active_session();
  type("[data-testid=chat-input]", "Wartet in B" + kEnter);
  ASSERT_TRUE(shows({"user:Wartet in B (wartet)"}));

  type("[data-testid=chat-input]", kEscape);
  ASSERT_TRUE(shows({"user:Wartet in B", "assistant:Antwort in B"})) << app_output();
  ASSERT_TRUE(eventually([&] { return idle(); }, kStepTimeout));
  EXPECT_EQ(peer_requests("message"), (std::vector<std::string>{"In A", "Wartet in B"}));
  EXPECT_EQ(stored(a), (std::vector<std::string>{"user:In A", "assistant:Halb"}));
  EXPECT_EQ(stored(b), (std::vector<std::string>{"user:Wartet in B", "assistant:Antwort in B"}));
  shoot_both("13-stop-in-another-session");
}

// The daemon dies mid-answer: the answer ends at once with a notice in the chat and its text
// stored; the waiting message and what is typed stay, and go to the next daemon, over its socket.
TEST_F(Conversation, ALostDaemonEndsTheAnswerWithANoticeAndTheNextDaemonGetsWhatWaits) {
  install_daemon();
  const auto pids = sandbox_.root() / "peer.pids";
  driver_options_.env.push_back("PEER_PIDS=" + pids.string());
  write_script({{"message:Lang", begins("Bis hierher")},
                {"message:Danach", all_stopped(answer("main", "toolu_1", "d.ts", "Antwort danach"))},
                {"message:Noch eins", all_stopped(answer("main", "toolu_1", "n.ts", "Antwort noch eins"))}});
  launch();
  type("[data-testid=chat-input]", "Lang" + kEnter);
  ASSERT_TRUE(wait_text(".message.assistant .markdown", "Bis hierher")) << app_output();
  type("[data-testid=chat-input]", "Danach" + kEnter);
  ASSERT_TRUE(wait_text("[data-testid=queue-pill]", "1 Nachricht in der Queue"));
  type("[data-testid=chat-input]", "Noch eins");
  const std::string session = active_session();

  const std::string pid = read_text(pids);
  ASSERT_FALSE(pid.empty());
  ASSERT_EQ(::kill(std::stoi(pid), SIGKILL), 0);
  ASSERT_TRUE(eventually([&] { return idle(); }, kStepTimeout)) << app_output();
  ASSERT_TRUE(wait_text(".message-list", "⚠️ Verbindung zum Daemon verloren")) << app_output();
  std::vector<std::string> rows = entries();
  ASSERT_EQ(rows.size(), 4u) << ::testing::PrintToString(rows);
  EXPECT_EQ(rows[0], "user:Lang");
  EXPECT_EQ(rows[1], "assistant:Bis hierher");
  EXPECT_TRUE(rows[2].starts_with("system:⚠️ Verbindung zum Daemon verloren")) << rows[2];
  EXPECT_EQ(rows[3], "user:Danach (wartet)");
  EXPECT_EQ(input_text(), "Noch eins");
  EXPECT_TRUE(wait_text("[data-testid=queue-pill]", "1 Nachricht in der Queue"));
  shoot_both("14-daemon-lost");

  // Sending starts the next daemon; what waited goes first.
  type("[data-testid=chat-input]", kEnter);
  ASSERT_TRUE(eventually([&] { return entries().size() == 7 && idle(); }, kStepTimeout)) << app_output();
  rows = entries();
  EXPECT_EQ(std::vector<std::string>(rows.begin() + 3, rows.end()),
            (std::vector<std::string>{"user:Danach", "assistant:Antwort danach", "user:Noch eins",
                                      "assistant:Antwort noch eins"}));
  EXPECT_EQ(peer_requests("message"), (std::vector<std::string>{"Lang", "Danach", "Noch eins"}));
  EXPECT_EQ(ok("get_bridge_status")["mode"], "uds");
  std::vector<std::string> kept = stored(session);
  ASSERT_EQ(kept.size(), 7u) << ::testing::PrintToString(kept);
  EXPECT_EQ(kept[1], "assistant:Bis hierher");
  EXPECT_TRUE(kept[2].starts_with("system:⚠️ Verbindung zum Daemon verloren"));
  EXPECT_EQ(kept[6], "assistant:Antwort noch eins");
  screenshot("15-next-daemon");
}

// A long run of results in one session: the stored totals count every one of them.
TEST_F(Conversation, EveryResultOfALongRunCountsInTheStoredTotals) {
  install_daemon();
  constexpr int kResults = 20000;
  Json many = Json::array();
  for (int i = 0; i < kResults; ++i)
    many.push_back(event("result",
                         {{"session_id", "claude-1"}, {"cost", 0.001}, {"tokens", {{"input", 2}, {"output", 1}}}}));
  write_script({{"message:Viele", many}});
  launch();
  type("[data-testid=chat-input]", "Viele" + kEnter);
  ASSERT_TRUE(wait_text("[data-testid=footer-count]", std::to_string(kResults) + " Antworten")) << app_output();
  Json s = ok("get_session", {{"id", active_session()}});
  EXPECT_EQ(s["message_count"], kResults);
  EXPECT_EQ(s["token_input"], 2 * kResults);
}

// The window's web process dies while an answer runs and a message waits: the fresh page shows
// the message waiting again, it goes out once after the answer, and both answers are stored.
TEST_F(Conversation, AMessageWaitingWhenThePagesWebProcessDiesGoesOutOnceAfterTheAnswer) {
  install_daemon();
  std::string session;
  ASSERT_NO_FATAL_FAILURE(answer_running_while_danach_waits(session));

  ASSERT_NO_FATAL_FAILURE(crash_the_page());
  EXPECT_TRUE(shows({"user:Lang", "assistant:Bis hier", "user:Danach (wartet)"})) << app_output();
  EXPECT_TRUE(wait_text("[data-testid=queue-pill]", "1 Nachricht in der Queue"));
  EXPECT_TRUE(working());
  EXPECT_EQ(peer_requests("message"), (std::vector<std::string>{"Lang"}));
  screenshot("16-waiting-after-the-crash");

  EXPECT_EQ(driver_->invoke("send_message", {{"message", "e2e-ende"}}).count("ok"), 1u);
  both_answered_once(session);
}

// The answer ends while the window has no page (its web process died): the answer is stored,
// the waiting message goes out once, and the fresh page shows both answers.
TEST_F(Conversation, AnAnswerThatEndsWhileThePageIsGoneIsStoredAndWhatWaitedGoesOutOnce) {
  install_daemon();
  const auto pids = sandbox_.root() / "peer.pids";
  driver_options_.env.push_back("PEER_PIDS=" + pids.string());
  // The daemon reads the request that ends the answer only when the test signals it.
  Json first = begins("Bis hier");
  first.push_back({{"stopReading", true}});
  std::string session;
  ASSERT_NO_FATAL_FAILURE(answer_running_while_danach_waits(session, first));
  EXPECT_EQ(driver_->invoke("send_message", {{"message", "e2e-ende"}}).count("ok"), 1u);
  const std::string pid = read_text(pids);
  ASSERT_FALSE(pid.empty());

  // With the page gone, the daemon ends the answer, and what waited goes out all the same.
  ASSERT_NO_FATAL_FAILURE(crash_the_page([&] {
    ASSERT_EQ(::kill(std::stoi(pid), SIGUSR1), 0);
    ASSERT_TRUE(eventually([&] { return peer_requests("message").size() == 3; }, kStepTimeout)) << app_output();
  }));
  ASSERT_NO_FATAL_FAILURE(both_answered_once(session));
  screenshot("17-answered-while-the-page-was-gone");
}

// The chat is detached and put back while a message waits in the main window: it still waits
// there and goes out once after the answer.
TEST_F(Conversation, AMessageWaitingWhileTheChatIsDetachedAndPutBackGoesOutOnceAfterTheAnswer) {
  install_daemon();
  std::string session;
  ASSERT_NO_FATAL_FAILURE(answer_running_while_danach_waits(session));

  const auto [main, detached] = detach();
  ASSERT_FALSE(detached.empty());
  EXPECT_TRUE(shows({"user:Lang", "assistant:Bis hier", "user:Danach (wartet)"})) << app_output();
  click("[title='Zurueck ins Hauptfenster']");
  switch_to(main);
  ASSERT_TRUE(eventually([&] { return count(".chat-panel textarea") == 1; }, kStepTimeout));
  EXPECT_TRUE(shows({"user:Lang", "assistant:Bis hier", "user:Danach (wartet)"})) << app_output();
  EXPECT_TRUE(wait_text("[data-testid=queue-pill]", "1 Nachricht in der Queue"));
  EXPECT_EQ(peer_requests("message"), (std::vector<std::string>{"Lang"}));
  screenshot("18-waiting-after-reattach");

  EXPECT_EQ(driver_->invoke("send_message", {{"message", "e2e-ende"}}).count("ok"), 1u);
  both_answered_once(session);
}

// The detached chat asks while the main window shows another session, and the answer comes in
// one write, start to result: question, answer and totals belong to the detached chat's session.
TEST_F(Conversation, AQuickAnswerToTheDetachedChatIsStoredInItsSessionOnly) {
  install_daemon();
  write_script({{"message:Von drüben", in_one_write(all_stopped(answer("main", "toolu_1", "d.ts", "Schnell da")))}});
  launch();
  click("[data-testid=session-new]");
  type(".new-form textarea", "Drüben" + kEnter);
  ASSERT_TRUE(wait_text(".session-item.active", "Drüben")) << text_of(".session-list");
  const std::string a = active_session();

  const auto [main, detached] = detach();
  ASSERT_FALSE(detached.empty());
  switch_to(main);
  click("[data-testid=session-new]");
  type(".new-form textarea", "Hier" + kEnter);
  ASSERT_TRUE(wait_text(".session-item.active", "Hier")) << text_of(".session-list");
  const std::string b = active_session();
  ASSERT_NE(a, b);

  switch_to(detached);
  type("[data-testid=chat-input]", "Von drüben" + kEnter);
  ASSERT_TRUE(shows({"user:Von drüben", "assistant:Schnell da"})) << app_output();
  ASSERT_TRUE(eventually([&] { return idle(); }, kStepTimeout));
  EXPECT_EQ(peer_requests("message"), (std::vector<std::string>{"Von drüben"}));
  EXPECT_EQ(stored(a), (std::vector<std::string>{"user:Von drüben", "assistant:Schnell da"}));
  EXPECT_TRUE(stored(b).empty()) << ::testing::PrintToString(stored(b));
  Json sa = ok("get_session", {{"id", a}}), sb = ok("get_session", {{"id", b}});
  EXPECT_EQ(sa["message_count"], 1);
  EXPECT_EQ(sa["token_input"], 900);
  EXPECT_EQ(sa["claude_session_id"], "claude-1");
  EXPECT_EQ(sb["message_count"], 0);
  EXPECT_EQ(sb["token_input"], 0);
  EXPECT_TRUE(sb["claude_session_id"].is_null() || sb["claude_session_id"] == "") << sb;

  switch_to(main);
  EXPECT_TRUE(shows({})) << ::testing::PrintToString(entries());
  screenshot("19-detached-answer-in-its-session");
}

}  // namespace
