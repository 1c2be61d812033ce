#include "bridge_fixture.h"

#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include "app/commands.h"
#include "memory/knowledge_base.h"
#include "store/database.h"
#include "util/shared.h"

namespace tandrel::test {
namespace fs = std::filesystem;

bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return done();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

fs::path peer_source() { return fs::path(TANDREL_TEST_PEER); }

namespace {
std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}
}  // namespace

BridgeTest::BridgeTest() = default;

void BridgeTest::SetUp() {
  dir_ = std::make_unique<TempDir>();
  root_ = dir_->path() / "app";
  control_ = dir_->path() / "peer";
  fs::create_directories(root_ / "bin");
  fs::create_directories(root_ / "scripts");
  fs::create_directories(control_);
  fs::create_directories(dir_->path() / "src");
  script_path_ = root_ / "scripts" / "zavora-daraza.js";
  fs::copy_file(peer_source(), script_path_);

  fs::create_directories(dir_->path() / "home");
  env_.emplace(std::initializer_list<std::pair<const char*, const char*>>{
      {"PEER_SCRIPT", (control_ / "script.json").c_str()},
      {"PEER_LOG", (control_ / "requests.log").c_str()},
      {"PEER_PIDS", (control_ / "pids").c_str()},
      {"PEER_SIGNALS", (control_ / "signals").c_str()},
  });
  script("{}");

  tap_ = std::make_unique<StdoutTap>();
  std::vector<Registrar> regs = registrars();
  app_ = std::make_unique<TestApp>(std::initializer_list<Registrar>{register_bridge_commands});
  for (Registrar r : regs) r(app_->table);
  app_->app.paths.exe_dir = root_ / "bin";
  app_->app.paths.source_dir = dir_->path() / "src";
  // The Claude CLI's file lives in a home of the test's own.
  app_->app.paths.home = dir_->path() / "home";
  app_->app.knowledge = make_shared_state<KnowledgeBase>();
  app_->app.bridge =
      std::make_shared<Bridge>(app_->app.paths, app_->events, app_->app.knowledge, app_->app.db, timings());
}

BridgeTimings BridgeTest::timings() const {
  // The socket of a newly started daemon is still looked for as long as in production (node
  // takes its time). A write to a daemon that stopped reading gives up sooner; a daemon that
  // reads takes a line at once.
  BridgeTimings t;
  t.reconnect_step = std::chrono::milliseconds(20);
  t.restart_pause = std::chrono::milliseconds(20);
  t.request_settle = std::chrono::milliseconds(0);
  t.context_settle = std::chrono::milliseconds(0);
  t.queue_pacing = std::chrono::milliseconds(0);
  t.write_deadline = std::chrono::milliseconds(300);
  return t;
}

void BridgeTest::rebuild_bridge(const std::function<void(BridgeTimings&)>& change) {
  BridgeTimings t = bridge().timings;
  change(t);
  app_->app.bridge = std::make_shared<Bridge>(app_->app.paths, app_->events, app_->app.knowledge, app_->app.db, t);
}

void BridgeTest::TearDown() {
  const BridgeThreads own = threads();
  own.request_stop();
  kill_peers();
  // Drop the stored link so that its socket or pipe closes.
  bridge().link.lock()->connection = Disconnected{};
  bool idle = own.wait_idle(std::chrono::seconds(30));
  EXPECT_TRUE(idle) << "bridge threads left running";
  if (!idle) (void)app_.release();  // a thread still uses it: leak rather than crash
  app_.reset();
  tap_.reset();
  env_.reset();
  dir_.reset();
}

void BridgeTest::script(const std::string& json) {
  std::ofstream(control_ / "script.json", std::ios::binary | std::ios::trunc) << json;
}

std::vector<std::string> BridgeTest::requests() const {
  std::vector<std::string> out;
  std::istringstream in(read_file(control_ / "requests.log"));
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

bool BridgeTest::wait_requests(std::size_t n) {
  return wait_until([&] { return requests().size() >= n; });
}

bool BridgeTest::wait_event(const std::string& name, std::size_t n) {
  return wait_until([&] { return events().named(name).size() >= n; });
}

std::size_t BridgeTest::terms_received() const {
  std::istringstream in(read_file(control_ / "signals"));
  std::size_t n = 0;
  for (std::string line; std::getline(in, line);) n += line == "SIGTERM";
  return n;
}

std::vector<pid_t> BridgeTest::peer_pids() const {
  std::vector<pid_t> out;
  std::istringstream in(read_file(control_ / "pids"));
  for (pid_t p; in >> p;) out.push_back(p);
  return out;
}

// The fields of a process's stat line after its name (the state first), or none once it is gone.
static std::vector<std::string> stat_fields(pid_t pid) {
  std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
  auto close = stat.rfind(')');
  if (close == std::string::npos) return {};
  std::istringstream rest(stat.substr(close + 1));
  std::vector<std::string> fields;
  for (std::string f; rest >> f;) fields.push_back(f);
  return fields;
}

std::vector<pid_t> BridgeTest::running_peers_by_start() const {
  constexpr std::size_t kStartTime = 19;  // field 22 of the line: clock ticks since boot
  std::vector<std::pair<unsigned long long, pid_t>> started;
  for (pid_t p : peer_pids())
    if (auto f = stat_fields(p); f.size() > kStartTime) started.emplace_back(std::stoull(f[kStartTime]), p);
  std::sort(started.begin(), started.end());
  std::vector<pid_t> out;
  for (const auto& [t, p] : started) out.push_back(p);
  return out;
}

// Every child process of this test program (the peers are started by the bridge itself).
static std::vector<pid_t> own_children() {
  std::vector<pid_t> out;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator("/proc", ec)) {
    std::string name = e.path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    auto pid = static_cast<pid_t>(std::stol(name));
    auto f = stat_fields(pid);
    if (f.size() > 1 && f[1] == std::to_string(::getpid())) out.push_back(pid);
  }
  return out;
}

void BridgeTest::kill_peers() {
  for (pid_t p : peer_pids()) ::kill(p, SIGKILL);
  for (pid_t p : own_children()) ::kill(p, SIGKILL);
  // The bridge reaps its children; a peer is gone once its /proc entry is.
  for (pid_t p : peer_pids())
    wait_until([p] { return !fs::exists("/proc/" + std::to_string(p)); }, std::chrono::seconds(10));
  wait_until([] { return own_children().empty(); }, std::chrono::seconds(10));
}

void BridgeTest::short_socket_wait() {
  rebuild_bridge([](BridgeTimings& t) { t.socket_look = std::chrono::milliseconds(5); });
}

std::string BridgeTest::state_mode() {
  auto link = bridge().link.lock();
  if (std::holds_alternative<UdsConnection>(link->connection)) return "uds";
  if (std::holds_alternative<StdioConnection>(link->connection)) return "stdio";
  return "disconnected";
}

std::vector<Registrar> BridgeChatTest::registrars() const { return {register_store_commands}; }

void BridgeChatTest::SetUp() {
  BridgeTest::SetUp();
  kb_host_.emplace("CLAUDE_MYSQL_HOST", "127.0.0.3");
}

void BridgeChatTest::TearDown() {
  // The environment changes only once no bridge thread is left to read it.
  BridgeTest::TearDown();
  kb_host_.reset();
}

}  // namespace tandrel::test
