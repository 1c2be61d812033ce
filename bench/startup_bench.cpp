// Start-up benchmark: the time from process start to the main page's load-finished, and the
// summed PSS (/proc/<pid>/smaps_rollup) of the process and its WebKit child processes once the
// page has loaded, for the real application and for a bare WebKitGTK window that loads a static
// page, measured in the same run and printed side by side with their ratio.
//
// Run by hand (not part of CI), as root on a machine with Xvfb:
//   cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
//   ninja -C build bench_startup
//   build/bench/bench_startup [rounds]        (default 5 rounds, medians printed)
//
// The benchmark starts its own Xvfb display unless DISPLAY is set. Every start runs in a private
// mount namespace with a fresh /tmp and a throw-away home under /var/tmp, so the application's
// lock file, database and bridge socket never touch the real ones. The application is started
// with TANDREL_BENCH=1, which makes it print a "load-finished" line for its main window.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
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
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// Fresh /tmp for the command; the bridge daemon, if one was started, is stopped afterwards.
constexpr const char* kPrivateTmp =
    "mount -t tmpfs -o mode=1777 bench /tmp || exit 97\n"
    "\"$@\"\n"
    "if [ -f /tmp/zavora-daraza.pid ]; then kill \"$(cat /tmp/zavora-daraza.pid)\" 2>/dev/null; fi\n";

struct Sample {
  double millis = 0;
  double pss_mib = 0;
};

std::string read_file(const fs::path& path) {
  std::ifstream in(path);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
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
  for (const auto& entry : fs::directory_iterator("/proc")) {
    std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    pid_t pid = std::stoi(name);
    children[parent_of(pid)].push_back(pid);
  }
  std::vector<pid_t> tree = {root};
  for (std::size_t i = 0; i < tree.size(); ++i)
    for (pid_t c : children[tree[i]]) tree.push_back(c);
  return tree;
}

double pss_kib(pid_t pid) {
  std::istringstream in(read_file("/proc/" + std::to_string(pid) + "/smaps_rollup"));
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("Pss:", 0) == 0) return std::strtod(line.c_str() + 4, nullptr);
  return 0;
}

std::optional<pid_t> pid_in(const std::string& line) {
  auto at = line.find("pid=");
  if (at == std::string::npos) return std::nullopt;
  return static_cast<pid_t>(std::strtol(line.c_str() + at + 4, nullptr, 10));
}

// Starts `argv` in a private /tmp with `env`, waits for the line containing `marker`, then
// measures and stops it.
std::optional<Sample> measure(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                              const std::string& marker) {
  std::vector<std::string> full = {"/usr/bin/unshare", "-m", "--propagation", "private", "/bin/sh", "-c",
                                   kPrivateTmp, "sh"};
  full.insert(full.end(), argv.begin(), argv.end());
  std::vector<char*> args, envp;
  for (auto& a : full) args.push_back(a.data());
  args.push_back(nullptr);
  std::vector<std::string> env_copy = env;
  for (auto& e : env_copy) envp.push_back(e.data());
  envp.push_back(nullptr);

  int out[2];
  if (pipe2(out, O_CLOEXEC) != 0) return std::nullopt;
  auto started = Clock::now();
  pid_t wrapper = fork();
  if (wrapper == 0) {
    setpgid(0, 0);
    int null_fd = open("/dev/null", O_RDWR);
    dup2(null_fd, 0);
    dup2(out[1], 1);
    dup2(null_fd, 2);
    execve(args[0], args.data(), envp.data());
    _exit(127);
  }
  close(out[1]);

  std::string buffer, found;
  auto deadline = started + std::chrono::seconds(60);
  while (found.empty() && Clock::now() < deadline) {
    pollfd p{out[0], POLLIN, 0};
    if (poll(&p, 1, 100) <= 0) continue;
    char chunk[4096];
    ssize_t n = read(out[0], chunk, sizeof chunk);
    if (n <= 0) break;
    buffer.append(chunk, static_cast<std::size_t>(n));
    std::istringstream lines(buffer);
    std::string line;
    while (std::getline(lines, line))
      if (line.find(marker) != std::string::npos) found = line;
  }
  auto loaded = Clock::now();
  std::optional<Sample> sample;
  if (auto pid = pid_in(found)) {
    // Let the web and network processes finish what the load started before counting pages.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    double kib = 0;
    for (pid_t p : process_tree(*pid)) kib += pss_kib(p);
    sample = Sample{std::chrono::duration<double, std::milli>(loaded - started).count(), kib / 1024.0};
  } else {
    std::fprintf(stderr, "no load-finished line from %s:\n%s\n", argv.back().c_str(), buffer.c_str());
  }
  // Everything in the run's mount namespace goes: the process, its web processes and any bus
  // daemon that was started for it and left the process group.
  std::error_code ec;
  fs::path ns = fs::read_symlink("/proc/" + std::to_string(wrapper) + "/ns/mnt", ec);
  if (!ec && ns != fs::read_symlink("/proc/self/ns/mnt", ec))
    for (const auto& entry : fs::directory_iterator("/proc")) {
      std::string name = entry.path().filename().string();
      if (name.find_first_not_of("0123456789") != std::string::npos) continue;
      std::error_code link_ec;
      if (fs::read_symlink(entry.path() / "ns" / "mnt", link_ec) == ns && !link_ec) kill(std::stoi(name), SIGKILL);
    }
  kill(-wrapper, SIGKILL);
  waitpid(wrapper, nullptr, 0);
  close(out[0]);
  return sample;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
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
      int null_fd = open("/dev/null", O_RDWR);
      dup2(null_fd, 1);
      dup2(null_fd, 2);
      std::string fd = std::to_string(fds[1]);
      execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1920x1080x24", "-nolisten", "tcp",
             static_cast<char*>(nullptr));
      _exit(127);
    }
    close(fds[1]);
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

}  // namespace

int main(int argc, char** argv) {
  int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  if (geteuid() != 0) {
    std::fprintf(stderr, "run as root (a private /tmp needs a mount namespace)\n");
    return 2;
  }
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
  if (!mkdtemp(pattern.data())) return 2;
  fs::path home = pattern;
  // Removed on every way out, failures included.
  struct RemoveOnExit {
    fs::path dir;
    ~RemoveOnExit() {
      std::error_code ec;
      fs::remove_all(dir, ec);
    }
  } cleanup{home};
  fs::create_directories(home / "runtime");
  fs::permissions(home / "runtime", fs::perms::owner_all, fs::perm_options::replace);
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
    std::error_code copy_error;
    fs::copy_file(xauth, home / "Xauthority", copy_error);
    if (copy_error) {
      std::fprintf(stderr, "XAUTHORITY %s not readable: %s\n", xauth, copy_error.message().c_str());
      return 2;
    }
    env.push_back("XAUTHORITY=" + (home / "Xauthority").string());
  }

  std::vector<double> bare_ms, bare_pss, app_ms, app_pss;
  for (int round = 0; round < rounds; ++round) {
    // Alternate the order so that warm caches favour neither side.
    for (int side = 0; side < 2; ++side) {
      bool app = (side + round) % 2 == 0;
      auto sample = app ? measure({TANDREL_EXE}, env, "TANDREL_BENCH load-finished window=main")
                        : measure({BARE_EXE}, env, "load-finished pid=");
      if (!sample) return 1;
      (app ? app_ms : bare_ms).push_back(sample->millis);
      (app ? app_pss : bare_pss).push_back(sample->pss_mib);
      std::printf("round %d %-8s %7.0f ms %7.1f MiB PSS\n", round + 1, app ? "Tandrel" : "bare", sample->millis,
                  sample->pss_mib);
      std::fflush(stdout);
    }
  }
  // Paired ratios: each round's Tandrel start against the bare start of the same round.
  std::vector<double> time_ratio, pss_ratio;
  for (int r = 0; r < rounds; ++r) {
    if (bare_ms[r] > 0) time_ratio.push_back(app_ms[r] / bare_ms[r]);
    if (bare_pss[r] > 0) pss_ratio.push_back(app_pss[r] / bare_pss[r]);
  }
  auto spread = [](std::vector<double> v) {
    if (v.empty()) return std::string("-");
    std::sort(v.begin(), v.end());
    char buf[96];
    std::snprintf(buf, sizeof buf, "%.2f / %.2f / %.2f", v.front(), median(v), v.back());
    return std::string(buf);
  };

  double bt = median(bare_ms), bp = median(bare_pss), at = median(app_ms), ap = median(app_pss);
  std::printf("\nmedians over %d rounds (process start to load-finished; PSS of the process and its children)\n",
              rounds);
  std::printf("  bare WebKitGTK window: %7.0f ms %7.1f MiB\n", bt, bp);
  std::printf("  Tandrel:               %7.0f ms %7.1f MiB\n", at, ap);
  std::printf("  ratio Tandrel / bare:  %7.2f    %7.2f\n", bt > 0 ? at / bt : 0, bp > 0 ? ap / bp : 0);
  std::printf("paired per-round ratios Tandrel / bare (min / median / max)\n");
  std::printf("  time to load-finished: %s\n", spread(time_ratio).c_str());
  std::printf("  summed PSS:            %s\n", spread(pss_ratio).c_str());
  return 0;
}
