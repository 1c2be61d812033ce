#pragma once
// Set-up shared by the page benchmarks: the real application in a real window under Xvfb, driven
// through WebKitWebDriver with the end-to-end harness; a seeded database in the application's own
// schema; the figures (percentiles, paired ratios) and the memory of the web process.
#include <sys/types.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "e2e_support.h"

namespace pagebench {

namespace fs = std::filesystem;
using e2e::Json;

// --- figures ---------------------------------------------------------------------------------

double percentile(std::vector<double> v, double p);  // nearest rank, 0 for none
double median(std::vector<double> v);
// "min / median / max" of a set of per-round values.
std::string spread(const std::vector<double>& v, const char* format = "%.2f");
std::vector<double> numbers(const Json& array);

// Frame and busy figures taken in the page (see kProbeStart).
struct PageWindow {
  double millis = 0;  // length of the measured window
  std::vector<double> frames;  // requestAnimationFrame intervals
  std::vector<double> lengths;  // per frame: the watched element's text length (when one is watched)
  double busy_share = 0;  // share of the window by which frames were late (past 1/60 s)
  std::optional<double> longtask_share;  // from PerformanceObserver 'longtask', when supported
  double p50() const { return percentile(frames, 50); }
  double p95() const { return percentile(frames, 95); }
  double max() const { return percentile(frames, 100); }
  std::string text() const;
};

// --- seeded database -------------------------------------------------------------------------

struct SeedSession {
  std::string id;
  std::string title;
  int messages = 0;
};

// A message's content as seeded (about 600 bytes, quotes, umlauts, an emoji, several lines);
// `tag` starts it, so that a page can look for one message.
std::string seeded_content(const std::string& tag, int index);
std::string seeded_tag(const std::string& session, int index);
// Creates the application's database in `data_home` (its own schema, through the store), with
// these sessions (alternating user and assistant messages) and `active` as the active session.
fs::path seed_database(const fs::path& data_home, const std::vector<SeedSession>& sessions, const std::string& active);

// --- processes -------------------------------------------------------------------------------

// Proportional set size (KiB) of a process, from smaps_rollup; 0 when it is gone.
double pss_kib(pid_t pid);
// Its private memory (Private_Clean + Private_Dirty, KiB): unlike PSS, not moved by other
// processes that map the same libraries.
double private_kib(pid_t pid);
// Processes in the mount namespace of `member` whose executable name ends in `name`.
std::vector<pid_t> processes_named(pid_t member, const std::string& name);
// Wall time of a program run to its end, stdout to /dev/null (stdin from `stdin_file` if given);
// negative when it failed.
double run_timed(const std::vector<std::string>& argv, const std::string& stdin_file = "");

// --- the application under WebDriver ---------------------------------------------------------

struct AppOptions {
  std::vector<SeedSession> sessions;  // seeded before the start (none: a fresh database)
  std::string active;  // the active session of the seeded database
  std::string daemon_script;  // installed as the bridge daemon when not empty
  std::vector<std::string> extra_env;
};

class PageApp {
 public:
  explicit PageApp(const std::string& display, AppOptions options);
  ~PageApp();
  PageApp(const PageApp&) = delete;
  PageApp& operator=(const PageApp&) = delete;

  // Starts the driver and a session that launches the application; waits for the page's
  // start-up chain (version badge, the active session's messages when it has any).
  void launch();
  e2e::WebDriver& driver() { return *driver_; }
  const fs::path& database() const { return database_; }
  const e2e::Sandbox& sandbox() const { return sandbox_; }
  std::string output() const;
  // The web process of the application's window (the largest one if there are several).
  pid_t web_process() const;
  double web_pss_mib() const { return pss_kib(web_process()) / 1024.0; }
  double web_private_mib() const { return private_kib(web_process()) / 1024.0; }

  Json run(const std::string& script, const Json& args = Json::array()) { return driver_->execute(script, args); }
  // An async script whose callback gets JSON text: parsed here (keys keep their order).
  Json run_async_json(const std::string& script, const Json& args = Json::array());
  int count(const std::string& selector);
  std::string text_of(const std::string& selector);
  void type(const std::string& selector, const std::string& keys);

  // Frame and busy probe: start, then stop (answers the figures of the window between). With a
  // selector, each frame also notes the text length of the last element it matches.
  // `longtask_types` gets the entry types the page's PerformanceObserver knows.
  void probe_start(const std::string& watch = "", std::string* entry_types = nullptr);
  PageWindow probe_stop();

 private:
  AppOptions options_;
  std::string display_;
  e2e::Sandbox sandbox_;
  fs::path work_, database_;
  std::unique_ptr<e2e::Child> driver_process_;
  std::unique_ptr<e2e::WebDriver> driver_;
};

void sleep_ms(int ms);

}  // namespace pagebench
