// The real executable under Xvfb with a private /tmp: the start-up log, the database, the lock
// file, and a clean end when the main window is closed; a start-up that cannot open its
// database stops with status 1 and leaves nothing behind.
#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>

#include <fstream>
#include <set>

#include "display_test.h"

namespace {

using namespace e2e;
namespace fs = std::filesystem;

std::vector<std::string> app_command() {
  std::vector<std::string> argv;
  // A session bus keeps the tray library and GTK from complaining; not needed otherwise.
  if (!find_program("dbus-run-session").empty()) argv = {"dbus-run-session", "--"};
  argv.push_back(tandrel_exe());
  return argv;
}

std::set<std::string> schema_objects(const fs::path& db_path, const char* type) {
  std::set<std::string> names;
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(db_path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
    sqlite3_close(db);
    return names;
  }
  sqlite3_stmt* st = nullptr;
  sqlite3_prepare_v2(db, "SELECT name FROM sqlite_master WHERE type = ?1 AND name NOT LIKE 'sqlite_%'", -1, &st,
                     nullptr);
  sqlite3_bind_text(st, 1, type, -1, SQLITE_STATIC);
  while (sqlite3_step(st) == SQLITE_ROW) names.insert(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)));
  sqlite3_finalize(st);
  sqlite3_close(db);
  return names;
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

class Startup : public DisplayTest {};

TEST_F(Startup, LogsInOrderKeepsDatabaseAndLockAndEndsCleanlyWhenTheMainWindowCloses) {
  // A knowledge-base host that does not exist: announced all the same, never waited for.
  std::vector<std::string> env = sandbox_.env(xvfb_->display());
  env.push_back("CLAUDE_MYSQL_HOST=kb.example.invalid");
  Child app(app_command(), env, true);
  const std::string warm_ok = "🔌 Bridge beim Start initialisiert (warm)";
  const std::string warm_failed = "⚠️ Bridge-Start beim App-Start fehlgeschlagen: ";
  ASSERT_TRUE(app.wait_for_out(
      [&](const std::string& o) {
        return o.find(warm_ok) != std::string::npos || o.find(warm_failed) != std::string::npos;
      },
      kStartTimeout))
      << app.out() << app.err();
  ASSERT_TRUE(app.wait_for_line_start("🎤 WebKit Permission-Handler registriert", kStepTimeout)) << app.out();

  // The start-up lines in their order (the memory line may come anywhere after the permissions).
  // The application's first line (after the wrapper's own).
  std::vector<std::string> all = lines_starting_with(app.out(), {""});
  ASSERT_GE(all.size(), 2u);
  EXPECT_EQ(all[0], "E2E-READY");
  EXPECT_EQ(all[1], "🗄️ MySQL Pool erstellt (kb.example.invalid:3306)");
  std::vector<std::string> ordered =
      lines_starting_with(app.out(), {"🤖 ", "📦 ", "🛡️ ", "🔲 ", "🔒 Lock-Datei erstellt", "⌨️ ", "🎤 "});
  ASSERT_EQ(ordered.size(), 7u) << app.out();
  EXPECT_EQ(ordered[0], "🤖 Tandrel gestartet");
  fs::path db_path = sandbox_.data_home() / "de.quellnor.tandrel" / "tandrel.db";
  EXPECT_EQ(ordered[1], "📦 Datenbank: " + db_path.string());
  EXPECT_EQ(ordered[2], "🛡️ 0 permanente Permissions geladen");
  EXPECT_EQ(ordered[3], "🔲 Tray-Icon eingerichtet");
  EXPECT_EQ(ordered[4].rfind("🔒 Lock-Datei erstellt: /tmp/tandrel.lock (PID ", 0), 0u) << ordered[4];
  EXPECT_EQ(ordered[5], "⌨️ Global Hotkey registriert: Super+C");
  EXPECT_EQ(ordered[6], "🎤 WebKit Permission-Handler registriert");
  // The memory system starts as a task of its own: its line may still be on its way.
  const std::string memory_line = "🧠 Initialisiere Gedächtnis-System...\n";
  ASSERT_TRUE(app.wait_for_out([&](const std::string& o) { return o.find(memory_line) != std::string::npos; },
                               kStepTimeout))
      << app.out();
  std::string out = app.out();
  auto memory_at = out.find(memory_line);
  EXPECT_GT(memory_at, out.find("🛡️ "));
  EXPECT_EQ(out.find("🧠", memory_at + 1), std::string::npos) << "memory line printed twice";
  EXPECT_EQ(app.err().find("⚠️ Lock-Datei"), std::string::npos) << app.err();

  // The lock file in the application's own /tmp holds its process id.
  std::string pid = ordered[4].substr(ordered[4].find("(PID ") + 5);
  pid = pid.substr(0, pid.find(')'));
  EXPECT_EQ(read_file("/proc/" + pid + "/root/tmp/tandrel.lock"), pid);

  // The database has the whole main schema.
  ASSERT_TRUE(fs::exists(db_path));
  std::set<std::string> tables = schema_objects(db_path, "table");
  for (const char* t : {"permissions", "audit_log", "memory", "patterns", "sessions", "settings", "messages",
                        "monitor_events", "projects", "error_tracker"})
    EXPECT_EQ(tables.count(t), 1u) << "missing table " << t;
  std::set<std::string> indexes = schema_objects(db_path, "index");
  for (const char* i : {"idx_audit_timestamp", "idx_audit_category", "idx_memory_category", "idx_memory_sticky",
                        "idx_sessions_updated", "idx_sessions_status", "idx_messages_session", "idx_monitor_timestamp",
                        "idx_monitor_type", "idx_projects_last_used", "idx_error_tracker_count"})
    EXPECT_EQ(indexes.count(i), 1u) << "missing index " << i;
  EXPECT_EQ(schema_objects(db_path, "trigger").count("cleanup_old_monitor_events"), 1u);

  // The main window: 1400 x 900, centred on the 1920 x 1080 screen, no smaller than 800 x 600,
  // with the application's 32 x 32 icon.
  ASSERT_TRUE(eventually([&] { return window_viewable(xvfb_->display(), "Tandrel"); }, kStepTimeout));
  auto info = window_info(xvfb_->display(), "Tandrel");
  ASSERT_TRUE(info.has_value());
  EXPECT_EQ(info->width, 1400);
  EXPECT_EQ(info->height, 900);
  EXPECT_EQ(info->x, (1920 - 1400) / 2);
  EXPECT_EQ(info->y, (1080 - 900) / 2);
  EXPECT_EQ(info->min_width, 800);
  EXPECT_EQ(info->min_height, 600);
  EXPECT_EQ(info->icon_width, 32);
  EXPECT_EQ(info->icon_height, 32);

  // Close the main window the way a window manager does.
  ASSERT_TRUE(send_close_request(xvfb_->display(), "Tandrel"));
  auto status = app.wait_exit(kStepTimeout);
  ASSERT_TRUE(status.has_value()) << app.out();
  EXPECT_EQ(*status, 0) << app.out() << app.err();
  out = app.out();
  auto removed = out.find("🔓 Lock-Datei entfernt: /tmp/tandrel.lock\n");
  auto final_line = out.find("🔒 Lock-Datei aufgeräumt, App beendet. Bridge-Daemon läuft weiter.\n");
  ASSERT_NE(removed, std::string::npos) << out;
  ASSERT_NE(final_line, std::string::npos) << out;
  EXPECT_LT(removed, final_line);
  EXPECT_NE(out.find("E2E-LOCK-GONE"), std::string::npos) << out;
  EXPECT_FALSE(window_viewable(xvfb_->display(), "Tandrel"));
}

// With TANDREL_SCREENSHOTS naming a folder, the whole screen as "startup/<name>.png".
void save_screen(const std::string& display, const std::string& name) {
  const char* root = std::getenv("TANDREL_SCREENSHOTS");
  if (!root || !*root || find_program("import").empty()) return;
  fs::path folder = fs::path(root) / "startup";
  fs::create_directories(folder);
  run_program({"import", "-display", display, "-window", "root", (folder / (name + ".png")).string()}, {});
}

TEST_F(Startup, UnreadableDatabaseIsShownUntilClosedThenStartUpStopsWithStatusOneAndNoExitHandler) {
  fs::path dir = sandbox_.data_home() / "de.quellnor.tandrel";
  fs::create_directories(dir);
  {
    std::ofstream junk(dir / "tandrel.db");
    junk << std::string(4096, 'x');  // not an SQLite file
  }
  Child app(app_command(), sandbox_.env(xvfb_->display()), true);

  // The reason, with the file, on standard error and in a message dialog in place of the window.
  const std::string reason =
      "Datenbank konnte nicht geöffnet werden: file is not a database (Datei: " + (dir / "tandrel.db").string() + ")";
  ASSERT_TRUE(eventually([&] { return app.err().find(reason) != std::string::npos; }, kStartTimeout))
      << app.out() << app.err();
  // The main window (1400 x 900) may show for a moment before the setup step stops start-up.
  auto dialog_shown = [&] {
    auto w = window_info(xvfb_->display(), "Tandrel");
    return w && w->width < 1000 && w->height < 600 && viewable_windows(xvfb_->display(), "Tandrel").size() == 1;
  };
  ASSERT_TRUE(eventually(dialog_shown, kStepTimeout)) << app.out() << app.err();
  save_screen(xvfb_->display(), "database-failure");
  EXPECT_FALSE(app.wait_exit(0s).has_value()) << "ended before the dialog was closed";

  ASSERT_TRUE(send_close_request(xvfb_->display(), "Tandrel"));
  auto status = app.wait_exit(kStepTimeout);
  ASSERT_TRUE(status.has_value()) << app.out();
  EXPECT_EQ(*status, 1) << app.out() << app.err();
  std::string out = app.out();
  EXPECT_NE(out.find("🤖 Tandrel gestartet"), std::string::npos);
  EXPECT_EQ(out.find("🔒 Lock-Datei erstellt"), std::string::npos) << out;
  EXPECT_EQ(out.find("🔒 Lock-Datei aufgeräumt"), std::string::npos) << out;
  EXPECT_NE(out.find("E2E-LOCK-GONE"), std::string::npos) << out;
  EXPECT_FALSE(window_viewable(xvfb_->display(), "Tandrel"));
}

TEST_F(Startup, WithoutADisplayTheAppCannotBeBuiltAndEndsWithStatusOne) {
  std::vector<std::string> env;
  for (const std::string& e : sandbox_.env(xvfb_->display()))
    if (e.rfind("DISPLAY=", 0) != 0) env.push_back(e);
  Child app({tandrel_exe()}, env, true);
  auto status = app.wait_exit(kStartTimeout);
  ASSERT_TRUE(status.has_value()) << app.out();
  EXPECT_EQ(*status, 1) << app.out() << app.err();
  EXPECT_EQ(app.err().rfind("Fehler beim Erstellen der App", 0), 0u) << app.err();
  // Announced before the application is built; nothing of the setup step ran.
  EXPECT_NE(app.out().find("🗄️ MySQL Pool erstellt ("), std::string::npos) << app.out();
  EXPECT_EQ(app.out().find("🤖"), std::string::npos) << app.out();
  EXPECT_EQ(app.out().find("🔒"), std::string::npos) << app.out();
  EXPECT_NE(app.out().find("E2E-LOCK-GONE"), std::string::npos) << app.out();
}

TEST_F(Startup, WithoutTheTrayLibraryStartUpCompletesWithoutATray) {
  // The indicator library made unloadable inside the application's own mount namespace.
  std::vector<std::string> hidden;
  for (const char* name : {"libayatana-appindicator3.so.1", "libappindicator3.so.1"}) {
    std::error_code ec;
    fs::path lib = fs::canonical(fs::path("/usr/lib/x86_64-linux-gnu") / name, ec);
    if (!ec) hidden.push_back(lib.string());
  }
  if (hidden.empty()) GTEST_SKIP() << "no indicator library installed";
  std::vector<std::string> argv = {
      "sh", "-c", "for lib in $E2E_HIDE; do mount --bind /dev/null \"$lib\" || exit 98; done; exec \"$@\"", "sh"};
  for (const auto& part : app_command()) argv.push_back(part);
  std::vector<std::string> env = sandbox_.env(xvfb_->display());
  std::string list;
  for (const auto& lib : hidden) list += (list.empty() ? "" : " ") + lib;
  env.push_back("E2E_HIDE=" + list);

  Child app(argv, env, true);
  ASSERT_TRUE(app.wait_for_line_start("🎤 WebKit Permission-Handler registriert", kStartTimeout))
      << app.out() << app.err();
  std::vector<std::string> ordered =
      lines_starting_with(app.out(), {"🤖 ", "📦 ", "🛡️ ", "⚠️ Kein Tray", "🔲 ", "🔒 Lock-Datei erstellt", "⌨️ ", "🎤 "});
  ASSERT_EQ(ordered.size(), 7u) << app.out();
  EXPECT_EQ(ordered[3], "⚠️ Kein Tray verfügbar: libayatana-appindicator3 konnte nicht geladen werden");
  EXPECT_EQ(ordered[4].rfind("🔒 Lock-Datei erstellt: /tmp/tandrel.lock (PID ", 0), 0u) << ordered[4];
  EXPECT_EQ(ordered[5], "⌨️ Global Hotkey registriert: Super+C");

  // The window is there and ends the application as usual.
  ASSERT_TRUE(eventually([&] { return window_viewable(xvfb_->display(), "Tandrel"); }, kStepTimeout));
  ASSERT_TRUE(send_close_request(xvfb_->display(), "Tandrel"));
  auto status = app.wait_exit(kStepTimeout);
  ASSERT_TRUE(status.has_value()) << app.out();
  EXPECT_EQ(*status, 0) << app.out() << app.err();
  EXPECT_NE(app.out().find("🔒 Lock-Datei aufgeräumt, App beendet. Bridge-Daemon läuft weiter.\n"), std::string::npos)
      << app.out();
}

TEST_F(Startup, AClosedStdoutDoesNotEndTheApplication) {
  // Its output goes into a pipe whose reader is gone before the first line is written.
  std::vector<std::string> argv = {"bash", "-c", "set -o pipefail; \"$@\" | true", "bash"};
  for (const auto& part : app_command()) argv.push_back(part);
  Child app(argv, sandbox_.env(xvfb_->display()), true);
  eventually([&] { return window_viewable(xvfb_->display(), "Tandrel") || app.wait_exit(0s); }, kStartTimeout);
  ASSERT_TRUE(window_viewable(xvfb_->display(), "Tandrel")) << app.out() << app.err();
  ASSERT_TRUE(send_close_request(xvfb_->display(), "Tandrel"));
  auto status = app.wait_exit(kStepTimeout);
  ASSERT_TRUE(status.has_value()) << app.out();
  EXPECT_EQ(*status, 0) << app.out() << app.err();
  EXPECT_NE(app.out().find("E2E-LOCK-GONE"), std::string::npos) << app.out();
}

}  // namespace

namespace {

// Two instances in one private /tmp and one session: the first one's output is kept in a file and
// shown, prefixed, once it has ended.
constexpr const char* kTwoInstances = R"SH(
"$0" > /tmp/first.out 2>&1 &
first=$!
echo "E2E-FIRST $first"
until grep -q "Global Hotkey" /tmp/first.out 2>/dev/null; do
  kill -0 "$first" 2>/dev/null || break
  sleep 0.1
done
"$0"
echo "E2E-SECOND-STATUS $?"
wait "$first"
echo "E2E-FIRST-STATUS $?"
sed 's/^/FIRST| /' /tmp/first.out
)SH";

TEST_F(Startup, SecondInstanceIsWarnedAboutAndBothRunOn) {
  std::vector<std::string> argv = app_command();
  std::string exe = argv.back();
  argv.pop_back();
  argv.insert(argv.end(), {"sh", "-c", kTwoInstances, exe});
  Child both(argv, sandbox_.env(xvfb_->display()), true);
  ASSERT_TRUE(both.wait_for_line_start("🎤 WebKit Permission-Handler registriert", kStartTimeout))
      << both.out() << both.err();
  const std::string out = both.out();
  const pid_t first = std::stoi(value_after(out, "E2E-FIRST ", '\n'));
  const pid_t second = std::stoi(value_after(out, "/tmp/tandrel.lock (PID ", ')'));
  ASSERT_NE(first, second);

  // The second start is warned about on stderr and goes on: the lock file now names it, the
  // first instance keeps its shortcut and keeps running, and both use the one database.
  // (stderr is read on its own, so it may trail stdout a little)
  const std::string warning =
      "⚠️ Lock-Datei existiert und Prozess " + std::to_string(first) + " lebt noch — möglicherweise zweite Instanz!\n";
  EXPECT_TRUE(eventually([&] { return both.err().find(warning) != std::string::npos; }, kStepTimeout)) << both.err();
  const fs::path tmp = "/proc/" + std::to_string(second) + "/root/tmp";
  EXPECT_EQ(read_file(tmp / "tandrel.lock"), std::to_string(second));
  EXPECT_NE(out.find("⚠️ Global Hotkey Super+C konnte nicht registriert werden\n"), std::string::npos) << out;
  EXPECT_EQ(out.find("⌨️ Global Hotkey registriert"), std::string::npos) << out;
  EXPECT_EQ(kill(first, 0), 0);
  const std::string first_out = read_file(tmp / "first.out");
  EXPECT_NE(first_out.find("⌨️ Global Hotkey registriert: Super+C\n"), std::string::npos) << first_out;
  EXPECT_EQ(value_after(first_out, "📦 Datenbank: ", '\n'), value_after(out, "📦 Datenbank: ", '\n'));

  // The second one ends first and removes the lock file; the first runs on without one.
  ASSERT_TRUE(eventually([&] { return window_viewable(xvfb_->display(), "Tandrel", second); }, kStepTimeout));
  ASSERT_TRUE(send_close_request(xvfb_->display(), "Tandrel", second));
  ASSERT_TRUE(both.wait_for_line_start("E2E-SECOND-STATUS", kStepTimeout)) << both.out();
  EXPECT_NE(both.out().find("E2E-SECOND-STATUS 0\n"), std::string::npos) << both.out();
  EXPECT_NE(both.out().find("🔓 Lock-Datei entfernt: /tmp/tandrel.lock\n"), std::string::npos);
  EXPECT_FALSE(fs::exists("/proc/" + std::to_string(first) + "/root/tmp/tandrel.lock"));
  EXPECT_EQ(kill(first, 0), 0);

  // When the first one ends, its removal finds nothing and says nothing; the final line comes all the same.
  ASSERT_TRUE(send_close_request(xvfb_->display(), "Tandrel", first));
  auto status = both.wait_exit(kStepTimeout);
  ASSERT_TRUE(status.has_value()) << both.out();
  const std::string end = both.out();
  EXPECT_NE(end.find("E2E-FIRST-STATUS 0\n"), std::string::npos) << end;
  EXPECT_NE(end.find("FIRST| 🔒 Lock-Datei aufgeräumt, App beendet. Bridge-Daemon läuft weiter.\n"), std::string::npos)
      << end;
  EXPECT_EQ(end.find("FIRST| 🔓"), std::string::npos) << end;
  EXPECT_EQ(end.find("FIRST| ⚠️ Lock-Datei"), std::string::npos) << end;
  EXPECT_NE(end.find("E2E-LOCK-GONE"), std::string::npos) << end;
}

}  // namespace
