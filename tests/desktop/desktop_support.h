#pragma once
// Helpers for the desktop tests: a PATH of chosen real programs and recording stand-ins, a
// private D-Bus session bus and a private virtual X display.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "test_app.h"
#include "util/child.h"

namespace tandrel::test {

inline std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

inline bool wait_until(const std::function<bool()>& pred, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (pred()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return pred();
}

// The PATH the tests started with, taken before any test replaces it.
inline const std::string original_path = getenv("PATH") ? getenv("PATH") : "/usr/bin:/bin";

// Where a program lies on the PATH the tests started with.
inline std::optional<std::filesystem::path> find_program(const std::string& name) {
  std::stringstream ss(original_path);
  std::string dir;
  while (std::getline(ss, dir, ':')) {
    auto p = std::filesystem::path(dir) / name;
    if (!dir.empty() && access(p.c_str(), X_OK) == 0) return p;
  }
  return std::nullopt;
}

// A folder that becomes the whole PATH: links to real programs and stand-ins that record their
// arguments (NUL-separated, one run per file line) in "<name>.args".
class BinDir {
 public:
  BinDir() : path_env_("PATH", nullptr) { setenv("PATH", dir_.path().c_str(), 1); }

  void link(const std::string& name) {
    auto real = find_program(name);
    ASSERT_TRUE(real) << name << " is not installed";
    std::filesystem::create_symlink(*real, dir_ / name);
  }
  // `body` runs after the arguments are recorded ("$@" still holds them).
  void standin(const std::string& name, const std::string& body = "exit 0") {
    auto p = dir_ / name;
    std::ofstream(p) << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\0' \"$a\"; done >> '" << (dir_ / name).string()
                     << ".args'\nprintf '\\n' >> '" << (dir_ / name).string() << ".args'\n"
                     << body << "\n";
    std::filesystem::permissions(p, std::filesystem::perms::owner_all);
  }
  // The arguments of the first run, or nothing when it did not run (yet).
  std::optional<std::vector<std::string>> args_of(const std::string& name) const {
    auto text = read_file(dir_ / (name + ".args"));
    auto nl = text.find('\n');
    if (nl == std::string::npos) return std::nullopt;
    std::vector<std::string> out;
    std::string cur;
    for (char c : text.substr(0, nl)) {
      if (c == '\0') {
        out.push_back(cur);
        cur.clear();
      } else {
        cur += c;
      }
    }
    return out;
  }
  // A stand-in that never ends by itself and has a child of its own that keeps its output open, as
  // a program stuck on a bus or a display would; both write their process ids to "hung.pids".
  void hung(const std::string& name) {
    std::string pids = (dir_ / "hung.pids").string();
    standin(name, "echo $$ >> '" + pids + "'; /bin/sleep 60 & echo $! >> '" + pids + "'; wait");
  }
  std::vector<pid_t> hung_pids() const {
    std::ifstream in(dir_ / "hung.pids");
    std::vector<pid_t> out;
    for (pid_t p; in >> p;) out.push_back(p);
    return out;
  }
  // Every hung stand-in and its child have ended.
  bool hung_ended() const {
    return wait_until([&] {
      for (pid_t p : hung_pids())
        if (process_running(p)) return false;
      return true;
    });
  }
  // How often it has run so far.
  std::size_t runs_of(const std::string& name) const {
    auto text = read_file(dir_ / (name + ".args"));
    return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
  }
  std::optional<std::vector<std::string>> wait_args_of(const std::string& name) const {
    wait_until([&] { return args_of(name).has_value(); });
    return args_of(name);
  }
  const std::filesystem::path& path() const { return dir_.path(); }

 private:
  TempDir dir_;
  ScopedEnv path_env_;
};

// A private session bus from dbus-daemon, named by DBUS_SESSION_BUS_ADDRESS while it lives.
class SessionBus {
 public:
  SessionBus() : env_("DBUS_SESSION_BUS_ADDRESS", nullptr) {
    auto addr_file = dir_ / "address";
    auto daemon = find_program("dbus-daemon");
    if (!daemon) throw std::runtime_error("dbus-daemon is not installed");
    child_ = WatchedChild::start({daemon->string(), "--session", "--nofork", "--nopidfile",
                                  "--address=unix:path=" + (dir_ / "bus").string()});
    address_ = "unix:path=" + (dir_ / "bus").string();
    wait_until([&] { return std::filesystem::exists(dir_ / "bus"); });
    setenv("DBUS_SESSION_BUS_ADDRESS", address_.c_str(), 1);
  }
  ~SessionBus() {
    child_->while_unreaped([](pid_t pid) { ::kill(pid, SIGTERM); });
    child_->wait_for_end(5000);
  }

 private:
  TempDir dir_;
  ScopedEnv env_;
  std::shared_ptr<WatchedChild> child_;
  std::string address_;
};

// A display number no X server uses now.
inline int free_display(int from) {
  for (int n = from; n < from + 400; ++n)
    if (!std::filesystem::exists("/tmp/.X" + std::to_string(n) + "-lock") &&
        !std::filesystem::exists("/tmp/.X11-unix/X" + std::to_string(n)))
      return n;
  return from;
}

// A private Xvfb, named by DISPLAY while it lives. The server picks a free display number
// itself and reports it through a pipe once it accepts clients, so test programs started side
// by side never share one. It never resets: a reset after the last client leaves refuses the
// clients that connect meanwhile, and the tests' short-lived xclip runs leave it often.
class VirtualDisplay {
 public:
  VirtualDisplay() : env_("DISPLAY", nullptr) {
    auto xvfb = find_program("Xvfb");
    if (!xvfb) throw std::runtime_error("Xvfb is not installed");
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    const int report = ::fcntl(fds[1], F_DUPFD, 10);  // inherited by the server alone
    ::close(fds[1]);
    child_ = WatchedChild::start({xvfb->string(), "-displayfd", std::to_string(report), "-screen", "0", "640x480x24",
                                  "-nolisten", "tcp", "-noreset"});
    ::close(report);
    std::string number;
    char buf[16];
    for (ssize_t n; number.find('\n') == std::string::npos && (n = ::read(fds[0], buf, sizeof buf)) > 0;)
      number.append(buf, static_cast<std::size_t>(n));
    ::close(fds[0]);
    number_ = std::atoi(number.c_str());
    if (number.empty()) throw std::runtime_error("Xvfb did not start");
    setenv("DISPLAY", name().c_str(), 1);
  }
  ~VirtualDisplay() {
    child_->while_unreaped([](pid_t pid) { ::kill(pid, SIGTERM); });
    child_->wait_for_end(5000);
  }
  std::string name() const { return ":" + std::to_string(number_); }
  int number() const { return number_; }

 private:
  ScopedEnv env_;
  int number_ = 0;
  std::shared_ptr<WatchedChild> child_;
};

}  // namespace tandrel::test
