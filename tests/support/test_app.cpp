/*
 * Builds an application context inside the test process and takes it down again. TestApp points
 * the paths into its temp dir, connects the event sink and runtime, opens the database if asked
 * and fills the command table. Tests then call commands directly through the dispatcher or as a
 * task with invoke, and read the emitted events from the sink. The scoped helpers put the
 * environment and the time zone back.
 */
#include "test_app.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdlib>
#include <ctime>
#include <fstream>
#include <future>
#include <iterator>

#include "store/database.h"
#include "util/child.h"

namespace tandrel::test {
namespace fs = std::filesystem;

TempDir::TempDir() {
  std::string tmpl = (fs::temp_directory_path() / "tandrel-test-XXXXXX").string();
  // mkdtemp replaces the six X characters in place, so tmpl holds the real name afterwards.
  if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
  path_ = tmpl;
}

TempDir::~TempDir() {
  std::error_code ec;
  // The error code overload keeps a failed removal from throwing out of the destructor.
  fs::remove_all(path_, ec);
}

ScopedEnv::ScopedEnv(std::initializer_list<std::pair<const char*, const char*>> vars) {
  for (auto [name, value] : vars) {
    const char* old = std::getenv(name);
    saved_.push_back({name, old ? std::optional<std::string>(old) : std::nullopt});
    if (value)
      ::setenv(name, value, 1);
    else
      ::unsetenv(name);
  }
}

ScopedEnv::~ScopedEnv() {
  // Restoring backwards matters when a name is listed twice. If A is "1" and is set to "2" and
  // then "3", the saved values are "1" and "2"; undoing the last first ends at "1".
  for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
    if (it->second)
      ::setenv(it->first.c_str(), it->second->c_str(), 1);
    else
      ::unsetenv(it->first.c_str());
  }
}

ScopedTimeZone::ScopedTimeZone(const char* tz) {
  tz_.emplace("TZ", tz);
  ::tzset();
}

ScopedTimeZone::~ScopedTimeZone() {
  // TZ has to be back before tzset reads it again.
  tz_.reset();
  ::tzset();
}

bool process_running(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The program name stands in parentheses and may itself contain spaces or ")", so the last ")"
  // is the reliable mark. In "12 (a) b) S 1" the state is the S two characters after it. A process
  // that is gone gives an empty string and therefore false.
  auto close = stat.rfind(')');
  if (close == std::string::npos || close + 2 >= stat.size()) return false;
  char state = stat[close + 2];
  return state != 'Z' && state != 'X';
}

void sqlite3_program(const std::filesystem::path& db, const std::string& sql) {
  RunOptions options;
  options.input = sql;
  // With -bail the program stops at the first failing statement and exits with an error.
  Finished run = run_and_wait({"sqlite3", "-bail", db.string()}, options);
  EXPECT_TRUE(run.success()) << "sqlite3 " << run.status_text() << ": " << run.err;
}

void RecordingSink::emit(const std::string& event, std::string payload_json) {
  std::lock_guard lock(mutex_);
  // The payload is parsed on arrival, so malformed JSON throws in the emitter.
  events_.push_back({event, Json::parse(payload_json)});
}

std::vector<RecordedEvent> RecordingSink::events() const {
  std::lock_guard lock(mutex_);
  return events_;
}

std::vector<RecordedEvent> RecordingSink::named(const std::string& name) const {
  std::lock_guard lock(mutex_);
  std::vector<RecordedEvent> out;
  for (const auto& e : events_)
    if (e.name == name) out.push_back(e);
  return out;
}

void RecordingSink::clear() {
  std::lock_guard lock(mutex_);
  events_.clear();
}

TestApp::TestApp(std::initializer_list<Registrar> registrars, bool open_db) {
  app.paths.lock_file = dir / "tandrel.lock";
  app.paths.daemon_socket = dir / "daemon.sock";
  app.paths.daemon_pid_file = dir / "daemon.pid";
  app.paths.home = dir / "home";  // not created: a test makes what it needs
  app.paths.data_dir = dir.path();
  app.events = &events;
  app.runtime = &runtime;
  if (open_db) app.db = make_shared_state<Database>(Database::open(db_path()));
  for (Registrar r : registrars) r(table);
}

// Members are destroyed in reverse order, which would take the dispatcher, table and context away
// before the runtime. Joining here ends its tasks while those still exist.
TestApp::~TestApp() { runtime.join(); }

Json TestApp::call(const std::string& name, const Json& args) {
  try {
    return dispatcher.call(name, args);
  } catch (const std::exception& e) {
    // This records the failure but does not stop the test, so the caller goes on with a null Json.
    ADD_FAILURE() << name << " failed: " << e.what();
    return Json();
  }
}

std::string TestApp::call_error(const std::string& name, const Json& args) {
  try {
    Json r = dispatcher.call(name, args);
    ADD_FAILURE() << name << " succeeded unexpectedly: " << r.dump();
  } catch (const std::exception& e) {
    return e.what();
  }
  return {};
}

std::pair<bool, std::string> TestApp::invoke(const std::string& name, const std::string& args_json,
                                             std::size_t gzip_above) {
  std::promise<std::pair<bool, std::string>> done;
  auto fut = done.get_future();
  // The callback refers to a promise on this stack, and waiting on the future keeps that promise
  // alive until the reply is in. An unhandled command returns without waiting.
  bool handled = dispatcher.invoke({name, args_json, "main", gzip_above},
                                   [&done](bool ok, std::string body) { done.set_value({ok, std::move(body)}); });
  if (!handled) return {false, "<unknown command>"};
  return fut.get();
}

}  // namespace tandrel::test
