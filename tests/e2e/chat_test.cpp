// The chat as the user sees it: the real executable under WebDriver, the protocol peer as the
// bridge daemon (found by the app as "scripts/zavora-daraza.js" in its working directory), real
// clicks and keys. With TANDREL_SCREENSHOTS set to a folder, screenshots of the main page land there.
#include <gtest/gtest.h>

#include <set>
#include <sstream>

#include "peer_app_test.h"

namespace {

using namespace e2e;
namespace fs = std::filesystem;

// An answer of the fake daemon: agent start, the text in pieces, the result, the agent's stop.
Json answer_events(const std::string& agent, const std::vector<std::string>& pieces, bool finish, int in = 1200,
                   int out = 340, double cost = 0.0125) {
  Json actions = Json::array();
  actions.push_back({{"event", "agent-started"}, {"payload", {{"id", agent}, {"type", "main"}, {"task", "Antwort"}}}});
  std::string all;
  for (const auto& p : pieces) {
    actions.push_back({{"event", "text"}, {"payload", {{"text", p}}}});
    all += p;
  }
  if (finish) {
    actions.push_back({{"event", "result"},
                       {"payload",
                        {{"text", all},
                         {"session_id", "claude-" + agent},
                         {"cost", cost},
                         {"tokens", {{"input", in}, {"output", out}}},
                         {"model", "claude-sonnet-4-20250514"}}}});
    actions.push_back({{"event", "agent-stopped"}, {"payload", {{"id", agent}}}});
  }
  return actions;
}

// The window is large enough for all four panes.
class Chat : public PeerAppTest {
 protected:
  Chat() : PeerAppTest(1600, 950, ".chat-panel textarea") {}
};

// The main window at its default size.
class ChatAtDefaultSize : public PeerAppTest {
 protected:
  ChatAtDefaultSize() : PeerAppTest(1400, 900, ".chat-panel textarea") {}
};

TEST_F(Chat, FirstMessageStreamsQueuesTheNextAndStoresEachMessageOnceWithTotals) {
  install_daemon();
  Json finish = Json::array();
  finish.push_back({{"event", "text"}, {"payload", {{"text", " Fertig."}}}});
  finish.push_back({{"event", "result"},
                    {"payload",
                     {{"text", "Hallo zurück! Fertig."},
                      {"session_id", "claude-a1"},
                      {"cost", 0.0125},
                      {"tokens", {{"input", 1200}, {"output", 340}}},
                      {"model", "claude-sonnet-4-20250514"}}}});
  finish.push_back({{"event", "agent-stopped"}, {"payload", {{"id", "a1"}}}});
  Json more = Json::array();
  more.push_back({{"event", "text"}, {"payload", {{"text", "!"}}}});
  write_script({{"message:Hallo Claude", answer_events("a1", {"Hallo", " zurück"}, false)},
                {"message:e2e-more", more},
                {"message:e2e-finish", finish},
                {"message:Zweite Frage", answer_events("a2", {"Antwort ", "zwei"}, true, 800, 60, 0.0075)}});
  launch();
  EXPECT_TRUE(wait_text("[data-testid=work-state]", "Bereit"));
  EXPECT_EQ(text_of("[data-testid=footer-tokens]"), "Token: 0 in / 0 out");
  EXPECT_EQ(text_of("[data-testid=footer-cost]"), "Kosten: 0$");
  screenshot("01-empty");

  type("[data-testid=chat-input]", "Hallo Claude" + kEnter);
  ASSERT_TRUE(wait_text(".message.assistant .markdown", "Hallo zurück")) << app_output();
  EXPECT_TRUE(wait_text("[data-testid=work-state]", "Arbeitet..."));
  // The session was made for the first message, and the session list shows it chosen.
  ASSERT_TRUE(eventually([&] { return count(".session-item.active") == 1; }, kStepTimeout));
  EXPECT_NE(text_of(".session-item.active .title").find("Session "), std::string::npos);

  // Streaming more text touches only the streaming row.
  driver_->execute(R"JS(
    window.__e2eMutations = 0;
    var user = document.querySelector('.message.user');
    window.__e2eUserNode = user;
    new MutationObserver(function (m) { window.__e2eMutations += m.length; })
      .observe(user, {subtree: true, childList: true, characterData: true, attributes: true});
  )JS");
  EXPECT_EQ(driver_->invoke("send_message", {{"message", "e2e-more"}}).count("ok"), 1u);
  ASSERT_TRUE(wait_text(".message.assistant .markdown", "Hallo zurück!"));
  EXPECT_EQ(driver_->execute("return window.__e2eMutations;"), 0);
  EXPECT_EQ(driver_->execute("return document.querySelector('.message.user') === window.__e2eUserNode;"), true);
  screenshot("02-streaming");

  // A second message while the answer runs waits in the queue.
  type("[data-testid=chat-input]", "Zweite Frage" + kEnter);
  ASSERT_TRUE(wait_text("[data-testid=queue-pill]", "1 Nachricht in der Queue")) << text_of(".chat-panel");
  EXPECT_EQ(count(".message.user.queued"), 1);
  EXPECT_NE(text_of(".message.user.queued .queued-tag").find("wartet"), std::string::npos);
  EXPECT_EQ(driver_->execute("return document.querySelector('[data-testid=chat-input]').value;"), "");
  EXPECT_EQ(peer_requests("message"), (std::vector<std::string>{"Hallo Claude", "e2e-more"}));
  screenshot("03-queued");

  // The end of the first answer sends the waiting one.
  EXPECT_EQ(driver_->invoke("send_message", {{"message", "e2e-finish"}}).count("ok"), 1u);
  ASSERT_TRUE(eventually(
      [&] {
        return count(".message.assistant") == 2 &&
               text_of("[data-testid=work-state]").find("Bereit") != std::string::npos;
      },
      kStepTimeout))
      << app_output();
  const std::vector<std::string> sent = {"Hallo Claude", "e2e-more", "e2e-finish", "Zweite Frage"};
  EXPECT_TRUE(eventually([&] { return peer_requests("message") == sent; }, kStepTimeout));
  EXPECT_EQ(count(".message.queued"), 0);
  EXPECT_EQ(count("[data-testid=queue-pill]"), 0);
  EXPECT_TRUE(wait_text("[data-testid=footer-tokens]", "Token: 2.0k in / 400 out"));
  EXPECT_EQ(text_of("[data-testid=footer-cost]"), "Kosten: 0,02$");
  EXPECT_EQ(text_of("[data-testid=footer-count]"), "2 Antworten");
  EXPECT_NE(text_of(".message.assistant .message-role").find("Sonnet 4"), std::string::npos);

  // Stored once each, in order, with the session's totals.
  Json active = driver_->invoke("get_active_session");
  ASSERT_TRUE(active.contains("ok") && active["ok"].is_object()) << active;
  std::string id = active["ok"]["id"];
  EXPECT_EQ(active["ok"]["token_input"], 2000);
  EXPECT_EQ(active["ok"]["token_output"], 400);
  EXPECT_NEAR(active["ok"]["cost_usd"].get<double>(), 0.02, 1e-9);
  EXPECT_EQ(active["ok"]["message_count"], 2);
  Json stored = driver_->invoke("load_messages", {{"sessionId", id}});
  ASSERT_TRUE(stored.contains("ok")) << stored;
  std::vector<std::string> rows;
  std::set<std::string> ids;
  for (const Json& m : stored["ok"]) {
    rows.push_back(m["role"].get<std::string>() + ":" + m["content"].get<std::string>());
    ids.insert(m["id"].get<std::string>());
  }
  EXPECT_EQ(rows, (std::vector<std::string>{"user:Hallo Claude", "assistant:Hallo zurück! Fertig.", "user:Zweite Frage",
                                            "assistant:Antwort zwei"}));
  EXPECT_EQ(ids.size(), 4u);
  // The session row follows the stored totals without a reload: the four stored messages.
  EXPECT_TRUE(wait_text(".session-item.active .meta", "4 Nachrichten · 0,02")) << text_of(".session-list");
  EXPECT_NE(text_of(".project-bar .project-name").find("Kein Projekt"), std::string::npos) << text_of(".session-list");
  screenshot("04-answered");
}

TEST_F(Chat, EscapeClosesThePickersFirstAndOtherwiseStopsTheAnswer) {
  install_daemon();
  write_script({{"message:Lange Aufgabe", answer_events("l1", {"Ich arbeite daran..."}, false)}});
  launch();
  type("[data-testid=chat-input]", "Lange Aufgabe" + kEnter);
  ASSERT_TRUE(wait_text(".message.assistant .markdown", "Ich arbeite daran")) << app_output();
  ASSERT_TRUE(wait_text("[data-testid=work-state]", "Arbeitet..."));

  // Ctrl+K opens the palette; a search narrows it; Escape there only closes it.
  press({kControl, "k"});
  ASSERT_TRUE(eventually([&] { return count(".qa-dialog") == 1; }, kStepTimeout));
  EXPECT_EQ(count(".qa-item"), 18);
  ASSERT_TRUE(eventually(
      [&] {
        return driver_->execute("return document.activeElement && document.activeElement.dataset.testid;") ==
               "qa-search";
      },
      kStepTimeout));
  type("[data-testid=qa-search]", "git");
  ASSERT_TRUE(eventually([&] { return count(".qa-item") >= 4 && count(".qa-item") < 18; }, kStepTimeout));
  Json first = driver_->execute(
      "return Array.from(document.querySelectorAll('.qa-item')).slice(0, 4).map(function (e) { return e.dataset.action; });");
  EXPECT_EQ(first, Json({"commit", "git-status", "git-push", "changelog"}));
  screenshot("05-palette");
  type("[data-testid=qa-search]", kEscape);
  ASSERT_TRUE(eventually([&] { return count(".qa-dialog") == 0; }, kStepTimeout));
  // Ctrl+K toggles: open, and the same keys close it again.
  press({kControl, "k"});
  ASSERT_TRUE(eventually([&] { return count(".qa-dialog") == 1; }, kStepTimeout));
  press({kControl, "k"});
  ASSERT_TRUE(eventually([&] { return count(".qa-dialog") == 0; }, kStepTimeout));

  // "/" shows the slash commands; typing filters; Escape hides the popup only.
  type("[data-testid=chat-input]", "/");
  ASSERT_TRUE(eventually([&] { return count("[data-testid=slash-popup] .slash-item") > 0; }, kStepTimeout));
  EXPECT_LE(count("[data-testid=slash-popup] .slash-item"), 8);
  EXPECT_EQ(text_of("[data-testid=slash-popup] .slash-item .slash-name"), "/clear");
  type("[data-testid=chat-input]", "com");
  ASSERT_TRUE(eventually([&] { return count("[data-testid=slash-popup] .slash-item") == 1; }, kStepTimeout));
  EXPECT_EQ(text_of("[data-testid=slash-popup] .slash-name"), "/compact");
  screenshot("06-slash");
  type("[data-testid=chat-input]", kEscape);
  ASSERT_TRUE(eventually([&] { return count("[data-testid=slash-popup]") == 0; }, kStepTimeout));
  type("[data-testid=chat-input]", "p");
  ASSERT_TRUE(eventually([&] { return count("[data-testid=slash-popup] .slash-item") == 1; }, kStepTimeout));
  type("[data-testid=chat-input]", kEnter);
  ASSERT_TRUE(eventually(
      [&] {
        return driver_->execute("return document.querySelector('[data-testid=chat-input]').value;") == "/compact ";
      },
      kStepTimeout));
  EXPECT_EQ(peer_requests("message"), (std::vector<std::string>{"Lange Aufgabe"}));
  EXPECT_TRUE(peer_requests("stop").empty());
  EXPECT_NE(text_of("[data-testid=work-state]").find("Arbeitet..."), std::string::npos);

  // Ctrl+Shift+K empties the input; Escape now stops the answer.
  press({kControl, kShift, "K"});
  ASSERT_TRUE(eventually(
      [&] { return driver_->execute("return document.querySelector('[data-testid=chat-input]').value;") == ""; },
      kStepTimeout));
  type("[data-testid=chat-input]", kEscape);
  ASSERT_TRUE(eventually([&] { return peer_requests("stop").size() == 1; }, kStepTimeout)) << app_output();
  EXPECT_TRUE(wait_text("[data-testid=work-state]", "Bereit"));
}

// While an answer streams, only its last block is rendered again: the finished paragraphs keep
// their elements, however much text follows.
TEST_F(Chat, TheStreamedAnswerKeepsItsFinishedBlocks) {
  install_daemon();
  Json more = Json::array({{{"event", "text"}, {"payload", {{"text", " Absatz."}}}}});
  write_script({{"message:Blöcke", answer_events("a1", {"Erster Absatz.\n\n", "Zweiter"}, false)},
                {"message:weiter", more}});
  launch();
  type("[data-testid=chat-input]", "Blöcke" + kEnter);
  ASSERT_TRUE(wait_text(".message.assistant .markdown", "Zweiter")) << app_output();
  driver_->execute("window.__e2eFirst = document.querySelector('.message.assistant .markdown p');");
  EXPECT_EQ(driver_->execute("return window.__e2eFirst.textContent;"), "Erster Absatz.");
  EXPECT_EQ(driver_->invoke("send_message", {{"message", "weiter"}}).count("ok"), 1u);
  ASSERT_TRUE(wait_text(".message.assistant .markdown", "Zweiter Absatz."));
  EXPECT_EQ(driver_->execute("return document.querySelector('.message.assistant .markdown p') === window.__e2eFirst;"),
            true);
  EXPECT_EQ(count(".message.assistant .markdown p"), 2);
}

TEST_F(Chat, MarkdownShowsCodeAndTablesAndHostileAnswersRunNothing) {
  const fs::path opened = fake_browser({"http", "https"});

  install_daemon();
  const std::string answer =
      "## Ergebnis\n\nText mit `inline` Code und **fett**.\n\n```ts\nconst x: number = 1 < 2 ? 3 : 4;\n```\n\n"
      "| Name | Wert |\n|---|---|\n| alpha | 1 |\n| beta | 2 |\n\n"
      "<img src=\"x\" onerror=\"window.__xss=1\">\n\n<script>window.__xss=2</script>\n\n"
      "<iframe src=\"https://example.invalid/frame\"></iframe>\n\n[böse](javascript:window.__xss=3)\n\n"
      "<a href=\"https://example.invalid/doc\" onclick=\"window.__xss=4\" id=\"e2e-doc\">Doku</a>\n\n"
      "<svg><script>window.__xss=5</script></svg><object data=\"x\"></object>\n\n[Relativ](/kein/weg)\n";
  write_script({{"message:Zeig Markdown", answer_events("m1", {answer.substr(0, 40), answer.substr(40)}, true)}});
  launch();
  type("[data-testid=chat-input]", "Zeig Markdown" + kEnter);
  ASSERT_TRUE(eventually(
      [&] {
        return count(".message.assistant table") == 1 &&
               text_of("[data-testid=work-state]").find("Bereit") != std::string::npos;
      },
      kStepTimeout))
      << app_output();

  EXPECT_EQ(count(".message.assistant h2"), 1);
  EXPECT_EQ(count(".code-block-wrapper[data-lang=ts] pre code.language-ts"), 1);
  EXPECT_EQ(text_of(".code-block-wrapper code"), "const x: number = 1 < 2 ? 3 : 4;");
  EXPECT_TRUE(eventually([&] { return count(".code-block-wrapper[data-copy-added=true] .code-header .copy-btn") == 1; },
                         kStepTimeout));
  EXPECT_EQ(text_of(".code-header .code-lang"), "ts");
  EXPECT_EQ(count(".message.assistant table tbody tr"), 2);
  EXPECT_EQ(text_of(".message.assistant table th"), "Name");
  // Nothing of the hostile parts survives or ran.
  EXPECT_EQ(
      count(
          ".message-list script, .message-list iframe, .message-list object, .message-list [onerror], .message-list [onclick]"),
      0);
  EXPECT_EQ(count(".message-list a[href^='javascript']"), 0);
  EXPECT_TRUE(driver_->execute("return window.__xss === undefined;").get<bool>());
  screenshot("07-markdown");

  // Links never navigate the view: a web link opens in the desktop browser, others do nothing.
  const std::string home = driver_->url();
  const std::string doc = "https://example.invalid/doc\n";
  click("#e2e-doc");
  ASSERT_TRUE(eventually([&] { return !read_text(opened).empty(); }, kStepTimeout)) << app_output();
  EXPECT_EQ(read_text(opened), doc);
  for (const char* label : {"böse", "Relativ"}) {
    driver_->execute(
        "var l = Array.from(document.querySelectorAll('.message-list a')).find(function (a) { return a.textContent === arguments[0]; }); if (l) l.click();",
        Json::array({label}));
  }
  // The web link clicked again reaches the shell behind those two clicks: once its address is
  // opened a second time, their navigations have been decided.
  click("#e2e-doc");
  ASSERT_TRUE(eventually([&] { return read_text(opened).size() > doc.size(); }, kStepTimeout)) << app_output();
  EXPECT_EQ(driver_->url(), home);
  EXPECT_EQ(read_text(opened), doc + doc);
  EXPECT_TRUE(driver_->execute("return window.__xss === undefined;").get<bool>());

  // The page's policy lets only the application's own scripts run.
  Json csp = driver_->execute(
      "var m = document.querySelector('meta[http-equiv=content-security-policy]'); return m ? m.content : null;");
  ASSERT_TRUE(csp.is_string());
  EXPECT_NE(csp.get<std::string>().find("script-src 'self' 'sha256-"), std::string::npos) << csp;
  EXPECT_NE(csp.get<std::string>().find("object-src 'none'"), std::string::npos) << csp;
  // An inserted inline script runs during its insertion, or never.
  Json inline_ran = driver_->execute(R"JS(
    var s = document.createElement('script');
    s.textContent = 'window.__e2eInline = 1;';
    document.head.appendChild(s);
    return window.__e2eInline === 1;
  )JS");
  EXPECT_EQ(inline_ran, false);
}

TEST_F(Chat, PaneSizesSurviveARestart) {
  launch();
  auto widths = [&] {
    return driver_->execute(
        "return Array.from(document.querySelectorAll('[data-pane]')).map(function (p) { return p.getBoundingClientRect().width; });");
  };
  Json before = widths();
  ASSERT_EQ(before.size(), 4u) << before;
  double total = 0;
  for (const Json& w : before) total += w.get<double>();
  // The defaults: 15, 35, 25 and 25 percent of what the panes share.
  const double expected[] = {0.15, 0.35, 0.25, 0.25};
  for (int i = 0; i < 4; ++i) EXPECT_NEAR(before[i].get<double>() / total, expected[i], 0.01) << i;
  screenshot("00-panes");

  // Drag the divider between the chat and the middle group 150 px to the right.
  Json rect = driver_->execute(
      "var r = document.querySelectorAll('[data-pane-resizer]')[1].getBoundingClientRect(); return [r.left + r.width / 2, r.top + r.height / 2];");
  int x = static_cast<int>(rect[0].get<double>()), y = static_cast<int>(rect[1].get<double>());
  Json body = {
      {"actions",
       Json::array({{{"type", "pointer"},
                     {"id", "mouse"},
                     {"parameters", {{"pointerType", "mouse"}}},
                     {"actions", Json::array({{{"type", "pointerMove"}, {"x", x}, {"y", y}, {"duration", 0}},
                                              {{"type", "pointerDown"}, {"button", 0}},
                                              {{"type", "pointerMove"}, {"x", x + 75}, {"y", y}, {"duration", 100}},
                                              {{"type", "pointerMove"}, {"x", x + 150}, {"y", y}, {"duration", 100}},
                                              {{"type", "pointerUp"}, {"button", 0}}})}}})}};
  driver_->request("POST", sid() + "/actions", &body);
  driver_->request("DELETE", sid() + "/actions");
  Json after = widths();
  EXPECT_NEAR(after[1].get<double>() - before[1].get<double>(), 150, 12) << after;
  ASSERT_TRUE(eventually([&] { return driver_->execute("return localStorage.getItem('tandrel-panels');").is_string(); },
                         kStepTimeout));

  driver_->end_session();
  ASSERT_TRUE(eventually(
      [&] { return !driver_process_->runs(tandrel_exe()) && !driver_process_->runs("WebKitNetworkProcess"); },
      kStepTimeout));
  launch();
  ASSERT_TRUE(eventually([&] { return widths().size() == 4; }, kStepTimeout));
  Json again = widths();
  for (int i = 0; i < 4; ++i) EXPECT_NEAR(again[i].get<double>(), after[i].get<double>(), 2) << i;
}

TEST_F(Chat, WithoutTheBridgeDaemonTheChatShowsTheStartErrorAndVoiceFailuresAreShown) {
  launch();
  type("[data-testid=chat-input]", "Hallo?" + kEnter);
  ASSERT_TRUE(wait_text(".message.system", "zavora-daraza.js nicht gefunden"))
      << text_of(".chat-panel") << app_output();
  EXPECT_NE(text_of(".message.system").find("Fehler: "), std::string::npos) << text_of(".message-list") << app_output();
  EXPECT_TRUE(wait_text("[data-testid=work-state]", "Bereit"));
  EXPECT_EQ(text_of(".message.user .plain"), "Hallo?");

  // The microphone: without a working capture the failure is a system message; with one the
  // missing transcription command shows in the transcript line.
  click("[data-testid=mic]");
  ASSERT_TRUE(eventually([&] { return count(".message.system") >= 2 || count(".mic-btn.recording") == 1; },
                         kStepTimeout));
  if (count(".mic-btn.recording") == 1) {
    click("[data-testid=mic]");
    EXPECT_TRUE(wait_text("[data-testid=transcript]", "Fehler: "));
  } else {
    EXPECT_TRUE(eventually(
        [&] {
          Json last = driver_->execute(
              "var l = document.querySelectorAll('.message.system'); return l.length ? l[l.length - 1].textContent : '';");
          return last.get<std::string>().find("⚠️ Mikrofon-Zugriff fehlgeschlagen") != std::string::npos;
        },
        kStepTimeout))
        << text_of(".chat-panel");
  }
  screenshot("08-bridge-missing");
}

TEST_F(Chat, TheProjectBarNarrowsTheSessionListAndChoosingASessionFollowsItsProject) {
  launch();
  const std::string dir = (sandbox_.root() / "alpha").string();
  auto make = [&](const std::string& title, const Json& working_dir) {
    Json s = driver_->invoke("create_session", {{"title", title}, {"workingDir", working_dir}});
    EXPECT_TRUE(s.contains("ok")) << s;
  };
  make("Ohne Projekt", nullptr);
  make("Alpha-Session", dir);
  Json project = {{"id", "0b7e4c1e-4a8e-4f55-9a43-5d0f0c2f6a11"},
                  {"name", "Alpha"},
                  {"working_dir", dir},
                  {"claude_md_path", nullptr},
                  {"description", nullptr},
                  {"last_used", "2026-01-01T00:00:00.000Z"},
                  {"created_at", "2026-01-01T00:00:00.000Z"},
                  {"session_count", 0}};
  ASSERT_TRUE(driver_->invoke("save_project", {{"project", project}}).contains("ok"));
  ASSERT_TRUE(driver_->reload(kStartTimeout));

  // Every start shows no project and all sessions.
  ASSERT_TRUE(eventually([&] { return count(".session-item") == 2; }, kStepTimeout)) << text_of(".session-list");
  EXPECT_EQ(text_of(".project-bar .project-name"), "Kein Projekt");

  // Choosing a session of the project resumes it and moves to its project; the list stays whole.
  click_text(".session-item", "Ohne Projekt");
  ASSERT_TRUE(wait_text(".session-item.active", "Ohne Projekt"));
  click_text(".session-item", "Alpha-Session");
  ASSERT_TRUE(wait_text(".project-bar .project-name", "Alpha")) << text_of(".session-list");
  EXPECT_TRUE(wait_text(".session-item.active", "Alpha-Session"));
  EXPECT_TRUE(eventually([&] { return ok("get_active_session").value("title", "") == "Alpha-Session"; }, kStepTimeout));
  EXPECT_EQ(count(".session-item"), 2) << text_of(".session-list");
  screenshot("10-project-followed");

  // Choosing the project in the menu lists only its directory's sessions.
  click(".project-current");
  ASSERT_TRUE(eventually([&] { return count(".project-item") == 1; }, kStepTimeout));
  click(".project-item");
  ASSERT_TRUE(wait_text(".project-bar .project-name", "Alpha")) << text_of(".session-list");
  ASSERT_TRUE(eventually([&] { return count(".session-item") == 1; }, kStepTimeout)) << text_of(".session-list");
  EXPECT_EQ(text_of(".session-item .title"), "Alpha-Session");
  EXPECT_TRUE(eventually([&] { return count(".session-item.active") == 1; }, kStepTimeout));
  EXPECT_EQ(count(".project-dropdown"), 0);
  screenshot("10-project");

  // A new session made in the project belongs to its directory.
  click("[data-testid=session-new]");
  type(".new-form textarea", "Zweite Alpha" + kEnter);
  ASSERT_TRUE(eventually([&] { return count(".session-item") == 2; }, kStepTimeout)) << text_of(".session-list");
  Json active = driver_->invoke("get_active_session");
  ASSERT_TRUE(active.contains("ok") && active["ok"].is_object()) << active;
  EXPECT_EQ(active["ok"]["title"], "Zweite Alpha");
  EXPECT_EQ(active["ok"]["working_dir"], dir);

  // Removing the current project leaves no project; the list keeps its rows until it is loaded
  // again, and then lists every directory.
  click(".project-current");
  ASSERT_TRUE(eventually([&] { return count(".project-item") == 1; }, kStepTimeout));
  click(".project-item .btn-project-delete");
  ASSERT_TRUE(wait_text(".project-bar .project-name", "Kein Projekt")) << text_of(".session-list");
  EXPECT_TRUE(eventually([&] { return count(".project-item") == 0; }, kStepTimeout));
  EXPECT_EQ(count(".session-item"), 2) << text_of(".session-list");
  EXPECT_FALSE(has_text(".session-list .sessions", "Ohne Projekt"));
  screenshot("10-project-removed");
  click(".project-current");  // the menu stays open after a removal and lies over the list
  ASSERT_TRUE(eventually([&] { return count(".project-dropdown") == 0; }, kStepTimeout));
  click("[data-testid=session-new]");
  type(".new-form textarea", "Dritte" + kEnter);
  ASSERT_TRUE(eventually([&] { return count(".session-item") == 4; }, kStepTimeout)) << text_of(".session-list");
  EXPECT_TRUE(has_text(".session-list .sessions", "Ohne Projekt"));
}

TEST_F(Chat, AFailedSessionListingIsShownAsAFailureAndTriedAgain) {
  launch();
  ASSERT_TRUE(driver_->invoke("create_session", {{"title", "Bleibt erhalten"}}).contains("ok"));
  const fs::path db = sandbox_.data_home() / "de.quellnor.tandrel" / "tandrel.db";
  ASSERT_EQ(exec_sql(db, "ALTER TABLE sessions RENAME TO sessions_weg"), "");
  reload();
  ASSERT_TRUE(wait_text(".session-list [data-testid=panel-error]", "Sessions konnten nicht geladen werden"))
      << text_of(".session-list");
  EXPECT_TRUE(has_text(".session-list [data-testid=panel-error]", "no such table: sessions"))
      << text_of(".session-list");
  EXPECT_FALSE(has_text(".session-list", "Keine Sessions vorhanden.")) << text_of(".session-list");
  screenshot("13-sessions-failed");

  ASSERT_EQ(exec_sql(db, "ALTER TABLE sessions_weg RENAME TO sessions"), "");
  click_text(".session-list [data-testid=panel-error] button", "🔄 Erneut versuchen");
  ASSERT_TRUE(wait_text(".session-item", "Bleibt erhalten")) << text_of(".session-list");
  EXPECT_EQ(count(".session-list [data-testid=panel-error]"), 0);
}

TEST_F(Chat, APlanAnswerFillsThePresentationWindowWithItsSlidesOnly) {
  install_daemon();
  const std::string plan =
      "# Plan: CSV-Export\n\nWir bauen den Export der Rechnungen in drei Schritten.\n\n"
      "## Phase 1: Datenmodell\n\nDie Tabelle bekommt eine Spalte für den Exportstatus und einen Index.\n\n"
      "## Phase 2: Implementierung\n\n```ts\nexport function toCsv(rows: string[][]): string {\n"
      "  return rows.map((r) => r.join(';')).join('\\n');\n}\n```\n\n"
      "## Phase 3: Verifizierung\n\nTests für leere Tabellen, Sonderzeichen und große Datenmengen schreiben.\n";
  write_script({{"message:Wie gehen wir vor?", answer_events("p1", {plan}, true)}});
  launch();
  const std::string main = current_handle();
  type("[data-testid=chat-input]", "Wie gehen wir vor?" + kEnter);
  ASSERT_TRUE(wait_text(".message.assistant", "Verifizierung")) << app_output();

  // The first slide opens the window: the title slide, one text slide, the code, one more text.
  std::string presentation;
  ASSERT_TRUE(eventually(
      [&] {
        for (const auto& h : handles())
          if (h != main) presentation = h;
        return !presentation.empty();
      },
      kStepTimeout))
      << app_output();
  switch_to(presentation);
  // The deck opens on its first slide, however many follow it.
  ASSERT_TRUE(wait_text(".presentation .counter", "/ 4")) << text_of(".presentation") << app_output();
  EXPECT_EQ(text_of(".presentation .counter"), "1 / 4");
  EXPECT_EQ(text_of(".presentation .content h1"), "📋 Plan: CSV-Export");
  EXPECT_TRUE(has_text(".presentation .content", "Wir bauen den Export der Rechnungen in drei Schritten."));
  EXPECT_FALSE(has_text(".presentation", "Willkommen"));
  screenshot("14-plan-slides");
  click_text(".presentation footer button", "▶▶");
  EXPECT_EQ(text_of(".presentation .counter"), "2 / 4");
  switch_to(main);
}

// Stores `n` long messages (3,500 estimated tokens each) into the session, from the page.
void save_long_messages(WebDriver& driver, const std::string& session, int from, int n) {
  Json saved = driver.execute_async(R"JS(
    var done = arguments[arguments.length - 1];
    var ipc = window.__TANDREL_IPC__, sid = arguments[0], from = arguments[1], n = arguments[2];
    var text = new Array(1401).join('Ein Satz. ');
    var calls = [];
    for (var i = from; i < from + n; i++) {
      var t = new Date(Date.UTC(2026, 0, 1, 0, 0, 0) + i * 1000).toISOString();
      calls.push(ipc.invoke('save_message', {message: {id: 'lang' + i, session_id: sid, role: i % 2 ? 'assistant' : 'user',
        content: 'Nachricht ' + i + ': ' + text, model: null, agent_id: null, timestamp: t}}));
    }
    Promise.all(calls).then(function () { done(true); }, function (e) { done(String(e)); });
  )JS",
                                    Json::array({session, from, n}));
  EXPECT_EQ(saved, true);
}

TEST_F(Chat, CompactionIsOfferedOnlyWhenItFoldsMessagesAndSaysWhatItDid) {
  launch();
  Json session = driver_->invoke("create_session", {{"title", "Große Session"}});
  ASSERT_TRUE(session.contains("ok")) << session;
  const std::string id = session["ok"]["id"];
  ASSERT_TRUE(driver_->invoke("resume_session", {{"id", id}}).contains("ok"));

  // Twelve messages of ~42k tokens: compaction keeps 30, so it would fold nothing and is not offered.
  save_long_messages(*driver_, id, 0, 12);
  reload();
  ASSERT_TRUE(wait_text("[data-testid=message-count]", "12 Nachrichten")) << app_output();
  EXPECT_EQ(count("[data-testid=compact-prompt]"), 0);

  // Thirty-six: the prompt promises fewer tokens than now.
  save_long_messages(*driver_, id, 12, 24);
  reload();
  ASSERT_TRUE(wait_text("[data-testid=message-count]", "36 Nachrichten"));
  ASSERT_TRUE(eventually([&] { return count("[data-testid=compact-prompt]") == 1; }, kStepTimeout));
  const std::string prompt = text_of("[data-testid=compact-prompt]");
  EXPECT_NE(prompt.find("~126k Token"), std::string::npos) << prompt;
  EXPECT_NE(prompt.find("36"), std::string::npos) << prompt;
  EXPECT_NE(prompt.find("~106k"), std::string::npos) << prompt;
  screenshot("11-compact-prompt");

  click_text("[data-testid=compact-prompt] button", "Jetzt kompaktieren");
  ASSERT_TRUE(wait_text(".message-list",
                        "📦 Compacting: 6 ältere Nachrichten wurden zusammengefasst. Die letzten 30 bleiben erhalten."))
      << app_output();
  EXPECT_EQ(count("[data-testid=compact-prompt]"), 0);
  Json stored = driver_->invoke("load_messages", {{"sessionId", id}});
  ASSERT_TRUE(stored.contains("ok")) << stored;
  EXPECT_NE(stored["ok"][0]["content"].get<std::string>().find("Kompaktierter Kontext** (6 Nachrichten)"),
            std::string::npos);
  screenshot("12-compacted");
}

// Stores `n` messages in the session from the page, "Nachricht i" and "**Antwort** i" by turns,
// a second apart.
void save_numbered_messages(WebDriver& driver, const std::string& session, int n) {
  Json saved = driver.execute_async(R"JS(
    var done = arguments[arguments.length - 1];
    var ipc = window.__TANDREL_IPC__, sid = arguments[0], n = arguments[1], i = 0;
    function batch() {
      if (i >= n) return done(true);
      var calls = [];
      for (var k = 0; k < 250 && i < n; k++, i++) {
        var t = new Date(Date.UTC(2026, 0, 1, 0, 0, 0) + i * 1000).toISOString();
        calls.push(ipc.invoke('save_message', {message: {id: 'm' + i, session_id: sid, role: i % 2 ? 'assistant' : 'user',
          content: (i % 2 ? '**Antwort** ' : 'Nachricht ') + i, model: null, agent_id: null, timestamp: t}}));
      }
      Promise.all(calls).then(batch, function (e) { done(String(e)); });
    }
    batch();
  )JS",
                                    Json::array({session, n}));
  ASSERT_EQ(saved, true);
}

// The numbers of the messages in view, top to bottom ("Nachricht 7" and "Antwort 8" give 7, 8),
// the list's scroll height and its lowest row.
struct InView {
  std::vector<int> numbers;
  double height = 0, lowest_row = 0;
};

InView in_view(WebDriver& driver) {
  Json v = driver.execute(R"JS(
    var viewport = document.querySelector('[data-testid=message-list] .vlist');
    var box = viewport.getBoundingClientRect(), numbers = [], lowest = Infinity;
    document.querySelectorAll('[data-testid=message-list] .message-row').forEach(function (row) {
      var r = row.getBoundingClientRect();
      if (r.height > 0) lowest = Math.min(lowest, r.height);
      if (r.bottom <= box.top || r.top >= box.bottom) return;
      var m = /(?:Nachricht|Antwort) (\d+)/.exec(row.textContent);
      if (m) numbers.push([r.top, Number(m[1])]);
    });
    numbers.sort(function (a, b) { return a[0] - b[0]; });
    return JSON.stringify({numbers: numbers.map(function (n) { return n[1]; }), height: viewport.scrollHeight,
                           lowest: lowest});
  )JS");
  Json j = Json::parse(v.get<std::string>());
  return {j["numbers"].get<std::vector<int>>(), j["height"].get<double>(), j["lowest"].get<double>()};
}

TEST_F(Chat, TenThousandMessagesRenderOnlyTheRowsInView) {
  launch();
  Json session = driver_->invoke("create_session", {{"title", "Lange Session"}});
  ASSERT_TRUE(session.contains("ok")) << session;
  std::string id = session["ok"]["id"];
  ASSERT_NO_FATAL_FAILURE(save_numbered_messages(*driver_, id, 10000));
  ASSERT_TRUE(driver_->reload(kStartTimeout));
  ASSERT_TRUE(wait_text("[data-testid=message-count]", "10000 Nachrichten")) << app_output();
  ASSERT_TRUE(eventually([&] { return count(".message") > 0; }, kStepTimeout));
  EXPECT_LT(count(".message"), 80);
  EXPECT_TRUE(wait_text(".message-list", "Antwort 9999"));
  screenshot("09-long-chat");
}

// The chat at the default window size, where a running answer meets a session switch, a reload,
// a stop, a quick typist and the detached window. Screenshots land in the "answers" subfolder.
class ChatAnswers : public PeerAppTest {
 protected:
  ChatAnswers() : PeerAppTest(1400, 900, ".chat-panel textarea") { screenshots_ = "answers"; }

  // The messages of the chat as shown: "role:text", "(wartet)" after a waiting one.
  std::vector<std::string> shown() {
    Json rows = driver_->execute(R"JS(
      return JSON.stringify(Array.from(document.querySelectorAll('.message-list .message[data-role]')).map(function (m) {
        var body = m.querySelector('.markdown, .plain');
        return m.dataset.role + ':' + (body ? body.textContent.trim() : '') + (m.classList.contains('queued') ? ' (wartet)' : '');
      }));
    )JS");
    return Json::parse(rows.get<std::string>()).get<std::vector<std::string>>();
  }
  bool shows(const std::vector<std::string>& rows) {
    return eventually([&] { return shown() == rows; }, kStepTimeout);
  }
  // The stored messages of a session, "role:text", oldest first.
  std::vector<std::string> stored(const std::string& session) {
    std::vector<std::string> out;
    for (const Json& m : ok("load_messages", {{"sessionId", session}}))
      out.push_back(m["role"].get<std::string>() + ":" + m["content"].get<std::string>());
    return out;
  }
  // The request the peer got for the message `text`.
  Json request_for(const std::string& text) {
    std::istringstream in(read_text(log_));
    for (std::string line; std::getline(in, line);) {
      Json j = Json::parse(line, nullptr, false);
      if (j.is_object() && j.value("message", "") == text) return j;
    }
    return nullptr;
  }
  std::string work_state() { return text_of("[data-testid=work-state]"); }
  std::string active_session() { return ok("get_active_session").value("id", ""); }
  void choose_session(const std::string& title) {
    click_text(".session-item", title);
    ASSERT_TRUE(wait_text(".session-item.active", title)) << text_of(".session-list");
  }
  void resize(int w, int h) {
    Json rect = {{"x", 0}, {"y", 0}, {"width", w}, {"height", h}};
    driver_->request("POST", sid() + "/window/rect", &rect);
  }
  // At the default size and in a small window, then back.
  void shoot_both(const std::string& name) {
    screenshot(name);
    resize(1024, 700);
    screenshot(name + "-1024");
    resize(1400, 900);
  }
  // The daemon's end of the answer `agent` (its result, then its stop).
  static Json finish(const std::string& agent) {
    Json events = answer_events(agent, {}, true);
    events.erase(events.begin());
    return events;
  }
};

TEST_F(ChatAnswers, AnAnswerStaysInTheSessionItWasAskedInWhileAnotherIsShown) {
  install_daemon();
  Json more = Json::array({{{"event", "text"}, {"payload", {{"text", " und zwei"}}}}});
  write_script({{"message:Frage A", answer_events("a1", {"Teil eins"}, false)},
                {"message:e2e-weiter", more},
                {"message:e2e-ende", finish("a1")},
                {"message:Warte in A", answer_events("a2", {"Antwort auf das Warten"}, true)},
                {"message:Frage B", answer_events("b1", {"Antwort B"}, true, 500, 50, 0.005)}});
  launch();
  type("[data-testid=chat-input]", "Frage A" + kEnter);
  ASSERT_TRUE(shows({"user:Frage A", "assistant:Teil eins"})) << app_output();
  ASSERT_TRUE(eventually([&] { return count(".session-item.active") == 1; }, kStepTimeout));
  const std::string a = active_session();
  type("[data-testid=chat-input]", "Warte in A" + kEnter);
  ASSERT_TRUE(shows({"user:Frage A", "assistant:Teil eins", "user:Warte in A (wartet)"}));

  // A new session while the answer runs (it becomes the active one): Claude is busy, but
  // neither its answer nor A's waiting message shows here.
  click("[data-testid=session-new]");
  type(".new-form textarea", "Zweite Session" + kEnter);
  ASSERT_TRUE(wait_text(".session-item.active", "Zweite Session")) << text_of(".session-list");
  const std::string b = active_session();
  ASSERT_NE(a, b);
  EXPECT_TRUE(shows({}));
  EXPECT_NE(work_state().find("Arbeitet..."), std::string::npos);
  EXPECT_TRUE(wait_text("[data-testid=busy-elsewhere]", "Claude antwortet gerade in einer anderen Session"));
  EXPECT_EQ(count("[data-testid=queue-pill]"), 0);
  EXPECT_EQ(count("[data-testid=placeholder-answer]"), 0);
  EXPECT_EQ(text_of("[data-testid=footer-count]"), "0 Antworten");
  shoot_both("01-other-session-while-answering");

  // A message of this session waits for the running answer, here.
  type("[data-testid=chat-input]", "Frage B" + kEnter);
  ASSERT_TRUE(shows({"user:Frage B (wartet)"}));
  EXPECT_TRUE(wait_text("[data-testid=queue-pill]", "1 Nachricht in der Queue"));
  EXPECT_EQ(driver_->invoke("send_message", {{"message", "e2e-weiter"}}).count("ok"), 1u);
  shoot_both("02-waiting-in-the-other-session");

  // Back in A: the answer so far, still streaming, and A's own waiting message.
  ASSERT_NO_FATAL_FAILURE(choose_session(ok("get_session", {{"id", a}})["title"]));
  EXPECT_TRUE(shows({"user:Frage A", "assistant:Teil eins und zwei", "user:Warte in A (wartet)"})) << app_output();
  EXPECT_EQ(count("[data-testid=busy-elsewhere]"), 0);
  EXPECT_TRUE(wait_text("[data-testid=queue-pill]", "1 Nachricht in der Queue"));
  EXPECT_EQ(peer_requests("message"), (std::vector<std::string>{"Frage A", "e2e-weiter"}));
  shoot_both("03-back-while-answering");

  // The answer ends while B is shown: A's waiting message goes out in A, then B's in B.
  ASSERT_NO_FATAL_FAILURE(choose_session("Zweite Session"));
  EXPECT_EQ(driver_->invoke("send_message", {{"message", "e2e-ende"}}).count("ok"), 1u);
  ASSERT_TRUE(shows({"user:Frage B", "assistant:Antwort B"})) << app_output();
  EXPECT_TRUE(wait_text("[data-testid=work-state]", "Bereit"));
  EXPECT_EQ(peer_requests("message"),
            (std::vector<std::string>{"Frage A", "e2e-weiter", "e2e-ende", "Warte in A", "Frage B"}));
  EXPECT_EQ(count("[data-testid=busy-elsewhere]"), 0);
  EXPECT_TRUE(wait_text("[data-testid=footer-count]", "1 Antworten"));
  shoot_both("04-own-answer-after-the-other");

  // Each message was sent with its own session's conversation, and is stored there once.
  EXPECT_EQ(request_for("Warte in A").value("resumeSessionId", ""), "claude-a1");
  EXPECT_FALSE(request_for("Frage B").contains("resumeSessionId")) << request_for("Frage B");
  EXPECT_TRUE(eventually([&] { return stored(b).size() == 2; }, kStepTimeout));
  EXPECT_EQ(stored(a), (std::vector<std::string>{"user:Frage A", "assistant:Teil eins und zwei", "user:Warte in A",
                                                 "assistant:Antwort auf das Warten"}));
  EXPECT_EQ(stored(b), (std::vector<std::string>{"user:Frage B", "assistant:Antwort B"}));
  Json sa = ok("get_session", {{"id", a}}), sb = ok("get_session", {{"id", b}});
  EXPECT_EQ(sa["claude_session_id"], "claude-a2");
  EXPECT_EQ(sa["message_count"], 2);
  EXPECT_EQ(sa["token_input"], 2400);
  EXPECT_EQ(sb["claude_session_id"], "claude-b1");
  EXPECT_EQ(sb["message_count"], 1);
  EXPECT_EQ(sb["token_input"], 500);

  ASSERT_NO_FATAL_FAILURE(choose_session(sa["title"]));
  EXPECT_TRUE(shows({"user:Frage A", "assistant:Teil eins und zwei", "user:Warte in A",
                     "assistant:Antwort auf das Warten"}));
  EXPECT_TRUE(wait_text("[data-testid=footer-count]", "2 Antworten"));
}

TEST_F(ChatAnswers, AReloadTakesTheRunningAnswerUpAndAStoppedAnswerStaysStored) {
  install_daemon();
  Json more = Json::array({{{"event", "text"}, {"payload", {{"text", " Zweiter Teil."}}}}});
  Json end = finish("r1");
  end[0]["payload"]["text"] = "Erster Teil. Zweiter Teil.";
  write_script({{"message:Lange Frage", answer_events("r1", {"Erster Teil."}, false)},
                {"message:e2e-weiter", more},
                {"message:e2e-ende", end},
                {"message:Stopp-Frage", answer_events("s1", {"Halber Te", "xt"}, false)}});
  launch();
  type("[data-testid=chat-input]", "Lange Frage" + kEnter);
  ASSERT_TRUE(shows({"user:Lange Frage", "assistant:Erster Teil."})) << app_output();
  const std::string id = active_session();

  // Reloaded mid-answer: the question, the text so far and the working state.
  ASSERT_NO_FATAL_FAILURE(reload());
  EXPECT_TRUE(shows({"user:Lange Frage", "assistant:Erster Teil."})) << app_output();
  EXPECT_TRUE(wait_text("[data-testid=work-state]", "Arbeitet..."));
  shoot_both("05-taken-up-after-reload");
  EXPECT_EQ(driver_->invoke("send_message", {{"message", "e2e-weiter"}}).count("ok"), 1u);
  EXPECT_TRUE(shows({"user:Lange Frage", "assistant:Erster Teil. Zweiter Teil."}));
  EXPECT_EQ(driver_->invoke("send_message", {{"message", "e2e-ende"}}).count("ok"), 1u);
  EXPECT_TRUE(wait_text("[data-testid=work-state]", "Bereit"));
  EXPECT_TRUE(eventually([&] { return stored(id).size() == 2; }, kStepTimeout));
  EXPECT_EQ(stored(id), (std::vector<std::string>{"user:Lange Frage", "assistant:Erster Teil. Zweiter Teil."}));
  EXPECT_EQ(ok("get_session", {{"id", id}})["message_count"], 1);

  // Stopped mid-answer: the text shown stays, stored, and so survives a reload.
  type("[data-testid=chat-input]", "Stopp-Frage" + kEnter);
  ASSERT_TRUE(wait_text(".message-list", "Halber Text")) << app_output();
  type("[data-testid=chat-input]", kEscape);
  ASSERT_TRUE(wait_text("[data-testid=work-state]", "Bereit"));
  EXPECT_TRUE(eventually([&] { return stored(id).size() == 4; }, kStepTimeout)) << ::testing::PrintToString(stored(id));
  ASSERT_NO_FATAL_FAILURE(reload());
  EXPECT_TRUE(shows({"user:Lange Frage", "assistant:Erster Teil. Zweiter Teil.", "user:Stopp-Frage",
                     "assistant:Halber Text"}));
  EXPECT_TRUE(wait_text("[data-testid=work-state]", "Bereit"));
  EXPECT_EQ(stored(id), (std::vector<std::string>{"user:Lange Frage", "assistant:Erster Teil. Zweiter Teil.",
                                                  "user:Stopp-Frage", "assistant:Halber Text"}));
  shoot_both("06-stopped-answer-after-reload");
}

TEST_F(ChatAnswers, WhatIsTypedRightAfterEnterStaysAndTheDetachedChatsQuestionComesBack) {
  install_daemon();
  write_script({{"message:erste", answer_events("t1", {"Antwort eins"}, true)},
                {"message:zweite schnell", answer_events("t2", {"Antwort zwei"}, true)},
                {"message:Frage von drüben", answer_events("d1", {"Antwort nach drüben"}, true)}});
  launch();

  // The first message makes the session; the keys that follow at once all stay in the box.
  type("[data-testid=chat-input]", "erste" + kEnter + "zweite schnell");
  ASSERT_TRUE(eventually(
      [&] {
        return driver_->execute("return document.querySelector('[data-testid=chat-input]').value;") == "zweite schnell";
      },
      kStepTimeout))
      << driver_->execute("return document.querySelector('[data-testid=chat-input]').value;");
  type("[data-testid=chat-input]", kEnter);
  ASSERT_TRUE(shows({"user:erste", "assistant:Antwort eins", "user:zweite schnell", "assistant:Antwort zwei"}))
      << app_output();
  EXPECT_EQ(peer_requests("message"), (std::vector<std::string>{"erste", "zweite schnell"}));
  const std::string id = active_session();

  // Asked and answered in the detached window; back in the main window, question and answer.
  const std::string main = current_handle();
  click("[title='Chat herausloesen']");
  std::string detached;
  ASSERT_TRUE(eventually(
      [&] {
        for (const auto& h : handles())
          if (h != main) detached = h;
        return !detached.empty();
      },
      kStepTimeout));
  switch_to(detached);
  ASSERT_TRUE(eventually([&] { return count(".chat-panel textarea") == 1; }, kStepTimeout));
  ASSERT_TRUE(shows({"user:erste", "assistant:Antwort eins", "user:zweite schnell", "assistant:Antwort zwei"}));
  type("[data-testid=chat-input]", "Frage von drüben" + kEnter);
  ASSERT_TRUE(wait_text(".message-list", "Antwort nach drüben")) << app_output();
  EXPECT_TRUE(eventually([&] { return stored(id).size() == 6; }, kStepTimeout));
  click("[title='Zurueck ins Hauptfenster']");
  switch_to(main);
  ASSERT_TRUE(eventually([&] { return count(".chat-panel textarea") == 1; }, kStepTimeout));
  EXPECT_TRUE(shows({"user:erste", "assistant:Antwort eins", "user:zweite schnell", "assistant:Antwort zwei",
                     "user:Frage von drüben", "assistant:Antwort nach drüben"}))
      << ::testing::PrintToString(shown());
  EXPECT_EQ(stored(id), (std::vector<std::string>{"user:erste", "assistant:Antwort eins", "user:zweite schnell",
                                                  "assistant:Antwort zwei", "user:Frage von drüben",
                                                  "assistant:Antwort nach drüben"}));
  shoot_both("07-reattached");
}

}  // namespace

// While the next answer has no text yet, and when its first text comes, the long answer above
// it stays folded: only the answer being written is shown whole.
TEST_F(ChatAtDefaultSize, ALongEarlierAnswerStaysFoldedWhileTheNextOneIsWritten) {
  install_daemon();
  std::string long_answer;
  for (int i = 1; i <= 40; ++i) long_answer += "Zeile " + std::to_string(i) + "\n\n";
  write_script({{"message:Lang", answer_events("a1", {long_answer}, true)},
                {"message:Weiter", Json::array({{{"event", "agent-started"},
                                                 {"payload", {{"id", "a2"}, {"type", "main"}, {"task", "Antwort"}}}}})},
                {"message:Erster Text", Json::array({{{"event", "text"}, {"payload", {{"text", "Erste Zeile"}}}}})}});
  launch();
  type("[data-testid=chat-input]", "Lang" + kEnter);
  ASSERT_TRUE(wait_text(".message.assistant .fold", "Mehr anzeigen (")) << app_output();

  // From here on, every change of the list is checked for the folded answer's hidden end.
  driver_->execute(R"JS(
    window.__unfolded = 0;
    var list = document.querySelector('[data-testid=message-list]');
    new MutationObserver(function () {
      var first = document.querySelector('.message.assistant .markdown');
      if (first && first.textContent.indexOf('Zeile 40') >= 0) window.__unfolded++;
    }).observe(list, {childList: true, subtree: true, characterData: true});
  )JS");
  type("[data-testid=chat-input]", "Weiter" + kEnter);
  ASSERT_TRUE(eventually([&] { return count(".message.assistant") == 2; }, kStepTimeout)) << app_output();
  EXPECT_TRUE(has_text(".message.assistant .fold", "Mehr anzeigen ("));
  screenshot("15-earlier-answer-folded");
  ok("send_message", {{"message", "Erster Text"}});
  ASSERT_TRUE(eventually(
      [&] {
        return driver_->execute(
                   "var a = document.querySelectorAll('.message.assistant');"
                   "return a.length === 2 && a[1].textContent.indexOf('Erste Zeile') >= 0;") == true;
      },
      kStepTimeout));
  EXPECT_TRUE(has_text(".message.assistant .fold", "Mehr anzeigen ("));
  EXPECT_EQ(driver_->execute("return window.__unfolded;"), 0);
}

// A long rich answer is shown in blocks while it streams and when it is unfolded, and folded
// in between: each view ends with the answer's last line.
TEST_F(ChatAnswers, ALongRichAnswerIsShownInBlocksStreamedAndUnfolded) {
  install_daemon();
  std::string answer = "# Bericht\n\n";
  for (int i = 1; i <= 200; ++i)
    answer += "## Abschnitt " + std::to_string(i) + "\n\nDie Funktion `lies_" + std::to_string(i) +
              "` prüft **jede Zeile**.\n\n- Punkt a\n- Punkt b\n\n```ts\nconst wert = lies(" + std::to_string(i) +
              ");\n```\n\n| Datei | Status |\n|---|---|\n| a.ts | ✅ geändert |\n\n> Hinweis " + std::to_string(i) +
              ": Rückwärtskompatibilität bleibt erhalten.\n\n";
  ASSERT_GT(answer.size(), 40000u);
  const std::size_t half = answer.find("\n\n", answer.size() / 2);
  const std::string head = answer.substr(0, half), tail = answer.substr(half);
  Json rest = answer_events("a1", {tail + "Ende des Berichts."}, true);
  rest.erase(rest.begin());  // the agent is running already
  rest[rest.size() - 2]["payload"]["text"] = answer + "Ende des Berichts.";
  write_script({{"message:Bericht", answer_events("a1", {head}, false)}, {"message:weiter", rest}});
  launch();

  // Whether the answer is shown in blocks and holds the text.
  const std::string in_blocks =
      "var md = document.querySelector('.message.assistant .markdown.blocks');"
      "return !!md && md.querySelectorAll(':scope > .md-block').length > 1 && md.textContent.indexOf(arguments[0]) >= 0;";
  type("[data-testid=chat-input]", "Bericht" + kEnter);
  const std::string streamed = head.substr(head.rfind("> Hinweis") + 2, 12);
  ASSERT_TRUE(eventually([&] { return driver_->execute(in_blocks, Json::array({streamed})) == true; }, kStepTimeout))
      << app_output();
  shoot_both("17-long-answer-streaming");

  EXPECT_EQ(driver_->invoke("send_message", {{"message", "weiter"}}).count("ok"), 1u);
  ASSERT_TRUE(wait_text(".message.assistant .fold", "Mehr anzeigen (")) << app_output();
  EXPECT_EQ(count(".message.assistant .md-block"), 0);
  shoot_both("18-long-answer-folded");

  // The row was measured anew as it folded: a click while it settles may land beside the button,
  // so it is clicked again while the answer is still folded.
  ASSERT_TRUE(eventually(
      [&] {
        if (has_text(".message.assistant .fold", "Mehr anzeigen (")) pointer_click(".message.assistant .fold");
        return eventually([&] { return has_text(".message.assistant .fold", "Einklappen"); }, 5s);
      },
      kStepTimeout));
  ASSERT_TRUE(eventually([&] { return driver_->execute(in_blocks, Json::array({"Ende des Berichts."})) == true; },
                         kStepTimeout))
      << app_output();
  EXPECT_TRUE(has_text(".message.assistant .markdown h1", "Bericht"));
  EXPECT_EQ(count(".message.assistant .markdown h2"), 200);
  EXPECT_TRUE(has_text(".message.assistant .fold", "Einklappen"));
  shoot_both("19-long-answer-unfolded");

  // Clicked in the page: the button stands at the foot of a row far taller than the view.
  driver_->execute("document.querySelector('.message.assistant .fold').click();");
  EXPECT_TRUE(wait_text(".message.assistant .fold", "Mehr anzeigen ("));
}

// Closing "Das merken" with "Abbrechen" leaves nothing behind that takes the next click: a
// question's edit button, hovered and clicked with the mouse, opens its edit box at once.
TEST_F(ChatAtDefaultSize, AfterDasMerkenIsCancelledTheFirstClickOnEditOpensTheEditBox) {
  install_daemon();
  write_script({{"message:Frage eins", answer_events("r1", {"Antwort eins"}, true)}});
  launch();
  type("[data-testid=chat-input]", "Frage eins" + kEnter);
  ASSERT_TRUE(wait_text(".message.assistant", "Antwort eins")) << app_output();
  ASSERT_TRUE(eventually([&] { return count(".message.user button[title=Bearbeiten]") == 1; }, kStepTimeout));

  pointer_click(".message.assistant button[title='Das merken']");
  ASSERT_TRUE(eventually([&] { return count(".modal[aria-label='Das merken']") == 1; }, kStepTimeout));
  pointer_click(".modal .modal-buttons .btn:not(.primary)");
  ASSERT_TRUE(eventually([&] { return count(".modal[aria-label='Das merken']") == 0; }, kStepTimeout));

  pointer_click(".message.user button[title=Bearbeiten]");
  EXPECT_TRUE(eventually([&] { return count(".message.user .edit-box") == 1; }, kStepTimeout));
  screenshot("16-edit-after-remember");
}

// A task list's boxes show which items are done; they are boxes to look at, not to change.
TEST_F(ChatAtDefaultSize, TaskListsShowTheirBoxesReadOnly) {
  install_daemon();
  write_script({{"message:Stand?", answer_events("r1", {"Stand:\n\n- [x] erledigt\n- [ ] offen\n"}, true)}});
  launch();
  type("[data-testid=chat-input]", "Stand?" + kEnter);
  ASSERT_TRUE(wait_text(".message.assistant", "offen")) << app_output();
  ASSERT_TRUE(eventually([&] { return count(".message.assistant input[type=checkbox]") == 2; }, kStepTimeout));
  EXPECT_EQ(driver_->execute("return [...document.querySelectorAll('.message.assistant input')]"
                             ".map(function (b) { return [b.checked, b.disabled]; });"),
            Json::parse("[[true, true], [false, true]]"));
  pointer_click(".message.assistant li:last-child input");
  EXPECT_EQ(driver_->execute("return document.querySelector('.message.assistant li:last-child input').checked;"),
            false);
  screenshot("17-task-list");
}

// A long session opens at its end with only its newest messages in the page; the mouse wheel
// up the list brings the older ones in front, page by page, in order.
TEST_F(ChatAtDefaultSize, ALongSessionOpensAtItsEndAndScrollingUpLoadsTheOlderMessages) {
  launch();
  constexpr int kMessages = 1000;
  Json session = driver_->invoke("create_session", {{"title", "Lange Session"}});
  ASSERT_TRUE(session.contains("ok")) << session;
  const std::string id = session["ok"]["id"];
  ASSERT_TRUE(driver_->invoke("resume_session", {{"id", id}}).contains("ok"));
  ASSERT_NO_FATAL_FAILURE(save_numbered_messages(*driver_, id, kMessages));
  reload();
  ASSERT_TRUE(wait_text("[data-testid=message-count]", "1000 Nachrichten")) << app_output();
  ASSERT_TRUE(wait_text(".message-list", "Antwort 999"));
  // The estimate covers the whole session, though only its end is held: each message's length
  // over four, rounded up.
  int tokens = 0;
  for (int i = 0; i < kMessages; ++i)
    tokens += static_cast<int>(((i % 2 ? 12 : 10) + std::to_string(i).size() + 3) / 4);
  char badge[32];
  std::snprintf(badge, sizeof badge, "~%.1fk Token", tokens / 1000.0);
  EXPECT_TRUE(wait_text("[data-testid=token-badge]", badge)) << text_of("[data-testid=token-badge]");
  InView opened = in_view(*driver_);
  ASSERT_FALSE(opened.numbers.empty());
  EXPECT_EQ(opened.numbers.back(), kMessages - 1);
  // Fewer rows than the session has: the list is lower than its messages would stand.
  EXPECT_LT(opened.height, kMessages * opened.lowest_row);
  screenshot("13-long-session-end");

  // The wheel turned up over the list, as a hand turns it, until the first message is in view.
  Json at = driver_->execute(
      "var r = document.querySelector('[data-testid=message-list]').getBoundingClientRect();"
      "return [Math.round(r.left + r.width / 2), Math.round(r.top + r.height / 2)];");
  auto wheel_up = [&] {
    Json turns = Json::array();
    for (int k = 0; k < 5; ++k)
      turns.push_back(
          {{"type", "scroll"}, {"x", at[0]}, {"y", at[1]}, {"deltaX", 0}, {"deltaY", -2000}, {"duration", 50}});
    Json body = {{"actions", Json::array({{{"type", "wheel"}, {"id", "wheel"}, {"actions", turns}}})}};
    long status = 0;
    driver_->request("POST", sid() + "/actions", &body, &status);
    driver_->request("DELETE", sid() + "/actions");
    return status;
  };
  ASSERT_EQ(wheel_up(), 200);
  std::vector<int> seen;
  ASSERT_TRUE(eventually(
      [&] {
        seen = in_view(*driver_).numbers;
        if (!seen.empty() && seen.front() == 0) return true;
        wheel_up();
        return false;
      },
      kStepTimeout))
      << "in view: " << testing::PrintToString(seen);
  // In order, one after the other, across the pages put in front.
  for (std::size_t k = 1; k < seen.size(); ++k) EXPECT_EQ(seen[k], seen[k - 1] + 1) << testing::PrintToString(seen);
  InView top = in_view(*driver_);
  EXPECT_GE(top.height, kMessages * top.lowest_row * 0.9);
  EXPECT_EQ(text_of("[data-testid=message-count]"), "1000 Nachrichten");
  EXPECT_EQ(text_of("[data-testid=token-badge]"), badge);
  screenshot("14-long-session-start");
  Json rect = {{"x", 0}, {"y", 0}, {"width", 1024}, {"height", 700}};
  driver_->request("POST", sid() + "/window/rect", &rect);
  screenshot("14-long-session-start-1024");
  // Loaded, not stored again.
  Json stored = driver_->invoke("load_messages", {{"sessionId", id}});
  ASSERT_TRUE(stored.contains("ok")) << stored;
  EXPECT_EQ(stored["ok"].size(), static_cast<std::size_t>(kMessages));
}
