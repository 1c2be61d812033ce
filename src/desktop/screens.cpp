// Screenshots of the desktop and of a virtual X display, and the one virtual display we start.

#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <system_error>

#include "command/define.h"
#include "command/record_json.h"
#include "desktop/records.h"
#include "desktop/states.h"
#include "util/base64.h"
#include "util/child.h"
#include "util/file.h"
#include "util/log.h"
#include "util/paths.h"
#include "util/text.h"

namespace tandrel {
namespace {
namespace fs = std::filesystem;

// The picture's file, in a private folder of its own under the temp dir. The tools get the bare
// name and the folder as their working directory: scrot expands "%" and "$" in a name, ffmpeg
// "%" and ImageMagick ":" and "[...]", so a temp dir holding any of them would move the picture.
class PictureFile {
 public:
  explicit PictureFile(const std::string& prefix) : dir_(make_dir(prefix)), name_(prefix + text::uuid_v4() + ".png") {}
  const std::string& name() const { return name_; }
  fs::path path() const { return dir_.path() / name_; }
  std::string folder() const { return dir_.path().string(); }
  // Before each tool: what an earlier one left behind is no picture of the next.
  void clear() const {
    std::error_code ignored;
    fs::remove(path(), ignored);
  }
  bool exists() const {
    std::error_code ec;
    return fs::exists(path(), ec);
  }
  // Reads the picture; a read failure is the bare system error.
  std::string take() const {
    auto read = fileio::read_whole_file(path());
    if (!read) throw CommandError(os_error(read.error));
    clear();
    return std::move(read.data);
  }

 private:
  static fileio::PrivateDir make_dir(const std::string& prefix) {
    try {
      return fileio::PrivateDir(temp_dir(), prefix);
    } catch (const std::system_error& e) {
      throw CommandError("Screenshot-Ordner konnte nicht angelegt werden: " + os_error(e.code().value()));
    }
  }
  fileio::PrivateDir dir_;
  std::string name_;
};

RunOptions in_folder(const PictureFile& file, std::chrono::milliseconds limit) {
  RunOptions o;
  o.cwd = file.folder();
  o.time_limit = limit;
  return o;
}

std::string capture_screenshot(Shared<ProgramLimits>& limits_state, std::optional<bool> region_arg) {
  const ProgramLimits limits = *limits_state.lock();
  bool region = region_arg.value_or(true);
  PictureFile file("claude-screenshot-");
  struct Tool {
    const char* name;
    std::vector<std::string> args;
  };
  std::vector<Tool> tools{
      {"spectacle", {"-b", "-n", "-o", file.name()}},
      {"scrot", {file.name()}},
      {"gnome-screenshot", {"-f", file.name()}},
  };
  if (region) {
    tools[0].args.push_back("-r");
    tools[1].args.insert(tools[1].args.begin(), "-s");
    tools[2].args.push_back("-a");
  }
  // A region capture waits for the user to mark one.
  RunOptions run = in_folder(file, region ? limits.region_selection : limits.screenshot);
  for (auto& tool : tools) {
    std::vector<std::string> argv{tool.name};
    argv.insert(argv.end(), tool.args.begin(), tool.args.end());
    Finished f;
    try {
      if (!is_installed(tool.name, limits.lookup)) continue;
      file.clear();
      f = run_and_wait(argv, run);
    } catch (const StartError& e) {
      throw CommandError(std::string(tool.name) + " Fehler: " + e.what());
    } catch (const TimedOut& e) {
      throw CommandError(std::string(tool.name) + " Fehler: " + e.what());
    }
    if (!f.success() || !file.exists()) continue;
    std::string bytes = file.take();
    if (bytes.empty()) {
      if (tool.name == std::string_view("spectacle")) throw CommandError("Screenshot abgebrochen (keine Auswahl)");
      // An empty picture is no picture: answering it as one would hide the failure.
      throw CommandError(std::string("Screenshot fehlgeschlagen: ") + tool.name + " lieferte eine leere Datei");
    }
    return base64(bytes);
  }
  throw CommandError("Kein Screenshot-Tool gefunden. Installiere spectacle (KDE), scrot oder gnome-screenshot.");
}

// The server listens on the display's socket: one of its own descriptors is a socket bound to
// that path. A lock file and a socket file alone can be another server's: a server started
// without a lock (as with -displayfd) leaves the lock to the next one, which takes it and only
// then finds the sockets taken and ends.
bool serves_display(std::uint16_t num, pid_t pid) {
  const std::string path = "/tmp/.X11-unix/X" + std::to_string(num);
  std::set<std::string> bound;  // "socket:[inode]" of each socket bound to the path
  std::ifstream table("/proc/net/unix");
  std::string line;
  std::getline(table, line);  // the header
  while (std::getline(table, line)) {
    // Num RefCount Protocol Flags Type St Inode Path
    std::istringstream row(line);
    std::string field, inode, name;
    for (int i = 0; i < 6 && row >> field; ++i) {
    }
    if (row >> inode >> name && (name == path || name == "@" + path)) bound.insert("socket:[" + inode + "]");
  }
  if (bound.empty()) return false;
  std::error_code ec;  // the server may end while its descriptors are read
  for (fs::directory_iterator fd("/proc/" + std::to_string(pid) + "/fd", ec), end; !ec && fd != end; fd.increment(ec)) {
    std::error_code link_ec;
    auto target = fs::read_symlink(fd->path(), link_ec);
    if (!link_ec && bound.contains(target.string())) return true;
  }
  return false;
}

// Takes the recorded server out of the state, which is then not running.
std::shared_ptr<WatchedChild> take_server(XvfbDisplay& d) {
  d.state.running = false;
  d.state.pid.reset();
  return std::move(d.server);
}

// Sends the server the termination signal through `kill` and waits for it to end, so that its
// display is free again when this returns; one that outlasts the wait is killed. Only our own
// server, and only while it is unreaped: after it has ended its process id may belong to someone
// else.
void end_server(const std::shared_ptr<WatchedChild>& server, std::chrono::milliseconds kill_limit,
                std::chrono::milliseconds end_wait) {
  if (!server) return;
  server->while_unreaped([&](pid_t pid) {
    RunOptions o;
    o.time_limit = kill_limit;
    try {
      run_and_wait({"kill", std::to_string(pid)}, o);
    } catch (const StartError&) {
      log::ignored("kill did not start; the wait for the end decides");
    } catch (const TimedOut&) {
      log::ignored("kill hung; the wait for the end decides");
    }
  });
  if (server->wait_for_end(static_cast<int>(end_wait.count()))) return;
  server->while_unreaped([](pid_t pid) { ::kill(pid, SIGKILL); });
  server->wait_for_end(static_cast<int>(end_wait.count()));
}

XvfbState xvfb_start(Shared<XvfbDisplay>& display, Shared<ProgramLimits>& limits_state,
                     std::optional<std::uint16_t> display_num, std::optional<std::string> resolution_arg) {
  const ProgramLimits limits = *limits_state.lock();
  std::uint16_t num = display_num.value_or(1);
  std::string resolution = resolution_arg.value_or("1920x1080x24");
  bool installed = false;
  try {
    installed = is_installed("Xvfb", limits.lookup);
  } catch (const StartError& e) {
    throw CommandError(std::string("Xvfb-Start fehlgeschlagen: ") + e.what());
  }
  if (!installed) throw CommandError("Xvfb nicht installiert. Auf NixOS: nixpkgs.xorg.xvfb");
  // A start replaces the server recorded before; that one is ended first instead of running on
  // untracked, and a start on the same display finds it free.
  std::shared_ptr<WatchedChild> earlier;
  std::chrono::milliseconds ready_wait, end_wait;
  {
    auto d = display.lock();
    earlier = take_server(*d);
    ready_wait = d->ready_wait;
    end_wait = d->end_wait;
  }
  end_server(earlier, limits.lookup, end_wait);
  std::shared_ptr<WatchedChild> child;
  try {
    child = WatchedChild::start({"Xvfb", ":" + std::to_string(num), "-screen", "0", resolution});
  } catch (const StartError& e) {
    throw CommandError(std::string("Xvfb-Start fehlgeschlagen: ") + e.what());
  }
  // A display that is taken or a geometry Xvfb refuses ends the server at once. Watch it until
  // it serves the display; one that is still alive after the ready wait counts as started.
  for (auto waited = std::chrono::milliseconds(0); waited < ready_wait && !serves_display(num, child->pid());
       waited += std::chrono::milliseconds(25)) {
    if (auto ended = child->wait_for_end(25))
      throw CommandError("Xvfb-Start fehlgeschlagen: Xvfb wurde sofort beendet (" + ended->status_text() + ")");
  }
  XvfbState started;
  {
    auto d = display.lock();
    // A start that ran beside this one and recorded its server first is replaced the same way.
    earlier = std::move(d->server);
    d->state.resolution = resolution;
    d->state.pid = static_cast<std::uint32_t>(child->pid());
    d->state.display_num = num;
    d->state.running = true;
    d->server = std::move(child);
    started = d->state;
  }
  end_server(earlier, limits.lookup, end_wait);
  return started;
}

XvfbState xvfb_stop(Shared<XvfbDisplay>& display, Shared<ProgramLimits>& limits_state) {
  const auto kill_limit = limits_state.lock()->lookup;
  std::shared_ptr<WatchedChild> server;
  XvfbState stopped;
  std::chrono::milliseconds end_wait;
  {
    auto d = display.lock();
    server = take_server(*d);
    stopped = d->state;
    end_wait = d->end_wait;
  }
  // Waited for outside the lock: the status stays answerable meanwhile.
  end_server(server, kill_limit, end_wait);
  return stopped;
}

XvfbState xvfb_status(Shared<XvfbDisplay>& display) { return display.lock()->state; }

std::string xvfb_screenshot(Shared<ProgramLimits>& limits_state, std::optional<std::uint16_t> display_num) {
  const ProgramLimits limits = *limits_state.lock();
  std::string name = ":" + std::to_string(display_num.value_or(1));
  PictureFile file("claude-xvfb-");
  std::string last_error;
  const std::vector<std::vector<std::string>> tools{
      {"scrot", "-q", "80", file.name()},
      {"import", "-window", "root", file.name()},
      {"ffmpeg", "-f", "x11grab", "-i", name, "-frames:v", "1", "-y", file.name()},
  };
  RunOptions run = in_folder(file, limits.screenshot);
  run.env = {{"DISPLAY", name}};
  bool taken = false;
  for (const auto& argv : tools) {
    const std::string& tool = argv[0];
    Finished f;
    try {
      if (!is_installed(tool, limits.lookup)) {
        last_error = "'" + tool + "' nicht installiert";
        continue;
      }
      file.clear();
      f = run_and_wait(argv, run);
    } catch (const StartError& e) {
      last_error = tool + " Fehler: " + e.what();
      continue;
    } catch (const TimedOut& e) {
      last_error = tool + " Fehler: " + e.what();
      continue;
    }
    if (f.success() && file.exists()) {
      taken = true;
      break;
    }
    last_error = tool + " Exit " + f.status_text() + ": " + text::to_utf8_lossy(f.err);
  }
  if (!taken)
    throw CommandError("Screenshot fehlgeschlagen. Installiere eines: scrot / imagemagick / ffmpeg.\nLetzter Fehler: " +
                       last_error);
  return base64(file.take());
}

PlaywrightInfo playwright_info() {
  return {true,
          "Playwright-Steuerung laeuft ueber den MCP-Server. Nutze die Tools "
          "mcp__plugin_playwright_playwright__browser_navigate, _click, _snapshot etc. im Chat. Für "
          "Dolibarr-Automation empfohlen: Session-Login via MCP-Playwright speichern."};
}

}  // namespace

void register_screen_commands(CommandTable& t) {
  define(t, "capture_screenshot", capture_screenshot, {"region"}, Outside::Display);
  define(t, "xvfb_start", xvfb_start, {"displayNum", "resolution"}, Outside::Display);
  define(t, "xvfb_stop", xvfb_stop, Outside::Display);
  define(t, "xvfb_status", xvfb_status);
  define(t, "xvfb_screenshot", xvfb_screenshot, {"displayNum"}, Outside::Display);
  define(t, "playwright_info", playwright_info);
}

}  // namespace tandrel
