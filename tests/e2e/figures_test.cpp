// Figures and texts that must tell the truth, in the real window at the two sizes users have
// (1024 × 700 and 1400 × 900): the session list's pages and counts, the current project Claude is
// told of, a context name that is taken, a rule for every command, masked secrets, the monitor's
// export, and a reload while the chat is detached or an answer runs. With TANDREL_SCREENSHOTS set
// to a folder, screenshots land in its "figures" subfolder.
#include <gtest/gtest.h>

#include <functional>
#include <set>

#include "peer_app_test.h"

namespace {

using namespace e2e;
namespace fs = std::filesystem;

Json event(const std::string& name, const Json& payload) { return {{"event", name}, {"payload", payload}}; }

class Figures : public PeerAppTest, public ::testing::WithParamInterface<std::pair<int, int>> {
 protected:
  Figures() : PeerAppTest(GetParam().first, GetParam().second, "[data-testid=tabs-right]") { screenshots_ = "figures"; }

  // Screenshots of both sizes side by side in the folder.
  void shot(const std::string& name) {
    screenshot(name + "-" + std::to_string(GetParam().first) + "x" + std::to_string(GetParam().second));
  }

  void open_tab(const std::string& label) { click_text("[role=tab]", label); }

  int rows() { return count(".session-item"); }

  // The count line of the session row whose title is `title`.
  std::string meta_of(const std::string& title) {
    Json text = driver_->execute(R"JS(
      var want = arguments[0];
      var row = [...document.querySelectorAll('.session-item')].find(function (r) {
        return r.querySelector('.title').textContent.replace(/\u00ad/g, '') === want;
      });
      return row ? row.querySelector('.meta').textContent.replace(/\s+/g, ' ').trim() : '';)JS",
                                 Json::array({title}));
    return text.get<std::string>();
  }

  // The test daemon answers "Los" with an agent that starts and writes "Arbeite", then keeps
  // running.
  void launch_with_a_long_answer() {
    install_daemon();
    write_script({{"message:Los",
                   Json::array({event("agent-started", {{"id", "main-1"}, {"type", "main"}, {"task", "Lange Analyse"}}),
                                event("text", {{"text", "Arbeite"}})})}});
    launch();
  }

  bool told_of_project() {
    for (const auto& e : ok("list_sticky_context"))
      if (e[0] == "project:current") return true;
    return false;
  }
};

INSTANTIATE_TEST_SUITE_P(Sizes, Figures, ::testing::Values(std::pair{1024, 700}, std::pair{1400, 900}),
                         [](const auto& info) {
                           return std::to_string(info.param.first) + "x" + std::to_string(info.param.second);
                         });

TEST_P(Figures, SessionListReachesEverySessionAndCountsAStoredQuestionAtOnce) {
  install_daemon();
  // The answer to "Frage" keeps running: its agent starts and writes, no result comes.
  write_script({{"message:Frage", Json::array({event("agent-started", {{"id", "main-1"}, {"type", "main"}}),
                                               event("text", {{"text", "Ich denke nach"}})})}});
  launch();
  for (int i = 1; i <= 57; ++i) ok("create_session", {{"title", "Alt " + std::to_string(i)}, {"workingDir", nullptr}});
  Json newest = ok("create_session", {{"title", "Neueste"}, {"workingDir", nullptr}});
  reload();
  ASSERT_TRUE(eventually([&] { return rows() == 50; }, kStepTimeout)) << rows();
  ASSERT_EQ(count("[data-testid=sessions-more]"), 1);
  EXPECT_TRUE(has_text(".session-item .time", "gerade eben"));

  // At the list's end, the older ones; then nothing more to load.
  driver_->execute("var l = document.querySelector('.sessions'); l.scrollTop = l.scrollHeight;");
  shot("01-sessions-more");
  pointer_click("[data-testid=sessions-more]");
  ASSERT_TRUE(eventually([&] { return rows() == 58; }, kStepTimeout)) << rows();
  EXPECT_EQ(count("[data-testid=sessions-more]"), 0);
  std::set<std::string> titles;
  for (const auto& t : driver_->execute("return [...document.querySelectorAll('.session-item .title')]"
                                        ".map(function (t) { return t.textContent; });"))
    titles.insert(t.get<std::string>());
  EXPECT_EQ(titles.size(), 58u);
  EXPECT_TRUE(titles.count("Alt 1"));

  // The question is stored and counted while its answer still runs.
  ASSERT_TRUE(wait_text(".session-item.active", "Neueste"));
  EXPECT_EQ(meta_of("Neueste"), "0 Nachrichten");
  type("[data-testid=chat-input]", "Frage" + kEnter);
  ASSERT_TRUE(wait_text(".message-list", "Ich denke nach")) << app_output();
  EXPECT_TRUE(eventually([&] { return meta_of("Neueste") == "1 Nachrichten"; }, kStepTimeout)) << meta_of("Neueste");
  EXPECT_EQ(ok("list_sessions", {{"limit", 1}})[0]["id"], newest["id"]);
  driver_->execute("document.querySelector('.sessions').scrollTop = 0;");
  shot("02-sessions-counted");
}

TEST_P(Figures, ARemovedProjectAndAStartWithoutOneTellClaudeOfNone) {
  launch();
  const std::string dir = (sandbox_.root() / "werkstatt").string();
  ok("save_project", {{"project",
                       {{"id", "p1"},
                        {"name", "Werkstatt-Planer"},
                        {"working_dir", dir},
                        {"last_used", "2026-01-01T00:00:00.000Z"},
                        {"created_at", "2026-01-01T00:00:00.000Z"},
                        {"session_count", 0}}}});
  reload();
  click(".project-current");
  click_text(".project-item", "Werkstatt-Planer");
  ASSERT_TRUE(wait_text(".project-current", "Werkstatt-Planer"));
  ASSERT_TRUE(eventually([&] { return told_of_project(); }, kStepTimeout));
  EXPECT_NE(ok("get_full_context", {{"sessionId", nullptr}}).get<std::string>().find("Werkstatt-Planer"),
            std::string::npos);

  // The remove button of the current project: the bar and what Claude is told agree.
  click(".project-current");
  ASSERT_TRUE(eventually([&] { return count(".btn-project-delete") == 1; }, kStepTimeout));
  pointer_click(".btn-project-delete");
  ASSERT_TRUE(wait_text(".project-current", "Kein Projekt"));
  EXPECT_TRUE(eventually([&] { return !told_of_project(); }, kStepTimeout));
  EXPECT_EQ(ok("get_full_context", {{"sessionId", nullptr}}).get<std::string>().find("Werkstatt-Planer"),
            std::string::npos);
  open_tab("Context");
  ASSERT_TRUE(eventually([&] { return count("[data-testid=panel-context]") == 1; }, kStepTimeout));
  EXPECT_FALSE(has_text("[data-testid=panel-context]", "Werkstatt-Planer"));
  shot("03-project-removed");

  // A current project left from an earlier run: the page starts without one, so does Claude.
  ok("save_project", {{"project",
                       {{"id", "p2"},
                        {"name", "Zweites"},
                        {"working_dir", dir},
                        {"last_used", "2026-01-01T00:00:00.000Z"},
                        {"created_at", "2026-01-01T00:00:00.000Z"},
                        {"session_count", 0}}}});
  ok("switch_project", {{"projectId", "p2"}});
  ASSERT_TRUE(told_of_project());
  reload();
  ASSERT_TRUE(wait_text(".project-current", "Kein Projekt"));
  EXPECT_TRUE(eventually([&] { return !told_of_project(); }, kStepTimeout));
}

TEST_P(Figures, ATakenContextNameARuleForEveryCommandAndSecretsAreToldOrHidden) {
  launch();
  ok("set_sticky_context", {{"key", "rule:keine-force-push"}, {"value", "Nie force-pushen"}, {"priority", 1}});
  const std::vector<std::pair<std::string, std::string>> secrets = {{"gpg_passphrase", "geheim-gpg"},
                                                                    {"DBPwd", "geheim-db"},
                                                                    {"db_pwd2", "geheim-db2"},
                                                                    {"bearer", "geheim-bearer"},
                                                                    {"session_cookie", "geheim-cookie"}};
  for (const auto& [key, value] : secrets) ok("set_setting", {{"key", key}, {"value", value}});
  ok("set_setting", {{"key", "ui_sprache"}, {"value", "deutsch"}});

  // Context: the taken name is told before saving, and saving then replaces the entry.
  open_tab("Context");
  ASSERT_TRUE(wait_text("[data-testid=panel-context]", "keine-force-push"));
  click_text("[data-testid=panel-context] button", "Eintrag hinzufügen");
  ASSERT_TRUE(eventually([&] { return count("[data-testid=context-dialog]") == 1; }, kStepTimeout));
  type("[data-testid=context-key]", "keine-force-push");
  type("[data-testid=context-value]", "Force-Push nur nach Rückfrage");
  ASSERT_TRUE(wait_text("[data-testid=context-clash]", "keine-force-push"));
  EXPECT_TRUE(has_text("[data-testid=context-clash]", "Nie force-pushen"));
  EXPECT_EQ(text_of("[data-testid=context-save]"), "♻️ Ersetzen");
  shot("04-context-clash");
  pointer_click("[data-testid=context-save]");
  ASSERT_TRUE(eventually([&] { return count("[data-testid=context-dialog]") == 0; }, kStepTimeout));
  Json entries = ok("list_sticky_context");
  ASSERT_EQ(entries.size(), 1u) << entries;
  EXPECT_EQ(entries[0][1], "Force-Push nur nach Rückfrage");

  // Guard rails: "*" is stored only once its warning was confirmed.
  open_tab("Guard-Rails");
  ASSERT_TRUE(eventually([&] { return count("[data-subtab=rules]") == 1; }, kStepTimeout));
  click("[data-subtab=rules]");
  click("[data-testid=guard-new]");
  type("[data-testid=guard-pattern]", "*");
  pointer_click("[data-testid=guard-save]");
  ASSERT_TRUE(wait_text("[data-testid=guard-warning]", "passt auf jeden Befehl"));
  EXPECT_TRUE(ok("get_permissions").empty());
  shot("05-guard-every-command");
  pointer_click("[data-testid=guard-confirm]");
  ASSERT_TRUE(eventually([&] { return ok("get_permissions").size() == 1; }, kStepTimeout));
  EXPECT_EQ(ok("get_permissions")[0]["pattern"], "*");
  EXPECT_EQ(count("[data-testid=guard-warning]"), 0);

  // Settings: every secret masked, the plain setting shown.
  open_tab("Settings");
  ASSERT_TRUE(eventually([&] { return count(".cat") > 0; }, kStepTimeout));
  click_text(".cat", "Über");
  ASSERT_TRUE(eventually([&] { return count("[data-testid=settings-all]") == 1; }, kStepTimeout));
  click("[data-testid=settings-all] summary");
  ASSERT_TRUE(wait_text("[data-testid=settings-all]", "deutsch"));
  for (const auto& [key, value] : secrets) {
    EXPECT_TRUE(has_text("[data-testid=settings-all]", key)) << key;
    EXPECT_FALSE(has_text("[data-testid=settings-all]", value)) << key;
  }
  driver_->execute("var s = document.querySelector('[data-testid=settings-all]'); s.scrollIntoView();");
  shot("06-settings-masked");
}

// The model badges of the title bar and the footer name the stored model from the moment they are
// shown, never the default in its place, and then the model chosen in the settings by keyboard.
TEST_P(Figures, TheModelBadgesNameTheStoredModelFromTheStartAndAfterASwitchByKeyboard) {
  install_daemon();
  launch();
  ok("set_model", {{"model", "sonnet"}});
  // What both badges of the page read, sampled as fast as it answers until `done` holds; nothing
  // while the page before a reload is still there.
  auto badges_until = [&](const std::function<bool(const std::string&)>& done) {
    std::vector<std::string> seen;
    eventually(
        [&] {
          Json now;
          try {
            now = driver_->execute(R"JS(
            if (window.__e2eOldPage) return null;
            var t = function (s) { var e = document.querySelector(s); return e ? e.textContent : ''; };
            return t('[data-testid=model-badge]') + '|' + t('[data-testid=footer] .model');)JS");
          } catch (const std::exception&) {
            return false;  // the page is being replaced
          }
          if (!now.is_string()) return false;  // the page before the reload
          const std::string shown = now.get<std::string>();
          if (seen.empty() || seen.back() != shown) seen.push_back(shown);
          return done(shown);
        },
        kStepTimeout);
    return seen;
  };
  driver_->execute("window.__e2eOldPage = true; location.reload();");
  for (const std::string& shown : badges_until([](const std::string& s) { return s == "Sonnet|Sonnet"; }))
    EXPECT_TRUE(shown == "|" || shown == "Sonnet|Sonnet") << shown;
  ASSERT_TRUE(eventually([&] { return count("[data-testid=version]") == 1; }, kStepTimeout));
  shot("10-model-stored");

  open_tab("Settings");
  ASSERT_TRUE(eventually([&] { return count("[data-testid=panel-settings] .cat") > 0; }, kStepTimeout));
  click_text("[data-testid=panel-settings] .cat", "Modell");
  ASSERT_TRUE(eventually([&] { return count("[data-model=haiku]:not([disabled])") == 1; }, kStepTimeout))
      << text_of("[data-testid=panel-settings]");
  driver_->execute("document.querySelector('[data-model=haiku]').focus();");
  press({kEnter});
  for (const std::string& shown : badges_until([](const std::string& s) { return s == "Haiku|Haiku"; }))
    EXPECT_TRUE(shown == "Sonnet|Sonnet" || shown == "Haiku|Haiku") << shown;
  EXPECT_EQ(ok("get_current_model"), "haiku");
  shot("11-model-switched");
}

TEST_P(Figures, MonitorExportSaysWhereAndReloadsKeepTheDetachedChatAndTheRunningAgent) {
  ASSERT_NO_FATAL_FAILURE(launch_with_a_long_answer());

  // Each export is a new file in the home folder; the panel names it.
  open_tab("Monitor");
  ASSERT_TRUE(eventually([&] { return count("[data-testid=monitor-export-json]") == 1; }, kStepTimeout));
  std::set<std::string> exported;
  for (const char* button :
       {"[data-testid=monitor-export-json]", "[data-testid=monitor-export-json]", "[data-testid=monitor-export-txt]"}) {
    const std::string before = text_of("[data-testid=monitor-exported]");
    pointer_click(button);
    ASSERT_TRUE(eventually(
        [&] {
          const std::string now = text_of("[data-testid=monitor-exported]");
          return !now.empty() && now != before;
        },
        kStepTimeout))
        << text_of("[data-testid=panel-monitor]");
    const std::string shown = text_of("[data-testid=monitor-exported] .tp-mono");
    EXPECT_TRUE(has_text("[data-testid=monitor-exported]", "Gespeichert:"));
    exported.insert(fs::path(shown).filename().string());
  }
  shot("07-monitor-exported");
  EXPECT_EQ(exported.size(), 3u);
  for (const auto& name : exported) {
    EXPECT_EQ(name.rfind("monitor-log-", 0), 0u) << name;
    EXPECT_TRUE(fs::exists(sandbox_.home() / name)) << name;
  }
  EXPECT_FALSE(fs::exists(sandbox_.home() / "monitor-log.json"));

  // A running answer, then a reload: its agent is still shown at work.
  type("[data-testid=chat-input]", "Los" + kEnter);
  ASSERT_TRUE(wait_text(".message-list", "Arbeite")) << app_output();
  reload();
  open_tab("Agents");
  ASSERT_TRUE(wait_text("[data-testid=agent-summary]", "1 gesamt")) << text_of("[data-testid=panel-agents]");
  EXPECT_TRUE(has_text("[data-testid=agent-summary]", "1 aktiv")) << text_of("[data-testid=agent-summary]");
  EXPECT_EQ(count("[data-agent-id='main-1']"), 1);
  shot("08-agents-after-reload");
  ok("stop_all_agents");

  // The chat detached, then the main window reloaded: one chat, in its own window.
  const std::string main = current_handle();
  ok("chat_window_open");
  ASSERT_TRUE(eventually([&] { return handles().size() == 2; }, kStepTimeout));
  ASSERT_TRUE(eventually([&] { return count(".pane.detached") == 1; }, kStepTimeout));
  reload();
  ASSERT_TRUE(eventually([&] { return count(".pane.detached") == 1; }, kStepTimeout)) << text_of("body");
  EXPECT_EQ(count(".chat-panel"), 0);
  shot("09-detached-after-reload");
  ok("chat_window_close");
  ASSERT_TRUE(eventually([&] { return count(".chat-panel textarea") == 1; }, kStepTimeout));
  switch_to(main);
}

// A start while the chat has its own window draws the panes once, without the chat. Drawn first
// with the chat and at once again without it, the observers of the rows torn down in their first
// frame left the page with a ResizeObserver loop error, at about one start in ten: a few starts
// make it show.
TEST_P(Figures, StartsWithTheChatDetachedDrawThePanesWithoutItAtOnce) {
  ASSERT_NO_FATAL_FAILURE(launch_with_a_long_answer());
  type("[data-testid=chat-input]", "Los" + kEnter);
  ASSERT_TRUE(wait_text(".message-list", "Arbeite")) << app_output();
  const std::string main = current_handle();
  ok("chat_window_open");
  ASSERT_TRUE(eventually([&] { return handles().size() == 2; }, kStepTimeout));
  for (int start = 0; start < 8; ++start) {
    ASSERT_NO_FATAL_FAILURE(reload());
    ASSERT_TRUE(eventually([&] { return count(".pane.detached") == 1; }, kStepTimeout)) << text_of("body");
    EXPECT_EQ(count(".chat-panel"), 0) << start;
  }
  ok("chat_window_close");
  ASSERT_TRUE(eventually([&] { return count(".chat-panel textarea") == 1; }, kStepTimeout));
  switch_to(main);
}

}  // namespace
