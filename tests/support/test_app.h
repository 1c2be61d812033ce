#pragma once
// In-process test harness: a temp dir, a real SQLite file, recorded events and the dispatcher.
#include <sys/types.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <functional>
#include <initializer_list>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "command/command.h"
#include "command/context.h"
#include "command/dispatcher.h"
#include "command/events.h"
#include "runtime/runtime.h"

namespace tandrel::test {

// A fresh directory under the system temp dir, removed at the end.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

// Sets (or, with nullptr, unsets) environment variables and restores them when it goes.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : ScopedEnv({{name, value}}) {}
  ScopedEnv(std::initializer_list<std::pair<const char*, const char*>> vars);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// Sets the process's time zone (TZ, then tzset) and restores it when it goes.
class ScopedTimeZone {
 public:
  explicit ScopedTimeZone(const char* tz);
  ~ScopedTimeZone();

 private:
  std::optional<ScopedEnv> tz_;
};

// The process exists and has not ended: a zombie nobody has reaped yet counts as ended.
bool process_running(pid_t pid);

// Runs `sql` with the sqlite3 program on the database file, as another writer of the file
// would; a test failure when the program does not succeed.
void sqlite3_program(const std::filesystem::path& db, const std::string& sql);

struct RecordedEvent {
  std::string name;
  Json payload;
};

class RecordingSink final : public EventSink {
 public:
  void emit(const std::string& event, std::string payload_json) override;
  std::vector<RecordedEvent> events() const;
  std::vector<RecordedEvent> named(const std::string& name) const;
  void clear();

 private:
  mutable std::mutex mutex_;
  std::vector<RecordedEvent> events_;
};

using Registrar = void (*)(CommandTable&);

// AppContext with a real "tandrel.db" in a temp dir (db opened unless `open_db` is false), the
// paths pointing into the temp dir (the data folder is the temp dir, the home its "home"), and the given subsystems' commands registered.
// The other managed states are left empty: a test sets the ones it needs.
class TestApp {
 public:
  explicit TestApp(std::initializer_list<Registrar> registrars, bool open_db = true);
  ~TestApp();

  // The result, or a test failure when the command fails.
  Json call(const std::string& name, const Json& args = Json::object());
  // The error text; a test failure when the command succeeds.
  std::string call_error(const std::string& name, const Json& args = Json::object());
  // Through the dispatcher's asynchronous road (runtime task), waiting for the reply.
  std::pair<bool, std::string> invoke(const std::string& name, const std::string& args_json,
                                      std::size_t gzip_above = 0);

  std::filesystem::path db_path() const { return dir / "tandrel.db"; }

  TempDir dir;
  RecordingSink events;
  Runtime runtime{4};
  AppContext app;
  CommandTable table;
  Dispatcher dispatcher{table, app};
};

}  // namespace tandrel::test
