// The main window by keyboard alone: the real executable under WebKitWebDriver, driven with real
// Tab, Enter, Space, arrow and Escape presses. A control in focus can be seen, a control that goes
// away (a deleted session, project, rule or entry, a button that turns into text) hands the focus
// on, a dialog takes the focus and keeps it until it closes, closing a form or dialog gives the
// focus back to the control that opened it, and the pane dividers move in small steps. With
// TANDREL_SCREENSHOTS set, the views land in its "keyboard" subfolder.
#include <gtest/gtest.h>
#include <algorithm>
#include <functional>

#include "peer_app_test.h"

namespace {

using namespace e2e;

const std::string kArrowLeft = "\xEE\x80\x92";   // U+E012
const std::string kArrowRight = "\xEE\x80\x94";  // U+E014

class Keyboard : public PeerAppTest {
 protected:
  Keyboard() : PeerAppTest(1400, 900, "[data-testid=tabs-right]") { screenshots_ = "keyboard"; }

  // The element in focus, as a test message names it.
  std::string focused() {
    Json shown = driver_->execute(R"JS(
      var e = document.activeElement;
      if (!e || e === document.body) return 'the page body';
      return e.tagName.toLowerCase() + (e.className ? '.' + String(e.className).split(' ')[0] : '') + ' "' +
             (e.textContent || e.placeholder || '').trim().slice(0, 40) + '"';)JS");
    return shown.is_string() ? shown.get<std::string>() : shown.dump();
  }
  bool focus_is(const std::string& selector) {
    return driver_->execute("return !!document.activeElement && document.activeElement.matches(arguments[0]);",
                            Json::array({selector})) == true;
  }
  // Where the user's keyboard starts: the first element of `selector` holding `text`.
  void focus_on(const std::string& selector, const std::string& text = "") {
    ASSERT_EQ(driver_->execute(R"JS(
      var text = arguments[1];
      var e = [...document.querySelectorAll(arguments[0])].find(function (x) { return x.textContent.replace(/\u00ad/g, '').indexOf(text) >= 0; });
      if (!e) return false;
      e.focus();
      return true;)JS",
                               Json::array({selector, text})),
              true)
        << selector << " " << text;
  }
  // Tab, as often as it takes (at most `presses`), to an element of `selector`.
  void tab_to(const std::string& selector, int presses = 6) {
    for (int i = 0; i < presses && !focus_is(selector); ++i) press({kTab});
    ASSERT_TRUE(focus_is(selector)) << "the focus is on " << focused() << ", not on " << selector;
  }
  // Why the focused element cannot be seen, or empty: it must be drawn, not (nearly) transparent,
  // with a focus outline (a text field: with the accent-coloured border; a pane divider: filled
  // with the accent colour).
  std::string unseen_focus() {
    Json seen = driver_->execute(R"JS(
      var e = document.activeElement;
      if (!e || e === document.body) return 'nothing has the focus';
      var cs = getComputedStyle(e), opacity = 1;
      for (var a = e; a; a = a.parentElement) opacity *= parseFloat(getComputedStyle(a).opacity);
      var r = e.getBoundingClientRect();
      var field = e.matches('textarea, select, input:not([type=checkbox]):not([type=radio])');
      if (opacity < 0.5) return 'transparent (' + opacity + ')';
      if (r.width < 1 || r.height < 1) return 'not drawn';
      var accent = 'rgb(61, 174, 233)';
      if (field) return cs.borderTopColor === accent ? '' : 'no accent border (' + cs.borderTopColor + ')';
      if (cs.outlineStyle !== 'none' && parseFloat(cs.outlineWidth) >= 1) return '';
      return e.matches('.divider') && cs.backgroundColor === accent ? '' : 'no outline';)JS");
    return seen.is_string() ? seen.get<std::string>() : seen.dump();
  }
  // The focus is inside the first element of `selector`.
  bool focus_inside(const std::string& selector) {
    return driver_->execute(
               "var r = document.querySelector(arguments[0]); return !!r && r.contains(document.activeElement);",
               Json::array({selector})) == true;
  }
  bool focus_on_body() { return driver_->execute("return document.activeElement === document.body;") == true; }
  // The widths of the four panes, left to right.
  std::vector<double> pane_widths() {
    return driver_
        ->execute(
            "return [...document.querySelectorAll('[data-pane]')].map(function (p) { return "
            "p.getBoundingClientRect().width; });")
        .get<std::vector<double>>();
  }
  std::string title_of_focused_row() {
    return driver_->execute(
        "var r = document.activeElement.closest('.session-item');"
        "return r ? r.querySelector('.title').textContent.replace(/\\u00ad/g, '') : '';");
  }
};

TEST_F(Keyboard, ADeletedSessionsFocusMovesToTheNextRowAndAtLastToNew) {
  launch();
  for (const char* title : {"Älteste Sitzung", "Mittlere Sitzung", "Neueste Sitzung"})
    ok("create_session", {{"title", title}, {"workingDir", nullptr}});
  reload();
  ASSERT_TRUE(eventually([&] { return count(".session-item") == 3; }, kStepTimeout));

  // From "+ Neu" the keyboard reaches the newest row's delete button, and it can be seen.
  focus_on("[data-testid=session-new]");
  ASSERT_NO_FATAL_FAILURE(tab_to(".session-item .btn-delete"));
  EXPECT_EQ(title_of_focused_row(), "Neueste Sitzung");
  EXPECT_EQ(unseen_focus(), "") << focused();
  screenshot("01-delete-in-focus");

  // Enter deletes at once; the focus moves on to the row below, which takes its place.
  for (const char* next : {"Mittlere Sitzung", "Älteste Sitzung"}) {
    SCOPED_TRACE(next);
    int before = count(".session-item");
    press({kEnter});
    ASSERT_TRUE(eventually([&] { return count(".session-item") == before - 1; }, kStepTimeout));
    ASSERT_TRUE(eventually([&] { return focus_is(".session-item"); }, kStepTimeout)) << focused();
    EXPECT_EQ(title_of_focused_row(), next);
    ASSERT_NO_FATAL_FAILURE(tab_to(".session-item .btn-delete", 1));
  }
  press({kEnter});
  ASSERT_TRUE(eventually([&] { return count(".session-item") == 0; }, kStepTimeout));
  EXPECT_TRUE(eventually([&] { return focus_is("[data-testid=session-new]"); }, kStepTimeout)) << focused();
  EXPECT_EQ(ok("list_sessions").size(), 0u);
  // Enter on a row's delete button deletes only: it did not choose the session first.
  EXPECT_EQ(ok("get_active_session"), nullptr);
  screenshot("02-last-deleted");
}

TEST_F(Keyboard, ClosingAFormOrDialogGivesTheFocusBackToItsOpener) {
  launch();
  struct Case {
    const char* name;
    std::string tab;     // the right-hand tab that shows it, or empty for the session list
    std::string opener;  // selector of the control that opens it
    std::string opener_text;
    std::string inside;  // a control in it the user tabs to
    std::string shown;   // present while it is open
  };
  const Case cases[] = {
      {"new session", "", "[data-testid=session-new]", "", ".new-form textarea", ".new-form"},
      {"project menu", "", "[data-testid=project-bar] .project-current", "", ".btn-project-add", ".project-dropdown"},
      {"new rule", "guards", "[data-testid=guard-new]", "", "[data-testid=guard-pattern]",
       "[data-testid=guard-pattern]"},
      {"context entry", "context", "[data-testid=panel-context] button", "Eintrag hinzufügen",
       "[data-testid=context-value]", "[data-testid=context-dialog]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (!c.tab.empty()) click("[data-testid=tabs-right] [role=tab][data-tab=" + c.tab + "]");
    if (c.tab == "guards") {
      ASSERT_TRUE(eventually([&] { return count("[data-subtab=rules]") == 1; }, kStepTimeout));
      click("[data-subtab=rules]");
    }
    ASSERT_TRUE(eventually([&] { return count(c.opener) > 0; }, kStepTimeout));
    focus_on(c.opener, c.opener_text);
    press({kEnter});
    ASSERT_TRUE(eventually([&] { return count(c.shown) == 1; }, kStepTimeout));
    ASSERT_NO_FATAL_FAILURE(tab_to(c.inside, 8));
    press({kEscape});
    ASSERT_TRUE(eventually([&] { return count(c.shown) == 0; }, kStepTimeout));
    EXPECT_TRUE(eventually([&] { return focus_is(c.opener); }, kStepTimeout)) << focused();
    EXPECT_NE(focused().find(c.opener_text), std::string::npos) << focused();
  }
}

TEST_F(Keyboard, EveryStopOfTheTabKeyCanBeSeen) {
  launch();
  ok("create_session", {{"title", "Eine Sitzung"}, {"workingDir", "/home/anna/projekte/rechnungen"}});
  ok("save_project", {{"project",
                       {{"id", "p1"},
                        {"name", "Rechnungen"},
                        {"working_dir", "/home/anna/projekte/rechnungen"},
                        {"claude_md_path", nullptr},
                        {"description", nullptr},
                        {"last_used", "2026-03-02T09:15:00.000Z"},
                        {"created_at", "2026-01-12T08:00:00.000Z"},
                        {"session_count", 0}}}});
  reload();
  ASSERT_TRUE(eventually([&] { return count(".session-item") == 1; }, kStepTimeout));
  // With the project menu open, its rows and their remove buttons are stops too.
  click("[data-testid=project-bar] .project-current");
  ASSERT_TRUE(eventually([&] { return count(".project-item") == 1; }, kStepTimeout));
  focus_on("[data-testid=project-bar] .project-current");
  std::vector<std::string> stops;
  for (int i = 0; i < 40; ++i) {
    press({kTab});
    std::string where = focused();
    stops.push_back(where);
    // A focus shown by a colour change is seen once its short transition has run.
    std::string unseen;
    eventually([&] { return (unseen = unseen_focus()).empty(); }, 10s);
    EXPECT_EQ(unseen, "") << "stop " << i << ": " << where;
  }
  // The stops ran through the sidebar's controls.
  auto reached = [&](const std::string& text) {
    return std::any_of(stops.begin(), stops.end(),
                       [&](const std::string& s) { return s.find(text) != std::string::npos; });
  };
  for (const char* control : {"✕", "+ Projekt hinzufügen", "+ Neu", "🗑️"}) EXPECT_TRUE(reached(control)) << control;
  screenshot("03-tab-stops");
}

// The dialogs over the whole window, each opened by a key on its opener: the focus is in the
// dialog at once, no Tab or Shift+Tab takes it out, nothing behind it takes the focus, and Escape
// gives it back to the opener.
TEST_F(Keyboard, ADialogTakesTheFocusAndNoTabLeavesItUntilItCloses) {
  install_daemon();
  write_script({{"message:Was ist neu?",
                 Json::array({{{"event", "agent-started"}, {"payload", {{"id", "main-k"}, {"type", "main"}}}},
                              {{"event", "text"}, {"payload", {{"text", "Die Exporte laufen jetzt nachts."}}}},
                              {{"event", "result"},
                               {"payload",
                                {{"text", "Die Exporte laufen jetzt nachts."},
                                 {"session_id", "claude-keys"},
                                 {"cost", 0.01},
                                 {"tokens", {{"input", 10}, {"output", 5}}},
                                 {"model", "claude-sonnet-4-20250514"}}}},
                              {{"event", "agent-stopped"}, {"payload", {{"id", "main-k"}}}}})}});
  launch();
  // An update server that refuses at once: the manual check opens the dialog with its failure.
  ok("set_setting", {{"key", "update_host"}, {"value", "127.0.0.1:9"}});
  ok("create_session", {{"title", "Eine Sitzung"}, {"workingDir", nullptr}});
  reload();
  ASSERT_TRUE(eventually([&] { return count(".session-item.active") == 1; }, kStepTimeout));
  type("[data-testid=chat-input]", "Was ist neu?" + kEnter);
  bool answered = wait_text(".message.assistant .markdown", "nachts");
  screenshot("04-dialog-00-answered");
  ASSERT_TRUE(answered) << app_output();

  struct Case {
    const char* name;
    std::string tab;  // the right-hand tab that shows the opener, or empty
    std::string opener, opener_text;
    std::vector<std::string> keys;  // what opens it, pressed on the opener
    std::string dialog;
  };
  const Case cases[] = {
      {"context entry",
       "context",
       "[data-testid=panel-context] button",
       "Eintrag hinzufügen",
       {kEnter},
       "[data-testid=context-dialog]"},
      {"remember",
       "",
       ".message.assistant .act[title='Das merken']",
       "",
       {kEnter},
       "[role=dialog][aria-label='Das merken']"},
      {"update",
       "settings",
       "[data-testid=panel-settings] .tp-btn.update",
       "Nach Updates suchen",
       {kEnter},
       "[data-update-dialog] [role=dialog]"},
      {"quick actions", "", "[data-testid=chat-input]", "", {kControl, "k"}, "[role=dialog][aria-label=Quick-Actions]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (!c.tab.empty()) click("[data-testid=tabs-right] [role=tab][data-tab=" + c.tab + "]");
    if (c.tab == "settings") {
      ASSERT_TRUE(eventually([&] { return count("[data-testid=panel-settings] .cat") > 0; }, kStepTimeout));
      click_text("[data-testid=panel-settings] .cat", "Über");
    }
    ASSERT_TRUE(eventually([&] { return count(c.opener) > 0; }, kStepTimeout));
    focus_on(c.opener, c.opener_text);
    press(c.keys);
    ASSERT_TRUE(eventually([&] { return count(c.dialog) == 1; }, kStepTimeout));
    // No Tab is needed to reach it.
    EXPECT_TRUE(eventually([&] { return focus_inside(c.dialog); }, kStepTimeout)) << focused();
    screenshot(std::string("04-dialog-") + c.name);
    for (const auto& keys : {std::vector<std::string>{kTab}, std::vector<std::string>{kShift, kTab}})
      for (int i = 0; i < 12; ++i) {
        press(keys);
        ASSERT_TRUE(focus_inside(c.dialog))
            << (keys.size() == 1 ? "Tab " : "Shift+Tab ") << i + 1 << " left it for " << focused();
      }
    // The page behind takes no focus, not even from a script.
    EXPECT_EQ(driver_->execute("var b = document.querySelector('.session-item .btn-delete'); b.focus();"
                               "return document.activeElement === b;"),
              false);
    EXPECT_TRUE(focus_inside(c.dialog)) << focused();
    press({kEscape});
    ASSERT_TRUE(eventually([&] { return count(c.dialog) == 0; }, kStepTimeout));
    EXPECT_TRUE(eventually([&] { return focus_is(c.opener); }, kStepTimeout)) << focused();
  }
  // Nothing behind was pressed meanwhile: the session is still there.
  EXPECT_EQ(ok("list_sessions").size(), 1u);
}

// Enter on a control that then goes away or turns into text: the focus goes to what stands in its
// place, never to the page body.
TEST_F(Keyboard, TheFocusStaysInItsPlaceWhenItsControlGoesAway) {
  launch();
  for (auto [id, name] : {std::pair{"p1", "Alpha-Projekt"}, {"p2", "Beta-Projekt"}})
    ok("save_project", {{"project",
                         {{"id", id},
                          {"name", name},
                          {"working_dir", std::string("/home/anna/") + id},
                          {"claude_md_path", nullptr},
                          {"description", nullptr},
                          {"last_used", "2026-03-02T09:15:00.000Z"},
                          {"created_at", "2026-01-12T08:00:00.000Z"},
                          {"session_count", 0}}}});
  for (const char* pattern : {"npm install *", "cargo build *"})
    ok("add_permission", {{"pattern", pattern},
                          {"tool", "Bash"},
                          {"pathPattern", nullptr},
                          {"permissionType", "permanent"},
                          {"action", "allow"}});
  for (const char* key : {"rule:erste-regel", "rule:zweite-regel"})
    ok("set_sticky_context", {{"key", key}, {"value", "Eine Regel"}, {"priority", 1}});
  reload();

  struct Case {
    const char* name;
    std::function<void()> show;  // shows the control
    std::string control;         // what Enter is pressed on (its first match)
    std::function<bool()> done;  // the action has had its effect
    std::string region;          // where the focus must be afterwards
  };
  auto right_tab = [&](const std::string& id) {
    return [this, id] { click("[data-testid=tabs-right] [role=tab][data-tab=" + id + "]"); };
  };
  const Case cases[] = {
      {"project removed", [&] { click("[data-testid=project-bar] .project-current"); }, ".btn-project-delete",
       [&] { return count(".project-item") == 1; }, ".project-item"},
      {"rule removed",
       [&] {
         right_tab("guards")();
         ASSERT_TRUE(eventually([&] { return count("[data-subtab=rules]") == 1; }, kStepTimeout));
         click("[data-subtab=rules]");
       },
       "[data-testid=panel-guards] [title='Regel löschen']",
       [&] { return count("[data-testid=panel-guards] [title='Regel löschen']") == 1; }, "[data-testid=panel-guards]"},
      {"context entry removed", right_tab("context"), "[data-testid=panel-context] .del",
       [&] { return count("[data-testid=panel-context] .del") == 1; }, "[data-testid=panel-context]"},
      {"quick allow",
       [&] {
         right_tab("guards")();
         ASSERT_TRUE(eventually([&] { return count("[data-subtab=live]") == 1; }, kStepTimeout));
         click("[data-subtab=live]");
         ok("check_action", {{"tool", "Bash"},
                             {"command", "psql -h db.example -U buchhaltung -c 'DELETE FROM buchungen'"},
                             {"path", nullptr}});
       },
       "[data-testid=panel-guards] .quick", [&] { return count("[data-testid=guard-granted]") == 1; },
       "[data-testid=panel-guards]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_NO_FATAL_FAILURE(c.show());
    ASSERT_TRUE(eventually([&] { return count(c.control) > 0; }, kStepTimeout)) << c.control;
    focus_on(c.control);
    press({kEnter});
    ASSERT_TRUE(eventually(c.done, kStepTimeout)) << app_output();
    EXPECT_TRUE(eventually([&] { return focus_inside(c.region); }, kStepTimeout)) << "the focus is on " << focused();
    EXPECT_FALSE(focus_on_body());
    EXPECT_EQ(unseen_focus(), "") << focused();
    screenshot(std::string("05-after-") + c.name);
  }
}

// Enter on a knowledge panel's "reconnect" without its server: the attempt fails again and its
// button stands anew; the focus stays in the panel, on no page body.
TEST_F(Keyboard, TheFocusStaysInTheKnowledgePanelWhenItsReconnectFailsAgain) {
  launch();
  click("[data-testid=tabs-middle] [role=tab][data-tab=knowledge]");
  ASSERT_TRUE(wait_text("[data-testid=kb-status]", "Offline")) << text_of("[data-testid=panel-knowledge]");
  const std::string button = "[data-testid=panel-knowledge] .tp-error button";
  ASSERT_TRUE(eventually([&] { return count(button) == 1; }, kStepTimeout));
  focus_on(button, "Erneut verbinden");
  driver_->execute("window.__reconnect = document.activeElement;");
  press({kEnter});
  // The attempt ran: the old button is gone, a new one stands in its place.
  ASSERT_TRUE(eventually([&] { return driver_->execute("return !window.__reconnect.isConnected;") == true; },
                         kStepTimeout));
  ASSERT_TRUE(wait_text("[data-testid=kb-status]", "Offline")) << text_of("[data-testid=panel-knowledge]");
  ASSERT_TRUE(eventually([&] { return count(button) == 1; }, kStepTimeout));
  EXPECT_TRUE(eventually([&] { return focus_inside("[data-testid=tabs-middle]"); }, kStepTimeout))
      << "the focus is on " << focused();
  EXPECT_FALSE(focus_on_body());
  screenshot("07-after-reconnect");
}

// Enter on "try again" under a session list that failed to load: once it loads, the button is gone
// and the focus is on what stands in the list now.
TEST_F(Keyboard, TheFocusStaysInTheSessionListWhenItsRetryButtonGoes) {
  launch();
  ok("create_session", {{"title", "Bleibt erhalten"}, {"workingDir", nullptr}});
  const std::filesystem::path db = sandbox_.data_home() / "de.quellnor.tandrel" / "tandrel.db";
  ASSERT_EQ(exec_sql(db, "ALTER TABLE sessions RENAME TO sessions_weg"), "");
  reload();
  const std::string retry = ".session-list [data-testid=panel-error] button";
  ASSERT_TRUE(eventually([&] { return count(retry) == 1; }, kStepTimeout)) << text_of(".session-list");
  ASSERT_EQ(exec_sql(db, "ALTER TABLE sessions_weg RENAME TO sessions"), "");
  focus_on(retry, "Erneut versuchen");
  press({kEnter});
  ASSERT_TRUE(wait_text(".session-item", "Bleibt erhalten")) << text_of(".session-list");
  EXPECT_EQ(count(retry), 0);
  EXPECT_TRUE(eventually([&] { return focus_inside(".session-list"); }, kStepTimeout))
      << "the focus is on " << focused();
  EXPECT_FALSE(focus_on_body());
  EXPECT_EQ(unseen_focus(), "") << focused();
  screenshot("08-after-retry");
}

// Enter on a model in the settings: the button is disabled while the switch runs, then it is the
// active one and has the focus again.
TEST_F(Keyboard, AModelChosenByKeyboardKeepsTheFocus) {
  install_daemon();
  launch();
  click("[data-testid=tabs-right] [role=tab][data-tab=settings]");
  ASSERT_TRUE(eventually([&] { return count("[data-testid=panel-settings] .cat") > 0; }, kStepTimeout));
  click_text("[data-testid=panel-settings] .cat", "Modell");
  ASSERT_TRUE(eventually([&] { return count("[data-model]") > 1; }, kStepTimeout));
  std::string other = driver_->execute(
      "return [...document.querySelectorAll('[data-model]')].find(b => !b.classList.contains('active')).dataset.model;");
  const std::string chosen = "[data-model='" + other + "']";
  focus_on(chosen);
  press({kEnter});
  ASSERT_TRUE(eventually([&] { return ok("get_current_model") == other; }, kStepTimeout)) << app_output();
  ASSERT_TRUE(eventually([&] { return count(chosen + ".active:not([disabled])") == 1; }, kStepTimeout))
      << text_of("[data-testid=panel-settings]");
  EXPECT_TRUE(eventually([&] { return focus_is(chosen); }, kStepTimeout)) << "the focus is on " << focused();
  EXPECT_FALSE(focus_on_body());
  EXPECT_EQ(unseen_focus(), "") << focused();
  screenshot("09-after-model");
}

// The session list by keyboard and mouse: the first session made from the empty list, "+ Neu"
// opened a second time with the mouse, and Space on a row.
TEST_F(Keyboard, TheSessionListsFormTakesTheFocusAndSpaceChoosesARow) {
  launch();
  ASSERT_TRUE(eventually([&] { return count(".btn-first") == 1; }, kStepTimeout));
  focus_on(".btn-first");
  press({kEnter});
  ASSERT_TRUE(eventually([&] { return focus_is(".new-form textarea"); }, kStepTimeout)) << focused();
  press({"E", "r", "s", "t", "e"});
  press({kEnter});
  ASSERT_TRUE(eventually([&] { return count(".session-item") == 1; }, kStepTimeout));
  EXPECT_TRUE(eventually([&] { return focus_is(".session-item"); }, kStepTimeout)) << focused();
  EXPECT_EQ(title_of_focused_row(), "Erste");

  // Opened, closed and opened again with the mouse: each time the field has the focus, so what is
  // typed goes into it and a blank does not press "✕".
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    pointer_click("[data-testid=session-new]");
    ASSERT_TRUE(eventually([&] { return focus_is(".new-form textarea"); }, kStepTimeout)) << focused();
    press({" "});
    press({"x"});
    EXPECT_EQ(count(".new-form"), 1);
    if (round == 0) pointer_click("[data-testid=session-new]");
    ASSERT_TRUE(eventually([&] { return count(".new-form") == (round == 0 ? 0 : 1); }, kStepTimeout));
  }
  EXPECT_EQ(driver_->execute("return document.querySelector('.new-form textarea').value;"), " x x");
  screenshot("06-new-form-again");
  press({kEscape});

  // Space on the row that is not chosen chooses it.
  ok("create_session", {{"title", "Zweite"}, {"workingDir", nullptr}});
  reload();
  ASSERT_TRUE(eventually([&] { return count(".session-item") == 2; }, kStepTimeout));
  std::string other = driver_->execute("return document.querySelector('.session-item:not(.active)').dataset.session;");
  focus_on(".session-item:not(.active)");
  press({" "});
  EXPECT_TRUE(eventually([&] { return ok("get_active_session").value("id", "") == other; }, kStepTimeout));
  EXPECT_TRUE(eventually([&] { return count("[data-session='" + other + "'].active") == 1; }, kStepTimeout));
}

// A divider moved by the arrow keys moves a small step per press; moved back, every pane has its
// width again, the one pushed past its neighbour included, and so it is kept for the next start.
TEST_F(Keyboard, ArrowKeysMoveADividerInSmallStepsAndBackAgain) {
  launch();
  const std::vector<double> start = pane_widths();
  ASSERT_EQ(start.size(), 4u);
  const std::string divider = "[data-pane] + .divider + [data-pane] + .divider";  // chat | middle tabs
  focus_on(divider);
  ASSERT_TRUE(focus_is(divider)) << focused();
  press({kArrowRight});
  std::vector<double> one = pane_widths();
  const double step = one[1] - start[1];
  EXPECT_GT(step, 1400 * 0.01);
  EXPECT_LT(step, 1400 * 0.03);
  EXPECT_NEAR(one[2], start[2] - step, 1.5);
  // On until the middle pane is at its minimum, and past it: the right pane gives the rest.
  for (int i = 0; i < 9; ++i) press({kArrowRight});
  std::vector<double> far = pane_widths();
  EXPECT_NEAR(far[2], 1400 * 0.10, 3);
  EXPECT_LT(far[3], start[3] - step);
  for (int i = 0; i < 10; ++i) press({kArrowLeft});
  std::vector<double> back = pane_widths();
  for (int i = 0; i < 4; ++i) EXPECT_NEAR(back[i], start[i], 1.5) << "pane " << i;
  // The pane group keeps its layout a moment after the last change: the reload comes once the
  // kept layout is the one shown.
  ASSERT_TRUE(eventually(
      [&] {
        return driver_->execute(R"JS(
          var shown = [...document.querySelectorAll('.workbench > [data-pane]')].map(function (p) {
            return parseFloat(p.style.flexGrow);
          });
          var kept = JSON.parse(localStorage.getItem('tandrel-panels') || '{}');
          return Object.values(kept).some(function (k) {
            return k.layout && k.layout.length === shown.length && k.layout.every(function (x, i) {
              return Math.abs(x - shown[i]) < 0.01;
            });
          });)JS") == true;
      },
      kStepTimeout));
  reload();
  std::vector<double> kept = pane_widths();
  for (int i = 0; i < 4; ++i) EXPECT_NEAR(kept[i], start[i], 1.5) << "pane " << i << " after a reload";
}

}  // namespace
