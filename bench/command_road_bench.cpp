// The command road in-process: a 10,000-message session loaded through the dispatcher against
// the sqlite3 CLI reading the same rows and against stepping the same statement; the save rate
// of save_message through the dispatcher against raw autocommit INSERTs. Paired rounds, ratios
// printed per round and as min / median / max.
//
// Run by hand (not part of CI):  build/bench/bench_command_road [rounds]   (default 7)
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <string>
#include <vector>

#include "app/commands.h"
#include "command/command.h"
#include "command/context.h"
#include "command/dispatcher.h"
#include "runtime/runtime.h"
#include "store/database.h"

namespace fs = std::filesystem;
using namespace tandrel;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kMessages = 10000;
constexpr int kSaves = 2000;
// The shell asks for answers above this size compressed (its parked-reply threshold).
constexpr std::size_t kWindowGzipAbove = 256 * 1024;
const char* const kSelect =
    "SELECT id, session_id, role, content, model, agent_id, timestamp FROM messages WHERE session_id = 's' "
    "ORDER BY timestamp ASC, rowid ASC";

double ms_since(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }

std::string content_for(int i) {
  std::string s = "Nachricht " + std::to_string(i) + ": ";
  while (s.size() < 600) s += "Zeile mit \"Anführung\", Umlauten äöü und einem Emoji 😀\n";
  return s;
}

std::string message_args(int i, const char* session) {
  // Plain ASCII id and stamp; the content needs no more escaping than "\n" and quotes.
  std::string content;
  for (char c : content_for(i)) {
    if (c == '\n')
      content += "\\n";
    else if (c == '"')
      content += "\\\"";
    else
      content += c;
  }
  char stamp[64];
  std::snprintf(stamp, sizeof stamp, "2026-03-01T10:%02d:%02d.%03dZ", (i / 60000) % 60, (i / 1000) % 60, i % 1000);
  return std::string(R"({"message":{"id":"m)") + session + std::to_string(i) + R"(","session_id":")" + session +
         R"(","role":"user","content":")" + content + R"(","model":null,"agent_id":null,"timestamp":")" + stamp +
         "\"}}";
}

struct Spread {
  std::vector<double> v;
  std::string text() const {
    auto s = v;
    std::sort(s.begin(), s.end());
    char buf[96];
    std::snprintf(buf, sizeof buf, "%.2f / %.2f / %.2f", s.front(), s[s.size() / 2], s.back());
    return buf;
  }
};

// With `gzip_above`, as the window's calls come: a larger answer arrives compressed.
std::string invoke(Dispatcher& d, const char* name, std::string args, std::size_t gzip_above = 0) {
  std::string out;
  bool ok = false;
  d.invoke({name, std::move(args), "main", gzip_above}, [&](bool k, std::string body) {
    ok = k;
    out = std::move(body);
  });
  if (!ok) {
    std::fprintf(stderr, "%s failed: %s\n", name, out.c_str());
    std::exit(1);
  }
  return out;
}

// Raw autocommit INSERTs of the same rows through one prepared statement.
double raw_inserts(const fs::path& file, const char* synchronous, int round) {
  sqlite3* db = nullptr;
  sqlite3_open(file.c_str(), &db);
  std::string pragmas = std::string("PRAGMA journal_mode=WAL; PRAGMA synchronous=") + synchronous + ";";
  sqlite3_exec(db, pragmas.c_str(), nullptr, nullptr, nullptr);
  sqlite3_exec(db,
               "CREATE TABLE IF NOT EXISTS messages (id TEXT PRIMARY KEY, session_id TEXT NOT NULL, role TEXT NOT "
               "NULL, content TEXT NOT NULL, model TEXT, agent_id TEXT, timestamp TEXT NOT NULL)",
               nullptr, nullptr, nullptr);
  sqlite3_stmt* st = nullptr;
  sqlite3_prepare_v2(db, "INSERT OR REPLACE INTO messages VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)", -1, &st, nullptr);
  auto t = Clock::now();
  for (int i = 0; i < kSaves; ++i) {
    std::string id = "r" + std::to_string(round) + "-" + std::to_string(i), content = content_for(i);
    sqlite3_bind_text(st, 1, id.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(st, 2, "raw", -1, SQLITE_STATIC);
    sqlite3_bind_text(st, 3, "user", -1, SQLITE_STATIC);
    sqlite3_bind_text(st, 4, content.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_null(st, 5);
    sqlite3_bind_null(st, 6);
    sqlite3_bind_text(st, 7, "2026-03-01T10:00:00.000Z", -1, SQLITE_STATIC);
    if (sqlite3_step(st) != SQLITE_DONE) std::exit(1);
    sqlite3_reset(st);
  }
  double ms = ms_since(t);
  sqlite3_finalize(st);
  sqlite3_close(db);
  return ms;
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;
  std::string pattern = (fs::temp_directory_path() / "tandrel-road-XXXXXX").string();
  if (!mkdtemp(pattern.data())) return 2;
  struct RemoveOnExit {
    fs::path dir;
    ~RemoveOnExit() {
      std::error_code ec;
      fs::remove_all(dir, ec);
    }
  } cleanup{pattern};
  const fs::path dir = pattern, file = dir / "tandrel.db";

  AppContext app;
  app.db = make_shared_state<Database>(Database::open(file));
  CommandTable table;
  register_store_commands(table);
  Dispatcher dispatcher(table, app);
  Runtime runtime(2);
  {
    auto db = app.db->lock();
    db->exec(
        "INSERT INTO sessions (id, title, created_at, updated_at) VALUES ('s', 'S', 'c', 'u'), "
        "('w', 'W', 'c', 'u')");
    db->exec("BEGIN");
  }
  for (int i = 0; i < kMessages; ++i) invoke(dispatcher, "save_message", message_args(i, "s"));
  app.db->lock()->exec("COMMIT");

  Spread vs_step, vs_cli, packed_vs_step, save_vs_full, save_vs_normal;
  std::size_t answer_bytes = 0, packed_bytes = 0;
  std::printf("round  load_messages  compressed  step  sqlite3-CLI (ms)  | saves/s  raw FULL/s  raw NORMAL/s\n");
  for (int r = 0; r < rounds; ++r) {
    // On a worker of the application's runtime, where commands run (and where the allocator
    // behaves as it does in the application: the main thread's heap would map a block of this
    // size freshly for every answer); the answer is handed back and freed elsewhere.
    auto t = Clock::now();
    std::promise<std::string> done;
    runtime.spawn([&] { done.set_value(invoke(dispatcher, "load_messages", R"({"sessionId":"s"})")); });
    std::string answer = done.get_future().get();
    double load_ms = ms_since(t);
    answer_bytes = answer.size();

    // The same call as the window makes it: the answer is compressed while it is written.
    t = Clock::now();
    std::promise<std::string> packed_done;
    runtime.spawn([&] {
      packed_done.set_value(invoke(dispatcher, "load_messages", R"({"sessionId":"s"})", kWindowGzipAbove));
    });
    packed_bytes = packed_done.get_future().get().size();
    double packed_ms = ms_since(t);

    t = Clock::now();
    {
      auto db = app.db->lock();
      auto st = db->prepare(kSelect);
      std::size_t sum = 0;
      while (st.step())
        for (int c = 0; c < 7; ++c) {
          sqlite3_column_text(st.raw(), c);
          sum += static_cast<std::size_t>(sqlite3_column_bytes(st.raw(), c));
        }
      if (sum == 0) return 1;
    }
    double step_ms = ms_since(t);

    t = Clock::now();
    std::string cmd = "sqlite3 -readonly -json '" + file.string() + "' \"" + kSelect + "\" > /dev/null";
    if (std::system(cmd.c_str()) != 0) return 1;
    double cli_ms = ms_since(t);

    // Saves into another session, so the loaded one stays the same size.
    t = Clock::now();
    for (int i = 0; i < kSaves; ++i) invoke(dispatcher, "save_message", message_args(r * kSaves + i, "w"));
    double save_ms = ms_since(t);
    double full_ms = raw_inserts(dir / ("raw-full-" + std::to_string(r) + ".db"), "FULL", r);
    double normal_ms = raw_inserts(dir / ("raw-normal-" + std::to_string(r) + ".db"), "NORMAL", r);

    vs_step.v.push_back(load_ms / step_ms);
    packed_vs_step.v.push_back(packed_ms / step_ms);
    vs_cli.v.push_back(load_ms / cli_ms);
    save_vs_full.v.push_back(full_ms / save_ms);  // rates: saves/s over raw/s
    save_vs_normal.v.push_back(normal_ms / save_ms);
    std::printf("%5d  %13.1f %11.1f %5.1f %17.1f  | %7.0f %11.0f %13.0f\n", r + 1, load_ms, packed_ms, step_ms, cli_ms,
                kSaves / save_ms * 1000, kSaves / full_ms * 1000, kSaves / normal_ms * 1000);
    std::fflush(stdout);
  }
  std::printf("\n%d messages, answer %.1f MiB (compressed %.2f MiB); paired per-round ratios (min / median / max)\n",
              kMessages, answer_bytes / 1048576.0, packed_bytes / 1048576.0);
  std::printf("  load_messages / stepping the statement: %s\n", vs_step.text().c_str());
  std::printf("  the same, compressed as for the window / stepping: %s\n", packed_vs_step.text().c_str());
  std::printf("  load_messages / sqlite3 CLI (-json):    %s\n", vs_cli.text().c_str());
  std::printf("  save_message rate / raw autocommit INSERT rate, synchronous=FULL:   %s\n",
              save_vs_full.text().c_str());
  std::printf("  save_message rate / raw autocommit INSERT rate, synchronous=NORMAL: %s\n",
              save_vs_normal.text().c_str());
  return 0;
}
