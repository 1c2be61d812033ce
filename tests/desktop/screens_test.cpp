// Screenshots and the virtual X display with real Xvfb, scrot, import and ffmpeg, and stand-ins
// for the desktop screenshot tools.
#include <gtest/gtest.h>
#include <signal.h>

#include "desktop_support.h"

namespace tandrel {
void register_desktop_commands(CommandTable& t);
}

namespace tandrel::test {
namespace {
namespace fs = std::filesystem;

bool process_alive(Json pid) { return pid.is_number() && ::kill(pid.get<pid_t>(), 0) == 0; }

// A stand-in body that writes `bytes` to the file named by its argument number `n`.
std::string writes_arg(int n, const std::string& bytes = "PNGDATA") {
  return "eval \"f=\\${" + std::to_string(n) + "}\"; printf '" + bytes + "' > \"$f\"";
}

struct Screens : ::testing::Test {
  TestApp t{{register_desktop_commands}, false};
  TempDir tmp;
  ScopedEnv tmpdir{"TMPDIR", tmp.path().c_str()};
  BinDir bin;
  void SetUp() override { bin.link("which"); }
  std::vector<std::string> temp_files() {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(tmp.path()))
      if (e.path().filename().string().starts_with("claude-")) out.push_back(e.path().filename());
    return out;
  }
};

// Runs first: the display state is one per process.
TEST_F(Screens, StatusBeforeAnyStart) {
  EXPECT_EQ(t.call("xvfb_status").dump(),
            R"({"running":false,"display_num":1,"pid":null,"resolution":"1920x1080x24"})");
  bin.standin("kill");
  EXPECT_EQ(t.call("xvfb_stop").dump(), R"({"running":false,"display_num":1,"pid":null,"resolution":"1920x1080x24"})");
  EXPECT_FALSE(bin.args_of("kill"));
}

TEST_F(Screens, PlaywrightInfoIsFixed) {
  EXPECT_EQ(t.call("playwright_info").dump(),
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
  int n = free_display(3000 + static_cast<int>(getpid() % 1000));
  Json s = t.call("xvfb_start", {{"displayNum", n}, {"resolution", "640x480x24"}});
  ASSERT_EQ(s["running"], true) << s.dump();
  EXPECT_EQ(s["display_num"], n);
  EXPECT_EQ(s["resolution"], "640x480x24");
  EXPECT_TRUE(process_alive(s["pid"]));
  EXPECT_EQ(t.call("xvfb_status"), s);

  Json pic = t.call("xvfb_screenshot", {{"displayNum", n}});
  EXPECT_TRUE(pic.get<std::string>().starts_with("iVBORw0KGgo")) << pic.dump().substr(0, 80);
  EXPECT_TRUE(temp_files().empty());

  Json stopped = t.call("xvfb_stop");
  EXPECT_EQ(stopped, (Json{{"running", false}, {"display_num", n}, {"pid", nullptr}, {"resolution", "640x480x24"}}));
  EXPECT_TRUE(wait_until([&] { return !process_alive(s["pid"]); }));
}

TEST_F(Screens, StartFailsWhenXvfbEndsAtOnce) {
  bin.link("Xvfb");
  VirtualDisplay taken;
  Json before = t.call("xvfb_status");
  std::string err = t.call_error("xvfb_start", {{"displayNum", taken.number()}, {"resolution", "640x480x24"}});
  EXPECT_EQ(err, "Xvfb-Start fehlgeschlagen: Xvfb wurde sofort beendet (exit status: 1)");
  int n = free_display(taken.number() + 1);
  err = t.call_error("xvfb_start", {{"displayNum", n}, {"resolution", "huge"}});
  EXPECT_TRUE(err.starts_with("Xvfb-Start fehlgeschlagen: Xvfb wurde sofort beendet")) << err;
  EXPECT_EQ(t.call("xvfb_status"), before);
}

TEST_F(Screens, SecondStartReplacesTheRecordAndStopEndsOnlyIt) {
  bin.link("Xvfb");
  bin.link("kill");
  int a = free_display(5000 + static_cast<int>(getpid() % 1000));
  Json first = t.call("xvfb_start", {{"displayNum", a}, {"resolution", "320x240x24"}});
  int b = free_display(a + 1);
  Json second = t.call("xvfb_start", {{"displayNum", b}, {"resolution", "320x240x24"}});
  ASSERT_EQ(second["running"], true);
  EXPECT_EQ(t.call("xvfb_status")["pid"], second["pid"]);
  t.call("xvfb_stop");
  EXPECT_TRUE(wait_until([&] { return !process_alive(second["pid"]); }));
  EXPECT_TRUE(process_alive(first["pid"]));
  ::kill(first["pid"].get<pid_t>(), SIGTERM);
}

TEST_F(Screens, StopAfterTheServerDiedSignalsNothing) {
  bin.standin("Xvfb", "exec /bin/sleep 60");
  bin.standin("kill");
  Json s = t.call("xvfb_start", {{"displayNum", 5}});
  ::kill(s["pid"].get<pid_t>(), SIGKILL);
  EXPECT_TRUE(wait_until([&] { return !process_alive(s["pid"]); }));
  Json stopped = t.call("xvfb_stop");
  EXPECT_EQ(stopped["running"], false);
  EXPECT_EQ(stopped["pid"], nullptr);
  EXPECT_FALSE(bin.args_of("kill"));
  // Stopping again has nothing to signal either.
  t.call("xvfb_stop");
  EXPECT_FALSE(bin.args_of("kill"));
}

TEST_F(Screens, XvfbScreenshotWithImportAndWithFfmpeg) {
  VirtualDisplay x;
  bin.link("import");
  Json pic = t.call("xvfb_screenshot", {{"displayNum", x.number()}});
  EXPECT_TRUE(pic.get<std::string>().starts_with("iVBORw0KGgo"));
  fs::remove(bin.path() / "import");
  bin.link("ffmpeg");
  pic = t.call("xvfb_screenshot", {{"displayNum", x.number()}});
  EXPECT_TRUE(pic.get<std::string>().starts_with("iVBORw0KGgo"));
  EXPECT_TRUE(temp_files().empty());
}

TEST_F(Screens, XvfbScreenshotNamesTheLastToolTried) {
  const std::string head = "Screenshot fehlgeschlagen. Installiere eines: scrot / imagemagick / ffmpeg.\nLetzter Fehler: ";
  EXPECT_EQ(t.call_error("xvfb_screenshot"), head + "'ffmpeg' nicht installiert");
  bin.standin("scrot", "printf '%s' \"$DISPLAY\" > '" + (tmp / "display").string() + "'; echo kaputt >&2; exit 2");
  EXPECT_EQ(t.call_error("xvfb_screenshot", {{"displayNum", 42}}), head + "'ffmpeg' nicht installiert");
  EXPECT_EQ(read_file(tmp / "display"), ":42");
  EXPECT_EQ(*bin.args_of("scrot"), (std::vector<std::string>{"-q", "80", bin.args_of("scrot")->back()}));
  bin.standin("ffmpeg", "echo ende >&2; kill -9 $$");
  EXPECT_EQ(t.call_error("xvfb_screenshot"), head + "ffmpeg Exit signal: 9 (SIGKILL): ende\n");
  EXPECT_EQ(*bin.args_of("ffmpeg"), (std::vector<std::string>{"-f", "x11grab", "-i", ":1", "-frames:v", "1", "-y",
                                                                bin.args_of("ffmpeg")->back()}));
  std::string file = bin.args_of("ffmpeg")->back();
  EXPECT_TRUE(file.starts_with((tmp / "claude-xvfb-").string()) && file.ends_with(".png") &&
              fs::path(file).filename().string().size() == 12 + 36 + 4)
      << file;
}

TEST_F(Screens, CaptureTriesTheToolsInOrder) {
  bin.standin("spectacle", "exit 1");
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
  Json pic = t.call("capture_screenshot", {{"region", false}});
  EXPECT_TRUE(pic.get<std::string>().starts_with("iVBORw0KGgo"));
  EXPECT_TRUE(temp_files().empty());
}

TEST_F(Screens, CaptureFailures) {
  EXPECT_EQ(t.call_error("capture_screenshot"),
            "Kein Screenshot-Tool gefunden. Installiere spectacle (KDE), scrot oder gnome-screenshot.");
  // Found by `which`, but its interpreter is missing: no further tool is tried.
  {
    std::ofstream(bin.path() / "spectacle") << "#!/nonexistent/interpreter\n";
    fs::permissions(bin.path() / "spectacle", fs::perms::owner_all);
    bin.standin("scrot", writes_arg(2));
    EXPECT_EQ(t.call_error("capture_screenshot"), "spectacle Fehler: No such file or directory (os error 2)");
    EXPECT_FALSE(bin.args_of("scrot"));
  }
  fs::remove(bin.path() / "spectacle");
  bin.standin("spectacle", writes_arg(4, ""));
  EXPECT_EQ(t.call_error("capture_screenshot"), "Screenshot abgebrochen (keine Auswahl)");
  EXPECT_TRUE(temp_files().empty());
  fs::remove(bin.path() / "spectacle");
  fs::remove(bin.path() / "scrot");
  bin.standin("scrot", writes_arg(1, ""));
  // An empty file is a failure, not an empty picture.
  EXPECT_EQ(t.call_error("capture_screenshot", {{"region", false}}),
            "Screenshot fehlgeschlagen: scrot lieferte eine leere Datei");
}

TEST_F(Screens, DisplayNumberOutOfRangeIsRefused) {
  std::string err = t.call_error("xvfb_screenshot", {{"displayNum", 70000}});
  EXPECT_NE(err.find("displayNum"), std::string::npos) << err;
}

}  // namespace
}  // namespace tandrel::test
