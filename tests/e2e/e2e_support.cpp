#include "e2e_support.h"

#include "util/base64.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <curl/curl.h>
#include <sqlite3.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <stdexcept>

namespace e2e {

namespace fs = std::filesystem;

namespace {

std::vector<char*> c_strings(std::vector<std::string>& items) {
  std::vector<char*> out;
  for (auto& s : items) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

// fork + exec with the given environment, stdin from /dev/null, own process group.
pid_t spawn(std::vector<std::string> argv, std::vector<std::string> env, int out_fd, int err_fd) {
  auto args = c_strings(argv);
  auto envp = c_strings(env);
  std::string path = argv[0].find('/') == std::string::npos ? find_program(argv[0]) : argv[0];
  if (path.empty()) throw std::runtime_error("program not found: " + argv[0]);
  pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    setpgid(0, 0);
    // A test process that dies (killed on a timeout) takes its helpers along.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    int null_fd = open("/dev/null", O_RDWR);
    dup2(null_fd, 0);
    dup2(out_fd >= 0 ? out_fd : null_fd, 1);
    dup2(err_fd >= 0 ? err_fd : null_fd, 2);
    execve(path.c_str(), args.data(), envp.data());
    _exit(127);
  }
  return pid;
}

// Reaps `pid`; nullopt when it has not ended within `timeout`.
std::optional<int> wait_child(pid_t pid, std::chrono::seconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (true) {
    int raw = 0;
    pid_t r = waitpid(pid, &raw, WNOHANG);
    if (r == pid) return WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
    if (r < 0) return -1;
    if (std::chrono::steady_clock::now() > deadline) return std::nullopt;
    std::this_thread::sleep_for(20ms);
  }
}

std::string read_link(const std::string& path) {
  std::error_code ec;
  auto target = fs::read_symlink(path, ec);
  return ec ? std::string() : target.string();
}

// The shell wrapper that gives the command a private /tmp.
// The host's /tmp stays reachable under /mnt, so a build tree that lives below /tmp still runs:
// arguments that point into it are rewritten.
constexpr const char* kPrivateTmp = R"SH(
host=
if [ -d /mnt ] && mount --bind /tmp /mnt 2>/dev/null; then host=/mnt; fi
mount -t tmpfs -o mode=1777 tandrel-e2e /tmp || exit 97
if [ -n "$host" ]; then
  n=$#
  for a in "$@"; do
    case $a in /tmp/*) a=$host/${a#/tmp/} ;; esac
    set -- "$@" "$a"
  done
  shift "$n"
fi
echo E2E-READY
"$@"
rc=$?
if [ -e /tmp/tandrel.lock ]; then echo E2E-LOCK-LEFT; else echo E2E-LOCK-GONE; fi
if [ -f /tmp/zavora-daraza.pid ]; then kill "$(cat /tmp/zavora-daraza.pid)" 2>/dev/null; fi
echo "E2E-EXIT $rc"
exit $rc
)SH";

}  // namespace

std::string exec_sql(const std::filesystem::path& db_path, const std::string& sql) {
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(db_path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
    std::string text = db ? sqlite3_errmsg(db) : "out of memory";
    sqlite3_close(db);
    return text;
  }
  sqlite3_busy_timeout(db, 10000);
  char* error = nullptr;
  int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error);
  std::string text = rc == SQLITE_OK ? "" : error ? error : sqlite3_errstr(rc);
  sqlite3_free(error);
  sqlite3_close(db);
  return text;
}

std::string private_tmp_path(const std::string& host_path) {
  std::error_code ec;
  if (host_path.rfind("/tmp/", 0) == 0 && fs::is_directory("/mnt", ec)) return "/mnt/" + host_path.substr(5);
  return host_path;
}

namespace {

size_t collect(char* data, size_t size, size_t count, void* user) {
  static_cast<std::string*>(user)->append(data, size * count);
  return size * count;
}

// Windows of the application come and go while the tree is walked; a request about a window
// that just vanished is an answer ("not there"), not a reason for Xlib to end the test.
int ignore_x_error(Display*, XErrorEvent*) { return 0; }

Display* open_display(const std::string& display) {
  XSetErrorHandler(ignore_x_error);
  return XOpenDisplay(display.c_str());
}

pid_t window_pid(Display* dpy, Window w) {
  Atom type;
  int format = 0;
  unsigned long items = 0, left = 0;
  unsigned char* data = nullptr;
  pid_t pid = -1;
  if (XGetWindowProperty(dpy, w, XInternAtom(dpy, "_NET_WM_PID", False), 0, 1, False, XA_CARDINAL, &type, &format,
                         &items, &left, &data) == Success &&
      data && items == 1)
    pid = static_cast<pid_t>(*reinterpret_cast<long*>(data));
  if (data) XFree(data);
  return pid;
}

// Every viewable window titled `title`, in tree order.
void collect_windows(Display* dpy, Window parent, const std::string& title, std::vector<unsigned long>& out) {
  Window root_return, parent_return;
  Window* children = nullptr;
  unsigned count = 0;
  if (!XQueryTree(dpy, parent, &root_return, &parent_return, &children, &count)) return;
  for (unsigned i = 0; i < count; ++i) {
    char* name = nullptr;
    if (XFetchName(dpy, children[i], &name) && name) {
      bool match = title == name;
      XFree(name);
      XWindowAttributes attrs;
      if (match && XGetWindowAttributes(dpy, children[i], &attrs) && attrs.map_state == IsViewable)
        out.push_back(children[i]);
    }
    collect_windows(dpy, children[i], title, out);
  }
  if (children) XFree(children);
}

// What a window manager sends when the user clicks the close button.
void close_request(Display* dpy, Window w) {
  XEvent ev{};
  ev.xclient.type = ClientMessage;
  ev.xclient.window = w;
  ev.xclient.message_type = XInternAtom(dpy, "WM_PROTOCOLS", False);
  ev.xclient.format = 32;
  ev.xclient.data.l[0] = static_cast<long>(XInternAtom(dpy, "WM_DELETE_WINDOW", False));
  ev.xclient.data.l[1] = CurrentTime;
  XSendEvent(dpy, w, False, NoEventMask, &ev);
  XSync(dpy, False);
}

// The first window titled `title` (and, with `pid` > 0, belonging to that process).
Window find_window(Display* dpy, Window parent, const std::string& title, bool viewable, pid_t pid = -1) {
  Window root_return, parent_return;
  Window* children = nullptr;
  unsigned count = 0;
  if (!XQueryTree(dpy, parent, &root_return, &parent_return, &children, &count)) return 0;
  Window found = 0;
  for (unsigned i = 0; i < count && !found; ++i) {
    char* name = nullptr;
    if (XFetchName(dpy, children[i], &name) && name) {
      bool match = title == name;
      XFree(name);
      if (match) {
        XWindowAttributes attrs;
        if ((!viewable || (XGetWindowAttributes(dpy, children[i], &attrs) && attrs.map_state == IsViewable)) &&
            (pid <= 0 || window_pid(dpy, children[i]) == pid))
          found = children[i];
      }
    }
    if (!found) found = find_window(dpy, children[i], title, viewable, pid);
  }
  if (children) XFree(children);
  return found;
}

}  // namespace

std::string find_program(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::stringstream dirs(path ? path : "/usr/local/bin:/usr/bin:/bin");
  std::string dir;
  while (std::getline(dirs, dir, ':')) {
    fs::path candidate = fs::path(dir) / name;
    if (!dir.empty() && access(candidate.c_str(), X_OK) == 0) return candidate.string();
  }
  return {};
}

std::string tandrel_exe() { return TANDREL_EXE; }

// ---------------------------------------------------------------------------------------------

Xvfb::Xvfb() {
  if (find_program("Xvfb").empty()) return;
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return;
  // The display number comes back through a pipe once the server accepts clients.
  int child_fd = fcntl(fds[1], F_DUPFD, 10);
  std::vector<std::string> argv = {
      "Xvfb", "-displayfd", std::to_string(child_fd), "-screen", "0", "1920x1080x24", "-nolisten", "tcp", "-noreset"};
  std::vector<std::string> env = {"PATH=/usr/local/bin:/usr/bin:/bin"};
  pid_ = spawn(argv, env, -1, -1);
  close(child_fd);
  close(fds[1]);
  std::string number;
  auto deadline = std::chrono::steady_clock::now() + kStepTimeout;
  while (std::chrono::steady_clock::now() < deadline) {
    pollfd p{fds[0], POLLIN, 0};
    if (poll(&p, 1, 200) <= 0) continue;
    char buf[32];
    ssize_t n = read(fds[0], buf, sizeof buf);
    if (n <= 0) break;
    number.append(buf, static_cast<size_t>(n));
    if (number.find('\n') != std::string::npos) break;
  }
  close(fds[0]);
  while (!number.empty() && (number.back() == '\n' || number.back() == ' ')) number.pop_back();
  if (!number.empty()) display_ = ":" + number;
}

Xvfb::~Xvfb() {
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    // A server that does not go on TERM is killed; the wait is never open-ended.
    if (!wait_child(pid_, kStepTimeout)) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
}

// ---------------------------------------------------------------------------------------------

Sandbox::Sandbox() {
  fs::path base = fs::exists("/var/tmp") ? fs::path("/var/tmp") : fs::current_path();
  std::string pattern = (base / "tandrel-e2e-XXXXXX").string();
  if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  root_ = pattern;
  for (const auto& dir : {home(), data_home(), config_home(), cache_home(), runtime_dir()}) fs::create_directories(dir);
  fs::permissions(runtime_dir(), fs::perms::owner_all, fs::perm_options::replace);
}

Sandbox::~Sandbox() {
  std::error_code ec;
  fs::remove_all(root_, ec);
}

std::vector<std::string> Sandbox::env(const std::string& display) const {
  const char* path = std::getenv("PATH");
  std::vector<std::string> vars = {
      std::string("PATH=") + (path ? path : "/usr/local/bin:/usr/bin:/bin"),
      "HOME=" + home().string(),
      "XDG_DATA_HOME=" + data_home().string(),
      "XDG_CONFIG_HOME=" + config_home().string(),
      "XDG_CACHE_HOME=" + cache_home().string(),
      "XDG_RUNTIME_DIR=" + runtime_dir().string(),
      "DISPLAY=" + display,
      "LANG=C.UTF-8",
      "NO_AT_BRIDGE=1",
  };
  // A sanitizer build's options reach the application under test too.
  for (const char* name : {"ASAN_OPTIONS", "LSAN_OPTIONS", "UBSAN_OPTIONS", "TSAN_OPTIONS"})
    if (const char* value = std::getenv(name)) vars.push_back(std::string(name) + "=" + value);
  return vars;
}

// ---------------------------------------------------------------------------------------------

Child::Child(std::vector<std::string> argv, std::vector<std::string> env, bool private_tmp) {
  if (private_tmp) {
    std::vector<std::string> wrapped = {"unshare", "-m", "--propagation", "private", "sh", "-c", kPrivateTmp, "sh"};
    wrapped.insert(wrapped.end(), argv.begin(), argv.end());
    argv = std::move(wrapped);
  }
  int out_pipe[2], err_pipe[2];
  if (pipe2(out_pipe, O_CLOEXEC) != 0 || pipe2(err_pipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  pid_ = spawn(argv, env, out_pipe[1], err_pipe[1]);
  close(out_pipe[1]);
  close(err_pipe[1]);
  out_thread_ = std::thread([this, fd = out_pipe[0]] { reader(fd, out_); });
  err_thread_ = std::thread([this, fd = err_pipe[0]] { reader(fd, err_); });
  if (private_tmp) {
    if (!wait_for_out([](const std::string& o) { return o.find("E2E-READY\n") != std::string::npos; }, kStepTimeout)) {
      std::string why = err();
      stop();  // the destructor does not run for a constructor that throws
      throw std::runtime_error("private /tmp could not be set up: " + why);
    }
    std::string ns_path = "/proc/" + std::to_string(pid_) + "/ns/mnt";
    namespace_fd_ = open(ns_path.c_str(), O_RDONLY | O_CLOEXEC);
    namespace_id_ = read_link(ns_path);
    if (namespace_fd_ < 0 || namespace_id_ == read_link("/proc/self/ns/mnt")) namespace_id_.clear();
  }
}

Child::~Child() { stop(); }

void Child::stop() {
  kill_all();
  // A process that escaped the kill may still hold the pipes: the readers give up after a while.
  {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, 10s, [&] { return out_closed_ && err_closed_; });
  }
  stop_readers_ = true;
  if (out_thread_.joinable()) out_thread_.join();
  if (err_thread_.joinable()) err_thread_.join();
}

void Child::reader(int fd, std::string& into) {
  char buf[4096];
  while (!stop_readers_) {
    pollfd p{fd, POLLIN, 0};
    int ready = poll(&p, 1, 200);
    if (ready < 0 && errno != EINTR) break;
    if (ready <= 0) continue;
    ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    std::lock_guard lock(mutex_);
    if (n <= 0) break;
    into.append(buf, static_cast<size_t>(n));
    changed_.notify_all();
  }
  {
    std::lock_guard lock(mutex_);
    (&into == &out_ ? out_closed_ : err_closed_) = true;
    changed_.notify_all();
  }
  close(fd);
}

std::string Child::out() const {
  std::lock_guard lock(mutex_);
  return out_;
}

std::string Child::err() const {
  std::lock_guard lock(mutex_);
  return err_;
}

bool Child::wait_for_out(const std::function<bool(const std::string&)>& test, std::chrono::seconds timeout) {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] { return test(out_) || out_closed_; }) && test(out_);
}

bool Child::wait_for_line_start(const std::string& prefix, std::chrono::seconds timeout) {
  return wait_for_out(
      [&](const std::string& o) { return o.rfind(prefix, 0) == 0 || o.find("\n" + prefix) != std::string::npos; },
      timeout);
}

std::optional<int> Child::wait_exit(std::chrono::seconds timeout) {
  if (status_) return status_;
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (true) {
    int raw = 0;
    pid_t r = waitpid(pid_, &raw, WNOHANG);
    if (r == pid_) {
      status_ = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
      // Let the readers take the last output.
      std::unique_lock lock(mutex_);
      changed_.wait_for(lock, 10s, [&] { return out_closed_ && err_closed_; });
      return status_;
    }
    if (std::chrono::steady_clock::now() > deadline) return std::nullopt;
    std::this_thread::sleep_for(50ms);
  }
}

void Child::kill_all() {
  if (!namespace_id_.empty()) {
    // Everything still running in the private namespace: the application, its web processes,
    // a bridge daemon, the driver.
    for (int round = 0; round < 3; ++round) {
      bool any = false;
      for (const auto& entry : fs::directory_iterator("/proc")) {
        std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        if (read_link("/proc/" + name + "/ns/mnt") == namespace_id_) {
          kill(std::stoi(name), SIGKILL);
          any = true;
        }
      }
      if (!any) break;
      std::this_thread::sleep_for(100ms);
    }
  }
  if (!status_) {
    kill(-pid_, SIGKILL);
    kill(pid_, SIGKILL);
    int raw = 0;
    if (waitpid(pid_, &raw, 0) == pid_) status_ = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
  }
  namespace_id_.clear();
  if (namespace_fd_ >= 0) close(namespace_fd_);
  namespace_fd_ = -1;
}

bool Child::listens_on(int port) const {
  // Inodes of listening sockets on the port, from the kernel's tables.
  std::set<std::string> inodes;
  for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
    std::ifstream in(table);
    std::string line;
    std::getline(in, line);
    while (std::getline(in, line)) {
      std::istringstream fields(line);
      std::string slot, local, remote, state, queues, timer, retransmit, uid, timeout, inode;
      fields >> slot >> local >> remote >> state >> queues >> timer >> retransmit >> uid >> timeout >> inode;
      auto colon = local.rfind(':');
      if (colon == std::string::npos || state != "0A") continue;
      if (std::stoi(local.substr(colon + 1), nullptr, 16) == port) inodes.insert("socket:[" + inode + "]");
    }
  }
  if (inodes.empty()) return false;
  std::string ns = namespace_id_;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    bool ours = ns.empty() ? std::stoi(name) == pid_ : read_link("/proc/" + name + "/ns/mnt") == ns;
    if (!ours) continue;
    std::error_code ec;
    for (const auto& fd : fs::directory_iterator(entry.path() / "fd", ec))
      if (inodes.count(read_link(fd.path().string()))) return true;
  }
  return false;
}

bool Child::runs(const std::string& exe) const { return !pids_running(exe).empty(); }

std::vector<pid_t> Child::pids_running(const std::string& exe) const {
  std::vector<pid_t> pids;
  std::string ns = namespace_id_;
  std::string own = private_tmp_path(exe);
  for (const auto& entry : fs::directory_iterator("/proc")) {
    std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    bool ours = ns.empty() ? std::stoi(name) == pid_ : read_link("/proc/" + name + "/ns/mnt") == ns;
    if (!ours) continue;
    // A process that has ended but is not yet reaped has no executable any more.
    std::string path = read_link("/proc/" + name + "/exe");
    const std::string deleted = " (deleted)";
    if (path.size() > deleted.size() && path.compare(path.size() - deleted.size(), deleted.size(), deleted) == 0)
      path.erase(path.size() - deleted.size());
    for (const std::string& wanted : {exe, own})
      if (path.size() >= wanted.size() && path.compare(path.size() - wanted.size(), wanted.size(), wanted) == 0) {
        pids.push_back(std::stoi(name));
        break;
      }
  }
  return pids;
}

int run_program(const std::vector<std::string>& argv, const std::vector<std::string>& env) {
  pid_t pid = spawn(argv, env, -1, -1);
  if (auto status = wait_child(pid, kStepTimeout)) return *status;
  kill(-pid, SIGKILL);
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  return -1;
}

std::vector<std::string> lines_starting_with(const std::string& text, const std::vector<std::string>& prefixes) {
  std::vector<std::string> found;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line))
    for (const auto& p : prefixes)
      if (line.rfind(p, 0) == 0) {
        found.push_back(line);
        break;
      }
  return found;
}

int free_port() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  int port = ntohs(addr.sin_port);
  close(fd);
  return port;
}

std::string value_after(const std::string& text, const std::string& marker, char end) {
  auto at = text.find(marker);
  if (at == std::string::npos) return {};
  at += marker.size();
  return text.substr(at, text.find(end, at) - at);
}

bool window_viewable(const std::string& display, const std::string& title, pid_t pid) {
  Display* dpy = open_display(display);
  if (!dpy) return false;
  bool found = find_window(dpy, DefaultRootWindow(dpy), title, true, pid) != 0;
  XCloseDisplay(dpy);
  return found;
}

bool send_close_request(const std::string& display, const std::string& title, pid_t pid) {
  Display* dpy = open_display(display);
  if (!dpy) return false;
  Window w = find_window(dpy, DefaultRootWindow(dpy), title, true, pid);
  if (w) close_request(dpy, w);
  XCloseDisplay(dpy);
  return w != 0;
}

std::vector<unsigned long> viewable_windows(const std::string& display, const std::string& title) {
  std::vector<unsigned long> found;
  Display* dpy = open_display(display);
  if (!dpy) return found;
  collect_windows(dpy, DefaultRootWindow(dpy), title, found);
  XCloseDisplay(dpy);
  return found;
}

bool send_close_request_to(const std::string& display, unsigned long id) {
  Display* dpy = open_display(display);
  if (!dpy) return false;
  XWindowAttributes attrs;
  bool there = XGetWindowAttributes(dpy, static_cast<Window>(id), &attrs) != 0;
  if (there) close_request(dpy, static_cast<Window>(id));
  XCloseDisplay(dpy);
  return there;
}

std::optional<WindowInfo> window_info(const std::string& display, const std::string& title) {
  Display* dpy = open_display(display);
  if (!dpy) return std::nullopt;
  std::optional<WindowInfo> info;
  Window w = find_window(dpy, DefaultRootWindow(dpy), title, true);
  XWindowAttributes attrs;
  if (w && XGetWindowAttributes(dpy, w, &attrs)) {
    info.emplace();
    Window child;
    XTranslateCoordinates(dpy, w, DefaultRootWindow(dpy), 0, 0, &info->x, &info->y, &child);
    info->width = attrs.width;
    info->height = attrs.height;
    XSizeHints hints{};
    long supplied = 0;
    if (XGetWMNormalHints(dpy, w, &hints, &supplied) && (hints.flags & PMinSize)) {
      info->min_width = hints.min_width;
      info->min_height = hints.min_height;
    }
    Atom type;
    int format = 0;
    unsigned long items = 0, left = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(dpy, w, XInternAtom(dpy, "_NET_WM_ICON", False), 0, 2, False, XA_CARDINAL, &type, &format,
                           &items, &left, &data) == Success &&
        data && items == 2) {
      auto* longs = reinterpret_cast<long*>(data);
      info->icon_width = static_cast<int>(longs[0]);
      info->icon_height = static_cast<int>(longs[1]);
    }
    if (data) XFree(data);
  }
  XCloseDisplay(dpy);
  return info;
}

bool eventually(const std::function<bool()>& test, std::chrono::seconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (true) {
    if (test()) return true;
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(100ms);
  }
}

// ---------------------------------------------------------------------------------------------

WebDriver::WebDriver(int port) : base_("http://127.0.0.1:" + std::to_string(port)) {}

Json WebDriver::request(const std::string& method, const std::string& path, const Json* body, long* http_status) {
  CURL* curl = curl_easy_init();
  std::string url = base_ + path, answer, payload = body ? body->dump() : std::string();
  curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/json; charset=utf-8");
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, method.c_str());
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, static_cast<long>(kRequestTimeout.count()));
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &answer);
  if (body) {
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, payload.c_str());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(payload.size()));
  }
  CURLcode rc = curl_easy_perform(curl);
  long status = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  curl_slist_free_all(headers);
  curl_easy_cleanup(curl);
  if (http_status) *http_status = status;
  // Which request it was, so that a red test names the one that hung or failed.
  auto named = [&](const std::string& what) {
    std::string text = what + " (" + method + " " + path;
    if (body) text += " " + (payload.size() > 300 ? payload.substr(0, 300) + "..." : payload);
    return text + ")";
  };
  if (rc != CURLE_OK) {
    if (rc == CURLE_OPERATION_TIMEDOUT) timed_out_ = true;
    throw std::runtime_error(named(std::string("WebDriver request failed: ") + curl_easy_strerror(rc)));
  }
  Json parsed = Json::parse(answer, nullptr, false);
  if (parsed.is_discarded()) throw std::runtime_error(named("WebDriver answer is not JSON: " + answer));
  return parsed;
}

bool WebDriver::wait_ready(std::chrono::seconds timeout) {
  return eventually(
      [&] {
        try {
          return request("GET", "/status").value("value", Json::object()).value("ready", false);
        } catch (const std::exception&) {
          return false;
        }
      },
      timeout);
}

void WebDriver::start_session(const std::string& binary, const std::vector<std::string>& args) {
  open_session({{"webkitgtk:browserOptions", {{"binary", binary}, {"args", args}}}});
}

void WebDriver::attach_session() { open_session(Json::object()); }

void WebDriver::open_session(Json always_match) {
  // Each wait of the driver's own ends well before the client gives up on a request, so that the
  // driver says what it waited for: a script, or a navigation (its default wait, five minutes, is
  // longer than the client's). Given with the session, they also bound the wait for its first page.
  const auto driver_wait = std::chrono::duration_cast<std::chrono::milliseconds>(kRequestTimeout / 2).count();
  always_match["timeouts"] = {{"script", driver_wait}, {"pageLoad", driver_wait}};
  const Json caps = {{"capabilities", {{"alwaysMatch", always_match}}}};
  long status = 0;
  Json answer = request("POST", "/session", &caps, &status);
  if (status != 200) throw std::runtime_error("session not created: " + answer.dump());
  session_ = answer["value"]["sessionId"].get<std::string>();
}

void WebDriver::end_session() {
  if (session_.empty()) return;
  std::string id = session_;
  session_.clear();
  request("DELETE", "/session/" + id);
}

bool WebDriver::wait_page_ready(std::chrono::seconds timeout) {
  return eventually(
      [&] {
        try {
          Json v = execute(
              "return document.readyState === 'complete' && !!window.__TANDREL_IPC__ && !window.__e2eReplaced;");
          return v.is_boolean() && v.get<bool>();
        } catch (const std::exception&) {
          return false;  // the page is being replaced
        }
      },
      timeout);
}

bool WebDriver::reload(std::chrono::seconds timeout) {
  execute("window.__e2eReplaced = true; location.reload();");
  return wait_page_ready(timeout);
}

Json WebDriver::execute(const std::string& script, const Json& args) {
  Json body = {{"script", script}, {"args", args}};
  long status = 0;
  Json answer = request("POST", "/session/" + session_ + "/execute/sync", &body, &status);
  if (status != 200)
    throw std::runtime_error("script failed: " + answer.dump() + " (script: " + script.substr(0, 300) + ")");
  return answer["value"];
}

Json WebDriver::execute_async(const std::string& script, const Json& args) {
  Json body = {{"script", script}, {"args", args}};
  long status = 0;
  Json answer = request("POST", "/session/" + session_ + "/execute/async", &body, &status);
  if (status != 200)
    throw std::runtime_error("script failed: " + answer.dump() + " (script: " + script.substr(0, 300) + ")");
  return answer["value"];
}

void WebDriver::save_screenshot(const std::string& name, const std::string& subfolder) {
  const char* root = std::getenv("TANDREL_SCREENSHOTS");
  if (!root || !*root) return;
  const std::filesystem::path folder = std::filesystem::path(root) / subfolder;
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (!std::filesystem::is_directory(folder, ec)) return;
  execute(R"JS(
    var d = document.getElementById('e2e-tick');
    if (!d) { d = document.createElement('div'); d.id = 'e2e-tick';
      d.style.cssText = 'position:fixed;right:0;bottom:0;width:1px;height:1px;opacity:0.01;pointer-events:none';
      document.body.appendChild(d); }
    window.__e2eTick = setInterval(function () { d.style.right = (Math.random() * 2) + 'px'; }, 30);
  )JS");
  Json answer = request("GET", "/session/" + session_ + "/screenshot");
  execute("clearInterval(window.__e2eTick);");
  if (!answer.contains("value") || !answer["value"].is_string()) return;
  std::ofstream(folder / (name + ".png"), std::ios::binary)
      << tandrel::decode_base64_strict(answer["value"].get<std::string>());
}

Json WebDriver::invoke(const std::string& cmd, const Json& args) {
  return execute_async(R"JS(
    var done = arguments[arguments.length - 1];
    window.__TANDREL_IPC__.invoke(arguments[0], arguments[1]).then(
      function (v) { done({ok: v === undefined ? null : v}); },
      function (e) { done({err: e}); });
  )JS",
                       Json::array({cmd, args}));
}

std::string WebDriver::url() { return request("GET", "/session/" + session_ + "/url")["value"].get<std::string>(); }

std::string WebDriver::find_css(const std::string& selector) {
  Json body = {{"using", "css selector"}, {"value", selector}};
  Json answer = request("POST", "/session/" + session_ + "/element", &body);
  return answer["value"]["element-6066-11e4-a52e-4f735466cecf"].get<std::string>();
}

void WebDriver::click(const std::string& element) {
  Json body = Json::object();
  request("POST", "/session/" + session_ + "/element/" + element + "/click", &body);
}

}  // namespace e2e
