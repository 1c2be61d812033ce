#pragma once
// Tests that drive the real executable through WebKitWebDriver on the private display: the
// driver's start, the session's end and the page helpers the window tests share.
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "display_test.h"

namespace e2e {

// WebDriver key codes (private-use characters sent as text).
inline const std::string kTab = "\xEE\x80\x84";      // U+E004
inline const std::string kEnter = "\xEE\x80\x87";    // U+E007
inline const std::string kShift = "\xEE\x80\x88";    // U+E008
inline const std::string kControl = "\xEE\x80\x89";  // U+E009
inline const std::string kEscape = "\xEE\x80\x8C";   // U+E00C

// The whole file; empty when it is missing.
std::string read_text(const std::filesystem::path& p);

// The last `count` lines of `text` (all of it when it has fewer).
std::string last_lines(const std::string& text, std::size_t count);

// The errors the application's pages reported and did not handle (under automation, each is a
// line of its output), each with its stack.
std::vector<std::string> page_errors(const std::string& output);

// How the driver (and so the application it starts) runs.
struct DriverOptions {
  std::filesystem::path working_dir;  // empty: the test's own
  std::vector<std::string> env;       // added to the sandbox's environment
  std::string path_prefix;            // a folder searched before PATH
};

class DriverTest : public DisplayTest {
 protected:
  // Skips where WebKitWebDriver is missing; starts the display. The driver starts on demand.
  void SetUp() override;
  // Ends the session if one is open, then kills the driver and what it started; any error a page
  // did not handle fails the test. A failed test prints the end of their output.
  void TearDown() override;
  // When the test has failed: the last lines the driver and the application wrote, so that the
  // log alone says what went wrong.
  void report_output_if_failed() const;

  // WebKitWebDriver on a free port, in a private /tmp, with a session bus when there is one.
  void start_driver(const DriverOptions& options = {});
  // A session that starts the application; returns once its page and bridge are there.
  void start_app();
  // Ends the session, if any; a driver that no longer answers is not an error here.
  void end_session_quietly();
  void stop_driver();

  // The main window's web process is killed as by a crash, and the page loads again by itself.
  // WebDriver ends its session with the crash; `while_gone` runs once the application has seen
  // it, then a second driver (`attached_`) attaches to the application through its inspector
  // address and takes the first one's place, once the fresh page is there.
  void crash_the_page(const std::function<void()>& while_gone = [] {});

  // A desktop handler for the URL `schemes` that only writes down, a line each, the addresses it
  // was asked to open, in the file it answers.
  std::filesystem::path fake_browser(const std::vector<std::string>& schemes);

  std::string app_output() const;
  std::string sid() const { return "/session/" + driver_->session_id(); }

  // The page, as a user's script sees it.
  int count(const std::string& selector);
  std::string text_of(const std::string& selector);  // empty when there is no such element
  bool has_text(const std::string& selector, const std::string& needle);
  bool wait_text(const std::string& selector, const std::string& needle);
  void click(const std::string& selector);
  // Clicks the first element matching `selector` whose text contains `text`.
  void click_text(const std::string& selector, const std::string& text);
  // Keys sent to the element, as typed.
  void type(const std::string& selector, const std::string& keys);
  // The mouse as a user moves it: onto the middle of the first element matching `selector` (it
  // is hovered), then pressed and released there.
  void pointer_click(const std::string& selector);
  // Key presses through the actions API (the focused element gets them): all down, then up.
  void press(const std::vector<std::string>& down_up);
  void choose(const std::string& select, const std::string& value);
  // The command's value; a failure is a test failure (and answers null).
  Json ok(const std::string& cmd, const Json& args = Json::object());
  // The application's windows as WebDriver handles; commands and page helpers go to the one
  // switched to.
  std::string current_handle();
  std::vector<std::string> handles();
  void switch_to(const std::string& handle);
  void screenshot(const std::string& name) { screenshot(name, screenshots_); }
  void screenshot(const std::string& name, const std::string& subfolder);

  int port_ = 0;
  std::unique_ptr<Child> driver_process_;
  std::unique_ptr<WebDriver> driver_;
  std::unique_ptr<Child> attached_;  // the driver attached after a crash
  std::string screenshots_;  // the subfolder of screenshot(name)
};

}  // namespace e2e
