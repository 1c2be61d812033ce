#include "bridge/process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>

#include "bridge/threads.h"
#include "util/file.h"
#include "util/text.h"

extern char** environ;

namespace tandrel::bridge_process {
namespace fs = std::filesystem;

namespace {

struct Pipe {
  UniqueFd read;
  UniqueFd write;
};

// Moves a descriptor above the standard three: with stdin closed a pipe end could land on 0..2
// and be clobbered by the child's own redirections.
UniqueFd above_std(int fd) {
  if (fd > 2) return UniqueFd(fd);
  int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
  int err = errno;
  ::close(fd);
  if (moved < 0) throw SpawnError(std::strerror(err));
  return UniqueFd(moved);
}

Pipe make_pipe() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) throw SpawnError(std::strerror(errno));
  UniqueFd r(fds[0]), w(fds[1]);
  r = above_std(r.release());
  w = above_std(w.release());
  return {std::move(r), std::move(w)};
}

class SpawnSetup {
 public:
  SpawnSetup() {
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attr);
  }
  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
  }
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
};

void check(int rc) {
  if (rc != 0) throw SpawnError(std::strerror(rc));
}

// The child starts with an empty signal mask and default SIGPIPE handling, whatever this
// process has blocked or ignored.
void reset_signals(posix_spawnattr_t& attr, short extra_flags) {
  sigset_t empty, defaults;
  sigemptyset(&empty);
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  check(posix_spawnattr_setsigmask(&attr, &empty));
  check(posix_spawnattr_setsigdefault(&attr, &defaults));
  check(posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | extra_flags));
}

pid_t run(SpawnSetup& s, const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  check(posix_spawnp(&pid, args[0], &s.actions, &s.attr, args.data(), environ));
  return pid;
}

// Waits for the child on a thread of its own so that it never lingers as a zombie.
void reap_in_background(pid_t pid, const BridgeThreads& threads) {
  threads.spawn([pid] {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  });
}

std::optional<std::string> read_small_file(const fs::path& p) {
  auto read = fileio::read_whole_file(p);
  if (!read) return std::nullopt;
  return std::move(read.data);
}

// The pid file lies in a folder everyone may write to: whatever stands there must not block the
// start (a FIFO without writer, a link to /dev/zero). Only a regular file of sane size is read.
std::optional<std::string> read_pid_file(const fs::path& p) {
  auto read = fileio::read_whole_file(p, {.limit = 64 * 1024});
  if (!read) return std::nullopt;
  return std::move(read.data);
}

}  // namespace

Spawned spawn_daemon(const std::vector<std::string>& argv, const fs::path& cwd, const BridgeThreads& threads) {
  Pipe err = make_pipe();
  SpawnSetup s;
  check(posix_spawn_file_actions_addopen(&s.actions, 0, "/dev/null", O_RDONLY, 0));
  check(posix_spawn_file_actions_addopen(&s.actions, 1, "/dev/null", O_WRONLY, 0));
  check(posix_spawn_file_actions_adddup2(&s.actions, err.write.get(), 2));
  check(posix_spawn_file_actions_addchdir_np(&s.actions, cwd.c_str()));
  reset_signals(s.attr, POSIX_SPAWN_SETSID);
  Spawned out;
  out.pid = run(s, argv);
  err.write.reset();
  out.stderr_r = std::move(err.read);
  reap_in_background(out.pid, threads);
  return out;
}

Spawned spawn_child(const std::vector<std::string>& argv, const fs::path& cwd, const BridgeThreads& threads) {
  Pipe in = make_pipe();
  Pipe out_pipe = make_pipe();
  Pipe err = make_pipe();
  SpawnSetup s;
  check(posix_spawn_file_actions_adddup2(&s.actions, in.read.get(), 0));
  check(posix_spawn_file_actions_adddup2(&s.actions, out_pipe.write.get(), 1));
  check(posix_spawn_file_actions_adddup2(&s.actions, err.write.get(), 2));
  check(posix_spawn_file_actions_addchdir_np(&s.actions, cwd.c_str()));
  reset_signals(s.attr, 0);
  Spawned out;
  out.pid = run(s, argv);
  in.read.reset();
  out_pipe.write.reset();
  err.write.reset();
  int flags = ::fcntl(in.write.get(), F_GETFL);
  if (flags >= 0) ::fcntl(in.write.get(), F_SETFL, flags | O_NONBLOCK);
  out.stdin_w = std::move(in.write);
  out.stdout_r = std::move(out_pipe.read);
  out.stderr_r = std::move(err.read);
  reap_in_background(out.pid, threads);
  return out;
}

bool runs_script_of_current_user(pid_t pid, std::string_view script_name) {
  std::string dir = "/proc/" + std::to_string(pid);
  auto status = read_small_file(dir + "/status");
  if (!status) return false;
  uid_t me = ::geteuid();
  bool uid_ok = false;
  std::istringstream lines(*status);
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("Uid:", 0) != 0) continue;
    std::istringstream fields(line.substr(4));
    long real = -1, effective = -1;
    fields >> real >> effective;
    uid_ok = real == static_cast<long>(me) && effective == static_cast<long>(me);
    break;
  }
  if (!uid_ok) return false;
  auto cmdline = read_small_file(dir + "/cmdline");
  if (!cmdline) return false;
  std::string_view rest(*cmdline);
  while (!rest.empty()) {
    std::size_t end = rest.find('\0');
    std::string_view arg = rest.substr(0, end);
    if (fs::path(std::string(arg)).filename() == script_name) return true;
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  return false;
}

std::optional<std::uint32_t> read_daemon_pid(const fs::path& pid_file, std::string_view script_name) {
  std::error_code ec;
  (void)fs::status(pid_file, ec);
  if (ec) return std::nullopt;
  auto content = read_pid_file(pid_file);
  if (!content || !text::is_valid_utf8(*content)) return std::nullopt;
  auto parsed = text::parse_pid(*content);
  if (!parsed) return std::nullopt;
  std::uint64_t value = *parsed;
  // 0 and anything beyond pid_t would address process groups or every process.
  if (value == 0 || value > static_cast<std::uint64_t>(INT_MAX)) return std::nullopt;
  pid_t pid = static_cast<pid_t>(value);
  if (::kill(pid, 0) != 0) return std::nullopt;
  if (!runs_script_of_current_user(pid, script_name)) return std::nullopt;
  return static_cast<std::uint32_t>(value);
}

bool terminate_daemon(std::uint32_t pid, std::string_view script_name) {
  if (pid == 0 || pid > static_cast<std::uint32_t>(INT_MAX)) return false;
  if (!runs_script_of_current_user(static_cast<pid_t>(pid), script_name)) return false;
  return ::kill(static_cast<pid_t>(pid), SIGTERM) == 0;
}

}  // namespace tandrel::bridge_process
