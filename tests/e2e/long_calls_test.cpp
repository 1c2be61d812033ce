// Calls that outlast a pause of the page's messages, in the real window. WebKit keeps one
// script context for the messages of all pages and replaces it after some seconds without
// any; an answer that comes after that must leave the process whole however the page goes on.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>

#include "driver_test.h"
#include "silent_server.h"

namespace e2e {
namespace {

namespace fs = std::filesystem;
using tandrel::test::SilentServer;

// Ten update checks; their answers land in window.__e2eChecks, in order, once all are there.
// With arguments[0], the page asks for the virtual display's status twice a second meanwhile.
const char* kStartChecks = R"JS(
  var ipc = window.__TANDREL_IPC__;
  window.__e2eChecks = null;
  var calls = [];
  for (var i = 0; i < 10; i++)
    calls.push(ipc.invoke('check_for_update').then(
      function (v) { return {ok: v}; }, function (e) { return {err: String(e)}; }));
  var asking = arguments[0] ? setInterval(function () { ipc.invoke('xvfb_status'); }, 500) : null;
  Promise.all(calls).then(function (all) {
    clearInterval(asking);
    window.__e2eChecks = JSON.stringify(all);
  });
  return true;
)JS";

// The clipboard watcher switched on and off six times, 0.7 s apart; each call's error, or "".
const char* kClipboardCycles = R"JS(
  var done = arguments[arguments.length - 1];
  var ipc = window.__TANDREL_IPC__, errors = [], left = 6;
  function pause() { return new Promise(function (r) { setTimeout(r, 700); }); }
  function call(cmd) {
    return ipc.invoke(cmd).then(function () { errors.push(''); }, function (e) { errors.push(cmd + ': ' + e); });
  }
  (function cycle() {
    if (!left--) return done(errors);
    call('clipboard_watch_start').then(pause).then(function () { return call('clipboard_watch_stop'); })
        .then(pause).then(cycle);
  })();
)JS";

// A display number no X server of this machine listens on: their abstract sockets are seen
// from every mount namespace.
int free_display_number(int from) {
  const std::string sockets = read_text("/proc/net/unix");
  for (int n = from; n < from + 400; ++n)
    if (sockets.find("@/tmp/.X11-unix/X" + std::to_string(n) + "\n") == std::string::npos) return n;
  return from;
}

class LongCalls : public DriverTest {
 protected:
  void SetUp() override {
    DriverTest::SetUp();
    if (!display_ready()) return;
    // An xclip that never returns; each start leaves a line.
    fs::path bin = sandbox_.root() / "bin";
    fs::create_directories(bin);
    std::ofstream(bin / "xclip") << "#!/bin/sh\necho started >> '" << xclip_log_.string() << "'\nexec sleep 3600\n";
    fs::permissions(bin / "xclip", fs::perms::owner_all);
    DriverOptions options;
    options.path_prefix = bin.string();
    ASSERT_NO_FATAL_FAILURE(start_driver(options));
    ASSERT_NO_FATAL_FAILURE(start_app());
    ok("set_setting", {{"key", "update_host"}, {"value", silent_.host()}});
  }

  bool app_alive() { return driver_process_->runs(private_tmp_path(tandrel_exe())); }

  // Polls `done` until it holds; false as soon as the application has ended.
  bool until_while_alive(const std::function<bool()>& done) {
    return eventually(
               [&] {
                 if (!app_alive()) return true;
                 try {
                   return done();
                 } catch (const std::exception&) {
                   if (app_alive()) throw;
                   return true;
                 }
               },
               2 * kStepTimeout) &&
           app_alive();
  }

  // Ten checks against the silent server, held until the application's own connect limit ends
  // the one request they share. With `page_calls` the page goes on calling meanwhile; without,
  // it is silent until the answers come, long enough for WebKit to replace its script context.
  void checks_outstanding(bool page_calls) {
    driver_->execute(kStartChecks, Json::array({page_calls}));
    ASSERT_TRUE(silent_.wait_for_connections(++rounds_)) << app_output();
    Json answers;
    ASSERT_TRUE(until_while_alive([&] {
      Json v = driver_->execute("return window.__e2eChecks;");
      if (v.is_string()) answers = Json::parse(v.get<std::string>());
      return v.is_string();
    })) << (app_alive() ? "the checks are still waiting" : "the application has ended")
        << "\n"
        << app_output();
    ASSERT_EQ(answers.size(), 10u) << answers;
    for (const Json& a : answers) EXPECT_EQ(a.value("ok", Json())["available"], false) << a;
  }

  void clipboard_cycles() {
    Json errors = driver_->execute_async(kClipboardCycles);
    EXPECT_EQ(errors, Json(std::vector<std::string>(12, ""))) << errors;
  }

  // The watcher left on with the page silent until it has started xclip a third time: by then
  // two readings have run into their time limit, and the page has been silent well past the
  // pause after which WebKit replaces its script context.
  void silent_watch() {
    const auto started = [&] {
      const std::string log = read_text(xclip_log_);
      return static_cast<std::size_t>(std::count(log.begin(), log.end(), '\n'));
    };
    const std::size_t before = started();
    ok("clipboard_watch_start");
    ASSERT_TRUE(until_while_alive([&] { return started() >= before + 3; }))
        << (app_alive() ? "xclip was not started again" : "the application has ended") << "\n"
        << app_output();
    ok("clipboard_watch_stop");
  }

  void virtual_display() {
    Json started = ok("xvfb_start", {{"displayNum", free_display_number(87)}});
    EXPECT_EQ(started["running"], true) << started;
    ok("xvfb_stop");
  }

  SilentServer silent_;
  fs::path xclip_log_ = sandbox_.root() / "xclip.log";
  std::size_t rounds_ = 0;
};

// Each round: ten checks outstanding, the clipboard watcher switched on and off six times with
// an xclip that never returns, a virtual display started. Rounds with a silent page alternate
// with rounds in which it goes on calling; after a calling round the watcher stays on a while
// with the page silent. Answers made for the script context a call came in, after WebKit had
// replaced it, left strings of one context's heap in another's string table, and the process
// died in JavaScriptCore in a later round or pause (not in every run: that depends on what
// reuses the freed memory).
TEST_F(LongCalls, ChecksOutlastingTheMessagesPauseLeaveTheApplicationAnswering) {
  if (!display_ready()) return;
  for (bool page_calls : {false, true, false, true}) {
    SCOPED_TRACE(page_calls ? "the page calls while the checks wait" : "the page is silent while the checks wait");
    ASSERT_NO_FATAL_FAILURE(checks_outstanding(page_calls));
    ASSERT_TRUE(app_alive()) << app_output();
    clipboard_cycles();
    virtual_display();
    if (page_calls) {
      ASSERT_NO_FATAL_FAILURE(silent_watch());
    }
  }
  ASSERT_TRUE(app_alive()) << app_output();
  Json version = driver_->invoke("get_current_version");
  EXPECT_TRUE(version.contains("ok")) << version << app_output();
}

}  // namespace
}  // namespace e2e
