#pragma once
// Every fixed path the application uses, in one object; tests point it at a temp dir.
#include <filesystem>
#include <optional>

namespace tandrel {

struct Paths {
  std::filesystem::path lock_file = "/tmp/tandrel.lock";
  std::filesystem::path daemon_socket = "/tmp/zavora-daraza.sock";
  std::filesystem::path daemon_pid_file = "/tmp/zavora-daraza.pid";
  // Folder of the running executable (empty: unknown).
  std::filesystem::path exe_dir;
  // Source tree the executable was built from (for the daemon script search).
  std::filesystem::path source_dir;
  // The user's home (HOME; nothing when unset or not valid text, empty when empty).
  std::optional<std::filesystem::path> home;

  // The process defaults: the fixed paths above plus the executable's, source and home folders.
  static Paths defaults();
};

// HOME when set and valid text; nullopt when unset. An empty HOME is returned as empty.
std::optional<std::filesystem::path> home_env();
// The per-user application data directory for `identifier`, or nullopt when none can be determined.
std::optional<std::filesystem::path> app_data_dir(const char* identifier);
// The per-user cache directory for `identifier`.
std::optional<std::filesystem::path> app_cache_dir(const char* identifier);
// TMPDIR, or "/tmp".
std::filesystem::path temp_dir();

}  // namespace tandrel
