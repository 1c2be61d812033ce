// Start-up benchmark: the real application against two baselines, started in turn in the same
// run, with paired per-round ratios.
//
//   bare        a bare GTK + WebKitGTK window with a small inline page (bench_bare_webview)
//   equivalent  a bare window that serves the application's own page: the same embedded files
//               through the same custom scheme, the same page scripts, and a script-message
//               handler that answers every call at once (bench_equivalent_page)
//   Tandrel     the application, started with TANDREL_BENCH=1
//
// Points in time, from the fork of each start:
//   load-finished  the main page's first WEBKIT_LOAD_FINISHED
//   first answer   the page's first call answered (application and equivalent page only; for the
//                  bare window, whose page makes no call, its load-finished stands in)
// Memory: the summed PSS (/proc/<pid>/smaps_rollup) of the process and every process below it
// (web, network), taken 500 ms after its last point; beside it the summed private dirty memory
// (heaps, stacks, JIT code, relocated data), which unlike PSS does not move when other programs
// on the machine map the same libraries.
//
// Run by hand (not part of CI), as root:
//   cmake --build build --target bench_startup
//   xvfb-run -a -s "-screen 0 1920x1080x24" build/bench/bench_startup [rounds]
//   build/bench/bench_startup [rounds]      (no DISPLAY: starts an Xvfb of its own)
// Default 5 rounds; the order of the three starts changes from round to round. On a machine
// that is busy with other work, `nice -n -10` in front keeps the figures from drowning in it.
//
// Every start runs in fresh mount and PID namespaces: a private /tmp (lock file, bridge socket)
// and a throw-away home under /var/tmp, so nothing touches the real ones, and everything a start
// spawned (web processes, a bus or bridge daemon) ends with it. The home, the Xvfb and every
// child are cleaned up on every way out: a failed start, a missing line, SIGINT, SIGTERM, SIGHUP.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

volatile sig_atomic_t g_interrupted = 0;
void on_stop_signal(int) { g_interrupted = 1; }

// The start's shell is PID 1 of its namespace: when it goes, the kernel ends every process left
// in there. /tmp is a fresh tmpfs.
constexpr const char* kPrivateTmp =
    "mount -t tmpfs -o mode=1777 bench /tmp || exit 97\n"
    "\"$@\"\n";

struct Side {
  const char* name;
  std::vector<std::string> argv;
  std::string load_marker;
  std::string answer_marker;  // empty: the page makes no call
};

struct Sample {
  double load_ms = 0;
  double answer_ms = 0;  // the load time when the side has no answer point
  double pss_mib = 0;
  double dirty_mib = 0;
};

std::string read_file(const fs::path& path) {
  std::ifstream in(path);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::vector<pid_t> all_pids() {
  std::vector<pid_t> pids;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/proc", ec)) {
    std::string name = entry.path().filename().string();
    if (!name.empty() && name.find_first_not_of("0123456789") == std::string::npos) pids.push_back(std::stoi(name));
  }
  return pids;
}

pid_t parent_of(pid_t pid) {
  std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
  auto close = stat.rfind(')');
  if (close == std::string::npos) return -1;
  std::istringstream rest(stat.substr(close + 2));
  std::string state;
  pid_t ppid = -1;
  rest >> state >> ppid;
  return ppid;
}

// `root` and every process below it.
std::vector<pid_t> process_tree(pid_t root) {
  std::map<pid_t, std::vector<pid_t>> children;
  for (pid_t pid : all_pids()) children[parent_of(pid)].push_back(pid);
  std::vector<pid_t> tree = {root};
  for (std::size_t i = 0; i < tree.size(); ++i)
    for (pid_t c : children[tree[i]]) tree.push_back(c);
  return tree;
}

// The pid, as this process sees it, of the process below `root` whose pid in its own namespace
// is `inner` (the last number of the NSpid line).
std::optional<pid_t> outer_pid(pid_t root, pid_t inner) {
  for (pid_t pid : process_tree(root)) {
    std::istringstream in(read_file("/proc/" + std::to_string(pid) + "/status"));
    std::string line;
    while (std::getline(in, line)) {
      if (line.rfind("NSpid:", 0) != 0) continue;
      std::istringstream ids(line.substr(6));
      long id = -1, last = -1;
      while (ids >> id) last = id;
      if (last == inner && pid != root) return pid;
    }
  }
  return std::nullopt;
}

struct Memory {
  double pss_kib = 0;
  double dirty_kib = 0;  // Private_Dirty
};

Memory memory_of(pid_t pid) {
  std::istringstream in(read_file("/proc/" + std::to_string(pid) + "/smaps_rollup"));
  std::string line;
  Memory m;
  while (std::getline(in, line)) {
    auto value = [&](const char* key) {
      return line.rfind(key, 0) == 0 ? std::strtod(line.c_str() + std::strlen(key), nullptr) : 0.0;
    };
    m.pss_kib += value("Pss:");
    m.dirty_kib += value("Private_Dirty:");
  }
  return m;
}

std::optional<pid_t> pid_in(const std::string& line) {
  auto at = line.find("pid=");
  if (at == std::string::npos) return std::nullopt;
  return static_cast<pid_t>(std::strtol(line.c_str() + at + 4, nullptr, 10));
}

// One start: runs `side` with `env` in its own namespaces, waits for its lines, measures, and
// ends it and everything it started, whatever happened.
class Run {
 public:
  Run(const Side& side, const std::vector<std::string>& env) : side_(side) {
    std::vector<std::string> full = {"/usr/bin/unshare",
                                     "--mount",
                                     "--propagation=private",
                                     "--pid",
                                     "--mount-proc",
                                     "--kill-child",
                                     "/bin/sh",
                                     "-c",
                                     kPrivateTmp,
                                     "sh"};
    full.insert(full.end(), side.argv.begin(), side.argv.end());
    std::vector<char*> args, envp;
    for (auto& a : full) args.push_back(a.data());
    args.push_back(nullptr);
    std::vector<std::string> env_copy = env;
    for (auto& e : env_copy) envp.push_back(e.data());
    envp.push_back(nullptr);

    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) return;
    started_ = Clock::now();
    wrapper_ = fork();
    if (wrapper_ == 0) {
      setpgid(0, 0);
      // Should the benchmark itself die, the start goes with it (and, by --kill-child, its namespace).
      prctl(PR_SET_PDEATHSIG, SIGKILL);
      int null_fd = open("/dev/null", O_RDWR);
      dup2(null_fd, 0);
      dup2(out[1], 1);
      dup2(out[1], 2);
      execve(args[0], args.data(), envp.data());
      _exit(127);
    }
    close(out[1]);
    if (wrapper_ < 0) {
      close(out[0]);
      return;
    }
    out_ = out[0];
  }

  Run(const Run&) = delete;
  Run& operator=(const Run&) = delete;

  ~Run() {
    if (wrapper_ > 0) {
      kill(-wrapper_, SIGKILL);
      for (pid_t pid : process_tree(wrapper_))
        if (pid != wrapper_) kill(pid, SIGKILL);
      waitpid(wrapper_, nullptr, 0);
    }
    if (out_ >= 0) close(out_);
  }

  std::optional<Sample> measure() {
    if (out_ < 0) {
      std::fprintf(stderr, "%s could not be started\n", side_.name);
      return std::nullopt;
    }
    std::optional<Clock::time_point> loaded, answered;
    std::string load_line;
    bool wants_answer = !side_.answer_marker.empty();
    auto deadline = started_ + std::chrono::seconds(60);
    std::string partial;
    while ((!loaded || (wants_answer && !answered)) && Clock::now() < deadline && !g_interrupted) {
      pollfd p{out_, POLLIN, 0};
      if (poll(&p, 1, 100) <= 0) continue;
      char chunk[4096];
      ssize_t n = read(out_, chunk, sizeof chunk);
      if (n <= 0) break;  // the start has ended
      auto now = Clock::now();
      partial.append(chunk, static_cast<std::size_t>(n));
      for (auto nl = partial.find('\n'); nl != std::string::npos; nl = partial.find('\n')) {
        std::string line = partial.substr(0, nl);
        partial.erase(0, nl + 1);
        output_ += line + "\n";
        if (!loaded && line.find(side_.load_marker) != std::string::npos) {
          loaded = now;
          load_line = line;
        }
        if (wants_answer && !answered && line.find(side_.answer_marker) != std::string::npos) answered = now;
      }
    }
    if (g_interrupted) return std::nullopt;
    auto inner = pid_in(load_line);
    if (!loaded || (wants_answer && !answered) || !inner) {
      std::fprintf(stderr, "%s: %s\n--- its output ---\n%s%s------------------\n", side_.name,
                   !loaded ? "no load-finished line" : "no first-answer line", output_.c_str(), partial.c_str());
      return std::nullopt;
    }
    auto pid = outer_pid(wrapper_, *inner);
    if (!pid) {
      std::fprintf(stderr, "%s: process %d not found below the start\n", side_.name, static_cast<int>(*inner));
      return std::nullopt;
    }
    // Let the web and network processes finish what the load started before counting pages.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    Memory sum;
    for (pid_t p : process_tree(*pid)) {
      Memory m = memory_of(p);
      sum.pss_kib += m.pss_kib;
      sum.dirty_kib += m.dirty_kib;
    }
    auto ms = [&](Clock::time_point t) { return std::chrono::duration<double, std::milli>(t - started_).count(); };
    Sample s;
    s.load_ms = ms(*loaded);
    s.answer_ms = answered ? ms(*answered) : s.load_ms;
    s.pss_mib = sum.pss_kib / 1024.0;
    s.dirty_mib = sum.dirty_kib / 1024.0;
    return s;
  }

 private:
  const Side& side_;
  pid_t wrapper_ = -1;
  int out_ = -1;
  Clock::time_point started_;
  std::string output_;
};

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

std::string spread(std::vector<double> v) {
  if (v.empty()) return "-";
  std::sort(v.begin(), v.end());
  char buf[96];
  std::snprintf(buf, sizeof buf, "%.3f / %.3f / %.3f", v.front(), median(v), v.back());
  return buf;
}

struct Xvfb {
  pid_t pid = -1;
  std::string display;
  bool start() {
    int fds[2];
    if (pipe(fds) != 0) return false;
    pid = fork();
    if (pid == 0) {
      close(fds[0]);
      prctl(PR_SET_PDEATHSIG, SIGTERM);
      int null_fd = open("/dev/null", O_RDWR);
      dup2(null_fd, 1);
      dup2(null_fd, 2);
      std::string fd = std::to_string(fds[1]);
      execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1920x1080x24", "-nolisten", "tcp",
             static_cast<char*>(nullptr));
      _exit(127);
    }
    close(fds[1]);
    if (pid < 0) {
      close(fds[0]);
      return false;
    }
    char buf[32] = {};
    ssize_t n = read(fds[0], buf, sizeof buf - 1);
    close(fds[0]);
    if (n <= 0) return false;
    display = ":" + std::string(buf, static_cast<std::size_t>(n));
    while (!display.empty() && (display.back() == '\n' || display.back() == ' ')) display.pop_back();
    return true;
  }
  ~Xvfb() {
    if (pid > 0) {
      kill(pid, SIGTERM);
      waitpid(pid, nullptr, 0);
    }
  }
};

struct RemoveOnExit {
  fs::path dir;
  ~RemoveOnExit() {
    std::error_code ec;
    if (!dir.empty()) fs::remove_all(dir, ec);
  }
};

}  // namespace

int main(int argc, char** argv) {
  int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  if (geteuid() != 0) {
    std::fprintf(stderr, "run as root (each start needs mount and PID namespaces)\n");
    return 2;
  }
  // Stop signals end the current start and leave through the normal clean-up below.
  struct sigaction stop{};
  stop.sa_handler = on_stop_signal;
  sigemptyset(&stop.sa_mask);
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) sigaction(sig, &stop, nullptr);
  signal(SIGPIPE, SIG_IGN);

  Xvfb xvfb;
  std::string display = std::getenv("DISPLAY") ? std::getenv("DISPLAY") : "";
  if (display.empty()) {
    if (!xvfb.start()) {
      std::fprintf(stderr, "Xvfb could not be started\n");
      return 2;
    }
    display = xvfb.display;
  }

  std::string pattern = "/var/tmp/tandrel-bench-XXXXXX";
  if (!mkdtemp(pattern.data())) {
    std::fprintf(stderr, "no temporary folder under /var/tmp: %s\n", std::strerror(errno));
    return 2;
  }
  RemoveOnExit cleanup{pattern};
  fs::path home = pattern;
  std::error_code ec;
  fs::create_directories(home / "runtime", ec);
  fs::permissions(home / "runtime", fs::perms::owner_all, fs::perm_options::replace, ec);
  const char* path = std::getenv("PATH");
  std::vector<std::string> env = {
      std::string("PATH=") + (path ? path : "/usr/bin:/bin"),
      "HOME=" + home.string(),
      "XDG_DATA_HOME=" + (home / "data").string(),
      "XDG_CONFIG_HOME=" + (home / "config").string(),
      "XDG_CACHE_HOME=" + (home / "cache").string(),
      "XDG_RUNTIME_DIR=" + (home / "runtime").string(),
      "DISPLAY=" + display,
      "NO_AT_BRIDGE=1",
      "TANDREL_BENCH=1",
  };
  // xvfb-run hands the display's cookie over in XAUTHORITY: without it no client may connect.
  // Its file lives in /tmp, which the starts do not see: they get a copy.
  if (const char* xauth = std::getenv("XAUTHORITY"); xauth && *xauth && xvfb.display.empty()) {
    fs::copy_file(xauth, home / "Xauthority", ec);
    if (ec) {
      std::fprintf(stderr, "XAUTHORITY %s not readable: %s\n", xauth, ec.message().c_str());
      return 2;
    }
    env.push_back("XAUTHORITY=" + (home / "Xauthority").string());
  }

  enum { kBare, kEquivalent, kApp, kSides };
  const Side sides[kSides] = {
      {"bare", {BARE_EXE}, "load-finished pid=", ""},
      {"equivalent", {EQUIVALENT_EXE}, "load-finished pid=", "first-answer pid="},
      {"Tandrel", {TANDREL_EXE}, "TANDREL_BENCH load-finished window=main", "TANDREL_BENCH first-answer window=main"},
  };
  // Every order of the three, one per round in turn, so that warm caches favour no side.
  int order[kSides] = {kBare, kEquivalent, kApp};
  std::vector<Sample> samples[kSides];
  std::printf("%-6s %-10s %16s %16s %12s %12s\n", "round", "start", "load-finished", "first answer", "PSS", "dirty");
  for (int round = 0; round < rounds; ++round) {
    for (int slot = 0; slot < kSides; ++slot) {
      const Side& side = sides[order[slot]];
      std::optional<Sample> sample;
      {
        Run run(side, env);
        sample = run.measure();
      }
      if (g_interrupted) {
        std::fprintf(stderr, "interrupted\n");
        return 130;
      }
      if (!sample) return 1;
      samples[order[slot]].push_back(*sample);
      char answer[32] = "-";
      if (!side.answer_marker.empty()) std::snprintf(answer, sizeof answer, "%.0f ms", sample->answer_ms);
      std::printf("%-6d %-10s %13.0f ms %16s %8.1f MiB %8.1f MiB\n", round + 1, side.name, sample->load_ms, answer,
                  sample->pss_mib, sample->dirty_mib);
      std::fflush(stdout);
    }
    std::next_permutation(order, order + kSides);  // back to the first order after the last
  }

  auto column = [&](int side, double Sample::* field) {
    std::vector<double> v;
    for (const Sample& s : samples[side]) v.push_back(s.*field);
    return v;
  };
  auto paired = [&](int a, double Sample::* fa, int b, double Sample::* fb) {
    std::vector<double> v;
    for (int r = 0; r < rounds; ++r)
      if (samples[b][r].*fb > 0) v.push_back(samples[a][r].*fa / (samples[b][r].*fb));
    return spread(v);
  };

  std::printf("\nmedians over %d rounds (from the fork of each start)\n", rounds);
  std::printf("  %-26s %10s %14s %10s %10s\n", "", "load-fin.", "first answer", "PSS", "dirty");
  for (int s : {kBare, kEquivalent, kApp}) {
    char answer[32] = "-";
    if (!sides[s].answer_marker.empty())
      std::snprintf(answer, sizeof answer, "%.0f ms", median(column(s, &Sample::answer_ms)));
    std::printf("  %-26s %7.0f ms %14s %6.1f MiB %6.1f MiB\n", sides[s].name, median(column(s, &Sample::load_ms)),
                answer, median(column(s, &Sample::pss_mib)), median(column(s, &Sample::dirty_mib)));
  }
  std::printf("paired per-round ratios (min / median / max)\n");
  std::printf("  load-finished  Tandrel / bare:        %s\n",
              paired(kApp, &Sample::load_ms, kBare, &Sample::load_ms).c_str());
  std::printf("  load-finished  Tandrel / equivalent:  %s\n",
              paired(kApp, &Sample::load_ms, kEquivalent, &Sample::load_ms).c_str());
  std::printf("  first answer   Tandrel / equivalent:  %s\n",
              paired(kApp, &Sample::answer_ms, kEquivalent, &Sample::answer_ms).c_str());
  std::printf("  first answer   Tandrel / bare (its load-finished): %s\n",
              paired(kApp, &Sample::answer_ms, kBare, &Sample::load_ms).c_str());
  std::printf("  summed PSS     Tandrel / bare:        %s\n",
              paired(kApp, &Sample::pss_mib, kBare, &Sample::pss_mib).c_str());
  std::printf("  summed PSS     Tandrel / equivalent:  %s\n",
              paired(kApp, &Sample::pss_mib, kEquivalent, &Sample::pss_mib).c_str());
  std::printf("  private dirty  Tandrel / bare:        %s\n",
              paired(kApp, &Sample::dirty_mib, kBare, &Sample::dirty_mib).c_str());
  std::printf("  private dirty  Tandrel / equivalent:  %s\n",
              paired(kApp, &Sample::dirty_mib, kEquivalent, &Sample::dirty_mib).c_str());
  std::printf("  (baseline)     equivalent / bare, load-finished: %s  PSS: %s\n",
              paired(kEquivalent, &Sample::load_ms, kBare, &Sample::load_ms).c_str(),
              paired(kEquivalent, &Sample::pss_mib, kBare, &Sample::pss_mib).c_str());
  return 0;
}
