#include "driver_test.h"

#include <signal.h>

#include <fstream>
#include <iostream>
#include <iterator>

namespace e2e {

std::string read_text(const std::filesystem::path& p) {
  std::ifstream in(p);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void DriverTest::SetUp() {
  if (find_program("WebKitWebDriver").empty()) GTEST_SKIP() << "WebKitWebDriver is not installed";
  DisplayTest::SetUp();
}

void DriverTest::TearDown() {
  end_session_quietly();
  stop_driver();
  // Every error a page of the application did not handle fails the test, whatever it was about.
  std::vector<std::string> errors = page_errors(app_output());
  if (!errors.empty()) {
    std::string all;
    for (const auto& e : errors) all += e + "\n";
    ADD_FAILURE() << errors.size() << " page error(s):\n" << all;
  }
  report_output_if_failed();
}

std::string last_lines(const std::string& text, std::size_t count) {
  std::size_t at = text.size();
  if (at > 0 && text[at - 1] == '\n') --at;
  while (count > 0 && at > 0) {
    at = text.rfind('\n', at - 1);
    if (at == std::string::npos) return text;
    --count;
  }
  return count == 0 ? text.substr(at + 1) : text;
}

void DriverTest::report_output_if_failed() const {
  if (!HasFailure() || !driver_process_) return;
  // The driver and the application it started share these two streams.
  constexpr std::size_t kLines = 80;
  std::cerr << "--- last " << kLines << " lines on stdout of the driver and the application ---\n"
            << last_lines(driver_process_->out(), kLines) << "\n--- last " << kLines
            << " lines on stderr of the driver and the application (the driver's log) ---\n"
            << last_lines(driver_process_->err(), kLines) << "\n--- end of their output ---" << std::endl;
}

std::vector<std::string> page_errors(const std::string& output) {
  // The application's line for each, under automation; a stack follows it indented.
  static const std::string mark = "Seitenfehler [";
  std::vector<std::string> errors;
  std::size_t at = 0;
  while ((at = output.find(mark, at)) != std::string::npos) {
    std::size_t end = output.find('\n', at);
    while (end != std::string::npos && output.compare(end + 1, 4, "    ") == 0) end = output.find('\n', end + 1);
    errors.push_back(output.substr(at, end == std::string::npos ? std::string::npos : end - at));
    at = end == std::string::npos ? output.size() : end;
  }
  return errors;
}

void DriverTest::start_driver(const DriverOptions& options) {
  auto env = sandbox_.env(xvfb_->display());
  env.insert(env.end(), options.env.begin(), options.env.end());
  if (!options.path_prefix.empty())
    for (auto& e : env)
      if (e.starts_with("PATH=")) e = "PATH=" + options.path_prefix + ":" + e.substr(5);
  // A port another test took in the meantime makes our driver quit: try another one.
  for (int attempt = 0; attempt < 5 && !driver_; ++attempt) {
    port_ = free_port();
    std::vector<std::string> argv;
    if (!options.working_dir.empty()) argv = {"sh", "-c", "cd \"$0\" && exec \"$@\"", options.working_dir.string()};
    if (!find_program("dbus-run-session").empty()) argv.insert(argv.end(), {"dbus-run-session", "--"});
    argv.insert(argv.end(), {"WebKitWebDriver", "--port=" + std::to_string(port_)});
    driver_process_ = std::make_unique<Child>(argv, env, true);
    bool listening =
        eventually([&] { return driver_process_->listens_on(port_) || driver_process_->wait_exit(0s).has_value(); },
                   kStartTimeout);
    if (listening && driver_process_->listens_on(port_)) driver_ = std::make_unique<WebDriver>(port_);
  }
  ASSERT_TRUE(driver_) << driver_process_->out() << driver_process_->err();
  ASSERT_TRUE(driver_->wait_ready(kStartTimeout)) << driver_process_->err();
}

void DriverTest::start_app() {
  ASSERT_TRUE(driver_) << "no driver";
  driver_->start_session(private_tmp_path(tandrel_exe()), {"--automation"});
  ASSERT_TRUE(driver_->wait_page_ready(kStartTimeout));
}

void DriverTest::end_session_quietly() {
  // A driver that let a request run out answers no other one in time either.
  if (!driver_ || !driver_->has_session() || driver_->timed_out()) return;
  try {
    driver_->end_session();
  } catch (const std::exception&) {
  }
}

void DriverTest::stop_driver() {
  if (driver_process_) driver_process_->kill_all();
}

void DriverTest::crash_the_page(const std::function<void()>& while_gone) {
  const std::vector<pid_t> app = driver_process_->pids_running(tandrel_exe());
  const std::vector<pid_t> web = driver_process_->pids_running("/WebKitWebProcess");
  ASSERT_EQ(app.size(), 1u);
  ASSERT_EQ(web.size(), 1u);
  const std::string inspector =
      value_after(read_text("/proc/" + std::to_string(app[0]) + "/environ"), "WEBKIT_INSPECTOR_SERVER=", '\0');
  ASSERT_FALSE(inspector.empty());
  ASSERT_EQ(::kill(web[0], SIGKILL), 0);
  ASSERT_TRUE(eventually(
      [&] {
        return driver_process_->out().find(
                   "⚠️ Web-Prozess des Fensters 'main' beendet (abgestürzt), Seite wird neu geladen") !=
               std::string::npos;
      },
      kStepTimeout))
      << app_output();
  while_gone();
  end_session_quietly();
  const int port = free_port();
  attached_ = std::make_unique<Child>(std::vector<std::string>{"WebKitWebDriver", "--port=" + std::to_string(port),
                                                               "--target=" + inspector},
                                      sandbox_.env(xvfb_->display()), false);
  driver_ = std::make_unique<WebDriver>(port);
  ASSERT_TRUE(driver_->wait_ready(kStartTimeout)) << attached_->err();
  driver_->attach_session();
  ASSERT_TRUE(driver_->wait_page_ready(kStartTimeout)) << app_output();
}

std::filesystem::path DriverTest::fake_browser(const std::vector<std::string>& schemes) {
  namespace fs = std::filesystem;
  fs::path opened = sandbox_.root() / "opened.txt";
  fs::path handler = sandbox_.root() / "fake-browser.sh";
  std::ofstream(handler) << "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" << opened.string() << "'\n";
  fs::permissions(handler, fs::perms::owner_all);
  fs::create_directories(sandbox_.data_home() / "applications");
  std::string types;
  for (const auto& scheme : schemes) types += "x-scheme-handler/" + scheme + ";";
  std::ofstream(sandbox_.data_home() / "applications" / "e2e-browser.desktop")
      << "[Desktop Entry]\nType=Application\nName=E2E Browser\nExec=" << handler.string() << " %u\nMimeType=" << types
      << "\n";
  std::ofstream mimeapps(sandbox_.config_home() / "mimeapps.list");
  mimeapps << "[Default Applications]\n";
  for (const auto& scheme : schemes) mimeapps << "x-scheme-handler/" << scheme << "=e2e-browser.desktop\n";
  return opened;
}

std::string DriverTest::app_output() const {
  return driver_process_ ? driver_process_->out() + driver_process_->err() : "";
}

int DriverTest::count(const std::string& selector) {
  return driver_->execute("return document.querySelectorAll(arguments[0]).length;", Json::array({selector})).get<int>();
}

std::string DriverTest::text_of(const std::string& selector) {
  // Without the soft hyphens the page puts into names and titles: the text as a user reads it.
  Json v = driver_->execute(
      "var e = document.querySelector(arguments[0]); return e ? e.textContent.replace(/\\u00ad/g, '') : null;",
      Json::array({selector}));
  return v.is_string() ? v.get<std::string>() : std::string();
}

bool DriverTest::has_text(const std::string& selector, const std::string& needle) {
  return text_of(selector).find(needle) != std::string::npos;
}

bool DriverTest::wait_text(const std::string& selector, const std::string& needle) {
  return eventually([&] { return has_text(selector, needle); }, kStepTimeout);
}

void DriverTest::click(const std::string& selector) { driver_->click(driver_->find_css(selector)); }

void DriverTest::click_text(const std::string& selector, const std::string& text) {
  ASSERT_TRUE(eventually(
      [&] {
        return driver_
            ->execute(R"JS(
              document.querySelectorAll('[data-e2e-pick]').forEach(function (e) { e.removeAttribute('data-e2e-pick'); });
              var all = document.querySelectorAll(arguments[0]);
              for (var i = 0; i < all.length; i++)
                if (all[i].textContent.replace(/\u00ad/g, '').indexOf(arguments[1]) >= 0) { all[i].setAttribute('data-e2e-pick', '1'); return true; }
              return false;)JS",
                      Json::array({selector, text}))
            .get<bool>();
      },
      kStepTimeout))
      << selector << " with " << text;
  click("[data-e2e-pick]");
}

void DriverTest::type(const std::string& selector, const std::string& keys) {
  std::string el = driver_->find_css(selector);
  Json body = {{"text", keys}};
  driver_->request("POST", sid() + "/element/" + el + "/value", &body);
}

void DriverTest::pointer_click(const std::string& selector) {
  Json at = driver_->execute(
      "var e = document.querySelector(arguments[0]); if (!e) return null; e.scrollIntoView({block: 'nearest'});"
      "var r = e.getBoundingClientRect(); return [Math.round(r.left + r.width / 2), Math.round(r.top + r.height / 2)];",
      Json::array({selector}));
  ASSERT_TRUE(at.is_array()) << "no " << selector;
  const int x = at[0].get<int>(), y = at[1].get<int>();
  // From a little aside, in steps, as a hand moves it; a pause on the element before the press.
  Json moves = Json::array({{{"type", "pointerMove"}, {"x", x - 40}, {"y", y}, {"duration", 0}},
                            {{"type", "pointerMove"}, {"x", x - 20}, {"y", y}, {"duration", 50}},
                            {{"type", "pointerMove"}, {"x", x}, {"y", y}, {"duration", 50}},
                            {{"type", "pause"}, {"duration", 100}},
                            {{"type", "pointerDown"}, {"button", 0}},
                            {{"type", "pointerUp"}, {"button", 0}}});
  Json body = {
      {"actions",
       Json::array(
           {{{"type", "pointer"}, {"id", "mouse"}, {"parameters", {{"pointerType", "mouse"}}}, {"actions", moves}}})}};
  driver_->request("POST", sid() + "/actions", &body);
  driver_->request("DELETE", sid() + "/actions");
}

void DriverTest::press(const std::vector<std::string>& down_up) {
  Json seq = Json::array();
  for (const auto& k : down_up) seq.push_back({{"type", "keyDown"}, {"value", k}});
  for (auto it = down_up.rbegin(); it != down_up.rend(); ++it) seq.push_back({{"type", "keyUp"}, {"value", *it}});
  Json body = {{"actions", Json::array({{{"type", "key"}, {"id", "keyboard"}, {"actions", seq}}})}};
  driver_->request("POST", sid() + "/actions", &body);
  driver_->request("DELETE", sid() + "/actions");
}

void DriverTest::choose(const std::string& select, const std::string& value) {
  click(select + " option[value='" + value + "']");
}

Json DriverTest::ok(const std::string& cmd, const Json& args) {
  Json r = driver_->invoke(cmd, args);
  EXPECT_TRUE(r.contains("ok")) << cmd << ": " << r;
  return r.contains("ok") ? r["ok"] : Json();
}

std::string DriverTest::current_handle() {
  return driver_->request("GET", sid() + "/window")["value"].get<std::string>();
}

std::vector<std::string> DriverTest::handles() {
  return driver_->request("GET", sid() + "/window/handles")["value"].get<std::vector<std::string>>();
}

void DriverTest::switch_to(const std::string& handle) {
  Json body = {{"handle", handle}};
  driver_->request("POST", sid() + "/window", &body);
}

void DriverTest::screenshot(const std::string& name, const std::string& subfolder) {
  driver_->save_screenshot(name, subfolder);
}

}  // namespace e2e
