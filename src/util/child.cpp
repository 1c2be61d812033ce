#include "util/child.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

#include <fmt/format.h>

#include "util/log.h"
#include "util/unique_fd.h"

extern char** environ;

namespace tandrel {

StartError::StartError(int code) : std::runtime_error(os_error(code)), code_(code) {}

namespace {
std::string limit_text(std::chrono::milliseconds limit) {
  auto ms = limit.count();
  return ms % 1000 == 0 ? fmt::format("{} s", ms / 1000) : fmt::format("{} ms", ms);
}
}  // namespace

TimedOut::TimedOut(std::chrono::milliseconds limit)
    : std::runtime_error("Zeitlimit von " + limit_text(limit) + " überschritten, Programm beendet"), limit_(limit) {}

std::string os_error(int code) { return fmt::format("{} (os error {})", std::strerror(code), code); }

std::string Finished::status_text() const {
  if (exited) return fmt::format("exit status: {}", code);
  const char* abbrev = sigabbrev_np(code);
  std::string text = abbrev ? fmt::format("signal: {} (SIG{})", code, abbrev) : fmt::format("signal: {}", code);
  if (core_dumped) text += " (core dumped)";
  return text;
}

namespace {

// Pipe ends above the standard three, close-on-exec, so the child's own redirections never
// clobber them.
std::pair<UniqueFd, UniqueFd> make_pipe() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) throw StartError(errno);
  UniqueFd ends[2];
  for (int i = 0; i < 2; ++i) {
    int fd = fds[i];
    if (fd <= 2) {
      int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
      int err = errno;
      ::close(fd);
      if (moved < 0) throw StartError(err);
      fd = moved;
    }
    ends[i] = UniqueFd(fd);
  }
  return {std::move(ends[0]), std::move(ends[1])};
}

struct Spawn {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  Spawn() {
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attr);
    // The child starts with an empty signal mask and default SIGPIPE, whatever we block or ignore.
    sigset_t empty, defaults;
    sigemptyset(&empty);
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigmask(&attr, &empty);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  }
  // The child leads a process group of its own (its id is the group's), so that everything it
  // starts can be ended with it.
  void own_group() {
    posix_spawnattr_setpgroup(&attr, 0);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);
  }
  ~Spawn() {
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
  }
  void check(int rc) {
    if (rc != 0) throw StartError(rc);
  }
  pid_t run(const std::vector<std::string>& argv, const std::vector<std::pair<std::string, std::string>>& env = {}) {
    if (argv.empty()) throw StartError(EINVAL);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    std::vector<std::string> env_text;
    std::vector<char*> envp;
    char** use_env = environ;
    if (!env.empty()) {
      for (char** e = environ; *e; ++e) {
        std::string_view entry(*e);
        bool replaced = false;
        for (const auto& [k, v] : env)
          if (entry.size() > k.size() && entry.substr(0, k.size()) == k && entry[k.size()] == '=') replaced = true;
        if (!replaced) env_text.emplace_back(entry);
      }
      for (const auto& [k, v] : env) env_text.push_back(k + "=" + v);
      for (auto& s : env_text) envp.push_back(s.data());
      envp.push_back(nullptr);
      use_env = envp.data();
    }
    pid_t pid = -1;
    check(posix_spawnp(&pid, args[0], &actions, &attr, args.data(), use_env));
    return pid;
  }
};

void decode_status(int status, Finished& f) {
  if (WIFEXITED(status)) {
    f.exited = true;
    f.code = WEXITSTATUS(status);
  } else {
    f.exited = false;
    f.code = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    f.core_dumped = WIFSIGNALED(status) && WCOREDUMP(status);
  }
}

int wait_pid(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return 0;
  }
  return status;
}

// Ends the process group of a child that runs past its limit: SIGTERM when the limit is reached,
// SIGKILL once the grace has passed too. Without a limit it never acts.
class Bound {
 public:
  using Clock = std::chrono::steady_clock;
  Bound(pid_t group, const RunOptions& o) : group_(group), limit_(o.time_limit), grace_(o.kill_grace) {
    if (limit_) next_ = Clock::now() + *limit_;
  }
  // Milliseconds until the next step is due; -1 when none is.
  int wait_ms() const {
    if (!limit_ || stage_ == Stage::killed) return -1;
    auto left = std::chrono::ceil<std::chrono::milliseconds>(next_ - Clock::now()).count();
    return left < 0 ? 0 : static_cast<int>(std::min<long long>(left, 60000));
  }
  // Takes the step that is due, if any.
  void act() {
    if (!limit_ || stage_ == Stage::killed || Clock::now() < next_) return;
    int sig = stage_ == Stage::running ? SIGTERM : SIGKILL;
    // The child itself too, in case it has left its group; it is not reaped yet, so its id is still its own.
    ::kill(-group_, sig);
    ::kill(group_, sig);
    if (stage_ == Stage::running) {
      stage_ = Stage::terminated;
      next_ = Clock::now() + grace_;
    } else {
      stage_ = Stage::killed;
    }
  }
  bool expired() const { return stage_ != Stage::running; }
  bool killed() const { return stage_ == Stage::killed; }
  std::chrono::milliseconds limit() const { return *limit_; }

 private:
  enum class Stage { running, terminated, killed };
  pid_t group_;
  std::optional<std::chrono::milliseconds> limit_;
  std::chrono::milliseconds grace_;
  Clock::time_point next_{};
  Stage stage_ = Stage::running;
};

// Waits for the child to end without reaping it, taking the bound's steps meanwhile.
void await_end(pid_t pid, Bound& bound) {
  for (;;) {
    siginfo_t info{};
    int rc = ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT | (bound.killed() ? 0 : WNOHANG));
    if (rc == 0 && info.si_pid == pid) return;
    if (rc < 0 && errno != EINTR) return;
    bound.act();
    int ms = bound.wait_ms();
    if (!bound.killed()) std::this_thread::sleep_for(std::chrono::milliseconds(ms < 0 || ms > 10 ? 10 : ms));
  }
}

void reap_in_background(pid_t pid) {
  std::thread([pid] { wait_pid(pid); }).detach();
}

}  // namespace

Finished run_and_wait(const std::vector<std::string>& argv, const RunOptions& options) {
  auto [out_r, out_w] = make_pipe();
  auto [err_r, err_w] = make_pipe();
  UniqueFd in_r, in_w;
  if (options.input) std::tie(in_r, in_w) = make_pipe();
  Spawn s;
  if (options.input)
    s.check(posix_spawn_file_actions_adddup2(&s.actions, in_r.get(), 0));
  else
    s.check(posix_spawn_file_actions_addopen(&s.actions, 0, "/dev/null", O_RDONLY, 0));
  s.check(posix_spawn_file_actions_adddup2(&s.actions, out_w.get(), 1));
  s.check(posix_spawn_file_actions_adddup2(&s.actions, err_w.get(), 2));
  if (options.cwd) s.check(posix_spawn_file_actions_addchdir_np(&s.actions, options.cwd->c_str()));
  if (options.time_limit) s.own_group();
  pid_t pid = s.run(argv, options.env);
  Bound bound(pid, options);
  out_w.reset();
  err_w.reset();
  in_r.reset();

  Finished f;
  std::string_view to_write = options.input ? std::string_view(*options.input) : std::string_view();
  if (in_w.get() >= 0) ::fcntl(in_w.get(), F_SETFL, O_NONBLOCK);
  if (in_w.get() >= 0 && to_write.empty()) in_w.reset();
  char buf[65536];
  while (out_r.get() >= 0 || err_r.get() >= 0 || in_w.get() >= 0) {
    pollfd fds[3];
    int n = 0;
    UniqueFd* owners[3];
    std::string* sinks[3] = {nullptr, nullptr, nullptr};
    if (out_r.get() >= 0) fds[n] = {out_r.get(), POLLIN, 0}, owners[n] = &out_r, sinks[n++] = &f.out;
    if (err_r.get() >= 0) fds[n] = {err_r.get(), POLLIN, 0}, owners[n] = &err_r, sinks[n++] = &f.err;
    if (in_w.get() >= 0) fds[n] = {in_w.get(), POLLOUT, 0}, owners[n] = &in_w, sinks[n++] = nullptr;
    int ready = ::poll(fds, n, bound.wait_ms());
    bound.act();
    // Whatever still holds the pipes after SIGKILL has left the group: its output is not waited for.
    if (bound.killed()) break;
    if (ready < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < n; ++i) {
      if (!fds[i].revents) continue;
      if (sinks[i]) {
        ssize_t got = ::read(fds[i].fd, buf, sizeof buf);
        if (got > 0) {
          sinks[i]->append(buf, static_cast<std::size_t>(got));
          if (options.output_limit && sinks[i]->size() > *options.output_limit) {
            sinks[i]->resize(*options.output_limit);
            f.cut = true;
            owners[i]->reset();
          }
        } else if (got == 0 || (errno != EINTR && errno != EAGAIN)) {
          owners[i]->reset();
        }
      } else {
        ssize_t put = ::write(fds[i].fd, to_write.data(), to_write.size());
        if (put > 0) to_write.remove_prefix(static_cast<std::size_t>(put));
        if (put < 0 && errno != EINTR && errno != EAGAIN) {
          f.input_error = errno;
          owners[i]->reset();
        } else if (to_write.empty()) {
          owners[i]->reset();
        }
      }
    }
  }
  out_r.reset();
  err_r.reset();
  in_w.reset();
  if (options.time_limit) {
    await_end(pid, bound);
    // The child is a zombie now and keeps its group's id reserved: what is left of the group
    // (children that ignored SIGTERM) can be ended without reaching anyone else.
    if (bound.expired()) ::kill(-pid, SIGKILL);
  }
  decode_status(wait_pid(pid), f);
  if (bound.expired()) throw TimedOut(bound.limit());
  return f;
}

bool is_installed(const std::string& name, std::optional<std::chrono::milliseconds> time_limit) {
  try {
    RunOptions options;
    options.time_limit = time_limit;
    return run_and_wait({"which", name}, options).success();
  } catch (const TimedOut&) {
    log::ignored("a `which` that does not answer in time counts as not installed");
    return false;
  }
}

void start_detached(const std::vector<std::string>& argv) {
  Spawn s;
  pid_t pid = s.run(argv);
  reap_in_background(pid);
}

struct WatchedChild::Impl {
  std::mutex m;
  std::condition_variable cv;
  bool reaped = false;
  int status = 0;
};

WatchedChild::WatchedChild(pid_t pid) : pid_(pid), impl_(std::make_shared<Impl>()) {}
WatchedChild::~WatchedChild() = default;

std::shared_ptr<WatchedChild> WatchedChild::start(const std::vector<std::string>& argv) {
  Spawn s;
  pid_t pid = s.run(argv);
  std::shared_ptr<WatchedChild> child(new WatchedChild(pid));
  // Wait without reaping first, then reap under the lock: while someone holds the lock the
  // zombie keeps its process id, so it cannot be handed to another process.
  std::thread([pid, impl = child->impl_] {
    siginfo_t info{};
    while (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) < 0 && errno == EINTR) {
    }
    std::lock_guard lock(impl->m);
    impl->status = wait_pid(pid);
    impl->reaped = true;
    impl->cv.notify_all();
  }).detach();
  return child;
}

bool WatchedChild::alive() {
  std::lock_guard lock(impl_->m);
  return !impl_->reaped;
}

bool WatchedChild::lock_unreaped() {
  impl_->m.lock();
  if (impl_->reaped) {
    impl_->m.unlock();
    return false;
  }
  return true;
}

void WatchedChild::unlock() { impl_->m.unlock(); }

std::optional<Finished> WatchedChild::wait_for_end(int ms) {
  std::unique_lock lock(impl_->m);
  if (!impl_->cv.wait_for(lock, std::chrono::milliseconds(ms), [&] { return impl_->reaped; })) return std::nullopt;
  Finished f;
  decode_status(impl_->status, f);
  return f;
}

}  // namespace tandrel
