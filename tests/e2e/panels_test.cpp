// The tab panels as the user sees them: the real executable under WebKitWebDriver, the backend
// seeded through its commands, the protocol peer as the bridge daemon, and the test MariaDB server
// for the knowledge base. Each panel is opened by its tab label, shows what the backend holds, and
// one action per panel is checked in the backend. With TANDREL_SCREENSHOTS set to a folder,
// screenshots of every panel land in its "panels" subfolder.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>

#include "peer_app_test.h"

namespace {

using namespace e2e;
namespace fs = std::filesystem;

// Markup that must show as its characters and never run.
const std::string kMarkup = "<img src=x onerror=\"window.__e2eRan=1\"><b>fett</b>";

// Shared fixture of the panel tests. Its defaults give the wide 1700 x 1000 window, and the
// helpers work on what the page shows, so a test pairs them with backend commands sent through
// ok() to compare both sides.
class Panels : public PeerAppTest {
 protected:
  // Both sizes have defaults so that TEST_F can construct the fixture without arguments; a derived
  // fixture passes its own size.
  Panels(int width = 1700, int height = 1000) : PeerAppTest(width, height, "[data-testid=tabs-right]") {
    screenshots_ = "panels";
  }

  // A tab, chosen by its label as the user reads it.
  void open_tab(const std::string& label) { click_text("[role=tab]", label); }

  // Markup inside `selector` is text: no element made from it, and nothing of it ran.
  void expect_plain(const std::string& selector, const std::string& shown = kMarkup) {
    // Counts every img below the selector, so it can be used only on parts of the page that hold
    // no images of their own.
    EXPECT_EQ(count(selector + " img"), 0);
    // Only bold elements whose whole text is "fett" count, so a panel's own bold text does not
    // fail the check.
    EXPECT_EQ(
        driver_->execute(
            "return [...document.querySelectorAll(arguments[0] + ' b')].filter(b => b.textContent === 'fett').length;",
            Json::array({selector})),
        0);
    // A panel that shortens its text needs the shortened form passed as `shown`; the default
    // expects the markup character for character.
    EXPECT_TRUE(has_text(selector, shown)) << text_of(selector);
    // Had the markup become an element, its image could not load and onerror would have set this
    // flag. The flag lives in the page's window, so it speaks for the time since the last load and
    // for the whole page, not just for `selector`.
    EXPECT_TRUE(driver_->execute("return window.__e2eRan === undefined;").get<bool>());
  }
};

// The main window at its default size, where the tab panes are narrowest.
class PanelsAtDefaultSize : public Panels {
 protected:
  // 300 pixels narrower than the default of Panels, which makes labels that fit there candidates
  // for being squeezed here.
  PanelsAtDefaultSize() : Panels(1400, 900) {}

  // The text `label` of a row of the about section is shown whole (not squeezed away).
  bool label_shown_whole(const std::string& label) {
    // scrollWidth is the width the text needs and clientWidth the width it got: a label needing 90
    // pixels in a box of 60 gives false. A box of width 0 would hide the label altogether, hence
    // the first condition. A missing row also gives false, so a renamed label fails the test
    // instead of passing unnoticed.
    return driver_->execute(R"JS(
      var want = arguments[0];
      var rows = [...document.querySelectorAll('[data-testid=panel-settings] .row')];
      var row = rows.find(function (r) { return r.firstElementChild && r.firstElementChild.textContent === want; });
      if (!row) return false;
      var l = row.firstElementChild;
      return l.clientWidth > 0 && l.scrollWidth <= l.clientWidth;
    )JS",
                            Json::array({label})) == true;
  }
};

// One step of a scripted daemon run; the tests collect these in an array, in the order the daemon
// is to send them.
Json event(const std::string& name, const Json& payload) { return {{"event", name}, {"payload", payload}}; }

// Two sessions with one message each are stored through commands, then the user's side is played:
// switch to the older session, delete the newer one. Both steps are checked in the page and in the
// backend.
TEST_F(Panels, SessionSwitchLoadsMessagesAndMovesTheActiveSessionDeleteRemovesOne) {
  launch();
  Json first = ok("create_session", {{"title", "Erste Sitzung"}, {"workingDir", nullptr}});
  Json second = ok("create_session", {{"title", "Zweite Sitzung"}, {"workingDir", nullptr}});
  // The loop below reads the id out of both answers, so the test stops here if either is not an
  // object.
  ASSERT_TRUE(first.is_object() && second.is_object());
  // The message id is built from its session's id, which keeps the two messages apart: session
  // "abc" gets message "m-abc".
  for (auto [s, text] : {std::pair{first, "Nachricht der ersten"}, std::pair{second, "Nachricht der zweiten"}}) {
    ok("save_message", {{"message",
                         {{"id", std::string("m-") + s["id"].get<std::string>()},
                          {"session_id", s["id"]},
                          {"role", "user"},
                          {"content", text},
                          {"model", nullptr},
                          {"agent_id", nullptr},
                          {"timestamp", "2026-01-10T10:00:00.000Z"}}}});
  }
  // The sessions and messages were written by commands, not through the page's own controls; after
  // the reload the page builds its list from what is stored.
  reload();
  // The session created last is the active one, so the click on the first session below is a real
  // switch.
  ASSERT_TRUE(wait_text(".session-item.active", "Zweite Sitzung")) << text_of("body");
  click_text(".session-item", "Erste Sitzung");
  ASSERT_TRUE(wait_text(".chat-panel", "Nachricht der ersten")) << text_of(".chat-panel");
  // Checked at once, without polling, because the wait above has already seen the first session's
  // message in the panel; an empty panel would satisfy this check for the wrong reason.
  EXPECT_FALSE(has_text(".chat-panel", "Nachricht der zweiten"));
  // Polled, since the page may show the new session before the backend has taken over the change.
  EXPECT_TRUE(eventually([&] { return ok("get_active_session").value("id", "") == first["id"]; }, kStepTimeout));
  EXPECT_TRUE(has_text(".session-item.active", "Erste Sitzung"));
  screenshot("01-sessions");

  // Deleting the other session removes it from the backend and the list.
  driver_->execute(R"JS(
    var rows = [...document.querySelectorAll('.session-item')];
    var row = rows.find(function (r) { return r.textContent.replace(/\u00ad/g, '').indexOf('Zweite Sitzung') >= 0; });
    row.querySelector('.btn-delete').setAttribute('data-e2e-delete', '1');)JS");
  // CSS cannot select a row by its text, so the script above looks the row up, with soft hyphens
  // removed from its text, and marks its delete button with an attribute that an ordinary click
  // can then aim at.
  click("[data-e2e-delete]");
  ASSERT_TRUE(eventually([&] { return !has_text(".session-list, body", "Zweite Sitzung"); }, kStepTimeout));
  // The limit lies well above the two sessions created, so the count below is not the result of a
  // cut-off list.
  Json left = ok("list_sessions", {{"limit", 50}});
  ASSERT_EQ(left.size(), 1u) << left;
  EXPECT_EQ(left[0]["id"], first["id"]);
}

// One scripted run feeds three panels. It is built so that every count is known beforehand: three
// agents of which one stops, two tool calls of which one ends, and three monitor events of which
// one is an error.
TEST_F(Panels, AgentTreeActivityAndMonitorFollowTheDaemonFilterAndClearWork) {
  install_daemon();
  // The order matters: the main agent comes before the sub-agents that name it as parent, and each
  // stop or end follows the start with the same id. "sub-aktiv" and "t2" get no end, so they are
  // what the panels must still show as active.
  Json run = Json::array({
      event("agent-started", {{"id", "main-1"}, {"type", "main"}, {"task", "Analyse des Projekts"}}),
      event("subagent-started",
            {{"id", "sub-aktiv"}, {"type", "explore"}, {"task", "Dateien lesen"}, {"parentAgentId", "main-1"}}),
      event("subagent-started",
            {{"id", "sub-fertig"}, {"type", "code"}, {"task", "Code schreiben"}, {"parentAgentId", "main-1"}}),
      event("subagent-stopped", {{"id", "sub-fertig"}, {"success", true}}),
      event("tool-start", {{"id", "t1"}, {"tool", "Read"}, {"input", {{"file_path", "/home/u/src/main.rs"}}}}),
      event("tool-end", {{"id", "t1"}, {"tool", "Read"}, {"success", true}, {"output", "ok"}}),
      event("tool-start", {{"id", "t2"}, {"tool", "Bash"}, {"input", {{"command", "cargo build --release"}}}}),
      event("monitor", {{"type", "api"},
                        {"summary", "API-Aufruf messages"},
                        {"durationMs", 420},
                        {"details", {{"model", "sonnet"}}}}),
      event("monitor",
            {{"type", "error"}, {"summary", "Zeitüberschreitung"}, {"error", "timeout"}, {"details", Json::object()}}),
      event("monitor", {{"type", "tool"}, {"summary", "Read main.rs"}, {"details", Json::object()}}),
  });
  // The run is tied to the message text "Los", so sending that text again after the reload further
  // down plays the same agents a second time.
  write_script({{"message:Los", run}});
  launch();
  // Events stored before this point would be counted too; with the table emptied, the total of 3
  // expected below comes from the script alone.
  ok("clear_all_monitor_events");
  EXPECT_EQ(ok("send_message", {{"message", "Los"}}).is_string(), true);

  // Agents: the tree with the sub-agents under their main agent.
  open_tab("Agents");
  ASSERT_TRUE(wait_text("[data-testid=agent-summary]", "3 gesamt | 1 Main | 2 Sub"))
      << text_of("[data-testid=panel-agents]");
  // One main agent and two sub-agents, all shown while the filter is still off, the stopped one
  // included.
  EXPECT_EQ(count("[data-agent-id]"), 3);
  EXPECT_TRUE(has_text("[data-testid=panel-agents]", "Ebene 1"));
  // The filter hides the one stopped agent: 3 - 1 = 2 remain, the main agent and "sub-aktiv".
  click("[data-testid=agent-only-active]");
  ASSERT_TRUE(eventually([&] { return count("[data-agent-id]") == 2; }, kStepTimeout));
  EXPECT_EQ(count("[data-agent-id='sub-fertig']"), 0);
  // localStorage holds strings, so the stored value is "true" in quotes and not a boolean. The
  // reload at the end of this test depends on it.
  EXPECT_EQ(driver_->execute("return localStorage.getItem('agentFilter_onlyActive');"), "true");
  click("[data-agent-id='sub-aktiv']");
  ASSERT_TRUE(wait_text("[data-testid=agent-details]", "Dateien lesen"));
  screenshot("02-agents");

  // Activity: the tool calls, newest first.
  open_tab("Aktivität");
  // Three tool events make two items, because the start and the end of "t1" share an id and belong
  // to one call.
  ASSERT_TRUE(eventually([&] { return count(".activity-item") == 2; }, kStepTimeout))
      << text_of("[data-testid=panel-activity]");
  // "t2" was started and has no end, so it is the running one; "t1" was ended with success and
  // must have lost that mark.
  EXPECT_TRUE(has_text(".activity-item.running", "cargo build --release"));
  EXPECT_TRUE(has_text(".activity-item:not(.running)", "main.rs"));
  screenshot("03-activity");

  // Monitor: the events, the error filter, the details, then clearing reaches the database.
  open_tab("Monitor");
  ASSERT_TRUE(wait_text("[data-testid=panel-monitor]", "API-Aufruf messages"));
  // Only the three "monitor" events count here; the agent and tool events of the same run do not
  // add to the total.
  EXPECT_EQ(text_of("[data-testid=monitor-total]"), "3");
  EXPECT_TRUE(has_text("[data-testid=panel-monitor]", "[420ms]"));
  // The page can be ahead of the database, so the stored events are polled. The limit of 10 leaves
  // room for surplus events to show up as a wrong count.
  EXPECT_TRUE(eventually([&] { return ok("load_monitor_events", {{"limit", 10}}).size() == 3; }, kStepTimeout));
  choose("[data-testid=monitor-filter]", "error");
  // Of the types api, error and tool, one event passes the filter, so the click that follows has a
  // single target.
  ASSERT_TRUE(eventually([&] { return count(".event") == 1; }, kStepTimeout));
  click(".event");
  ASSERT_TRUE(wait_text("[data-testid=monitor-details]", "timeout"));
  screenshot("04-monitor");
  // Back to all three events before clearing; otherwise an empty list could still be the work of
  // the filter.
  choose("[data-testid=monitor-filter]", "all");
  ASSERT_TRUE(eventually([&] { return count(".event") == 3; }, kStepTimeout));
  click("[data-testid=monitor-clear]");
  ASSERT_TRUE(wait_text("[data-testid=panel-monitor]", "Keine Events."));
  // The page's own list is empty by now; this shows that the stored events went as well and would
  // not return with a reload.
  EXPECT_TRUE(eventually([&] { return ok("load_monitor_events", {{"limit", 10}}).empty(); }, kStepTimeout));

  // The filter switch outlives a reload; new agent events are shown through it. The first answer
  // is stopped first: a reload takes up the agents of an answer still running.
  ok("stop_all_agents");
  // Stopping is awaited and not assumed: the reload must not begin until the backend reports no
  // running answer.
  ASSERT_TRUE(eventually([&] { return ok("get_running_answer").is_null(); }, kStepTimeout)) << app_output();
  reload();
  open_tab("Agents");
  ASSERT_TRUE(eventually([&] { return count("[data-testid=agent-only-active]") == 1; }, kStepTimeout));
  // A fresh page has no memory of the click, so a ticked box here can only come from the stored
  // setting.
  EXPECT_EQ(driver_->execute("return document.querySelector('[data-testid=agent-only-active]').checked;"), true);
  ok("send_message", {{"message", "Los"}});
  // The summary counts all three agents even with the filter on; the filter acts on the lines of
  // the tree alone.
  ASSERT_TRUE(wait_text("[data-testid=agent-summary]", "3 gesamt"));
  // The sub-agent's stop may come in a later delivery than its start.
  EXPECT_TRUE(eventually([&] { return count("[data-agent-id]") == 2; }, kStepTimeout))
      << text_of("[data-testid=panel-agents]");
  EXPECT_EQ(count("[data-agent-id='sub-fertig']"), 0);
}

// A run that ends with a tool call never reported as done, under a main agent with many
// sub-agents: once all stopped, nothing is shown as running, and the tree holds only the lines in view.
TEST_F(PanelsAtDefaultSize, ToolCallsWithoutEndEndWithTheRunAndManyAgentsStayLight) {
  // The script is put together in a loop and written before the application is launched, so the
  // whole run is ready when the message is sent.
  install_daemon();
  // Large enough that a tree with one element per agent would far exceed the limit of 100 checked
  // below.
  constexpr int kSubAgents = 1500;
  // The tool call starts before any sub-agent exists and gets no tool-end, so it belongs to the
  // main agent and only the end of the run can close it.
  Json run =
      Json::array({event("agent-started", {{"id", "main-1"}, {"type", "main"}, {"task", "Viele Teile"}}),
                   event("tool-start", {{"id", "t1"}, {"tool", "Bash"}, {"input", {{"command", "make test"}}}})});
  // The ids run from s0 to s1499; the last one is what the scroll to the bottom looks for.
  for (int i = 0; i < kSubAgents; ++i)
    run.push_back(event("subagent-started", {{"id", "s" + std::to_string(i)},
                                             {"type", "explore"},
                                             {"task", "Teil " + std::to_string(i)},
                                             {"parentAgentId", "main-1"}}));
  // No sub-agent gets a stop of its own, so this single event has to end 1501 agents and the open
  // tool call.
  run.push_back(event("all-stopped", Json::object()));
  write_script({{"message:Los", run}});
  launch();
  open_tab("Agents");
  ok("send_message", {{"message", "Los"}});
  // With 1500 sub-agents the text reads "1501 gesamt | 1 Main | 1500 Sub | 0 aktiv". The last part
  // makes the wait hold until the run's end has arrived, which the checks below need.
  ASSERT_TRUE(wait_text("[data-testid=agent-summary]", std::to_string(kSubAgents + 1) + " gesamt | 1 Main | " +
                                                           std::to_string(kSubAgents) + " Sub | 0 aktiv"))
      << text_of("[data-testid=panel-agents]");
  // Only the lines in view exist; the last sub-agent is reached by scrolling.
  EXPECT_LT(count("[data-agent-id]"), 100);
  EXPECT_EQ(count(".node.active"), 0);
  driver_->execute("var l = document.querySelector('.tree-lines'); l.scrollTop = l.scrollHeight;");
  // Polled because the line does not exist until the list has handled the scroll; the selector
  // looks for s1499.
  ASSERT_TRUE(eventually([&] { return count("[data-agent-id='s" + std::to_string(kSubAgents - 1) + "']") == 1; },
                         kStepTimeout));
  // Scrolling down took the main agent's line out of the view, so the list goes back to the top
  // and the line must exist again before it can be clicked.
  driver_->execute("document.querySelector('.tree-lines').scrollTop = 0;");
  ASSERT_TRUE(eventually([&] { return count("[data-agent-id='main-1']") == 1; }, kStepTimeout));
  // A click right after a scroll: the list lets it through.
  driver_->execute("document.querySelector('.tree-lines').scrollTop = 2;");
  click("[data-agent-id='main-1']");
  // The details open only if the click was let through, and they must list the one call of the
  // main agent.
  ASSERT_TRUE(eventually([&] { return count("[data-testid=agent-details] .call") == 1; }, kStepTimeout))
      << text_of("[data-testid=panel-agents]");
  EXPECT_TRUE(has_text("[data-testid=agent-details] .call", "ended")) << text_of("[data-testid=agent-details]");
  screenshot("06-many-agents");

  open_tab("Aktivität");
  ASSERT_TRUE(eventually([&] { return count(".activity-item") == 1; }, kStepTimeout))
      << text_of("[data-testid=panel-activity]");
  // The call must look neither running nor failed: no running class, no dot and no cross. Its
  // outcome is unknown, so either would tell the user something that was not reported.
  EXPECT_EQ(count(".activity-item.running"), 0);
  EXPECT_EQ(count(".activity-item .dot"), 0);
  EXPECT_FALSE(has_text(".activity-item .status", "✗"));
  // Marked as ended without its result, as in the agent's details.
  EXPECT_EQ(text_of(".activity-item .status"), "⊘");
  screenshot("07-tool-call-ended");
}

// Four panels in one launch. Each is first checked against values put in through commands, then
// changed by a click or by typing, and the change is looked up in the backend.
TEST_F(Panels, CostSettingsHooksAndContextShowTheBackendAndChangeIt) {
  install_daemon();  // a mode change goes to the daemon too
  launch();
  Json s = ok("create_session", {{"title", "Kostenprobe"}, {"workingDir", nullptr}});
  // These figures fix what the cost panel must show: 12000 + 3000 = 15000 tokens appear as
  // "15.0k", and a cost of 1.5 as "$1.50".
  ok("update_session_stats",
     {{"sessionId", s["id"]}, {"tokenInput", 12000}, {"tokenOutput", 3000}, {"costUsd", 1.5}, {"messageCount", 2}});
  // A pair for the settings list: this value must stay hidden while its key is shown, and the
  // harmless value set next must be readable.
  ok("set_setting", {{"key", "github_token"}, {"value", "ghp_geheim123"}});
  ok("set_setting", {{"key", "ui_sprache"}, {"value", "deutsch"}});

  // Cost: the stored session's totals.
  open_tab("Kosten");
  ASSERT_TRUE(wait_text("[data-testid=cost-total]", "$1.50")) << text_of("[data-testid=panel-perf]");
  EXPECT_TRUE(has_text("[data-testid=panel-perf]", "Gesamt (1 Sessions)"));
  EXPECT_TRUE(has_text("[data-testid=panel-perf]", "15.0k"));
  screenshot("05-cost");

  // Settings: mode and model switches reach the backend; a secret's value is masked.
  open_tab("Settings");
  ASSERT_TRUE(eventually([&] { return count("[data-mode=experten]") == 1; }, kStepTimeout))
      << text_of("[data-testid=panel-settings]");
  click("[data-mode=experten]");
  // A click returns before the command it sets off has been answered, so the backend is asked
  // repeatedly until the mode has arrived.
  EXPECT_TRUE(eventually([&] { return ok("get_agent_mode") == "experten"; }, kStepTimeout));
  ASSERT_TRUE(wait_text("[data-mode=experten]", "Aktiv")) << text_of("[data-testid=panel-settings]");
  screenshot("06-settings");
  click_text(".cat", "Modell");
  // More than one model is required, since the script below picks one that is not active and would
  // fail on a list without any.
  ASSERT_TRUE(eventually([&] { return count("[data-model]") > 1; }, kStepTimeout));
  // Chosen by the missing "active" class and not by name, so the test holds whichever model is
  // current and the click is a real change.
  std::string other = driver_->execute(
      "return [...document.querySelectorAll('[data-model]')].find(b => !b.classList.contains('active')).dataset.model;");
  click("[data-model='" + other + "']");
  EXPECT_TRUE(eventually([&] { return ok("get_current_model") == other; }, kStepTimeout));
  screenshot("07-settings-model");
  click_text(".cat", "Über");
  ASSERT_TRUE(eventually([&] { return count("[data-testid=settings-all]") == 1; }, kStepTimeout));
  click("[data-testid=settings-all] summary");
  // Waiting for the readable value first proves that the list is filled; the check that the
  // token's value is absent would pass on an empty list too.
  EXPECT_TRUE(wait_text("[data-testid=settings-all]", "deutsch"));
  EXPECT_TRUE(has_text("[data-testid=settings-all]", "github_token"));
  EXPECT_FALSE(has_text("[data-testid=settings-all]", "ghp_geheim123"));
  screenshot("08-settings-about");
  type("[data-testid=settings-search]", "opus");
  // While a search is entered, the category list is taken out of the page.
  EXPECT_TRUE(eventually([&] { return count(".cats") == 0; }, kStepTimeout));

  // Hooks: untick the first hook; the backend has it off.
  open_tab("Hooks");
  ASSERT_TRUE(eventually([&] { return count("[data-testid=panel-hooks] input[type=checkbox]") > 0; }, kStepTimeout))
      << text_of("[data-testid=panel-hooks]");
  // The hook's name is read from the page, so the test is not bound to a particular hook and can
  // find the same one in the backend's list.
  std::string hook =
      driver_->execute("return document.querySelector('[data-testid=panel-hooks] input[data-hook]').dataset.hook;");
  // The state before the click is kept because the check compares against it: what must hold is a
  // change, not a fixed value.
  bool before = driver_->execute("return document.querySelector('[data-testid=panel-hooks] input[data-hook]').checked;")
                    .get<bool>();
  click("[data-testid=panel-hooks] input[data-hook='" + hook + "']");
  EXPECT_TRUE(eventually(
      [&] {
        // The list is fetched anew on each poll. An entry without "enabled" takes the old state as
        // its default and so counts as unchanged, and a hook that is not listed gives false; both
        // let the polling go on until the time limit.
        for (const auto& h : ok("list_hooks"))
          if (h.value("name", "") == hook) return h.value("enabled", before) != before;
        return false;
      },
      kStepTimeout));
  screenshot("09-hooks");

  // Context: a new critical rule through the dialog.
  open_tab("Context");
  ASSERT_TRUE(wait_text("[data-testid=panel-context]", "Token"));
  click_text("[data-testid=panel-context] button", "Eintrag hinzufügen");
  ASSERT_TRUE(eventually([&] { return count("[data-testid=context-dialog]") == 1; }, kStepTimeout));
  type("[data-testid=context-key]", "keine-force-push");
  type("[data-testid=context-value]", "Niemals git push --force auf main.");
  click("[data-testid=context-save]");
  ASSERT_TRUE(eventually([&] { return count("[data-testid=context-dialog]") == 0; }, kStepTimeout));
  EXPECT_TRUE(eventually(
      [&] {
        // A row is an array with the key first and the value second. The key typed as
        // "keine-force-push" is stored as "rule:keine-force-push", because a critical rule gets
        // that prefix.
        for (const auto& row : ok("list_sticky_context"))
          if (row[0] == "rule:keine-force-push") return row[1] == "Niemals git push --force auf main.";
        return false;
      },
      kStepTimeout));
  ASSERT_TRUE(wait_text("[data-testid=panel-context]", "keine-force-push"));
  screenshot("10-context");
}

// The same markup is fed in as an audit entry and as a permission pattern, and every panel that
// shows it must show plain characters. The last part needs no knowledge server, so none is started
// in this test.
TEST_F(Panels, GuardRailsAddAndTestAPermissionWithTheLiveFeedHistoryShowsPlainText) {
  launch();
  // The markup sits in three fields, name, new value and reason, so a field that is inserted as
  // HTML is found even if the others are not. The entry is marked as corrected automatically, for
  // the "⚡ Auto" label awaited in the history.
  ok("add_audit_entry", {{"category", "setting"},
                         {"action", "update"},
                         {"itemId", "theme"},
                         {"itemName", kMarkup},
                         {"oldValue", "hell"},
                         {"newValue", kMarkup},
                         {"reason", "Prüfung " + kMarkup},
                         {"autoCorrected", true}});

  open_tab("Guard-Rails");
  ASSERT_TRUE(wait_text("[data-testid=panel-guards]", "Warte auf Tool-Nutzung..."))
      << text_of("[data-testid=panel-guards]");
  click("[data-subtab=rules]");
  click("[data-testid=guard-new]");
  type("[data-testid=guard-pattern]", "npm install " + kMarkup);
  type("[data-testid=guard-tool]", "Bash");
  click("[data-testid=guard-test]");
  // The wording of the verdict is left open; the dash is what tells a finished result from an
  // empty field.
  ASSERT_TRUE(wait_text("[data-testid=guard-test-result]", " — ")) << text_of("[data-testid=panel-guards]");
  // Testing a rule is itself a check of an action, so it adds the first item to the live feed.
  EXPECT_TRUE(wait_text("[data-subtab=live]", "Live (1)"));
  screenshot("11-guards-test");
  click("[data-testid=guard-save]");
  ASSERT_TRUE(eventually(
      [&] {
        // The stored pattern must equal the typed one exactly. Markup replaced by entities before
        // storing would fail here: turning it into harmless text is left to the display.
        for (const auto& p : ok("get_permissions"))
          if (p.value("pattern", "") == "npm install " + kMarkup) return true;
        return false;
      },
      kStepTimeout));
  ASSERT_TRUE(wait_text("[data-testid=panel-guards]", "npm install <img"));
  expect_plain("[data-testid=panel-guards]");
  screenshot("12-guards-rules");
  click("[data-subtab=live]");
  // The command has 12 + 50 = 62 characters, just over the limit of the live item, so the shown
  // text loses its last two and ends in "</...".
  ASSERT_TRUE(wait_text("[data-testid=panel-guards]", "npm install <img"));
  // The live item cuts the command after 60 characters.
  expect_plain("[data-testid=panel-guards]", ("npm install " + kMarkup).substr(0, 60) + "...");
  screenshot("13-guards-live");
  click("[data-subtab=blocked]");
  ASSERT_TRUE(wait_text("[data-testid=panel-guards]", "permanent blockiert"));
  screenshot("14-guards-blocked");

  open_tab("Historie");
  ASSERT_TRUE(wait_text("[data-testid=panel-audit]", "⚡ Auto")) << text_of("[data-testid=panel-audit]");
  expect_plain("[data-testid=panel-audit]");
  screenshot("15-history");
  // The entry added above has the category "setting", so a filter on "hook" must leave the list
  // empty.
  choose("[data-testid=audit-filter]", "hook");
  EXPECT_TRUE(wait_text("[data-testid=panel-audit]", "Keine Einträge"));

  // Without a knowledge server the panel shows the failed connection, not an empty list.
  open_tab("Wissen");
  ASSERT_TRUE(wait_text("[data-testid=kb-status]", "Offline")) << text_of("[data-testid=panel-knowledge]");
  EXPECT_TRUE(has_text("[data-testid=panel-knowledge]", "Verbindung zur Wissensbasis fehlgeschlagen."));
  EXPECT_FALSE(has_text("[data-testid=panel-knowledge]", "Keine Einträge vorhanden"));
  screenshot("20-knowledge-offline");
}

// Entries are saved by command and through the dialog, and each way is checked from the other
// side: the page shows what was stored, and the backend finds what was typed.
TEST_F(Panels, KnowledgeListsSearchesAndSavesMemoryShowsItsCounts) {
  // The server is started before the application is launched. Without one the test is skipped and
  // does not fail, as nothing here can be checked then.
  if (!start_mariadb()) GTEST_SKIP() << "no test MariaDB server";
  launch();
  Json saved = ok("save_knowledge", {{"entry",
                                      {{"category", "pattern"},
                                       {"title", "Deploy-Regel " + kMarkup},
                                       {"content", "Erst testen, dann ausrollen. " + kMarkup},
                                       {"tags", "deploy"},
                                       {"priority", 1},
                                       {"source", "e2e"},
                                       {"status", "active"},
                                       {"related_ids", nullptr}}}});
  // Saving answers with the number of the new entry; anything else means that the entry the rest
  // of the test looks for was not stored.
  ASSERT_TRUE(saved.is_number()) << saved;
  // Newer, but "Niedrig": the listing puts the "Kritisch" entry first.
  ok("save_knowledge", {{"entry",
                         {{"category", "pattern"},
                          {"title", "Randnotiz"},
                          {"content", "Kann warten."},
                          {"tags", nullptr},
                          {"priority", 4},
                          {"source", "e2e"},
                          {"status", "active"},
                          {"related_ids", nullptr}}}});
  ok("save_memory_entry", {{"entry",
                            {{"id", "mem-1"},
                             {"category", "Pattern"},
                             {"key", "stil"},
                             {"value", "kurz"},
                             {"sticky", true},
                             {"auto_load", true},
                             {"last_used", nullptr},
                             {"use_count", 0}}}});

  open_tab("Wissen");
  ASSERT_TRUE(wait_text("[data-testid=kb-status]", "Verbunden"))
      << text_of("[data-testid=panel-knowledge]") << app_output();
  ASSERT_TRUE(wait_text("[data-testid=kb-results]", "Randnotiz"));
  // The script gives the position of both titles, -1 for one that is missing, and all row texts
  // for the failure message. The backslash before u00ad is doubled because this is an ordinary C++
  // string, unlike the raw strings elsewhere, and JavaScript must still receive the escape.
  Json order = driver_->execute(
      "var rows = [...document.querySelectorAll('[data-kb-id]')].map(e => e.textContent.replace(/\\u00ad/g, ''));"
      "return [rows.findIndex(t => t.includes('Deploy-Regel')), rows.findIndex(t => t.includes('Randnotiz')), rows];");
  // The test server's own "Kritisch" entry may list before it: its time has microseconds, the
  // saved ones whole seconds of the same moment.
  EXPECT_GE(order[0].get<int>(), 0) << order;
  // Covers a missing "Randnotiz" as well: its position would be -1, which is not greater than a
  // position of 0 or more.
  EXPECT_GT(order[1].get<int>(), order[0].get<int>()) << order;
  expect_plain("[data-testid=kb-results]");
  click_text("[data-kb-id]", "Deploy-Regel");
  ASSERT_TRUE(eventually([&] { return count("[data-testid=kb-details]") == 1; }, kStepTimeout));
  expect_plain("[data-testid=kb-details]");
  screenshot("16-knowledge-details");
  // The details are closed again before the search field and the list behind them are used.
  click("[data-testid=kb-details] .tp-dialog-head button");

  // Search, then save a new entry through the dialog; the backend finds it.
  type("[data-testid=kb-search]", "ausrollen");
  click("[data-testid=kb-search-btn]");
  ASSERT_TRUE(wait_text("[data-testid=kb-results]", "Deploy-Regel"));
  screenshot("17-knowledge");
  click("[data-testid=kb-remember]");
  ASSERT_TRUE(eventually([&] { return count("[data-testid=kb-save-dialog]") == 1; }, kStepTimeout));
  type("[data-testid=kb-title]", "Backups prüfen");
  type("[data-testid=kb-content]", "Vor jedem Update die Sicherung zurückspielen.");
  screenshot("18-knowledge-save");
  click("[data-testid=kb-save]");
  ASSERT_TRUE(eventually([&] { return count("[data-testid=kb-save-dialog]") == 0; }, kStepTimeout));
  EXPECT_TRUE(eventually(
      [&] {
        // The query word stands in the content and not in the title, so the hit shows that the
        // content is searched.
        Json hits = ok("search_knowledge", {{"query", "Sicherung"}, {"category", nullptr}, {"limit", 5}});
        for (const auto& h : hits)
          if (h["entry"].value("title", "") == "Backups prüfen") return h["entry"].value("source", "") == "Tandrel";
        return false;
      },
      kStepTimeout));

  open_tab("Gedächtnis");
  // The expected numbers come from the backend and are not written down here, so entries stored by
  // anyone else before this point do not upset the comparison.
  Json stats = ok("load_memory");
  // The counts are read once without polling, so the panel must have finished loading; the line
  // with the last sync shows that it has.
  ASSERT_TRUE(wait_text("[data-testid=panel-memory]", "Letzter Sync: ")) << text_of("[data-testid=panel-memory]");
  EXPECT_EQ(text_of("[data-testid=memory-total]"), std::to_string(stats["total"].get<int>()));
  EXPECT_EQ(text_of("[data-testid=memory-sticky]"), std::to_string(stats["sticky"].get<int>()));
  EXPECT_TRUE(has_text("[data-testid=panel-memory]", "Pattern"));
  screenshot("19-memory");
}

// A display number nobody serves, from a range of its own.
int free_display_number() {
  // The start depends on the process id, so test processes running side by side usually begin at
  // different numbers: process 12345 starts at 7345. A number counts as free only if neither its
  // socket nor its lock file exists. Nothing reserves the number, so it should be used soon after
  // the call.
  for (int n = 7000 + static_cast<int>(::getpid() % 1000);; ++n)
    if (!fs::exists("/tmp/.X11-unix/X" + std::to_string(n)) && !fs::exists("/tmp/.X" + std::to_string(n) + "-lock"))
      return n;
}

// Walks through the sections of the programs panel in one launch, and then the voice tab. Each
// section is judged by an effect outside the page where there is one: a started program, the
// backend's state or a name on the bus.
TEST_F(Panels, ProgramsShowTheirSectionsAndEachSectionReachesTheDesktop) {
  // dolphin is a stand-in that records its arguments next to itself.
  fs::path bin = sandbox_.root() / "bin";
  fs::create_directories(bin);
  // The arguments go to a temporary file that is then renamed, so the poll for dolphin.args finds
  // either no file or a complete one. $0 is the path of the script, which puts the record beside
  // it.
  std::ofstream(bin / "dolphin")
      << "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"$0.args.tmp\" && mv \"$0.args.tmp\" \"$0.args\"\n";
  fs::permissions(bin / "dolphin", fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read);
  // Must be set before launch(), because the search path is handed over when the driver starts.
  driver_options_.path_prefix = bin.string();
  launch();
  open_tab("Programme");
  ASSERT_TRUE(eventually([&] { return count("[data-testid=programs-panel]") == 1; }, kStepTimeout));
  auto section = [&](const std::string& label) { click_text("[data-testid=programs-panel] nav button", label); };

  // Actions: the desktop actions from the backend; one starts its program in the background.
  ASSERT_TRUE(eventually([&] { return count("[data-action]") > 0; }, kStepTimeout)) << text_of("body");
  ASSERT_TRUE(wait_text("[data-testid=programs-panel] .body", "Desktop-Aktionen"));
  screenshot("programs", "final");
  // The panel keeps to its tab's height; its body scrolls, not the page.
  EXPECT_EQ(driver_->execute(R"JS(
    var panel = document.querySelector('[data-testid=programs-panel]');
    var pane = panel.closest('[role=tabpanel]');
    return panel.getBoundingClientRect().bottom <= pane.getBoundingClientRect().bottom + 1 &&
           getComputedStyle(panel.querySelector('.body')).overflowY === 'auto';
  )JS"),
            true);
  click("[data-action=dolphin]");
  ASSERT_TRUE(wait_text("[data-testid=action-message]", "dolphin gestartet"))
      << text_of("[data-testid=programs-panel]");
  ASSERT_TRUE(eventually([&] { return fs::exists(bin / "dolphin.args"); }, kStepTimeout));
  EXPECT_EQ(read_text(bin / "dolphin.args"), ".\n");

  // IDE: a port nobody listens on; the failed attempt shows and stays in the backend's state.
  section("VSCodium");
  ASSERT_TRUE(eventually([&] { return count("[data-testid=programs-ide] input") == 1; }, kStepTimeout));
  int ide_port = free_port();
  // Assigning a value from a script raises no event, so the input event is sent by hand; the panel
  // would otherwise go on using the port it had before.
  driver_->execute(R"JS(
    var el = document.querySelector('[data-testid=programs-ide] input');
    el.value = arguments[0]; el.dispatchEvent(new Event('input', {bubbles: true}));
  )JS",
                   Json::array({std::to_string(ide_port)}));
  click_text("[data-testid=programs-ide] button", "Verbinden");
  ASSERT_TRUE(eventually([&] { return count("[data-testid=programs-ide] .last-error") == 1; }, kStepTimeout))
      << text_of("[data-testid=programs-ide]");
  Json ide = ok("ide_status");
  // The default is the wrong answer on purpose: a status without this field counts as connected
  // and fails the check.
  EXPECT_FALSE(ide.value("connected", true));
  EXPECT_EQ(ide.value("port", 0), ide_port);
  EXPECT_TRUE(ide["last_error"].is_string()) << ide;

  // Playwright: the backend's hint.
  section("Playwright");
  // The expected text is fetched from the backend at the time of the check, so a reworded hint
  // does not break the test.
  ASSERT_TRUE(wait_text("[data-testid=programs-panel] .body", ok("playwright_info").value("hint", "?")));

  // D-Bus: the session bus's names, the bus itself among them.
  section("D-Bus");
  click_text("[data-testid=programs-panel] .body button", "Services laden");
  ASSERT_TRUE(wait_text("[data-testid=dbus-services]", "org.freedesktop.DBus"))
      << text_of("[data-testid=programs-panel]");

  // Xvfb: start on a free display, the backend reports it running, stop again.
  section("Xvfb");
  // The display must be off at first, or the running state awaited after the click would prove
  // nothing.
  ASSERT_TRUE(wait_text("[data-testid=xvfb-status]", "Nicht aktiv"));
  int n = free_display_number();
  // The fields are found by their position, the display number first and the screen size second,
  // so changing their order in the panel breaks this step. Both get an input event, as with the
  // port above.
  driver_->execute(R"JS(
    var box = document.querySelector('[data-testid=programs-panel] .body');
    var inputs = box.querySelectorAll('input');
    var set = function (el, v) { el.value = v; el.dispatchEvent(new Event('input', {bubbles: true})); };
    set(inputs[0], arguments[0]); set(inputs[1], '640x480x24');
  )JS",
                   Json::array({std::to_string(n)}));
  click_text("[data-testid=programs-panel] .body button", "Start");
  ASSERT_TRUE(wait_text("[data-testid=xvfb-status]", "Läuft auf :" + std::to_string(n)))
      << text_of("[data-testid=programs-panel]");
  Json state = ok("xvfb_status");
  EXPECT_TRUE(state.value("running", false));
  EXPECT_EQ(state.value("display_num", 0), n);
  click_text("[data-testid=programs-panel] .body button", "Stopp");
  ASSERT_TRUE(wait_text("[data-testid=xvfb-status]", "Nicht aktiv"));
  // Asked of the backend as well, with true as the default, so a missing field cannot pass for a
  // stopped display.
  EXPECT_FALSE(ok("xvfb_status").value("running", true));

  // The voice tab: its panel asks the backend which speech tools there are (none here).
  open_tab("Sprache");
  ASSERT_TRUE(wait_text("[data-testid=voice-whisper]", "Whisper ✗")) << text_of("[data-testid=voice-panel]");
  EXPECT_EQ(text_of("[data-testid=voice-piper]"), "Piper ✗");
  screenshot("voice", "final");
}

// In these keys the telling word is joined to others, "apikey" and "authtoken", so a mask that
// looks for whole words separated by underscores would let the values through.
TEST_F(PanelsAtDefaultSize, SettingsAboutShowsEveryLabelAndMasksSecretsInsideWords) {
  launch();
  ok("set_setting", {{"key", "openai_apikey"}, {"value", "sk-geheim-1"}});
  ok("set_setting", {{"key", "authtoken"}, {"value", "tok-geheim-2"}});
  ok("set_setting", {{"key", "ui_sprache"}, {"value", "deutsch"}});
  open_tab("Settings");
  ASSERT_TRUE(eventually([&] { return count("[data-testid=panel-settings] .cat") > 0; }, kStepTimeout));
  click_text(".cat", "Über");
  ASSERT_TRUE(eventually([&] { return count("[data-testid=settings-all]") == 1; }, kStepTimeout))
      << text_of("[data-testid=panel-settings]");
  for (const char* label : {"Version", "Framework", "Theme"}) EXPECT_TRUE(label_shown_whole(label)) << label;
  click("[data-testid=settings-all] summary");
  ASSERT_TRUE(wait_text("[data-testid=settings-all]", "deutsch"));
  // The keys themselves must stay readable; only their values are hidden.
  for (const char* key : {"openai_apikey", "authtoken"})
    EXPECT_TRUE(has_text("[data-testid=settings-all]", key)) << key;
  // Both secret values contain "geheim", so one search covers the two.
  EXPECT_FALSE(has_text("[data-testid=settings-all]", "geheim")) << text_of("[data-testid=settings-all]");
  screenshot("settings-about-default-size");
}

// The same panel is read under four states of the configuration file without restarting the
// application, so each reading has to come from the file as it is at that moment.
TEST_F(PanelsAtDefaultSize, PlaywrightStatusFollowsTheUsersMcpConfiguration) {
  launch();
  const fs::path config = sandbox_.home() / ".claude.json";
  // The panel is made anew each time its tab is opened, and reads the configuration then.
  auto status = [&] {
    // Another tab is opened first, because opening the tab that is already open would not build
    // the panel again.
    open_tab("Aktivität");
    open_tab("Programme");
    EXPECT_TRUE(eventually([&] { return count("[data-testid=programs-panel]") == 1; }, kStepTimeout));
    click_text("[data-testid=programs-panel] nav button", "Playwright");
    std::string shown;
    EXPECT_TRUE(eventually(
        [&] {
          // "Prüfe" stands there while the configuration is still being read. The text is kept in
          // `shown` on each poll, so the last one read is returned, and it also appears in the
          // failure message if the wait runs out.
          shown = text_of("[data-testid=playwright-status]");
          return !shown.empty() && shown.find("Prüfe") == std::string::npos;
        },
        kStepTimeout));
    return shown;
  };
  // `shown` is the beginning of the expected status, not all of it; without `shot` no screenshot
  // is taken.
  struct Case {
    const char* file;  // nullptr: no file
    std::string shown;
    const char* shot;
  };
  // The second case is a valid file with another server and must read like no file at all. In the
  // third the server is called "browser", so it has to be recognised by its arguments and not by
  // its name. The last is cut-off JSON, which must be reported as unreadable and not as
  // unconfigured.
  const Case cases[] = {
      {nullptr, "Status: ⚠️ Kein Playwright-MCP-Server konfiguriert", "playwright-none"},
      {R"({"mcpServers": {"git": {"command": "uvx", "args": ["mcp-server-git"]}}, "theme": "dark"})",
       "Status: ⚠️ Kein Playwright-MCP-Server konfiguriert", nullptr},
      {R"({"mcpServers": {"browser": {"type": "stdio", "command": "npx", "args": ["@playwright/mcp@latest"]}}})",
       "Status: ✅ MCP-Server konfiguriert", "playwright-configured"},
      {"{kaputt",
       "Status: ⚠️ MCP-Konfiguration nicht lesbar: ~/.claude.json parsen fehlgeschlagen: ", "playwright-unreadable"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file ? c.file : "(keine Datei)");
    if (c.file) {
      // The stream is a temporary that is closed at the end of this statement, so the content is
      // on disk before the panel reads it. Opening it also empties the file left by the case
      // before.
      std::ofstream(config) << c.file;
    } else {
      // Removing a file that does not exist is no error, so the case without a file may come
      // first.
      fs::remove(config);
    }
    std::string shown = status();
    // Compares the beginning only: in the unreadable case the parser's own message follows the
    // colon.
    EXPECT_EQ(shown.rfind(c.shown, 0), 0u) << shown;
    if (c.shot) screenshot(c.shot);
  }
}

TEST_F(PanelsAtDefaultSize, ProgramActionResultsComeAndGoWithoutMovingTheCards) {
  launch();
  open_tab("Programme");
  ASSERT_TRUE(eventually([&] { return count("[data-action=kate_file]") == 1; }, kStepTimeout)) << text_of("body");
  // Gives name, left and top of every card as one string, so a single comparison covers their
  // number, order and place. Positions are rounded, so 120.3 and 120.4 count as the same.
  auto cards = [&] {
    return driver_
        ->execute(R"JS(
      return JSON.stringify([...document.querySelectorAll('[data-action]')].map(function (c) {
        var r = c.getBoundingClientRect();
        return [c.getAttribute('data-action'), Math.round(r.left), Math.round(r.top)];
      }));)JS")
        .get<std::string>();
  };
  // Taken while no result is shown yet; the cards have been awaited above, so this is not an empty
  // list.
  const std::string before = cards();
  // Two results, the second while the first is still shown: each replaces what is there, and the
  // cards stay where the pointer found them.
  for (auto [action, result] :
       {std::pair{"dolphin_path", "❌ Pfad-Argument fehlt"}, {"kate_file", "❌ Datei-Argument fehlt"}}) {
    SCOPED_TRACE(action);
    // Both actions need an argument that is not given here, so they answer with an error and no
    // program is started.
    click(std::string("[data-action=") + action + "]");
    ASSERT_TRUE(wait_text("[data-testid=action-message]", result)) << text_of("[data-testid=programs-panel]");
    // Compared while the result is on screen, the moment at which a message placed above the cards
    // would push them down.
    EXPECT_EQ(cards(), before);
    EXPECT_EQ(count("[data-testid=action-message]"), 1);
  }
  screenshot("programs-result");
}

// Two items for the same command are in the feed when one of them is allowed. The grant must
// settle both and leave a single rule behind.
TEST_F(PanelsAtDefaultSize, AQuickAllowIsGrantedOnceAndTheItemShowsItIsAllowed) {
  launch();
  open_tab("Guard-Rails");
  ASSERT_TRUE(wait_text("[data-testid=panel-guards]", "Warte auf Tool-Nutzung..."));
  const std::string command = "npm install --save-dev vitest";
  // The same check twice gives two live items, both offering the quick allow.
  for (int i = 0; i < 2; ++i) ok("check_action", {{"tool", "Bash"}, {"command", command}, {"path", nullptr}});
  ASSERT_TRUE(wait_text("[data-subtab=live]", "Live (2)"));
  ASSERT_TRUE(eventually([&] { return count(".live .quick") == 2; }, kStepTimeout));
  screenshot("guards-quick-allow");

  click(".live .quick");
  // One click, two granted marks: the other item holds the same command, so it must not go on
  // offering a grant that is already there.
  ASSERT_TRUE(eventually([&] { return count("[data-testid=guard-granted]") == 2; }, kStepTimeout))
      << text_of("[data-testid=panel-guards]");
  EXPECT_EQ(count(".live .quick"), 0);
  EXPECT_TRUE(has_text("[data-testid=guard-granted]", "✅ Erlaubt (Session)"));
  Json rules = ok("get_permissions");
  ASSERT_EQ(rules.size(), 1u) << rules;
  // The rule holds the full command as it was checked, not a wider pattern made from it.
  EXPECT_EQ(rules[0]["pattern"], command);
  EXPECT_EQ(rules[0]["permission_type"], "Session");
  // The command is allowed now: a new check of it needs no grant.
  ok("check_action", {{"tool", "Bash"}, {"command", command}, {"path", nullptr}});
  // The third item is awaited first; counting the buttons before it arrives would give 0 without
  // saying anything about it.
  ASSERT_TRUE(wait_text("[data-subtab=live]", "Live (3)"));
  EXPECT_EQ(count(".live .quick"), 0);
  screenshot("guards-granted");
}

}  // namespace
