#pragma once
// Starting node for the daemon and for child mode, and checking a process before it is signalled.
#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "util/unique_fd.h"

namespace tandrel {
class BridgeThreads;
}

namespace tandrel::bridge_process {

// What a failed start answers: the system's error text.
class SpawnError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct Spawned {
  pid_t pid = -1;
  UniqueFd stdin_w;   // child mode only; non-blocking on our side
  UniqueFd stdout_r;  // child mode only
  UniqueFd stderr_r;
};

// argv[0] is looked up through PATH. The daemon gets /dev/null as standard input and output and
// a pipe as standard error, and a session of its own so that it outlives the application and
// terminal signals; it is reaped in the background (on one of `threads`) while the application runs.
Spawned spawn_daemon(const std::vector<std::string>& argv, const std::filesystem::path& cwd,
                     const BridgeThreads& threads);
// Child mode: standard input, output and error on pipes; reaped in the background.
Spawned spawn_child(const std::vector<std::string>& argv, const std::filesystem::path& cwd,
                    const BridgeThreads& threads);

// The process belongs to the current user (real and effective uid) and one of its arguments is
// the daemon script `script_name`.
bool runs_script_of_current_user(pid_t pid, std::string_view script_name);

// The process id named by the pid file when that process is alive and is the current user's
// daemon; nothing otherwise (unreadable file or not a regular one, not a number in 1..2^31-1, dead
// or foreign process).
std::optional<std::uint32_t> read_daemon_pid(const std::filesystem::path& pid_file, std::string_view script_name);

// SIGTERM, but only to the current user's daemon process. True when the signal was sent.
bool terminate_daemon(std::uint32_t pid, std::string_view script_name);

}  // namespace tandrel::bridge_process
