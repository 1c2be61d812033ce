/*
 * Measures how a real application page renders and how much memory it takes, and prepares the data
 * it shows. A PageApp first writes its database into a sandbox, then launch() starts
 * WebKitWebDriver and waits until the page is up; the page calls and memory queries need that
 * launch first. The frame probe lives in the page between two separate script calls and comes back
 * as JSON, which becomes a PageWindow. The figure functions condense such samples, and the process
 * functions read /proc, where a vanished process simply counts as zero.
 */
#include "page_bench_support.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <numeric>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "store/database.h"
#include "store/records.h"
#include "store/sessions.h"

namespace pagebench {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// --- figures ---------------------------------------------------------------------------------

double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  // Ten values: p50 gives rank 5, index 4; p95 gives ceil(9.5) = 10, index 9, the largest. The
  // clamp covers p = 0, whose rank 0 would otherwise index before the start.
  auto rank = static_cast<std::size_t>(std::ceil(p / 100.0 * static_cast<double>(v.size())));
  return v[std::clamp<std::size_t>(rank, 1, v.size()) - 1];
}

double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  // An even count averages the two middle values: {1, 2, 4, 10} gives (2 + 4) / 2 = 3.
  return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

std::string spread(const std::vector<double>& v, const char* format) {
  if (v.empty()) return "-";
  // The caller's format is pasted in three times, so it must consume exactly one double; "%.2f"
  // becomes "%.2f / %.2f / %.2f".
  std::string f = std::string(format) + " / " + format + " / " + format;
  char buf[128];
  std::snprintf(buf, sizeof buf, f.c_str(), *std::min_element(v.begin(), v.end()), median(v),
                *std::max_element(v.begin(), v.end()));
  return buf;
}

// Anything but an array gives an empty vector, and entries that are not numbers are dropped, so
// positions in the result need not match those in the array.
std::vector<double> numbers(const Json& array) {
  std::vector<double> out;
  if (array.is_array())
    for (const auto& x : array)
      if (x.is_number()) out.push_back(x.get<double>());
  return out;
}

std::string PageWindow::text() const {
  char buf[256];
  std::snprintf(buf, sizeof buf, "%5.0f ms, %4zu frames, frame p50 %5.1f p95 %5.1f max %6.1f ms, busy %4.1f%%", millis,
                frames.size(), p50(), p95(), max(), busy_share * 100);
  std::string out = buf;
  // An absent share means the page could not measure long tasks, which is different from a
  // measured 0, so the part is left out rather than printed as zero.
  if (longtask_share) {
    std::snprintf(buf, sizeof buf, ", long tasks %4.1f%%", *longtask_share * 100);
    out += buf;
  }
  return out;
}

// --- seeded database -------------------------------------------------------------------------

std::string seeded_tag(const std::string& session, int index) {
  // The closing mark directly after the number makes the tag unambiguous in a text search: the tag
  // of message 1 is not a substring of the tag of message 10.
  return "\xC2\xAB" + session + " #" + std::to_string(index) + "\xC2\xBB";  // «s #i»
}

std::string seeded_content(const std::string& tag, int index) {
  // Whole lines are added until the text holds at least 600 bytes (not characters: the umlauts and
  // the emoji take several), so it overshoots by less than one line and ends in a newline.
  std::string s = tag + " Nachricht " + std::to_string(index) + ":\n";
  while (s.size() < 600) s += "Zeile mit \"Anführung\", Umlauten äöü und einem Emoji 😀\n";
  return s;
}

fs::path seed_database(const fs::path& data_home, const std::vector<SeedSession>& sessions, const std::string& active) {
  fs::path dir = data_home / "de.quellnor.tandrel";
  fs::create_directories(dir);
  fs::path file = dir / "tandrel.db";
  auto db = tandrel::Database::open(file);
  // One transaction spans all rows and the setting, which spares a commit per insert and makes
  // sessions and active session appear together.
  db.exec("BEGIN");
  int minute = 0;
  for (const auto& s : sessions) {
    tandrel::Session record;
    record.id = s.id;
    record.title = s.title;
    record.message_count = s.messages;
    // A later session sorts first in the list; all are within one day.
    char stamp[64];
    // One minute per session from 08:00: the session at minute 61 gets 09:01. The hour stays valid
    // for up to 960 sessions.
    std::snprintf(stamp, sizeof stamp, "2026-03-01T%02d:%02d:00.000Z", 8 + minute / 60, minute % 60);
    ++minute;
    record.created_at = record.updated_at = stamp;
    tandrel::insert_session(db, record);
    auto st = db.prepare(
        "INSERT INTO messages (id, session_id, role, content, model, agent_id, timestamp) VALUES (?1, ?2, ?3, ?4, ?5, "
        "NULL, ?6)");
    for (int i = 0; i < s.messages; ++i) {
      bool user = i % 2 == 0;
      char ts[64];
      // The index is read as milliseconds since the first of February, so timestamp order equals
      // index order: i = 61001 gives 00:01:01.001. Each session starts again at zero, and its
      // messages are dated before the March stamp of the session itself.
      std::snprintf(ts, sizeof ts, "2026-02-%02dT%02d:%02d:%02d.%03dZ", 1 + i / 86400000 % 28, i / 3600000 % 24,
                    i / 60000 % 60, i / 1000 % 60, i % 1000);
      st.bind(1, s.id + "-m" + std::to_string(i))
          .bind(2, s.id)
          .bind(3, user ? "user" : "assistant")
          .bind(4, seeded_content(seeded_tag(s.id, i), i))
          .bind(6, std::string(ts));
      // Parameter 5 is bound on both branches because the statement is reused: a user row must not
      // carry the model of the assistant row before it.
      if (user)
        st.bind(5, nullptr);
      else
        st.bind(5, "claude-sonnet-4-20250514");
      st.run();
      st.reset();
    }
  }
  if (!active.empty()) db.set_setting("active_session_id", active);
  db.exec("COMMIT");
  return file;
}

// --- processes -------------------------------------------------------------------------------

namespace {

// A file that cannot be opened reads as empty. The callers rely on this, since a process can end
// between being listed and being read.
std::string read_text(const fs::path& p) {
  std::ifstream in(p);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::string link_of(const fs::path& p) {
  std::error_code ec;
  auto t = fs::read_symlink(p, ec);
  return ec ? std::string() : t.string();
}

}  // namespace

double pss_kib(pid_t pid) {
  // web_process() answers -1 when it finds nothing; that ends up here as 0 KiB.
  if (pid <= 0) return 0;
  std::istringstream in(read_text("/proc/" + std::to_string(pid) + "/smaps_rollup"));
  std::string line;
  // The colon in the prefix matters: smaps_rollup also has lines such as Pss_Anon. The number
  // parse skips the padding and stops at the unit.
  while (std::getline(in, line))
    if (line.rfind("Pss:", 0) == 0) return std::strtod(line.c_str() + 4, nullptr);
  return 0;
}

double private_kib(pid_t pid) {
  if (pid <= 0) return 0;
  std::istringstream in(read_text("/proc/" + std::to_string(pid) + "/smaps_rollup"));
  std::string line;
  double kib = 0;
  while (std::getline(in, line))
    if (line.rfind("Private_Clean:", 0) == 0 || line.rfind("Private_Dirty:", 0) == 0)
      kib += std::strtod(line.c_str() + line.find(':') + 1, nullptr);
  return kib;
}

std::vector<pid_t> processes_named(pid_t member, const std::string& name) {
  std::vector<pid_t> out;
  std::string ns = link_of("/proc/" + std::to_string(member) + "/ns/mnt");
  // Without this return, an unreadable link would be an empty string and would match every process
  // whose link is unreadable too.
  if (ns.empty()) return out;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    std::string pid = entry.path().filename().string();
    if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
    // Equal link texts mean the same mount namespace, which leaves out processes of the same name
    // that run elsewhere on the machine.
    if (link_of(entry.path() / "ns" / "mnt") != ns) continue;
    std::string comm = read_text(entry.path() / "comm");
    while (!comm.empty() && comm.back() == '\n') comm.pop_back();
    std::string exe = link_of(entry.path() / "exe");
    // The size test comes first because the subtraction is unsigned. "WebKitWebProcess" has 16
    // characters, so its comm reads "WebKitWebProces"; that is why the fallback asks whether comm
    // is a prefix of the name, and why an empty comm, a prefix of anything, is excluded.
    auto ends = [&](const std::string& s) {
      return s.size() >= name.size() && s.compare(s.size() - name.size(), name.size(), name) == 0;
    };
    // comm is cut to 15 characters: the executable's path decides where it is readable.
    if (ends(exe) || (exe.empty() && name.rfind(comm, 0) == 0 && !comm.empty())) out.push_back(std::stoi(pid));
  }
  return out;
}

double run_timed(const std::vector<std::string>& argv, const std::string& stdin_file) {
  // execvp wants writable char pointers. They point into this copy, which therefore has to stay
  // alive and unchanged until the child has replaced itself.
  std::vector<std::string> copy = argv;
  std::vector<char*> args;
  for (auto& a : copy) args.push_back(a.data());
  args.push_back(nullptr);
  // Taken before the fork, so the result includes process creation and program loading. Stderr is
  // not redirected, so a failing program's messages stay visible.
  auto t0 = Clock::now();
  pid_t pid = fork();
  if (pid == 0) {
    int in = open(stdin_file.empty() ? "/dev/null" : stdin_file.c_str(), O_RDONLY);
    int out = open("/dev/null", O_WRONLY);
    dup2(in, 0);
    dup2(out, 1);
    execvp(args[0], args.data());
    // Reached only when execvp fails. _exit skips the exit handlers and stdio buffers inherited
    // from the parent, and the non-zero code turns into -1 below.
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  double ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? ms : -1;
}

void sleep_ms(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// --- the application under WebDriver ---------------------------------------------------------

PageApp::PageApp(const std::string& display, AppOptions options) : options_(std::move(options)), display_(display) {
  work_ = sandbox_.root() / "work";
  fs::create_directories(work_);
  // Without sessions no file is created here; the path only names the place seed_database() would
  // have used, so both spellings must stay the same.
  if (!options_.sessions.empty())
    database_ = seed_database(sandbox_.data_home(), options_.sessions, options_.active);
  else
    database_ = sandbox_.data_home() / "de.quellnor.tandrel" / "tandrel.db";
  if (!options_.daemon_script.empty()) {
    // launch() changes into work_ before it starts the driver, so the script lies at scripts/
    // relative to that working directory.
    fs::create_directories(work_ / "scripts");
    fs::copy_file(options_.daemon_script, work_ / "scripts" / "zavora-daraza.js", fs::copy_options::overwrite_existing);
  }
}

// The session is ended while the driver still runs, as the request needs it to answer; only then
// are the processes killed. Exceptions stop here because one leaving a destructor would terminate
// the program. The checks also cover a launch that failed halfway or never happened.
PageApp::~PageApp() {
  if (driver_ && driver_->has_session()) {
    try {
      driver_->end_session();
    } catch (const std::exception&) {
    }
  }
  if (driver_process_) driver_process_->kill_all();
}

std::string PageApp::output() const { return driver_process_ ? driver_process_->out() + driver_process_->err() : ""; }

void PageApp::launch() {
  // A free port can be taken by someone else before the driver binds it, so each attempt asks for
  // a new one and starts a new process.
  for (int attempt = 0; attempt < 5 && !driver_; ++attempt) {
    int port = e2e::free_port();
    // With sh -c, the argument after the script becomes $0, here the working directory, and the
    // rest become $@, the command. exec replaces the shell, so no extra process remains in
    // between.
    std::vector<std::string> argv = {"sh", "-c", "cd \"$0\" && exec \"$@\"", work_.string()};
    if (!e2e::find_program("dbus-run-session").empty()) argv.insert(argv.end(), {"dbus-run-session", "--"});
    argv.insert(argv.end(), {"WebKitWebDriver", "--port=" + std::to_string(port)});
    auto env = sandbox_.env(display_);
    env.insert(env.end(), options_.extra_env.begin(), options_.extra_env.end());
    driver_process_ = std::make_unique<e2e::Child>(argv, env, true);
    bool listening =
        e2e::eventually([&] { return driver_process_->listens_on(port) || driver_process_->wait_exit(0s).has_value(); },
                        e2e::kStartTimeout);
    // The wait also ends when the process exits early, so listening has to be tested again to tell
    // the two outcomes apart.
    if (listening && driver_process_->listens_on(port)) driver_ = std::make_unique<e2e::WebDriver>(port);
  }
  if (!driver_ || !driver_->wait_ready(e2e::kStartTimeout)) throw std::runtime_error("WebDriver did not start");
  driver_->start_session(e2e::private_tmp_path(e2e::tandrel_exe()), {"--automation"});
  if (!driver_->wait_page_ready(e2e::kStartTimeout)) throw std::runtime_error("page did not load: " + output());
  Json rect = {{"x", 0}, {"y", 0}, {"width", 1600}, {"height", 950}};
  driver_->request("POST", "/session/" + driver_->session_id() + "/window/rect", &rect);
  // Stays 0 when the active session is unknown or has no messages; then the wait below does not
  // ask for any. Otherwise one visible message is enough, and the number itself is not compared.
  int expected = 0;
  for (const auto& s : options_.sessions)
    if (s.id == options_.active) expected = s.messages;
  bool up = e2e::eventually(
      [&] {
        return count("[data-testid=version]") == 1 && count(".chat-panel textarea") == 1 &&
               (expected == 0 || count(".message") > 0);
      },
      e2e::kStepTimeout);
  if (!up) throw std::runtime_error("start-up chain did not finish: " + output());
}

pid_t PageApp::web_process() const {
  pid_t best = -1;
  // Starting below zero lets a process whose memory reads as 0 still be chosen; -1 is returned
  // only when no process matches.
  double most = -1;
  for (pid_t p : processes_named(driver_process_->pid(), "WebKitWebProcess")) {
    double kib = pss_kib(p);
    if (kib > most) {
      most = kib;
      best = p;
    }
  }
  return best;
}

Json PageApp::run_async_json(const std::string& script, const Json& args) {
  Json v = driver_->execute_async(script, args);
  if (!v.is_string()) throw std::runtime_error("script answered " + v.dump());
  // Parsing without exceptions yields a discarded value on bad input, so the error can quote what
  // the script really answered.
  Json parsed = Json::parse(v.get<std::string>(), nullptr, false);
  if (parsed.is_discarded()) throw std::runtime_error("script answered " + v.dump());
  return parsed;
}

int PageApp::count(const std::string& selector) {
  return driver_->execute("return document.querySelectorAll(arguments[0]).length;", Json::array({selector})).get<int>();
}

// A missing element and one without text both give an empty string; use count() to tell them
// apart.
std::string PageApp::text_of(const std::string& selector) {
  Json v = driver_->execute("var e = document.querySelector(arguments[0]); return e ? e.textContent : null;",
                            Json::array({selector}));
  return v.is_string() ? v.get<std::string>() : std::string();
}

// The keys go through WebDriver's element endpoint, so the page receives key events as from a
// user, which assigning the value in a script would not cause.
void PageApp::type(const std::string& selector, const std::string& keys) {
  std::string el = driver_->find_css(selector);
  Json body = {{"text", keys}};
  driver_->request("POST", "/session/" + driver_->session_id() + "/element/" + el + "/value", &body);
}

namespace {

// Frames: the intervals between requestAnimationFrame callbacks. Busy share: the time by which
// frames came late (an interval past 1/60 s means the main thread was held by work: event
// scripts, store updates, Markdown, style, layout, paint), as a share of the window. A probe that
// keeps the main thread busy itself (a MessageChannel chain) starves WebKit's rendering here, so
// the frames alone are the measure. 'longtask' entries are added where WebKit knows them.
constexpr const char* kProbeStart = R"JS(
  var watch = arguments[0];
  var s = {frames: [], lengths: [], t0: performance.now(), run: true, longtasks: null};
  window.__pageBench = s;
  var last = null;
  function frame(t) {
    if (!s.run) return;
    if (last !== null) {
      s.frames.push(t - last);
      if (watch) {
        var all = document.querySelectorAll(watch);
        s.lengths.push(all.length ? all[all.length - 1].textContent.length : 0);
      }
    }
    last = t;
    requestAnimationFrame(frame);
  }
  requestAnimationFrame(frame);
  var types = (window.PerformanceObserver && PerformanceObserver.supportedEntryTypes) || [];
  if (types.indexOf('longtask') >= 0) {
    s.longtasks = 0;
    s.observer = new PerformanceObserver(function (list) {
      list.getEntries().forEach(function (e) { s.longtasks += e.duration; });
    });
    s.observer.observe({type: 'longtask'});
  }
  return types.join(',');
)JS";

// Clearing run makes the pending frame callback return without requesting another. Only the part
// of an interval past 16.67 ms counts as late: intervals of 16 and 50 ms in a 66 ms window give
// 33.3 / 66, a busy share of about 0.5.
constexpr const char* kProbeStop = R"JS(
  var s = window.__pageBench;
  s.run = false;
  var ms = performance.now() - s.t0, late = 0;
  s.frames.forEach(function (f) { if (f > 1000 / 60) late += f - 1000 / 60; });
  if (s.observer) s.observer.disconnect();
  return JSON.stringify({ms: ms, frames: s.frames, lengths: s.lengths, busy: late / ms,
                         longtask: s.longtasks === null ? null : s.longtasks / ms});
)JS";

}  // namespace

void PageApp::probe_start(const std::string& watch, std::string* entry_types) {
  // An empty selector is falsy in the page, so no lengths are recorded; otherwise there is one
  // length per interval. The state hangs on window, where the later stop call finds it, so the
  // page must not be reloaded in between.
  Json types = run(kProbeStart, Json::array({watch}));
  if (entry_types) *entry_types = types.is_string() ? types.get<std::string>() : "";
}

PageWindow PageApp::probe_stop() {
  Json v = run(kProbeStop);
  Json j = Json::parse(v.get<std::string>());
  PageWindow w;
  w.millis = j["ms"].get<double>();
  w.frames = numbers(j["frames"]);
  w.lengths = numbers(j["lengths"]);
  w.busy_share = j["busy"].get<double>();
  // The page sends null when it does not know the entry type, and the optional then stays empty.
  if (j["longtask"].is_number()) w.longtask_share = j["longtask"].get<double>();
  return w;
}

}  // namespace pagebench
