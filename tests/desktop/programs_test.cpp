// D-Bus calls and the desktop actions, with real dbus-send, notify-send and loginctl on a
// private session bus and recording stand-ins for the desktop programs.
#include <gtest/gtest.h>

#include "desktop/records.h"
#include "desktop/states.h"
#include "desktop_support.h"

namespace tandrel {
void register_desktop_commands(CommandTable& t);
}

namespace tandrel::test {
namespace {

// Members are built in order, so PATH is already narrowed to an empty folder before a test body
// runs its first command.
struct Programs : ::testing::Test {
  TestApp t{{register_desktop_commands}, false};
  BinDir bin;
  // Each test gets its own limits, so the 300 ms bound that one test sets does not carry over.
  void SetUp() override { t.app.program_limits = make_shared_state<ProgramLimits>(); }
};

TEST_F(Programs, NameCheckRefusesBeforeAnythingRuns) {
  bin.standin("dbus-send");
  // The second case has a bad service and a bad path and expects the service error, which fixes
  // the order of the checks. In the last case the first argument is valid and the message names
  // the second.
  struct Case {
    Json args;
    const char* error;
  } cases[] = {
      {{{"service", "org.a b"}, {"path", "/x"}, {"method", "M"}}, "Ungültiger Service-Name"},
      {{{"service", "a b"}, {"path", "x y"}, {"method", "M"}}, "Ungültiger Service-Name"},
      {{{"service", "org.a"}, {"path", "/x"}, {"method", "org.a/M"}}, "Ungültiger Methodenname"},
      {{{"service", "org.a"}, {"path", "/x;y"}, {"method", "M"}}, "Ungültiger D-Bus Pfad"},
      // Nothing the caller gives may reach dbus-send as an option.
      {{{"service", "-session"}, {"path", "/x"}, {"method", "M"}}, "Ungültiger Service-Name"},
      {{{"service", "org.a"}, {"path", "x/y"}, {"method", "M"}}, "Ungültiger D-Bus Pfad"},
      {{{"service", "org.a"}, {"path", "--system"}, {"method", "M"}}, "Ungültiger D-Bus Pfad"},
      {{{"service", "org.a"}, {"path", ""}, {"method", "M"}}, "Ungültiger D-Bus Pfad"},
      {{{"service", "org.a"}, {"path", "/x"}, {"method", "--type=signal"}}, "Ungültiger Methodenname"},
      {{{"service", "org.a"}, {"path", "/x"}, {"method", "M"}, {"args", {"string:a", "--print-reply"}}},
       "Ungültiges D-Bus-Argument: --print-reply"},
  };
  for (const auto& c : cases) EXPECT_EQ(t.call_error("dbus_call", c.args), c.error) << c.args.dump();
  // Runs append to one record, so this single look after the loop covers all the cases.
  EXPECT_FALSE(bin.args_of("dbus-send"));
}

TEST_F(Programs, DbusCallPassesEachPieceAsOneArgument) {
  // One line goes to each stream, which shows that the two are captured apart.
  bin.standin("dbus-send", "echo out; echo err >&2");
  Json r =
      t.call("dbus_call",
             {{"service", "Ä.b"}, {"path", "/a/b-c"}, {"method", "x.Y"}, {"args", {"string:two words", "int32:3"}}});
  // Comparing the dumped text fixes the order of the members as well as their values.
  EXPECT_EQ(r.dump(), R"({"success":true,"stdout":"out\n","stderr":"err\n","exit_code":0})");
  // "string:two words" stays one entry, so no shell or splitting on spaces comes between. The call
  // names no bus, and --session is the default.
  EXPECT_EQ(*bin.args_of("dbus-send"), (std::vector<std::string>{"--print-reply", "--session", "--dest=Ä.b", "/a/b-c",
                                                                 "x.Y", "string:two words", "int32:3"}));
}

TEST_F(Programs, DbusCallSystemBusEmptyServiceAndExitForms) {
  // The shell's printf turns \377 into the byte 0xFF, which cannot occur in valid UTF-8.
  bin.standin("dbus-send", "printf 'bad \\377\\n' >&2; exit 1");
  Json r = t.call("dbus_call", {{"service", ""}, {"path", "/"}, {"method", "M"}, {"session", false}});
  // Unlike an empty path, an empty service is accepted and still yields its "--dest=" argument.
  EXPECT_EQ(*bin.args_of("dbus-send"), (std::vector<std::string>{"--print-reply", "--system", "--dest=", "/", "M"}));
  EXPECT_EQ(r["success"], false);
  EXPECT_EQ(r["exit_code"], 1);
  // The invalid byte comes back as U+FFFD, encoded EF BF BD, so the result stays valid JSON text.
  EXPECT_EQ(r["stderr"], "bad \xEF\xBF\xBD\n");

  // The record of the first run stays in the folder and args_of would still return it, so the
  // second run is judged by its result alone.
  std::filesystem::remove(bin.path() / "dbus-send");
  // A process ended by a signal has no exit status; the result then carries -1.
  bin.standin("dbus-send", "kill -9 $$");
  r = t.call("dbus_call", {{"service", "a"}, {"path", "/"}, {"method", "M"}, {"session", nullptr}});
  EXPECT_EQ(r["exit_code"], -1);
  EXPECT_EQ(r["success"], false);
}

TEST_F(Programs, DbusSendMissing) {
  // Nothing was put in the folder, so the start itself fails. That is a command error, whereas a
  // program that runs and exits with 1 gives a result.
  EXPECT_EQ(t.call_error("dbus_call", {{"service", "a"}, {"path", "/"}, {"method", "M"}}),
            "dbus-send Fehler: No such file or directory (os error 2)");
  EXPECT_EQ(t.call_error("dbus_list_services"), "dbus-send ListNames: No such file or directory (os error 2)");
}

TEST_F(Programs, RealBus) {
  bin.link("dbus-send");
  SessionBus bus;
  Json r = t.call("dbus_call", {{"service", "org.freedesktop.DBus"},
                                {"path", "/org/freedesktop/DBus"},
                                {"method", "org.freedesktop.DBus.GetId"}});
  EXPECT_EQ(r["success"], true) << r.dump();
  // The bus id differs from run to run, so just the form of a printed string reply is checked.
  EXPECT_NE(r["stdout"].get<std::string>().find("string \""), std::string::npos);

  r = t.call("dbus_call", {{"service", "org.freedesktop.DBus"},
                           {"path", "/org/freedesktop/DBus"},
                           {"method", "org.freedesktop.DBus.NoSuchMethod"}});
  EXPECT_EQ(r["success"], false);
  EXPECT_EQ(r["exit_code"], 1);
  EXPECT_FALSE(r["stderr"].get<std::string>().empty());

  Json names = t.call("dbus_list_services");
  ASSERT_TRUE(names.is_array());
  EXPECT_NE(std::find(names.begin(), names.end(), Json("org.freedesktop.DBus")), names.end()) << names.dump();
  // dbus-send holds a unique name such as ":1.0" while it asks, so the filter has something to
  // remove here.
  for (const auto& n : names) EXPECT_NE(n.get<std::string>().front(), ':');
  EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));
}

TEST_F(Programs, ListServicesFailureIsItsStandardError) {
  bin.standin("dbus-send", "printf 'kein Bus' >&2; exit 1");
  EXPECT_EQ(t.call_error("dbus_list_services", {{"session", false}}), "kein Bus");
  // Index 1 is the bus choice, right after --print-reply.
  EXPECT_EQ((*bin.args_of("dbus-send"))[1], "--system");
}

TEST_F(Programs, AHungProgramIsEndedAfterItsBound) {
  // The dbus limit also bounds notify-send and loginctl, as the last two cases show.
  t.app.program_limits->lock()->dbus = std::chrono::milliseconds(300);
  // The sleeping child inherits the output pipe, so ending the script alone would leave a reader
  // waiting on it.
  for (const char* p : {"dbus-send", "notify-send", "loginctl"}) bin.hung(p);
  const std::string over = "Zeitlimit von 300 ms überschritten, Programm beendet";
  struct Case {
    const char* command;
    Json args;
    std::string error;
  } cases[] = {
      {"dbus_call", {{"service", "org.a"}, {"path", "/"}, {"method", "M"}}, "dbus-send Fehler: " + over},
      {"dbus_list_services", Json::object(), "dbus-send ListNames: " + over},
      {"dbus_run_action", {{"actionId", "notify"}}, "notify-send Fehler: " + over},
      {"dbus_run_action", {{"actionId", "lock_screen"}}, "loginctl Fehler: " + over},
  };
  for (const auto& c : cases) EXPECT_EQ(t.call_error(c.command, c.args), c.error) << c.command;
  EXPECT_EQ(bin.hung_pids().size(), 8u);
  // The wait lasts at most 20 seconds, less than the child's 60-second sleep, so a child left to
  // finish by itself fails here.
  EXPECT_TRUE(bin.hung_ended()) << "a stand-in or its child still runs";
}

TEST(ListNamesReply, KeepsWellKnownNamesSortedOnce) {
  // Five quoted strings go in and three names come out: ":1.42" is a unique name and org.kde.KWin
  // appears twice, once with a CR LF ending.
  const char* reply =
      "method return time=1.2 sender=org.freedesktop.DBus -> destination=:1.7 serial=3 reply_serial=2\r\n"
      "   array [\n"
      "      string \"org.freedesktop.DBus\"\n"
      "      string \":1.42\"\n"
      "      string \"org.kde.KWin\"\r\n"
      "      string \"org.kde.KWin\"\n"
      "      string \"com.example.A\"\n"
      "   ]\n";
  EXPECT_EQ(parse_list_names_reply(reply),
            (std::vector<std::string>{"com.example.A", "org.freedesktop.DBus", "org.kde.KWin"}));
}

TEST_F(Programs, ActionTable) {
  Json rows = t.call("dbus_list_actions");
  // Stops the test on a wrong count, before rows are read by index.
  ASSERT_EQ(rows.size(), 10u);
  std::vector<std::string> ids;
  for (const auto& r : rows) ids.push_back(r["id"]);
  EXPECT_EQ(ids, (std::vector<std::string>{"dolphin", "dolphin_path", "kate", "kate_file", "notify", "konsole",
                                           "konsole_cmd", "firefox", "firefox_url", "lock_screen"}));
  EXPECT_EQ(
      rows[0].dump(),
      R"({"id":"dolphin","name":"Dolphin öffnen","icon":"📁","category":"Dateimanager","description":"Dolphin Dateimanager im aktuellen Verzeichnis öffnen"})");
  // The last three bytes, EF B8 8F, are the invisible selector U+FE0F, so an icon without it
  // fails.
  EXPECT_EQ(rows[5]["icon"], "\xF0\x9F\x96\xA5\xEF\xB8\x8F");
}

TEST_F(Programs, BackgroundActionsStartTheirProgram) {
  for (const char* p : {"dolphin", "kate", "konsole", "firefox"}) bin.standin(p);
  // "--" is put in just for a leading dash: "/tmp/a b" goes through as it is. A null argument
  // gives dolphin ".", and kate drops the one it is given.
  struct Case {
    const char* id;
    Json arg;
    const char* program;
    std::vector<std::string> args;
  } cases[] = {
      {"dolphin", nullptr, "dolphin", {"."}},
      {"dolphin_path", "/tmp/a b", "dolphin", {"/tmp/a b"}},
      // A leading "-" never reaches dolphin or kate as an option.
      {"dolphin_path", "--new-window", "dolphin", {"--", "--new-window"}},
      {"kate", "ignored", "kate", {}},
      {"kate_file", "-b", "kate", {"--", "-b"}},
      {"konsole_cmd", "ls -la", "konsole", {"-e", "ls -la"}},
      {"firefox_url", "http://", "firefox", {"http://"}},
  };
  for (const auto& c : cases) {
    // args_of reads the first recorded run, so without this the second dolphin case would see the
    // "." of the first.
    std::filesystem::remove(bin.path() / (std::string(c.program) + ".args"));
    Json r = t.call("dbus_run_action", {{"actionId", c.id}, {"arg", c.arg}});
    EXPECT_EQ(r.dump(),
              std::string(R"({"success":true,"stdout":")") + c.program + R"( gestartet","stderr":"","exit_code":0})");
    // The command returns without waiting for the program, so the record may appear later. Waiting
    // for it also keeps this run from writing into the next case's record.
    EXPECT_EQ(bin.wait_args_of(c.program), c.args) << c.id;
  }
}

TEST_F(Programs, ActionArgumentErrors) {
  bin.standin("firefox");
  // dolphin and kate are absent too, yet their cases expect the argument error, so the argument is
  // checked before the start. The URL prefix and the action id are matched with case.
  struct Case {
    Json args;
    std::string error;
  } cases[] = {
      {{{"actionId", "dolphin_path"}}, "Pfad-Argument fehlt"},
      {{{"actionId", "kate_file"}, {"arg", nullptr}}, "Datei-Argument fehlt"},
      {{{"actionId", "konsole_cmd"}}, "Befehl-Argument fehlt"},
      {{{"actionId", "firefox_url"}}, "URL-Argument fehlt"},
      {{{"actionId", "firefox_url"}, {"arg", "HTTP://x"}}, "URL muss mit http:// oder https:// beginnen"},
      {{{"actionId", "Dolphin"}}, "Unbekannte Aktion: Dolphin"},
      {{{"actionId", "konsole"}}, "konsole konnte nicht gestartet werden: No such file or directory (os error 2)"},
      {{{"actionId", "notify"}}, "notify-send Fehler: No such file or directory (os error 2)"},
  };
  for (const auto& c : cases) EXPECT_EQ(t.call_error("dbus_run_action", c.args), c.error) << c.args.dump();
  EXPECT_FALSE(bin.args_of("firefox"));
}

TEST_F(Programs, NotifyWaitsAndPassesTextAsBody) {
  bin.standin("notify-send", "echo shown");
  Json r = t.call("dbus_run_action", {{"actionId", "notify"}});
  EXPECT_EQ(r.dump(), R"({"success":true,"stdout":"shown\n","stderr":"","exit_code":0})");
  EXPECT_EQ(*bin.args_of("notify-send"), (std::vector<std::string>{"Tandrel", "Tandrel Benachrichtigung"}));
}

TEST_F(Programs, RealNotifySendWithoutDaemonAndDashText) {
  bin.link("notify-send");
  SessionBus bus;  // no notification daemon on it
  // This failure is the baseline: its error text is what the two dash cases must reproduce.
  Json plain = t.call("dbus_run_action", {{"actionId", "notify"}, {"arg", "Hallo"}});
  EXPECT_EQ(plain["success"], false) << plain.dump();
  Json dash = t.call("dbus_run_action", {{"actionId", "notify"}, {"arg", "--urgency=critical"}});
  EXPECT_EQ(dash["success"], false);
  // The text went as the body: notify-send failed the same way, not on an option.
  EXPECT_EQ(dash["stderr"], plain["stderr"]);
  // An unknown option would make notify-send complain about the option, giving a different error
  // text.
  Json bad_option = t.call("dbus_run_action", {{"actionId", "notify"}, {"arg", "-x"}});
  EXPECT_EQ(bad_option["stderr"], plain["stderr"]);
}

TEST_F(Programs, RealLoginctlWithoutSession) {
  // Checked before link(), which would report a missing program as a test failure.
  if (!find_program("loginctl")) GTEST_SKIP() << "loginctl is not installed";
  bin.link("loginctl");
  Json r = t.call("dbus_run_action", {{"actionId", "lock_screen"}, {"arg", "x"}});
  // No login session here: loginctl reports its failure in the result.
  EXPECT_EQ(r["success"], false) << r.dump();
  // The exact code is loginctl's own, so any nonzero value passes.
  EXPECT_NE(r["exit_code"], 0);
  EXPECT_FALSE(r["stderr"].get<std::string>().empty());
}

}  // namespace
}  // namespace tandrel::test
