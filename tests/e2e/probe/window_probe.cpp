// A small program around the real desktop shell, for the end-to-end tests of what the
// application cannot yet be made to do from its page: windows opened in code, and a restart.
//
//   window_probe windows   the main window and a second one ("chat-detached", titled
//                          "Zweitfenster"); prints which windows are still open when the loop ends
//   window_probe listeners the main window alone, answering one command of its own,
//                          probe_wait_for_listener {event, timeoutMs}: whether the main window's
//                          page holds a listener for the event (as the shell's wait tells it)
//   window_probe restart   restarts itself once (PROBE_GEN counts the runs); with PROBE_SWAP_EXE
//                          set, the first run first replaces its own file the way a self-update
//                          does (the running file moved aside, a new one in its place)
#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/app_context.h"
#include "runtime/runtime.h"
#include "shell/gtk_shell.h"

namespace {

namespace fs = std::filesystem;
using namespace tandrel;

void say(const std::string& line) {
  std::fputs((line + "\n").c_str(), stdout);
  std::fflush(stdout);
}

// The open file descriptors, ascending ("0,1,2").
std::string open_fds() {
  std::string out;
  DIR* dir = opendir("/proc/self/fd");
  if (!dir) return "?";
  std::vector<int> fds;
  while (dirent* e = readdir(dir)) {
    if (e->d_name[0] == '.') continue;
    int fd = std::atoi(e->d_name);
    if (fd != dirfd(dir)) fds.push_back(fd);
  }
  closedir(dir);
  std::sort(fds.begin(), fds.end());
  for (int fd : fds) out += (out.empty() ? "" : ",") + std::to_string(fd);
  return out;
}

std::string own_exe() {
  std::error_code ec;
  return fs::read_symlink("/proc/self/exe", ec).string();
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  const char* gen_env = std::getenv("PROBE_GEN");
  const int gen = gen_env ? std::atoi(gen_env) : 1;
  if (mode == "restart")
    say("PROBE-START gen=" + std::to_string(gen) + " pid=" + std::to_string(::getpid()) + " exe=" + own_exe() +
        " fds=" + open_fds());

  Runtime runtime(2);
  ApplicationConfig config = generate_context();
  GtkShell* shell_ptr = nullptr;

  ShellHooks hooks;
  hooks.dispatch = [&](CommandCall call, ReplyFn reply) {
    if (mode != "listeners" || call.name != "probe_wait_for_listener") return false;
    auto args = nlohmann::json::parse(call.args_json, nullptr, false);
    if (!args.is_object()) return false;
    std::string event = args.value("event", "");
    int timeout_ms = args.value("timeoutMs", 0);
    // The wait blocks: off the main thread, which delivers the page's listen calls meanwhile.
    std::thread([&shell_ptr, event, timeout_ms, reply = std::move(reply)] {
      reply(true, shell_ptr->wait_for_listener("main", event, timeout_ms) ? "true" : "false");
    }).detach();
    return true;
  };
  hooks.setup = [&](Shell& shell) -> std::optional<std::string> {
    if (mode == "windows") {
      WindowConfig second;
      second.label = "chat-detached";
      second.url_path = "/chat-window";
      second.title = "Zweitfenster";
      second.width = 640;
      second.height = 480;
      second.min_width = 320;
      second.min_height = 240;
      shell.create_window(second);
      say("PROBE-READY");
    } else if (mode == "listeners") {
      say("PROBE-READY");
    } else if (mode == "restart") {
      if (gen == 1) {
        ::setenv("PROBE_GEN", "2", 1);
        if (std::getenv("PROBE_SWAP_EXE")) {
          const fs::path exe = own_exe();
          fs::rename(exe, fs::path(exe.string() + ".old"));
          fs::copy_file(exe.string() + ".old", exe);
          fs::permissions(exe, fs::perms::owner_all);
        }
        shell.restart();
      } else {
        shell.exit(0);
      }
    } else {
      return std::string("unknown mode: ") + mode;
    }
    return std::nullopt;
  };
  hooks.on_exit = [&] {
    if (mode == "windows") {
      std::string open;
      for (const char* label : {"main", "chat-detached"})
        if (shell_ptr->has_window(label)) open += (open.empty() ? "" : ",") + std::string(label);
      say("PROBE-EXIT open=" + open);
    } else {
      say("PROBE-EXIT gen=" + std::to_string(gen));
    }
  };

  GtkShell shell(std::move(config), runtime, std::move(hooks));
  shell_ptr = &shell;
  int status = shell.run(argc, argv);
  std::fflush(stdout);
  std::_Exit(status);
}
