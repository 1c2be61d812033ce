// The main window by keyboard alone: the real executable under WebKitWebDriver, driven with real
// Tab, Enter and Escape presses. A control in focus can be seen, a session deleted from its row
// hands the focus on, and closing a form or dialog gives the focus back to the control that
// opened it. With TANDREL_SCREENSHOTS set, the views land in its "keyboard" subfolder.
#include <gtest/gtest.h>

#include <algorithm>

#include "peer_app_test.h"

namespace {

using namespace e2e;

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
      {"new session", "", "[data-testid=session-new]", "", ".new-form input", ".new-form"},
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

}  // namespace
