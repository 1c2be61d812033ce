// The pieces of start-up that run without a display: the environment rule, the application data
// directory, opening the database, and the application's command table.
#include <gtest/gtest.h>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <set>

#include "app/app.h"
#include "app/app_context.h"
#include "app/commands.h"
#include "app/setup.h"
#include "command/command.h"
#include "command/context.h"
#include "store/database.h"
#include "test_app.h"
#include "util/paths.h"

namespace tandrel {
namespace {
namespace fs = std::filesystem;

std::optional<std::string> env(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::optional<std::string>(v) : std::nullopt;
}

TEST(Assembly, EnvironmentRuleSetsOnlyWhatIsAbsent) {
  struct Case {
    const char* dmabuf;
    const char* compositing;
    std::optional<std::string> want_dmabuf, want_compositing;
  } cases[] = {
      {nullptr, nullptr, "1", "1"}, {"", nullptr, "", "1"},       {"0", "0", "0", "0"},
      {nullptr, "", "1", ""},       {"yes", nullptr, "yes", "1"},
  };
  for (const auto& c : cases) {
    test::ScopedEnv guard({{"WEBKIT_DISABLE_DMABUF_RENDERER", c.dmabuf},
                           {"WEBKIT_DISABLE_COMPOSITING_MODE", c.compositing}});
    apply_environment_rule();
    EXPECT_EQ(env("WEBKIT_DISABLE_DMABUF_RENDERER"), c.want_dmabuf) << (c.dmabuf ? c.dmabuf : "(unset)");
    EXPECT_EQ(env("WEBKIT_DISABLE_COMPOSITING_MODE"), c.want_compositing)
        << (c.compositing ? c.compositing : "(unset)");
  }
}

TEST(Assembly, ApplicationDataDirectoryRules) {
  const struct passwd* pw = getpwuid(getuid());
  ASSERT_NE(pw, nullptr);
  const fs::path user_home = pw->pw_dir;
  struct Case {
    const char* xdg;
    const char* home;
    fs::path expected;
  } cases[] = {
      {"/srv/data", "/home/anna", "/srv/data/id.test"},
      {"relative/data", "/home/anna", "/home/anna/.local/share/id.test"},
      {"", "/home/anna", "/home/anna/.local/share/id.test"},
      {nullptr, "/home/anna", "/home/anna/.local/share/id.test"},
      // an empty or missing HOME: the user database
      {nullptr, "", user_home / ".local/share/id.test"},
      {nullptr, nullptr, user_home / ".local/share/id.test"},
      {"/srv/data", "", "/srv/data/id.test"},
      // a home that is not valid text is still a path
      {nullptr, "/home/gr\xFC\xDF", "/home/gr\xFC\xDF/.local/share/id.test"},
  };
  for (const auto& c : cases) {
    test::ScopedEnv guard({{"XDG_DATA_HOME", c.xdg}, {"HOME", c.home}});
    SCOPED_TRACE(std::string("XDG_DATA_HOME=") + (c.xdg ? c.xdg : "(unset)") +
                 " HOME=" + (c.home ? c.home : "(unset)"));
    auto dir = app_data_dir("id.test");
    ASSERT_TRUE(dir.has_value());
    EXPECT_EQ(*dir, c.expected);
  }
}

struct Opened {
  std::string out;
  std::optional<std::string> error;
};

// The two roads to the database: opened by the setup step itself, or begun ahead on a thread of
// its own (as the application does) and taken by the setup step.
enum class Road { InSetup, BegunAhead };
constexpr Road kRoads[] = {Road::InSetup, Road::BegunAhead};
const char* road_name(Road road) { return road == Road::InSetup ? "opened in the setup step" : "begun ahead"; }

Opened open_in(AppContext& app, const fs::path& data_home, Road road = Road::InSetup) {
  app.paths.data_dir = data_home / ApplicationConfig().identifier;
  std::shared_ptr<DatabaseOpening> early;
  if (road == Road::BegunAhead) {
    early = begin_opening_database(app);
    if (!early) ADD_FAILURE() << "nothing begun for " << app.paths.data_dir->string();
  }
  Opened r;
  testing::internal::CaptureStdout();
  try {
    open_database(app, early.get());
  } catch (const std::exception& e) {
    r.error = e.what();
  }
  r.out = testing::internal::GetCapturedStdout();
  return r;
}

TEST(Assembly, DatabaseIsCreatedOnFirstStartAndKeptAfterwards) {
  for (Road road : kRoads) {
    SCOPED_TRACE(road_name(road));
    test::TempDir dir;
    const fs::path data_home = dir / "nested/data";  // missing parents are created
    const fs::path db_path = data_home / ApplicationConfig().identifier / "tandrel.db";
    {
      AppContext app;
      Opened first = open_in(app, data_home, road);
      ASSERT_FALSE(first.error) << *first.error;
      EXPECT_EQ(first.out, "📦 Datenbank: " + db_path.string() + "\n");
      ASSERT_TRUE(app.db);
      app.db->lock()->set_setting("kept", "ja");
    }
    AppContext again;
    Opened second = open_in(again, data_home, road);
    ASSERT_FALSE(second.error) << *second.error;
    EXPECT_EQ(again.db->lock()->get_setting("kept"), "ja");
  }
}

// The data folder holds the database with the update token: it is the user's alone, made so or,
// left open by an earlier version, tightened; the folders above it keep their usual modes.
TEST(Assembly, DataFolderIsTheUsersAlone) {
  const mode_t umask_before = ::umask(022);
  auto mode = [](const fs::path& p) {
    struct stat st{};
    return ::stat(p.c_str(), &st) == 0 ? st.st_mode & 0777 : 0u;
  };
  for (Road road : kRoads) {
    for (bool earlier : {false, true}) {
      SCOPED_TRACE(std::string(road_name(road)) + (earlier ? ", folder left open" : ", fresh"));
      test::TempDir dir;
      const fs::path data_home = dir / "nested/data";
      const fs::path folder = data_home / ApplicationConfig().identifier;
      if (earlier) {
        fs::create_directories(folder);
        ::chmod(folder.c_str(), 0755);
      }
      AppContext app;
      Opened r = open_in(app, data_home, road);
      ASSERT_FALSE(r.error) << *r.error;
      EXPECT_EQ(mode(folder), 0700u);
      EXPECT_EQ(mode(folder / "tandrel.db"), 0600u);
      EXPECT_EQ(mode(dir / "nested"), 0755u);
    }
  }
  ::umask(umask_before);
}

TEST(Assembly, DatabaseBegunAheadForAnotherFolderIsNotTaken) {
  test::TempDir dir;
  AppContext ahead;
  ahead.paths.data_dir = dir / "ahead";
  auto early = begin_opening_database(ahead);
  ASSERT_TRUE(early);
  AppContext app;
  app.paths.data_dir = dir / "asked";
  testing::internal::CaptureStdout();
  open_database(app, early.get());
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "📦 Datenbank: " + (dir / "asked/tandrel.db").string() + "\n");
  ASSERT_TRUE(app.db);
  EXPECT_TRUE(fs::exists(dir / "asked/tandrel.db"));
  // Without a data folder nothing is begun.
  EXPECT_FALSE(begin_opening_database(AppContext{}));
}

TEST(Assembly, DatabaseWithoutADataFolderStopsStartUp) {
  AppContext app;  // no data folder could be determined
  Opened r;
  try {
    open_database(app);
  } catch (const std::exception& e) {
    r.error = e.what();
  }
  ASSERT_TRUE(r.error);
  EXPECT_EQ(*r.error, "Konnte App-Datenverzeichnis nicht ermitteln: kein Home-Verzeichnis bekannt");
  EXPECT_FALSE(app.db);
}

TEST(Assembly, DatabaseThatCannotBeOpenedStopsStartUp) {
  test::TempDir dir;
  const std::string id = ApplicationConfig().identifier;
  struct Case {
    const char* name;
    std::function<void(const fs::path& app_dir)> prepare;
    std::string error_start;
  } cases[] = {
      {"not an SQLite file",
       [](const fs::path& d) {
         fs::create_directories(d);
         std::ofstream(d / "tandrel.db") << std::string(4096, 'x');
       },
       "Datenbank konnte nicht geöffnet werden: file is not a database"},
      {"a folder in the file's place", [](const fs::path& d) { fs::create_directories(d / "tandrel.db"); },
       "Datenbank konnte nicht geöffnet werden: "},
      {"the data directory is a file",
       [](const fs::path& d) {
         fs::create_directories(d.parent_path());
         std::ofstream(d) << "x";
       },
       "Datenbank konnte nicht geöffnet werden: "},
  };
  int n = 0;
  for (Road road : kRoads)
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.name) + ", " + road_name(road));
      fs::path data_home = dir / std::to_string(n++);
      c.prepare(data_home / id);
      AppContext app;
      Opened r = open_in(app, data_home, road);
      ASSERT_TRUE(r.error);
      EXPECT_EQ(r.error->rfind(c.error_start, 0), 0u) << *r.error;
      EXPECT_TRUE(r.error->ends_with(" (Datei: " + (data_home / id / "tandrel.db").string() + ")")) << *r.error;
      EXPECT_FALSE(app.db);
    }
}

TEST(Assembly, PermissionRequestsOfTheMainWebView) {
  struct Case {
    PermissionKind kind;
    bool own_page;
    bool granted;
  } cases[] = {
      {PermissionKind::AudioCapture, true, true},
      {PermissionKind::MediaDeviceInfo, true, true},
      {PermissionKind::VideoCapture, true, false},  // camera or screen, with or without audio
      {PermissionKind::Other, true, false},         // location, notifications, pointer lock, ...
      // a page that is not the application's own gets nothing
      {PermissionKind::AudioCapture, false, false},
      {PermissionKind::MediaDeviceInfo, false, false},
      {PermissionKind::VideoCapture, false, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(decide_permission_request(static_cast<int>(c.kind), c.own_page), c.granted)
        << static_cast<int>(c.kind) << " own_page=" << c.own_page;
}

// The application's command vocabulary: 133 names, each 8 to 33 characters long.
const std::set<std::string>& command_names() {
  static const std::set<std::string> names = {
      // application core
      "get_slash_commands",
      // local database and sessions
      "init_database",
      "get_db_stats",
      "get_setting",
      "set_setting",
      "get_all_settings",
      "create_session",
      "update_session",
      "list_sessions",
      "get_session",
      "delete_session",
      "resume_session",
      "get_active_session",
      "set_claude_session_id",
      "update_session_stats",
      "queue_message",
      "list_queued_messages",
      "flush_offline_queue",
      "clear_offline_queue",
      "queue_count",
      "save_message",
      "load_messages",
      "load_message_page",
      "estimate_message_tokens",
      "clear_messages",
      "compact_session",
      "save_monitor_event",
      "load_monitor_events",
      "load_monitor_events_by_type",
      "clear_all_monitor_events",
      "get_monitor_stats",
      "export_monitor_log",
      "track_error",
      "set_error_kb_pattern",
      "get_error_stats",
      "list_projects",
      "save_project",
      "delete_project",
      "switch_project",
      // Claude bridge and chat
      "send_message",
      "get_running_answer",
      // the questions that wait while an answer runs
      "get_waiting_messages",
      "discard_waiting_messages",
      "stop_all_agents",
      "get_agent_status",
      "set_model",
      "get_available_models",
      "get_current_model",
      "set_agent_mode",
      "get_agent_mode",
      "init_sticky_context",
      "get_bridge_status",
      "stop_bridge_daemon",
      "list_mcp_servers",
      "add_mcp_server",
      "remove_mcp_server",
      "local_query",
      "set_ollama_config",
      // memory system
      "load_memory",
      "get_sticky_memory_entries",
      "save_memory_entry",
      "delete_memory_entry",
      "list_memory_entries",
      "get_autoload_memory",
      "save_pattern",
      "detect_issue",
      "search_knowledge",
      "get_knowledge",
      "save_knowledge",
      "get_knowledge_categories",
      "get_recent_knowledge",
      "test_knowledge_connection",
      "get_tool_hints",
      "format_tool_hints",
      "extract_message_keywords",
      "get_session_hints",
      "auto_save_error_pattern",
      "invalidate_kb_cache",
      "reset_kb_session",
      "get_kb_session_status",
      "get_sticky_context",
      "set_sticky_context",
      "remove_sticky_context",
      "get_project_context",
      "extract_context_before_compacting",
      "log_context_failure",
      "get_full_context",
      "list_sticky_context",
      "list_hooks",
      "set_hook_enabled",
      "get_hook_executions",
      "fire_hook",
      // guard rails and audit
      "get_audit_log",
      "add_audit_entry",
      "get_audit_stats",
      "check_action",
      "add_permission",
      "remove_permission",
      "get_permissions",
      "get_blocked_patterns",
      // desktop integration
      "transcribe_audio",
      "text_to_speech",
      "check_voice_availability",
      "get_tts_voices",
      "ide_connect",
      "ide_disconnect",
      "ide_status",
      "ide_call",
      "dbus_call",
      "dbus_list_services",
      "dbus_list_actions",
      "dbus_run_action",
      "capture_screenshot",
      "xvfb_start",
      "xvfb_stop",
      "xvfb_status",
      "xvfb_screenshot",
      "playwright_info",
      "presentation_open",
      "presentation_close",
      "presentation_send_slide",
      "presentation_clear",
      "chat_window_open",
      "chat_window_close",
      "chat_window_is_open",
      "clipboard_watch_start",
      "clipboard_watch_stop",
      "clipboard_watch_status",
      // self-update
      "check_for_update",
      "download_update",
      "apply_update",
      "apply_bundle_update",
      "get_current_version",
  };
  return names;
}

TEST(Assembly, CommandTableHoldsOnlyTheApplicationsCommands) {
  ASSERT_EQ(command_names().size(), 133u);
  for (const auto& name : command_names()) {
    EXPECT_GE(name.size(), 8u) << name;
    EXPECT_LE(name.size(), 33u) << name;
  }
  CommandTable table;
  register_all_commands(table);
  std::set<std::string> registered;
  for (const auto& name : table.names()) registered.insert(name);
  for (const auto& name : registered) EXPECT_EQ(command_names().count(name), 1u) << "not a command: " << name;

  // Only the two inline commands stay on the calling thread.
  for (const auto& name : registered) {
    bool inline_expected = name == "get_slash_commands" || name == "get_current_version";
    EXPECT_EQ(table.find(name)->mode == CommandMode::Inline, inline_expected) << name;
  }
  EXPECT_TRUE(registered.count("get_slash_commands"));
  EXPECT_TRUE(registered.count("get_current_version"));

  // Those that wait on the outside world (the bridge daemon, the knowledge base, child programs,
  // the IDE, a page loading, HTTPS) run on the blocking pool, holding no worker.
  const std::set<std::string> blocking = {"send_message",
                                          "init_sticky_context",
                                          "set_model",
                                          "set_agent_mode",
                                          "local_query",
                                          "set_ollama_config",
                                          "stop_all_agents",
                                          "flush_offline_queue",
                                          "search_knowledge",
                                          "get_knowledge",
                                          "save_knowledge",
                                          "get_knowledge_categories",
                                          "get_recent_knowledge",
                                          "test_knowledge_connection",
                                          "get_tool_hints",
                                          "format_tool_hints",
                                          "get_session_hints",
                                          "auto_save_error_pattern",
                                          "transcribe_audio",
                                          "text_to_speech",
                                          "check_voice_availability",
                                          "ide_connect",
                                          "ide_call",
                                          "dbus_call",
                                          "dbus_list_services",
                                          "dbus_run_action",
                                          "capture_screenshot",
                                          "xvfb_start",
                                          "xvfb_stop",
                                          "xvfb_screenshot",
                                          "presentation_send_slide",
                                          "check_for_update",
                                          "download_update",
                                          "apply_update",
                                          "apply_bundle_update"};
  for (const auto& name : registered)
    EXPECT_EQ(table.find(name)->mode == CommandMode::Blocking, blocking.count(name) == 1) << name;

  // Every command of the list is registered.
  for (const auto& name : command_names()) EXPECT_EQ(registered.count(name), 1u) << "missing: " << name;
}

}  // namespace
}  // namespace tandrel
