// Screenshots of the desktop and of a virtual X display, and the one virtual display we start.

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>

#include "command/define.h"
#include "command/record_json.h"
#include "util/base64.h"
#include "util/child.h"
#include "desktop/records.h"
#include "util/file.h"
#include "util/text.h"

namespace tandrel {
namespace {
namespace fs = std::filesystem;

fs::path temp_picture(const char* prefix) {
  const char* dir = std::getenv("TMPDIR");
  return fs::path(dir ? dir : "/tmp") / (prefix + text::uuid_v4() + ".png");
}

// Reads and removes the picture; a read failure is the bare system error.
std::string take_picture_file(const fs::path& file) {
  auto read = fileio::read_whole_file(file);
  if (!read) throw CommandError(os_error(read.error));
  std::error_code ignored;
  fs::remove(file, ignored);
  return std::move(read.data);
}

std::string capture_screenshot(std::optional<bool> region_arg) {
  bool region = region_arg.value_or(true);
  fs::path file = temp_picture("claude-screenshot-");
  struct Tool {
    const char* name;
    std::vector<std::string> args;
  };
  std::vector<Tool> tools{
      {"spectacle", {"-b", "-n", "-o", file.string()}},
      {"scrot", {file.string()}},
      {"gnome-screenshot", {"-f", file.string()}},
  };
  if (region) {
    tools[0].args.push_back("-r");
    tools[1].args.insert(tools[1].args.begin(), "-s");
    tools[2].args.push_back("-a");
  }
  for (auto& tool : tools) {
    if (!is_installed(tool.name)) continue;
    std::vector<std::string> argv{tool.name};
    argv.insert(argv.end(), tool.args.begin(), tool.args.end());
    Finished f;
    try {
      f = run_and_wait(argv);
    } catch (const StartError& e) {
      throw CommandError(std::string(tool.name) + " Fehler: " + e.what());
    }
    std::error_code ec;
    if (!f.success() || !fs::exists(file, ec)) continue;
    std::string bytes = take_picture_file(file);
    if (bytes.empty()) {
      if (tool.name == std::string_view("spectacle")) throw CommandError("Screenshot abgebrochen (keine Auswahl)");
      // An empty picture is no picture: answering it as one would hide the failure.
      throw CommandError(std::string("Screenshot fehlgeschlagen: ") + tool.name + " lieferte eine leere Datei");
    }
    return base64(bytes);
  }
  throw CommandError("Kein Screenshot-Tool gefunden. Installiere spectacle (KDE), scrot oder gnome-screenshot.");
}

struct Display {
  std::mutex m;
  XvfbState state;
  std::shared_ptr<WatchedChild> child;  // the server of `state.pid`
};

Display& display() {
  static Display d;
  return d;
}

// The server has taken the display: its lock file names it and its socket is there.
bool serves_display(std::uint16_t num, pid_t pid) {
  auto lock = fileio::read_whole_file("/tmp/.X" + std::to_string(num) + "-lock", {.limit = 64});
  if (!lock || std::string(text::trim_unicode(lock.data)) != std::to_string(pid)) return false;
  std::error_code ec;
  return fs::exists("/tmp/.X11-unix/X" + std::to_string(num), ec);
}

XvfbState xvfb_start(std::optional<std::uint16_t> display_num, std::optional<std::string> resolution_arg) {
  std::uint16_t num = display_num.value_or(1);
  std::string resolution = resolution_arg.value_or("1920x1080x24");
  if (!is_installed("Xvfb")) throw CommandError("Xvfb nicht installiert. Auf NixOS: nixpkgs.xorg.xvfb");
  std::shared_ptr<WatchedChild> child;
  try {
    child = WatchedChild::start({"Xvfb", ":" + std::to_string(num), "-screen", "0", resolution});
  } catch (const StartError& e) {
    throw CommandError(std::string("Xvfb-Start fehlgeschlagen: ") + e.what());
  }
  // A display that is taken or a geometry Xvfb refuses ends the server at once. Watch it until
  // it serves the display; one that is still alive after three seconds counts as started.
  for (int waited = 0; waited < 3000 && !serves_display(num, child->pid()); waited += 25) {
    if (auto ended = child->wait_for_end(25))
      throw CommandError("Xvfb-Start fehlgeschlagen: Xvfb wurde sofort beendet (" + ended->status_text() + ")");
  }
  auto& d = display();
  std::lock_guard lock(d.m);
  d.state.resolution = resolution;
  d.state.pid = static_cast<std::uint32_t>(child->pid());
  d.state.display_num = num;
  d.state.running = true;
  d.child = std::move(child);
  return d.state;
}

XvfbState xvfb_stop() {
  auto& d = display();
  std::lock_guard lock(d.m);
  // Only our own server, and only while it is unreaped: after it has ended its process id may
  // already belong to someone else.
  if (d.state.pid && d.child) {
    d.child->while_unreaped([](pid_t pid) {
      try {
        run_and_wait({"kill", std::to_string(pid)});
      } catch (const StartError&) {
      }
    });
  }
  d.child.reset();
  d.state.running = false;
  d.state.pid.reset();
  return d.state;
}

XvfbState xvfb_status() {
  auto& d = display();
  std::lock_guard lock(d.m);
  return d.state;
}

std::string xvfb_screenshot(std::optional<std::uint16_t> display_num) {
  std::string name = ":" + std::to_string(display_num.value_or(1));
  fs::path file = temp_picture("claude-xvfb-");
  std::string last_error;
  const std::vector<std::vector<std::string>> tools{
      {"scrot", "-q", "80", file.string()},
      {"import", "-window", "root", file.string()},
      {"ffmpeg", "-f", "x11grab", "-i", name, "-frames:v", "1", "-y", file.string()},
  };
  bool taken = false;
  for (const auto& argv : tools) {
    const std::string& tool = argv[0];
    if (!is_installed(tool)) {
      last_error = "'" + tool + "' nicht installiert";
      continue;
    }
    Finished f;
    try {
      f = run_and_wait(argv, {.env = {{"DISPLAY", name}}});
    } catch (const StartError& e) {
      last_error = tool + " Fehler: " + e.what();
      continue;
    }
    std::error_code ec;
    if (f.success() && fs::exists(file, ec)) {
      taken = true;
      break;
    }
    last_error = tool + " Exit " + f.status_text() + ": " + text::to_utf8_lossy(f.err);
  }
  if (!taken)
    throw CommandError("Screenshot fehlgeschlagen. Installiere eines: scrot / imagemagick / ffmpeg.\nLetzter Fehler: " +
                       last_error);
  return base64(take_picture_file(file));
}

PlaywrightInfo playwright_info() {
  return {true,
          "Playwright-Steuerung laeuft ueber den MCP-Server. Nutze die Tools "
          "mcp__plugin_playwright_playwright__browser_navigate, _click, _snapshot etc. im Chat. Für "
          "Dolibarr-Automation empfohlen: Session-Login via MCP-Playwright speichern."};
}

}  // namespace

void register_screen_commands(CommandTable& t) {
  define(t, "capture_screenshot", capture_screenshot, {"region"}, CommandMode::Blocking);
  define(t, "xvfb_start", xvfb_start, {"displayNum", "resolution"}, CommandMode::Blocking);
  define(t, "xvfb_stop", xvfb_stop, CommandMode::Blocking);
  define(t, "xvfb_status", xvfb_status);
  define(t, "xvfb_screenshot", xvfb_screenshot, {"displayNum"}, CommandMode::Blocking);
  define(t, "playwright_info", playwright_info);
}

}  // namespace tandrel
