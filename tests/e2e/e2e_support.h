#pragma once
// End-to-end harness: a private Xvfb display, a sandbox home, the real executable (or the
// WebDriver) started in a private mount namespace with its own /tmp, and a small WebDriver
// client. Every process started here is killed when its owner goes away.
#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

namespace e2e {

using Json = nlohmann::json;
using namespace std::chrono_literals;

// Generous upper bounds for things that normally take a second or two; never a speed check.
constexpr auto kStartTimeout = 90s;
constexpr auto kStepTimeout = 60s;
// How long one WebDriver request may take before the client gives up on it.
constexpr auto kRequestTimeout = 180s;

// Full path of a program on PATH, or empty.
std::string find_program(const std::string& name);

// The executable under test.
std::string tandrel_exe();

// A headless X server on a free display number.
class Xvfb {
 public:
  Xvfb();
  ~Xvfb();
  Xvfb(const Xvfb&) = delete;
  Xvfb& operator=(const Xvfb&) = delete;
  bool ok() const { return !display_.empty(); }
  const std::string& display() const { return display_; }

 private:
  pid_t pid_ = -1;
  std::string display_;
};

// A home with its own XDG folders under /var/tmp (outside the private /tmp), removed at the end.
class Sandbox {
 public:
  Sandbox();
  ~Sandbox();
  const std::filesystem::path& root() const { return root_; }
  std::filesystem::path home() const { return root_ / "home"; }
  std::filesystem::path data_home() const { return root_ / "data"; }
  std::filesystem::path config_home() const { return root_ / "config"; }
  std::filesystem::path cache_home() const { return root_ / "cache"; }
  std::filesystem::path runtime_dir() const { return root_ / "runtime"; }
  std::vector<std::string> env(const std::string& display) const;

 private:
  std::filesystem::path root_;
};

// A child process with stdout and stderr captured. With `private_tmp`, the command runs inside
// `unshare -m` with a fresh tmpfs on /tmp; the wrapper reports afterwards whether
// /tmp/tandrel.lock is left ("E2E-LOCK-LEFT" / "E2E-LOCK-GONE") and stops a bridge daemon.
class Child {
 public:
  Child(std::vector<std::string> argv, std::vector<std::string> env, bool private_tmp);
  ~Child();
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  pid_t pid() const { return pid_; }
  std::string out() const;
  std::string err() const;
  // Waits until `test` holds for the captured stdout; false on timeout or when the child ended
  // without it.
  bool wait_for_out(const std::function<bool(const std::string&)>& test, std::chrono::seconds timeout);
  bool wait_for_line_start(const std::string& prefix, std::chrono::seconds timeout);
  // The exit status (or 128 + signal); nullopt on timeout.
  std::optional<int> wait_exit(std::chrono::seconds timeout);
  // Kills the child and, for a private /tmp, every process left in its mount namespace.
  void kill_all();
  // True when a process of this child (in its namespace) listens on the TCP port.
  bool listens_on(int port) const;
  // True while a process of this child (in its namespace) runs an executable whose path ends
  // in `exe` (zombies do not count).
  bool runs(const std::string& exe) const;
  // The processes of this child (in its namespace) that `runs` counts.
  std::vector<pid_t> pids_running(const std::string& exe) const;

 private:
  void reader(int fd, std::string& into);
  void stop();  // kills everything and ends the readers; never waits open-ended
  pid_t pid_ = -1;
  std::optional<int> status_;
  std::string namespace_id_;
  int namespace_fd_ = -1;  // keeps the namespace (and so its id) from being reused while we scan
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::string out_, err_;
  bool out_closed_ = false, err_closed_ = false;
  std::atomic<bool> stop_readers_{false};
  std::thread out_thread_, err_thread_;
};

// Runs a program to its end; answers its exit status (-1 when it was killed after kStepTimeout).
int run_program(const std::vector<std::string>& argv, const std::vector<std::string>& env);

// The lines of `text` that start with one of `prefixes`, in order.
std::vector<std::string> lines_starting_with(const std::string& text, const std::vector<std::string>& prefixes);

// The text between the first `marker` in `text` and the next `end` after it; empty without marker.
std::string value_after(const std::string& text, const std::string& marker, char end);

// Free TCP port on the loopback interface.
int free_port();

// X11: top-level windows by title (and, with `pid` > 0, of that process only).
bool window_viewable(const std::string& display, const std::string& title, pid_t pid = -1);
bool send_close_request(const std::string& display, const std::string& title, pid_t pid = -1);
// X11 ids of every viewable window titled `title`, in tree order (a dialog may share its
// window's title).
std::vector<unsigned long> viewable_windows(const std::string& display, const std::string& title);
// What a window manager sends when the user clicks the close button of window `id`; false when
// it is gone.
bool send_close_request_to(const std::string& display, unsigned long id);
struct WindowInfo {
  int x = 0, y = 0, width = 0, height = 0;
  int min_width = 0, min_height = 0;  // from the size hints, 0 when none
  int icon_width = 0, icon_height = 0;  // first _NET_WM_ICON image, 0 when none
};
std::optional<WindowInfo> window_info(const std::string& display, const std::string& title);

// Polls `test` every 100 ms until it holds; false when `timeout` passed first.
bool eventually(const std::function<bool()>& test, std::chrono::seconds timeout);

// Runs `sql` on the application's database from outside, as another program could: the error
// text, empty when it ran.
std::string exec_sql(const std::filesystem::path& db_path, const std::string& sql);

// A minimal W3C WebDriver client over libcurl.
// Where a host path below /tmp is seen from inside a private /tmp (the wrapper keeps the host's
// /tmp under /mnt); other paths are unchanged.
std::string private_tmp_path(const std::string& host_path);

class WebDriver {
 public:
  explicit WebDriver(int port);
  // The status answer once the driver listens; false on timeout.
  bool wait_ready(std::chrono::seconds timeout);
  // Starts a session that launches `binary` with `args`; throws on failure. A driver that runs
  // with a private /tmp needs the binary's path as private_tmp_path() gives it.
  void start_session(const std::string& binary, const std::vector<std::string>& args);
  // Starts a session with the running application a driver started with --target reaches.
  void attach_session();
  void end_session();
  bool has_session() const { return !session_.empty(); }
  const std::string& session_id() const { return session_; }
  // Waits until the page is loaded and its bridge object exists.
  bool wait_page_ready(std::chrono::seconds timeout);
  // Reloads the page and waits until the new one is ready: the page being replaced still
  // answers for a moment, and reads as ready.
  bool reload(std::chrono::seconds timeout);

  Json execute(const std::string& script, const Json& args = Json::array());
  Json execute_async(const std::string& script, const Json& args = Json::array());
  // window.__TANDREL_IPC__.invoke(cmd, args): {"ok": value} or {"err": text}.
  Json invoke(const std::string& cmd, const Json& args = Json::object());
  std::string url();
  std::string find_css(const std::string& selector);
  void click(const std::string& element);

  // Throws on a transport failure or an answer that is not JSON, naming the request.
  Json request(const std::string& method, const std::string& path, const Json* body = nullptr,
               long* http_status = nullptr);
  // Whether a request got no answer in kRequestTimeout: the driver (or the application) hangs.
  bool timed_out() const { return timed_out_; }

  // With TANDREL_SCREENSHOTS naming a folder, saves the current window's screenshot as
  // <folder>/<subfolder>/<name>.png (without it, does nothing). GET /screenshot answers only after
  // the page's next presentation update, so a 1-pixel, nearly transparent element keeps moving
  // while the shot is taken.
  void save_screenshot(const std::string& name, const std::string& subfolder = "");

 private:
  // A session with these capabilities (alwaysMatch) and the harness's timeouts.
  void open_session(Json always_match);
  std::string base_;
  std::string session_;
  bool timed_out_ = false;
};

}  // namespace e2e
