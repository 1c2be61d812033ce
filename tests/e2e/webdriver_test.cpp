// The real web view driven through WebKitWebDriver: the page bridge (commands, errors, events,
// the capability check), the page's confinement to the application's own pages, desktop
// integration (global shortcut, hiding windows, the file dialog) and persistent storage.
#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <set>
#include <sstream>

#include "driver_test.h"

namespace {

using namespace e2e;
namespace fs = std::filesystem;

class Driven : public DriverTest {
 protected:
  void SetUp() override {
    DriverTest::SetUp();
    if (!display_ready()) return;
    ASSERT_NO_FATAL_FAILURE(start_driver());
  }

  // What the application wrote to its standard output.
  std::string app_stdout() const { return driver_process_->out(); }
};

TEST_F(Driven, CommandsErrorsEventsAndTheCapabilityCheckThroughThePageBridge) {
  start_app();
  EXPECT_EQ(driver_->invoke("get_current_version"), Json({{"ok", "20260421-1620"}}));
  EXPECT_EQ(driver_->execute("return window.__TANDREL_IPC__.label;"), "main");

  struct Case {
    std::string cmd;
    Json args;
    std::string error;
  };
  const Case refused[] = {
      {"get_permission", Json::object(), "Befehl get_permission nicht gefunden"},
      {"GET_SETTING", {{"key", "x"}}, "Befehl GET_SETTING nicht gefunden"},
      {"plugin:dialog|save", Json::object(), "Operation plugin:dialog|save nicht erlaubt"},
      {"plugin:global-shortcut|unregister_all", Json::object(),
       "Operation plugin:global-shortcut|unregister_all nicht erlaubt"},
  };
  for (const Case& c : refused) EXPECT_EQ(driver_->invoke(c.cmd, c.args), Json({{"err", c.error}})) << c.cmd;
  // The shell's own application information is the package version, not the build stamp.
  EXPECT_EQ(driver_->invoke("plugin:app|version"), Json({{"ok", "0.1.0"}}));
  EXPECT_EQ(driver_->invoke("plugin:app|name"), Json({{"ok", "Tandrel"}}));
  // Granted, but no program runs through it.
  EXPECT_EQ(driver_->invoke("plugin:shell|execute", {{"program", "sh"}, {"args", {"-c", "exit 3"}}}),
            Json({{"err", "Operation plugin:shell|execute wird nicht unterstützt"}}));
  // Bad arguments are refused by the dispatcher with a text naming the command and the key.
  for (const Json& bad : {Json({{"Key", "x"}}), Json({{"key", 5}}), Json::array({"key"})}) {
    Json answer = driver_->invoke("get_setting", bad);
    ASSERT_TRUE(answer.contains("err")) << bad << " → " << answer;
    EXPECT_NE(answer["err"].get<std::string>().find("get_setting"), std::string::npos) << answer;
    EXPECT_NE(answer["err"].get<std::string>().find("key"), std::string::npos) << answer;
  }

  // A command that writes and one that reads back: the dispatcher's task road.
  EXPECT_EQ(driver_->invoke("set_setting", {{"key", "e2e"}, {"value", "ja"}}).count("ok"), 1u);
  EXPECT_EQ(driver_->invoke("get_setting", {{"key", "e2e"}}), Json({{"ok", "ja"}}));
  // A reply too large to hand over as a string is fetched by the page: the same value.
  std::string large(300 * 1024, 'x');
  large += " äöü 😀 \"\n\t";
  EXPECT_EQ(driver_->invoke("set_setting", {{"key", "gross"}, {"value", large}}).count("ok"), 1u);
  EXPECT_EQ(driver_->invoke("get_setting", {{"key", "gross"}}), Json({{"ok", large}}));

  // An event emitted by the page reaches every listener of its name as {event, id, payload},
  // and an unlistened handler gets nothing more.
  Json delivered = driver_->execute_async(R"JS(
    var done = arguments[arguments.length - 1];
    var ipc = window.__TANDREL_IPC__;
    var got = [];
    Promise.all([
      ipc.listen('e2e-ping', function (e) { got.push(['a', e]); }),
      ipc.listen('e2e-ping', function (e) { got.push(['b', e]); }),
      ipc.listen('e2e-other', function (e) { got.push(['other', e]); })
    ]).then(function (ids) {
      return ipc.emit('e2e-ping', {n: 1, text: 'ä\u2028"'}).then(function () {
        return new Promise(function (r) { var t = setInterval(function () { if (got.length >= 2) { clearInterval(t); r(); } }, 20); });
      }).then(function () {
        return ipc.unlisten(ids[0]);
      }).then(function () {
        return ipc.emit('e2e-ping', 'zwei');
      }).then(function () {
        return new Promise(function (r) { var t = setInterval(function () { if (got.length >= 3) { clearInterval(t); r(); } }, 20); });
      }).then(function () { done({ids: ids, got: got}); });
    }, function (e) { done({err: e}); });
  )JS");
  ASSERT_TRUE(delivered.contains("got")) << delivered;
  Json ids = delivered["ids"];
  Json got = delivered["got"];
  ASSERT_EQ(got.size(), 3u) << delivered;
  std::set<std::string> first_two = {got[0][0].get<std::string>(), got[1][0].get<std::string>()};
  EXPECT_EQ(first_two, (std::set<std::string>{"a", "b"}));
  for (int i = 0; i < 2; ++i) {
    const Json& e = got[i][1];
    EXPECT_EQ(e["event"], "e2e-ping");
    EXPECT_EQ(e["payload"], Json({{"n", 1}, {"text", "ä\u2028\""}}));
    EXPECT_EQ(e["id"], got[i][0] == "a" ? ids[0] : ids[1]);
  }
  EXPECT_EQ(got[2][0], "b");
  EXPECT_EQ(got[2][1]["payload"], "zwei");
  // A burst of events arrives whole and in order.
  Json burst = driver_->execute_async(R"JS(
    var done = arguments[arguments.length - 1];
    var ipc = window.__TANDREL_IPC__;
    var seen = [];
    ipc.listen('e2e-burst', function (e) { seen.push(e.payload); if (seen.length === 500) done(seen); }).then(function () {
      for (var i = 0; i < 500; i++) ipc.emit('e2e-burst', i);
    }, function (e) { done({err: e}); });
  )JS");
  ASSERT_TRUE(burst.is_array()) << burst;
  ASSERT_EQ(burst.size(), 500u);
  for (int i = 0; i < 500; ++i) ASSERT_EQ(burst[i], i);

  EXPECT_EQ(driver_->invoke("plugin:event|listen", {{"event", "kein gültiger name"}}),
            Json({{"err", "Ungültiger Event-Name: kein gültiger name"}}));
}

// Stored texts come back to the page exactly, in a reply small enough to be handed over and in one
// so large that the page fetches and unpacks it: every kind of character the reply's text form
// writes on its own (raw, escaped, Latin-1, beyond it).
TEST_F(Driven, StoredTextsReadBackExactlyInSmallAndLargeReplies) {
  start_app();
  Json checked = driver_->execute_async(R"JS(
    var done = arguments[arguments.length - 1], ipc = window.__TANDREL_IPC__;
    var texts = [
      'äöü ÿ ß € – „Anführung“',
      '😀 👩‍💻 🇩🇪 𝄞',
      'vor\u0000nach',
      '\u0080\u0085\u009f C1',
      '\u007f\u00a0\u00ff\u0100\ud7ff\ue000\ufffd\uffff',
      '\\ud83d allein, \\u0000 und \\n als Text',
      '"\\\n\t\r\b\f\u0001\u001f\u2028\u2029</script>'
    ];
    async function roundTrip(title, padding, unit) {
      var session = await ipc.invoke('create_session', {title: title});
      var want = padding ? texts.concat([unit.repeat(padding) + ' ä 😀']) : texts;
      for (var i = 0; i < want.length; i++)
        await ipc.invoke('save_message', {message: {id: title + i, session_id: session.id, role: 'user',
          content: want[i], model: null, agent_id: null, timestamp: new Date(Date.UTC(2026, 0, 1, 0, 0, i)).toISOString()}});
      var fetched = replyFetches;
      var got = (await ipc.invoke('load_messages', {sessionId: session.id})).map(function (m) { return m.content; });
      var road = replyFetches > fetched ? 'geholt' : 'direkt';
      var wrong = [];
      for (var j = 0; j < Math.max(want.length, got.length); j++)
        if (got[j] !== want[j]) wrong.push(j + ': ' + JSON.stringify(String(got[j]).slice(0, 80)));
      return title + ' ' + road + (wrong.length ? ' falsch: ' + wrong.join(', ') : ' gleich');
    }
    // Which reply the page fetched: the large one only.
    var replyFetches = 0, fetch = window.fetch;
    window.fetch = function (url) {
      if (String(url).indexOf('/__reply/') === 0) replyFetches++;
      return fetch.apply(this, arguments);
    };
    // Over the size above which the shell parks a reply for the page to fetch; then one that is
    // compressed in several stretches, characters of every length across their ends.
    (async function () {
      return [await roundTrip('klein', 0), await roundTrip('gross', 300 * 1024, 'x'),
        await roundTrip('sehr gross', 300 * 1024, 'ä😀€x\u0085')];
    })().then(done, function (e) { done(String(e)); });
  )JS");
  EXPECT_EQ(checked, Json({"klein direkt gleich", "gross geholt gleich", "sehr gross geholt gleich"}));
}

TEST_F(Driven, TheShellKnowsWhichListenersAPageStillHolds) {
  // The real shell, whose one command tells what its wait for a page's listener sees.
  driver_->start_session(private_tmp_path(WINDOW_PROBE_EXE), {"listeners", "--automation"});
  ASSERT_TRUE(driver_->wait_page_ready(kStartTimeout));
  Json seen = driver_->execute_async(R"JS(
    var done = arguments[arguments.length - 1];
    var ipc = window.__TANDREL_IPC__;
    var seen = {};
    function wait(event, ms) { return ipc.invoke('probe_wait_for_listener', {event: event, timeoutMs: ms}); }
    function note(key) { return function (listening) { seen[key] = listening; }; }
    function nothing() {}
    // A wait that begins before the page listens ends when it does. Once a listen or unlisten
    // call has answered, the shell holds its outcome: a wait without time tells it at once.
    var early = wait('probe-late', 20000).then(note('late'));
    ipc.listen('probe-late', nothing).then(function () { return early; }).then(function () {
      return Promise.all([ipc.listen('probe-a', nothing), ipc.listen('probe-a', nothing), ipc.listen('probe-b', nothing)]);
    }).then(function (ids) {
      return wait('probe-a', 0).then(note('two'))
        .then(function () { return ipc.unlisten(ids[0]); })
        .then(function () { return wait('probe-a', 0); }).then(note('one'))
        .then(function () { return ipc.unlisten(ids[1]); })
        .then(function () { return wait('probe-a', 0); }).then(note('none'))
        .then(function () { return wait('probe-b', 0); }).then(note('other'))
        .then(function () { return ipc.unlisten(ids[2]); })
        .then(function () { return wait('probe-b', 0); }).then(note('otherGone'));
    }).then(function () { done(seen); }, function (e) { done({err: String(e)}); });
  )JS");
  EXPECT_EQ(
      seen,
      Json({{"late", true}, {"two", true}, {"one", true}, {"none", false}, {"other", true}, {"otherGone", false}}));
}

TEST_F(Driven, PagesStayOnTheAppSchemeAndLinksOpenWithTheDesktopHandler) {
  // A desktop handler for web addresses that only writes down what it was asked to open.
  const fs::path opened = fake_browser({"http", "https", "mailto", "tel", "ftp"});
  start_app();
  const std::string home = driver_->url();
  EXPECT_EQ(home, "tandrel://localhost/");

  // A link with target "_blank" (clicked on an element inside it) opens outside; the page stays.
  driver_->execute(R"JS(
    var a = document.createElement('a');
    a.href = 'https://example.invalid/docs?q=1';
    a.target = '_blank';
    a.innerHTML = '<span id="e2e-inner">Hilfe</span>';
    a.style.cssText = 'position:fixed;top:10px;left:10px;z-index:99999;font-size:30px;background:#fff';
    document.body.appendChild(a);
  )JS");
  driver_->click(driver_->find_css("#e2e-inner"));
  auto read_opened = [&] { return read_text(opened); };
  ASSERT_TRUE(eventually([&] { return !read_opened().empty(); }, kStepTimeout)) << app_stdout();
  EXPECT_EQ(read_opened(), "https://example.invalid/docs?q=1\n");
  EXPECT_EQ(driver_->url(), home);

  // A page-driven navigation away is refused and opens nothing. The page's open calls below reach
  // the shell behind the navigation's request, so once they are answered and their addresses
  // opened, the navigation has been decided: the page is checked then (and the opened addresses
  // at the end).
  driver_->execute("location.href = 'https://example.invalid/elsewhere';");

  // The open operation takes web, mail and telephone addresses and nothing else.
  for (const char* address : {"mailto:hilfe@example.invalid", "tel:+49301234567", "http://example.invalid/"})
    EXPECT_EQ(driver_->invoke("plugin:shell|open", {{"path", address}}), Json({{"ok", nullptr}})) << address;
  ASSERT_TRUE(eventually([&] { return read_opened().size() > 60; }, kStepTimeout));
  EXPECT_EQ(driver_->url(), home);
  EXPECT_EQ(driver_->execute("return location.origin;"), "tandrel://localhost");
  for (const char* address : {"file:///etc/passwd", "javascript:alert(1)", "ftp://example.invalid/",
                              "tandrel://localhost/", "/usr/bin/xterm"})
    EXPECT_EQ(driver_->invoke("plugin:shell|open", {{"path", address}}),
              Json({{"err", std::string("Adresse wird nicht geöffnet: ") + address}}))
        << address;
  // The handlers run side by side, so their lines may come in any order.
  auto opened_lines = [&] {
    std::multiset<std::string> lines;
    std::istringstream in(read_opened());
    for (std::string line; std::getline(in, line);) lines.insert(line);
    return lines;
  };
  const std::multiset<std::string> expected_opened = {"https://example.invalid/docs?q=1",
                                                      "mailto:hilfe@example.invalid", "tel:+49301234567",
                                                      "http://example.invalid/"};
  EXPECT_TRUE(eventually([&] { return opened_lines() == expected_opened; }, kStepTimeout)) << read_opened();

  // A message that does not come from the page's own bridge script is refused, command or not
  // (on the raw channel the answer is the shell's error mark and the text).
  Json forged = driver_->execute_async(R"JS(
    var done = arguments[arguments.length - 1];
    window.webkit.messageHandlers.tandrel.postMessage('guess\nget_current_version\n{}').then(
      function (v) { done({ok: v}); }, function (e) { done({err: String(e.message || e)}); });
  )JS");
  EXPECT_EQ(forged,
            Json({{"err", "\u0003Aufruf get_current_version abgelehnt: die Seite gehört nicht zur Anwendung"}}));
}

TEST_F(Driven, GlobalShortcutHiddenWindowAndFileDialog) {
  start_app();
  // Hiding the main window keeps the application running; showing brings it back.
  ASSERT_TRUE(eventually([&] { return window_viewable(xvfb_->display(), "Tandrel"); }, kStepTimeout));
  EXPECT_EQ(driver_->invoke("plugin:window|hide"), Json({{"ok", nullptr}}));
  EXPECT_TRUE(eventually([&] { return !window_viewable(xvfb_->display(), "Tandrel"); }, kStepTimeout));
  EXPECT_EQ(driver_->invoke("get_current_version"), Json({{"ok", "20260421-1620"}}));
  EXPECT_EQ(app_stdout().find("🔒 Lock-Datei aufgeräumt"), std::string::npos);
  EXPECT_EQ(driver_->invoke("plugin:window|show"), Json({{"ok", nullptr}}));
  EXPECT_TRUE(eventually([&] { return window_viewable(xvfb_->display(), "Tandrel"); }, kStepTimeout));

  // Super+C from anywhere on the display brings the hidden window back and tells the page once
  // per press (the release does nothing).
  driver_->execute(R"JS(
    window.__e2eFocus = 0;
    window.__TANDREL_IPC__.listen('focus-chat-input', function (e) { if (e.payload === null) window.__e2eFocus++; });
  )JS");
  std::vector<std::string> xenv = {"DISPLAY=" + xvfb_->display(), "PATH=/usr/bin:/bin"};
  if (!find_program("xdotool").empty()) {
    EXPECT_EQ(driver_->invoke("plugin:window|hide"), Json({{"ok", nullptr}}));
    ASSERT_TRUE(eventually([&] { return !window_viewable(xvfb_->display(), "Tandrel"); }, kStepTimeout));
    ASSERT_EQ(driver_->execute("return window.__e2eFocus;"), 0);
    ASSERT_EQ(run_program({"xdotool", "key", "super+c"}, xenv), 0);
    EXPECT_TRUE(eventually([&] { return driver_->execute("return window.__e2eFocus;") == 1; }, kStepTimeout));
    EXPECT_TRUE(eventually([&] { return window_viewable(xvfb_->display(), "Tandrel"); }, kStepTimeout));
    ASSERT_EQ(run_program({"xdotool", "key", "super+c"}, xenv), 0);
    EXPECT_TRUE(eventually([&] { return driver_->execute("return window.__e2eFocus;") == 2; }, kStepTimeout));
    // A round trip through the page after both key presses: no late delivery shows up.
    EXPECT_EQ(driver_->invoke("get_current_version"), Json({{"ok", "20260421-1620"}}));
    EXPECT_EQ(driver_->execute("return window.__e2eFocus;"), 2);
  }

  // The folder picker is a native dialog; cancelling it answers null.
  driver_->execute(R"JS(
    window.__e2eDialog = 'pending';
    window.__TANDREL_IPC__.invoke('plugin:dialog|open', {directory: true, title: 'E2E Ordner'}).then(
      function (v) { window.__e2eDialog = {ok: v}; }, function (e) { window.__e2eDialog = {err: e}; });
  )JS");
  ASSERT_TRUE(eventually([&] { return window_viewable(xvfb_->display(), "E2E Ordner"); }, kStepTimeout));
  ASSERT_TRUE(send_close_request(xvfb_->display(), "E2E Ordner"));
  ASSERT_TRUE(eventually([&] { return driver_->execute("return window.__e2eDialog !== 'pending';") == true; },
                         kStepTimeout));
  EXPECT_EQ(driver_->execute("return window.__e2eDialog;"), Json({{"ok", nullptr}}));
  EXPECT_FALSE(window_viewable(xvfb_->display(), "E2E Ordner"));
}

TEST_F(Driven, AlertAndConfirmAreNativeDialogs) {
  start_app();
  const std::string display = xvfb_->display();
  std::vector<unsigned long> windows;
  ASSERT_TRUE(eventually([&] { return (windows = viewable_windows(display, "Tandrel")).size() == 1; }, kStepTimeout));
  const unsigned long main_window = windows[0];
  // The dialog of a page shares the application's title; it is the new window beside the main
  // one (a dialog closed a moment ago may still be on its way out).
  std::set<unsigned long> seen = {main_window};
  auto open_dialog = [&](const std::string& script) -> unsigned long {
    driver_->execute("window.__e2eAnswer = 'pending'; setTimeout(function () { " + script + " }, 0);");
    unsigned long dialog = 0;
    eventually(
        [&] {
          for (unsigned long w : viewable_windows(display, "Tandrel"))
            if (!seen.count(w)) dialog = w;
          return dialog != 0;
        },
        kStepTimeout);
    seen.insert(dialog);
    return dialog;
  };
  auto answer = [&] {
    Json value = "pending";
    eventually([&] { return (value = driver_->execute("return window.__e2eAnswer;")) != "pending"; }, kStepTimeout);
    return value;
  };

  // Closing a confirm box is "no"; closing an alert lets the page go on.
  unsigned long dialog = open_dialog("window.__e2eAnswer = confirm('Wirklich löschen?');");
  ASSERT_NE(dialog, 0u);
  ASSERT_TRUE(send_close_request_to(display, dialog));
  EXPECT_EQ(answer(), false);
  dialog = open_dialog("alert('Gespeichert'); window.__e2eAnswer = 'weiter';");
  ASSERT_NE(dialog, 0u);
  ASSERT_TRUE(send_close_request_to(display, dialog));
  EXPECT_EQ(answer(), "weiter");

  // The confirm box's default button is OK.
  if (!find_program("xdotool").empty()) {
    dialog = open_dialog("window.__e2eAnswer = confirm('Übernehmen?');");
    ASSERT_NE(dialog, 0u);
    std::vector<std::string> xenv = {"DISPLAY=" + display, "PATH=/usr/bin:/bin"};
    ASSERT_EQ(run_program({"xdotool", "windowfocus", "--sync", std::to_string(dialog)}, xenv), 0);
    ASSERT_EQ(run_program({"xdotool", "key", "Return"}, xenv), 0);
    EXPECT_EQ(answer(), true);
  }
  EXPECT_TRUE(eventually([&] { return viewable_windows(display, "Tandrel").size() == 1; }, kStepTimeout));
}

TEST_F(Driven, LocalStorageSurvivesARestartAndClosingTheSessionEndsTheApp) {
  start_app();
  ASSERT_TRUE(driver_process_->runs(tandrel_exe()));
  ASSERT_TRUE(driver_process_->runs("WebKitNetworkProcess"));
  driver_->execute("localStorage.setItem('tandrel-e2e', 'bleibt');");
  driver_->end_session();
  // The view's close ends the application through its normal exit.
  ASSERT_TRUE(eventually(
      [&] {
        return app_stdout().find("🔒 Lock-Datei aufgeräumt, App beendet. Bridge-Daemon läuft weiter.") !=
               std::string::npos;
      },
      kStepTimeout))
      << app_stdout();
  // The next start reads what the last one's web processes wrote on their way out.
  ASSERT_TRUE(eventually(
      [&] { return !driver_process_->runs(tandrel_exe()) && !driver_process_->runs("WebKitNetworkProcess"); },
      kStepTimeout));
  start_app();
  EXPECT_EQ(driver_->execute("return localStorage.getItem('tandrel-e2e');"), "bleibt");
}

// The window's web process ended as by a crash: the page comes back by itself, a fresh one with
// its bridge, and answers. WebDriver ends its session with the crash, so a second driver attaches
// to the application still running, through the inspector address the first one gave it.
TEST_F(Driven, APageWhoseWebProcessCrashedIsLoadedAgainAndAnswers) {
  start_app();
  driver_->execute("window.__e2eBeforeTheCrash = true;");
  ASSERT_NO_FATAL_FAILURE(crash_the_page());
  EXPECT_EQ(driver_->execute("return window.__e2eBeforeTheCrash === undefined;"), true);
  EXPECT_TRUE(driver_->invoke("get_current_version").contains("ok")) << app_stdout();
  EXPECT_TRUE(driver_process_->runs(tandrel_exe()));
}

TEST_F(Driven, StartStatesInlineCommandsAndCallsMadeTogether) {
  // One command of the user's own, in the sandbox home.
  fs::create_directories(sandbox_.home() / ".claude/commands");
  std::ofstream(sandbox_.home() / ".claude/commands/deploy.md") << "\n# Ausrollen auf Staging\n";
  start_app();

  // Right after start: the 13 blocked patterns in their order and the five hooks, all enabled.
  EXPECT_EQ(driver_->invoke("get_blocked_patterns"),
            Json({{"ok",
                   {"rm -rf /", "rm -rf /*", "rm -rf ~", "git push --force origin main",
                    "git push --force origin master", "git push -f origin main", "DROP DATABASE", "DROP TABLE",
                    "TRUNCATE TABLE", "> /dev/sda", "mkfs.", "dd if=/dev/zero", ":(){:|:&};:"}}}));
  Json hooks = driver_->invoke("list_hooks");
  ASSERT_TRUE(hooks.contains("ok")) << hooks;
  std::set<std::string> found;
  for (const Json& h : hooks["ok"]) {
    EXPECT_EQ(h["enabled"], true) << h;
    found.insert(h["event"].get<std::string>() + "/" + h["name"].get<std::string>() + "/" +
                 h["description"].get<std::string>());
  }
  EXPECT_EQ(found, (std::set<std::string>{
                       "SessionStart/load-sticky-context/Laedt Sticky-Context bei Session-Start",
                       "PreToolUse/inject-knowledge-hints/Injiziert relevante KB-Eintraege vor Tool-Ausfuehrung",
                       "PostToolUse/save-failure-pattern/Speichert Fehler-Pattern nach fehlgeschlagenen Tools",
                       "BeforeCompacting/extract-critical-context/Extrahiert kritischen Kontext vor Compacting",
                       "AfterCompacting/reinject-context/Injiziert Sticky+Project-Context nach Compacting"}));
  EXPECT_EQ(hooks["ok"].size(), 5u);

  // The slash-command list reads the user's folder: built-ins first, then the command.
  Json slash = driver_->invoke("get_slash_commands");
  ASSERT_TRUE(slash.contains("ok")) << slash;
  ASSERT_EQ(slash["ok"].size(), 8u) << slash;
  EXPECT_EQ(slash["ok"][0]["name"], "clear");
  EXPECT_EQ(slash["ok"][7], Json({{"name", "deploy"},
                                  {"description", "Ausrollen auf Staging"},
                                  {"category", "custom"},
                                  {"source", (sandbox_.home() / ".claude/commands/deploy.md").string()}}));

  // The settings panel's eight calls, made at once, are each answered on their own.
  Json together = driver_->execute_async(R"JS(
    var done = arguments[arguments.length - 1];
    var ipc = window.__TANDREL_IPC__;
    var names = ['get_available_models', 'get_current_model', 'get_agent_mode', 'get_current_version',
                 'get_slash_commands', 'list_hooks', 'get_permissions', 'get_all_settings'];
    Promise.all(names.map(function (n) {
      return ipc.invoke(n).then(function (v) { return {name: n, ok: v}; }, function (e) { return {name: n, err: e}; });
    })).then(done);
  )JS");
  ASSERT_TRUE(together.is_array()) << together;
  ASSERT_EQ(together.size(), 8u);
  for (const Json& answer : together) EXPECT_TRUE(answer.contains("ok")) << answer;
  EXPECT_EQ(together[3]["ok"], "20260421-1620");
  EXPECT_EQ(together[4]["ok"], slash["ok"]);
  EXPECT_EQ(together[6]["ok"], Json::array());
}

TEST_F(Driven, RoutesChooseTheirPageAndOtherPathsShowTheErrorPage) {
  start_app();
  struct Case {
    std::string path, heading;
  };
  // The page's own heading: the frame around every page has the title bar's "Tandrel" first, and
  // the presentation page opens on its welcome slide.
  const Case cases[] = {
      {"/chat-window", "Chat"}, {"/presentation", "Willkommen"}, {"/kein/solcher/weg", "404"}, {"/favicon.png", "404"},
      {"/", "Tandrel"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    driver_->execute("location.href = arguments[0];", Json::array({"tandrel://localhost" + c.path}));
    EXPECT_TRUE(eventually(
        [&] {
          try {
            return driver_->execute(
                       "var h = document.querySelector('.presentation .content h1') ||"
                       "  document.querySelector('.app-page h1') || document.querySelector('h1');"
                       "return h ? h.textContent.trim() : null;") == c.heading;
          } catch (const std::exception&) {
            return false;
          }
        },
        kStepTimeout));
    EXPECT_EQ(driver_->url(), "tandrel://localhost" + c.path);
    // Every page of the application gets the bridge.
    EXPECT_EQ(driver_->invoke("get_current_version"), Json({{"ok", "20260421-1620"}}));
  }
}

// The page's font lists keep only the families this machine has: here one of the monospace list
// is installed ("Hack", a copy of DejaVu Sans Mono renamed when the user's fonts are scanned) and
// none of the text list but perhaps one that fontconfig prefers for `system-ui` ("Cantarell", a
// renamed copy of DejaVu Serif, so that it draws unlike sans-serif). WebKit draws `system-ui` with
// that family and, without it, with the list's next one: the list keeps it only where it is drawn.
class FontLists : public Driven {
 protected:
  // The lists on the root element and the widths of one text in `system-ui`, "Cantarell" and
  // sans-serif.
  Json lists_with(bool cantarell) {
    const fs::path mono = "/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf";
    const fs::path serif = "/usr/share/fonts/truetype/dejavu/DejaVuSerif.ttf";
    if (!fs::exists(mono) || !fs::exists(serif)) return nullptr;
    fs::create_directories(sandbox_.data_home() / "fonts");
    fs::copy_file(mono, sandbox_.data_home() / "fonts" / "renamed-mono.ttf");
    if (cantarell) fs::copy_file(serif, sandbox_.data_home() / "fonts" / "renamed-ui.ttf");
    fs::create_directories(sandbox_.config_home() / "fontconfig");
    std::ofstream(sandbox_.config_home() / "fontconfig" / "fonts.conf") << R"(<?xml version="1.0"?>
<!DOCTYPE fontconfig SYSTEM "urn:fontconfig:fonts.dtd">
<fontconfig>
  <match target="scan">
    <test name="file" compare="contains"><string>renamed-mono.ttf</string></test>
    <edit name="family" mode="assign_replace"><string>Hack</string></edit>
  </match>
  <match target="scan">
    <test name="file" compare="contains"><string>renamed-ui.ttf</string></test>
    <edit name="family" mode="assign_replace"><string>Cantarell</string></edit>
  </match>
</fontconfig>
)";
    start_app();
    Json lists;
    EXPECT_TRUE(eventually(
        [&] {
          lists = driver_->execute(R"JS(
            if (!document.querySelector('[data-testid=version]')) return null;
            var s = getComputedStyle(document.documentElement), root = document.documentElement.style;
            var width = function (family) {
              var e = document.createElement('span');
              e.style.font = '20px ' + family;
              e.textContent = 'Hamburgefonstiv 0123';
              document.body.append(e);
              var w = e.getBoundingClientRect().width;
              e.remove();
              return Math.round(w);
            };
            return [root.getPropertyValue('--font-sans'), s.getPropertyValue('--font-mono').trim(),
                    width('system-ui'), width('"Cantarell"'), width('sans-serif')];)JS");
          return !lists.is_null();
        },
        kStepTimeout));
    return lists;
  }
};

TEST_F(FontLists, NameOnlyTheFamiliesInstalledHere) {
  Json lists = lists_with(false);
  if (lists.is_null()) GTEST_SKIP() << "no DejaVu fonts";
  ASSERT_EQ(lists.size(), 5u) << lists.dump();
  if (lists[2] != lists[4]) GTEST_SKIP() << "this machine has a family for system-ui";
  EXPECT_EQ(lists[0], "sans-serif");
  EXPECT_EQ(lists[1], "\"Hack\", monospace");
}

TEST_F(FontLists, KeepSystemUiWhereAFamilyFontconfigNamesForItIsInstalled) {
  Json lists = lists_with(true);
  if (lists.is_null()) GTEST_SKIP() << "no DejaVu fonts";
  ASSERT_EQ(lists.size(), 5u) << lists.dump();
  EXPECT_EQ(lists[0], "system-ui, sans-serif");
  EXPECT_EQ(lists[2], lists[3]) << "system-ui is drawn with Cantarell";
  EXPECT_NE(lists[2], lists[4]);
}

}  // namespace
