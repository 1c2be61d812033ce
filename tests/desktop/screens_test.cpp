// Screenshots and the virtual X display with real Xvfb, scrot, import and ffmpeg, and stand-ins
// for the desktop screenshot tools.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include "desktop/states.h"
#include "desktop_support.h"

namespace tandrel {
void register_desktop_commands(CommandTable& t);
}

namespace tandrel::test {
namespace {
namespace fs = std::filesystem;

// Signal 0 delivers nothing and only asks whether the pid exists. A dead process that nobody has
// waited for still answers, so false here means ended and reaped. A null pid, as in a stopped
// status, counts as not alive.
bool process_alive(Json pid) { return pid.is_number() && ::kill(pid.get<pid_t>(), 0) == 0; }

// A stand-in body that writes `bytes` to the file named by its argument number `n`.
std::string writes_arg(int n, const std::string& bytes = "PNGDATA") {
  // For n = 2 the script runs eval "f=\${2}": the backslash holds the expansion back until eval,
  // which then reads the second argument. The bytes become a printf format inside single quotes,
  // so they must hold neither % nor a quote. Empty bytes still create the file, with length 0.
  return "eval \"f=\\${" + std::to_string(n) + "}\"; printf '" + bytes + "' > \"$f\"";
}

using std::chrono::milliseconds;

struct Screens : ::testing::Test {
  TestApp t{{register_desktop_commands}, false};
  TempDir tmp;
  // Must stay below tmp: members are initialised in the order of declaration, and this one takes
  // its path.
  ScopedEnv tmpdir{"TMPDIR", tmp.path().c_str()};
  BinDir bin;
  void SetUp() override {
    // The commands find their tools by running `which`, so without this link even a tool placed in
    // bin would count as not installed.
    bin.link("which");
    // Fresh state for each test, so a recorded server or a shortened wait cannot carry over into
    // the next one.
    t.app.xvfb = make_shared_state<XvfbDisplay>();
    t.app.program_limits = make_shared_state<ProgramLimits>();
  }
  // For a stand-in server that never takes its display.
  void short_ready_wait() { t.app.xvfb->lock()->ready_wait = milliseconds(100); }
  std::vector<std::string> temp_files() {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(tmp.path()))
      if (e.path().filename().string().starts_with("claude-")) out.push_back(e.path().filename());
    return out;
  }
};

TEST_F(Screens, StatusBeforeAnyStart) {
  // Comparing the dumped text fixes the order of the keys as well as their values.
  EXPECT_EQ(t.call("xvfb_status").dump(),
            R"({"running":false,"display_num":1,"pid":null,"resolution":"1920x1080x24"})");
  bin.standin("kill");
  EXPECT_EQ(t.call("xvfb_stop").dump(), R"({"running":false,"display_num":1,"pid":null,"resolution":"1920x1080x24"})");
  EXPECT_FALSE(bin.args_of("kill"));
}

TEST_F(Screens, PlaywrightInfoIsFixed) {
  EXPECT_EQ(
      t.call("playwright_info").dump(),
      R"({"available":true,"hint":"Playwright-Steuerung laeuft ueber den MCP-Server. Nutze die Tools mcp__plugin_playwright_playwright__browser_navigate, _click, _snapshot etc. im Chat. Für Dolibarr-Automation empfohlen: Session-Login via MCP-Playwright speichern."})");
}

TEST_F(Screens, XvfbMissing) {
  EXPECT_EQ(t.call_error("xvfb_start"), "Xvfb nicht installiert. Auf NixOS: nixpkgs.xorg.xvfb");
  EXPECT_EQ(t.call("xvfb_status")["running"], false);
}

TEST_F(Screens, StartDefaultsAndStopSignalsTheServer) {
  // A stand-in server that stays up; the real kill ends it.
  bin.standin("Xvfb", "exec /bin/sleep 60");
  bin.link("kill");
  short_ready_wait();
  Json s = t.call("xvfb_start");
  EXPECT_EQ(*bin.args_of("Xvfb"), (std::vector<std::string>{":1", "-screen", "0", "1920x1080x24"}));
  EXPECT_EQ(s["running"], true);
  EXPECT_TRUE(process_alive(s["pid"]));
  Json stopped = t.call("xvfb_stop");
  EXPECT_EQ(stopped.dump(), R"({"running":false,"display_num":1,"pid":null,"resolution":"1920x1080x24"})");
  EXPECT_TRUE(wait_until([&] { return !process_alive(s["pid"]); }));
}

TEST_F(Screens, RealServerStartScreenshotStop) {
  bin.link("Xvfb");
  bin.link("kill");
  bin.link("scrot");
  // The pid spreads the starting points of test processes that run side by side: pid 12345 starts
  // looking at display 3345.
  int n = free_display(3000 + static_cast<int>(getpid() % 1000));
  Json s = t.call("xvfb_start", {{"displayNum", n}, {"resolution", "640x480x24"}});
  ASSERT_EQ(s["running"], true) << s.dump();
  EXPECT_EQ(s["display_num"], n);
  EXPECT_EQ(s["resolution"], "640x480x24");
  EXPECT_TRUE(process_alive(s["pid"]));
  EXPECT_EQ(t.call("xvfb_status"), s);

  Json pic = t.call("xvfb_screenshot", {{"displayNum", n}});
  // These characters are the Base64 form of the signature that opens every PNG file, so an error
  // text or an empty file cannot pass.
  EXPECT_TRUE(pic.get<std::string>().starts_with("iVBORw0KGgo")) << pic.dump().substr(0, 80);
  EXPECT_TRUE(temp_files().empty());

  Json stopped = t.call("xvfb_stop");
  // A stop clears only the running flag and the pid. The number and resolution of the last start
  // stay, rather than going back to the defaults.
  EXPECT_EQ(stopped, (Json{{"running", false}, {"display_num", n}, {"pid", nullptr}, {"resolution", "640x480x24"}}));
  EXPECT_TRUE(wait_until([&] { return !process_alive(s["pid"]); }));
}

TEST_F(Screens, StartFailsWhenXvfbEndsAtOnce) {
  bin.link("Xvfb");
  VirtualDisplay taken;
  // Kept for the last line of the test: a failed start must leave the recorded state as it was,
  // number and resolution included.
  Json before = t.call("xvfb_status");
  std::string err = t.call_error("xvfb_start", {{"displayNum", taken.number()}, {"resolution", "640x480x24"}});
  EXPECT_EQ(err, "Xvfb-Start fehlgeschlagen: Xvfb wurde sofort beendet (exit status: 1)");
  // A free display this time, so that the unreadable resolution is the only reason left for the
  // server to end.
  int n = free_display(taken.number() + 1);
  err = t.call_error("xvfb_start", {{"displayNum", n}, {"resolution", "huge"}});
  EXPECT_TRUE(err.starts_with("Xvfb-Start fehlgeschlagen: Xvfb wurde sofort beendet")) << err;
  EXPECT_EQ(t.call("xvfb_status"), before);
}

// The display is held by a server without a lock file (as one started with -displayfd). The
// next server takes the free lock, finds the sockets taken and ends: its lock beside the other
// server's socket is no start.
TEST_F(Screens, ALockBesideAnotherServersSocketIsNoStart) {
  VirtualDisplay taken;
  const std::string lock = "/tmp/.X" + std::to_string(taken.number()) + "-lock";
  ASSERT_FALSE(fs::exists(lock));
  bin.standin("Xvfb", "echo $$ > '" + lock + "'; /bin/sleep 0.5; /bin/rm -f '" + lock + "'; exit 1");
  EXPECT_EQ(t.call_error("xvfb_start", {{"displayNum", taken.number()}}),
            "Xvfb-Start fehlgeschlagen: Xvfb wurde sofort beendet (exit status: 1)");
  EXPECT_EQ(t.call("xvfb_status")["running"], false);
}

// The second start records only its own server; the first one is ended, not left running
// untracked.
TEST_F(Screens, SecondStartReplacesTheFirstServerAndStopEndsTheSecond) {
  bin.link("Xvfb");
  bin.link("kill");
  int a = free_display(5000 + static_cast<int>(getpid() % 1000));
  Json first = t.call("xvfb_start", {{"displayNum", a}, {"resolution", "320x240x24"}});
  ASSERT_EQ(first["running"], true);
  int b = free_display(a + 1);
  Json second = t.call("xvfb_start", {{"displayNum", b}, {"resolution", "320x240x24"}});
  ASSERT_EQ(second["running"], true);
  // Checked without waiting: the first server must already be ended and reaped when the second
  // start returns.
  EXPECT_FALSE(process_alive(first["pid"]));
  EXPECT_EQ(t.call("xvfb_status")["pid"], second["pid"]);
  t.call("xvfb_stop");
  EXPECT_FALSE(process_alive(second["pid"]));
}

// A stop waits for its server to end, so the display is free for the next start at once.
TEST_F(Screens, StopThenStartOnTheSameDisplay) {
  bin.link("Xvfb");
  bin.link("kill");
  int n = free_display(6000 + static_cast<int>(getpid() % 1000));
  // Repeating on one number is the point: a server still shutting down would hold its lock or
  // socket, and the next round's start would fail.
  for (int round = 0; round < 3; ++round) {
    Json s = t.call("xvfb_start", {{"displayNum", n}, {"resolution", "320x240x24"}});
    ASSERT_EQ(s["running"], true) << "round " << round;
    Json stopped = t.call("xvfb_stop");
    EXPECT_EQ(stopped["running"], false);
    EXPECT_FALSE(process_alive(s["pid"])) << "round " << round;
  }
}

TEST_F(Screens, StopEndsAServerThatOutlastsTheSignal) {
  // Both waits are shortened because the cases below run into them: one server outlives the
  // signal, and one kill never returns.
  t.app.xvfb->lock()->end_wait = milliseconds(300);
  t.app.program_limits->lock()->lookup = milliseconds(300);
  short_ready_wait();
  // An ignored signal stays ignored across exec, so in the first case the sleep cannot be ended by
  // SIGTERM and the stop has to use something stronger. In the second the server would obey, but
  // the signal never comes.
  struct Case {
    const char* what;
    const char* server;
    bool hung_kill;
  } cases[] = {
      {"the server ignores SIGTERM", "trap '' TERM; exec /bin/sleep 60", false},
      {"kill hangs", "exec /bin/sleep 60", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A folder for each case, so the hung kill and the real one never stand side by side.
    BinDir b;
    b.link("which");
    b.standin("Xvfb", c.server);
    if (c.hung_kill)
      b.hung("kill");
    else
      b.link("kill");
    Json s = t.call("xvfb_start");
    ASSERT_TRUE(process_alive(s["pid"]));
    EXPECT_EQ(t.call("xvfb_stop")["pid"], nullptr);
    EXPECT_FALSE(process_alive(s["pid"]));
    EXPECT_TRUE(b.hung_ended());
  }
}

TEST_F(Screens, StopAfterTheServerDiedSignalsNothing) {
  bin.standin("Xvfb", "exec /bin/sleep 60");
  // The test ends the server below with the system call, not this program, so anything recorded
  // here can only come from a stop.
  bin.standin("kill");
  short_ready_wait();
  Json s = t.call("xvfb_start", {{"displayNum", 5}});
  ::kill(s["pid"].get<pid_t>(), SIGKILL);
  EXPECT_TRUE(wait_until([&] { return !process_alive(s["pid"]); }));
  Json stopped = t.call("xvfb_stop");
  EXPECT_EQ(stopped["running"], false);
  EXPECT_EQ(stopped["pid"], nullptr);
  // The pid of a dead server may since have gone to an unrelated process, so a stop must not
  // signal it.
  EXPECT_FALSE(bin.args_of("kill"));
  // Stopping again has nothing to signal either.
  t.call("xvfb_stop");
  EXPECT_FALSE(bin.args_of("kill"));
}

// While it lives, no descriptor is free: the limit is lowered and what is left below it taken.
class NoFreeDescriptors {
 public:
  NoFreeDescriptors() {
    ::getrlimit(RLIMIT_NOFILE, &saved_);
    rlimit low = saved_;
    // Lowers only the soft limit and never raises it: 1024 becomes 64, while 40 stays 40. The hard
    // limit is untouched, so the destructor can put the old value back without privileges.
    low.rlim_cur = std::min<rlim_t>(64, saved_.rlim_cur);
    ::setrlimit(RLIMIT_NOFILE, &low);
    // Each open takes the lowest free number, so the loop fills the gaps below the limit and stops
    // at the first failure.
    for (int fd; (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) taken_.push_back(fd);
  }
  ~NoFreeDescriptors() {
    for (int fd : taken_) ::close(fd);
    ::setrlimit(RLIMIT_NOFILE, &saved_);
  }

 private:
  rlimit saved_{};
  std::vector<int> taken_;
};

TEST_F(Screens, AtTheDescriptorLimitTheToolsSayWhatFailedNotThatTheyAreMissing) {
  // Every tool is there: only starting a program fails.
  for (const char* tool : {"Xvfb", "spectacle", "scrot", "import", "ffmpeg"}) bin.standin(tool);
  const std::string no_descriptor = "Too many open files (os error 24)";
  struct Case {
    const char* command;
    Json args;
    std::string error;
  } cases[] = {
      {"xvfb_start", Json::object(), "Xvfb-Start fehlgeschlagen: " + no_descriptor},
      {"capture_screenshot", {{"region", false}}, "spectacle Fehler: " + no_descriptor},
      {"xvfb_screenshot", Json::object(),
       "Screenshot fehlgeschlagen. Installiere eines: scrot / imagemagick / ffmpeg.\nLetzter Fehler: ffmpeg Fehler: " +
           no_descriptor},
  };
  for (const auto& c : cases) {
    std::string error;
    {
      // The inner scope gives the descriptors back before the result is checked, since reporting
      // and the next case may need to open files.
      NoFreeDescriptors none;
      error = t.call_error(c.command, c.args);
    }
    EXPECT_EQ(error, c.error) << c.command;
  }
  EXPECT_FALSE(bin.args_of("Xvfb"));
  EXPECT_EQ(t.call("xvfb_status")["running"], false);
}

TEST_F(Screens, XvfbScreenshotWithImportAndWithFfmpeg) {
  VirtualDisplay x;
  bin.link("import");
  Json pic = t.call("xvfb_screenshot", {{"displayNum", x.number()}});
  EXPECT_TRUE(pic.get<std::string>().starts_with("iVBORw0KGgo"));
  // The tools are tried in a fixed order, so import has to go before ffmpeg gets its turn.
  fs::remove(bin.path() / "import");
  bin.link("ffmpeg");
  pic = t.call("xvfb_screenshot", {{"displayNum", x.number()}});
  EXPECT_TRUE(pic.get<std::string>().starts_with("iVBORw0KGgo"));
  EXPECT_TRUE(temp_files().empty());
}

TEST_F(Screens, XvfbScreenshotNamesTheLastToolTried) {
  const std::string head =
      "Screenshot fehlgeschlagen. Installiere eines: scrot / imagemagick / ffmpeg.\nLetzter Fehler: ";
  EXPECT_EQ(t.call_error("xvfb_screenshot"), head + "'ffmpeg' nicht installiert");
  // Notes the DISPLAY it was given: the number reaches scrot through the environment, not as an
  // argument. Its own complaint does not show in the error, because ffmpeg is tried after it.
  bin.standin("scrot", "printf '%s' \"$DISPLAY\" > '" + (tmp / "display").string() + "'; echo kaputt >&2; exit 2");
  EXPECT_EQ(t.call_error("xvfb_screenshot", {{"displayNum", 42}}), head + "'ffmpeg' nicht installiert");
  EXPECT_EQ(read_file(tmp / "display"), ":42");
  // The file name differs on each call, so the last argument is compared with itself. The check is
  // on the options before it and on the count of three.
  EXPECT_EQ(*bin.args_of("scrot"), (std::vector<std::string>{"-q", "80", bin.args_of("scrot")->back()}));
  // The script kills itself, so the error must name a signal instead of an exit code and still
  // carry what was written to stderr.
  bin.standin("ffmpeg", "echo ende >&2; kill -9 $$");
  EXPECT_EQ(t.call_error("xvfb_screenshot"), head + "ffmpeg Exit signal: 9 (SIGKILL): ende\n");
  EXPECT_EQ(*bin.args_of("ffmpeg"), (std::vector<std::string>{"-f", "x11grab", "-i", ":1", "-frames:v", "1", "-y",
                                                              bin.args_of("ffmpeg")->back()}));
  std::string file = bin.args_of("ffmpeg")->back();
  // 12 characters of prefix, 36 of generated name and 4 of ".png" make 52. The name has no folder
  // in front of it, since the tool already runs inside the picture's folder.
  EXPECT_TRUE(file.starts_with("claude-xvfb-") && file.ends_with(".png") && file.size() == 12 + 36 + 4) << file;
}

TEST_F(Screens, CaptureTriesTheToolsInOrder) {
  bin.standin("spectacle", "exit 1");
  // With a region, scrot gets "-s" first and the file second, hence argument 2.
  bin.standin("scrot", writes_arg(2));
  Json pic = t.call("capture_screenshot");
  EXPECT_EQ(pic, "UE5HREFUQQ==");
  auto spectacle = *bin.args_of("spectacle");
  ASSERT_EQ(spectacle.size(), 5u);
  EXPECT_EQ(spectacle[4], "-r");
  EXPECT_EQ((*bin.args_of("scrot"))[0], "-s");
  EXPECT_TRUE(fs::path(spectacle[3]).filename().string().starts_with("claude-screenshot-"));
  EXPECT_TRUE(temp_files().empty());
}

TEST_F(Screens, CaptureWholeScreenWithGnomeScreenshot) {
  bin.standin("gnome-screenshot", writes_arg(2));
  EXPECT_EQ(t.call("capture_screenshot", {{"region", false}}), "UE5HREFUQQ==");
  EXPECT_EQ(bin.args_of("gnome-screenshot")->size(), 2u);
  EXPECT_EQ((*bin.args_of("gnome-screenshot"))[0], "-f");
}

TEST_F(Screens, CaptureWithRealScrot) {
  VirtualDisplay x;
  bin.link("scrot");
  // The call names no display, so scrot uses the one in its environment.
  Json pic = t.call("capture_screenshot", {{"region", false}});
  EXPECT_TRUE(pic.get<std::string>().starts_with("iVBORw0KGgo"));
  EXPECT_TRUE(temp_files().empty());
}

// Real scrot keeps a file that is there and writes its picture beside it: what a failed tool
// left must not be answered as the picture.
TEST_F(Screens, AFailedToolsFileIsNotTakenForTheNextToolsPicture) {
  VirtualDisplay x;
  bin.link("scrot");
  // The file is spectacle's fourth argument. It is written before the failing exit, so a leftover
  // really exists when scrot's turn comes.
  bin.standin("spectacle", writes_arg(4, "STALE") + "; exit 1");
  Json pic = t.call("capture_screenshot", {{"region", false}});
  EXPECT_TRUE(pic.get<std::string>().starts_with("iVBORw0KGgo")) << pic.dump().substr(0, 40);
  EXPECT_TRUE(bin.args_of("spectacle"));
  EXPECT_TRUE(temp_files().empty());
}

TEST_F(Screens, PicturesAreMadeInAPrivateFolderOfTheTempDir) {
  // The stand-in notes the folder it runs in and that folder's mode, then writes its picture
  // under the name it was given.
  const fs::path note = tmp / "note";
  bin.standin("scrot",
              "for f; do :; done; { pwd; /usr/bin/stat -c %a .; } > '" + note.string() + "'; printf PNGDATA > \"$f\"");
  struct Case {
    const char* tmpdir;
    fs::path parent;
  } dirs[] = {{tmp.path().c_str(), tmp.path()}, {"", "/tmp"}};  // an empty TMPDIR is no folder
  struct Command {
    const char* name;
    Json args;
    const char* prefix;
  } commands[] = {{"capture_screenshot", {{"region", false}}, "claude-screenshot-"},
                  {"xvfb_screenshot", Json::object(), "claude-xvfb-"}};
  for (const auto& d : dirs) {
    ScopedEnv e("TMPDIR", d.tmpdir);
    for (const auto& c : commands) {
      SCOPED_TRACE(std::string(c.name) + " with TMPDIR=" + d.tmpdir);
      EXPECT_EQ(t.call(c.name, c.args), "UE5HREFUQQ==");
      std::istringstream lines(read_file(note));
      std::string folder, mode;
      std::getline(lines, folder);
      std::getline(lines, mode);
      EXPECT_EQ(fs::path(folder).parent_path(), d.parent);
      EXPECT_TRUE(fs::path(folder).filename().string().starts_with(c.prefix)) << folder;
      EXPECT_EQ(mode, "700");
      // Checked by its full path, because temp_files() looks only in the test's own folder and
      // would miss one left in /tmp.
      EXPECT_FALSE(fs::exists(folder));
    }
  }
}

// scrot expands "%" and "$" sequences in a file name, ffmpeg "%": the temp dir's name is not theirs
// to read.
TEST_F(Screens, RealToolsUnderATempDirWithFormatSigns) {
  VirtualDisplay x;
  bin.link("scrot");
  for (const char* name : {"100%", "a%d", "b$w", "c$$n"}) {
    SCOPED_TRACE(name);
    fs::path dir = tmp / name;
    fs::create_directory(dir);
    ScopedEnv e("TMPDIR", dir.c_str());
    EXPECT_TRUE(t.call("capture_screenshot", {{"region", false}}).get<std::string>().starts_with("iVBORw0KGgo"));
    Json pic = t.call("xvfb_screenshot", {{"displayNum", x.number()}});
    EXPECT_TRUE(pic.get<std::string>().starts_with("iVBORw0KGgo"));
    // Also catches a picture written under an expanded name, which the command would neither find
    // nor delete.
    EXPECT_TRUE(fs::is_empty(dir));
  }
  fs::remove(bin.path() / "scrot");
  bin.link("ffmpeg");
  // For ffmpeg "%d" in an output name is a picture number, so this folder's name would be altered
  // if it reached ffmpeg as part of the path.
  ScopedEnv e("TMPDIR", (tmp / "a%d").c_str());
  EXPECT_TRUE(t.call("xvfb_screenshot", {{"displayNum", x.number()}}).get<std::string>().starts_with("iVBORw0KGgo"));
}

TEST_F(Screens, HungToolsAreEndedAfterTheirBounds) {
  const std::string over = "Zeitlimit von 300 ms überschritten, Programm beendet";
  const std::string head =
      "Screenshot fehlgeschlagen. Installiere eines: scrot / imagemagick / ffmpeg.\nLetzter Fehler: ";
  struct Case {
    const char* tool;
    // Names the one limit that the case shortens. The rest keep their defaults, so "300 ms" in the
    // error shows which limit was applied: choosing a region has its own, apart from a plain
    // screenshot.
    milliseconds ProgramLimits::* limit;
    const char* command;
    Json args;
    std::string error;
  } cases[] = {
      {"spectacle", &ProgramLimits::region_selection, "capture_screenshot", Json::object(),
       "spectacle Fehler: " + over},
      {"scrot", &ProgramLimits::screenshot, "capture_screenshot", {{"region", false}}, "scrot Fehler: " + over},
      {"ffmpeg", &ProgramLimits::screenshot, "xvfb_screenshot", Json::object(), head + "ffmpeg Fehler: " + over},
      // A lookup that hangs finds nothing.
      {"which", &ProgramLimits::lookup, "capture_screenshot", Json::object(),
       "Kein Screenshot-Tool gefunden. Installiere spectacle (KDE), scrot oder gnome-screenshot."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tool);
    ProgramLimits limits;
    // Starts from default limits in every round, so the previous case's short limit is undone.
    limits.*c.limit = milliseconds(300);
    *t.app.program_limits->lock() = limits;
    BinDir b;
    if (c.tool != std::string_view("which")) b.link("which");
    b.hung(c.tool);
    EXPECT_EQ(t.call_error(c.command, c.args), c.error);
    // Makes sure the tool was really started; otherwise the next check could pass with nothing to
    // end.
    EXPECT_FALSE(b.hung_pids().empty());
    EXPECT_TRUE(b.hung_ended());
    EXPECT_TRUE(temp_files().empty());
  }
}

TEST_F(Screens, CaptureFailures) {
  EXPECT_EQ(t.call_error("capture_screenshot"),
            "Kein Screenshot-Tool gefunden. Installiere spectacle (KDE), scrot oder gnome-screenshot.");
  // Found by `which`, but its interpreter is missing: no further tool is tried.
  {
    // The temporary stream closes at the end of this statement. A file still open for writing
    // could not be executed, and the error would be a different one.
    std::ofstream(bin.path() / "spectacle") << "#!/nonexistent/interpreter\n";
    fs::permissions(bin.path() / "spectacle", fs::perms::owner_all);
    bin.standin("scrot", writes_arg(2));
    EXPECT_EQ(t.call_error("capture_screenshot"), "spectacle Fehler: No such file or directory (os error 2)");
    EXPECT_FALSE(bin.args_of("scrot"));
  }
  fs::remove(bin.path() / "spectacle");
  // Success with an empty file means the user gave up the selection. The working scrot from above
  // is still in place, so this error also shows that no further tool is tried.
  bin.standin("spectacle", writes_arg(4, ""));
  EXPECT_EQ(t.call_error("capture_screenshot"), "Screenshot abgebrochen (keine Auswahl)");
  EXPECT_TRUE(temp_files().empty());
  fs::remove(bin.path() / "spectacle");
  fs::remove(bin.path() / "scrot");
  // Without a region there is no "-s", so the file is scrot's first argument here.
  bin.standin("scrot", writes_arg(1, ""));
  // An empty file is a failure, not an empty picture.
  EXPECT_EQ(t.call_error("capture_screenshot", {{"region", false}}),
            "Screenshot fehlgeschlagen: scrot lieferte eine leere Datei");
}

TEST_F(Screens, DisplayNumberOutOfRangeIsRefused) {
  // No screenshot tool is present, yet the error is about the argument: the range is checked
  // before any tool is looked for.
  EXPECT_EQ(t.call_error("xvfb_screenshot", {{"displayNum", 70000}}),
            "Ungültiges Argument `displayNum` für Befehl `xvfb_screenshot`: ungültiger Wert: Zahl 70000, erwartet "
            "Ganzzahl von 0 bis 65535");
}

}  // namespace
}  // namespace tandrel::test
