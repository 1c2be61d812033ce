#include "util/paths.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <system_error>

#include "util/text.h"

#ifndef TANDREL_SOURCE_DIR
#define TANDREL_SOURCE_DIR ""
#endif

namespace tandrel {
namespace fs = std::filesystem;

Paths Paths::defaults() {
  Paths p;
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (!ec) p.exe_dir = exe.parent_path();
  p.source_dir = TANDREL_SOURCE_DIR;
  p.home = home_env();
  return p;
}

std::optional<fs::path> home_env() {
  const char* h = std::getenv("HOME");
  if (!h || !text::is_valid_utf8(h)) return std::nullopt;
  return fs::path(h);
}

namespace {
// HOME whenever it is not empty (a path need not be valid text), else the user database.
std::optional<fs::path> home_dir() {
  if (const char* h = std::getenv("HOME"); h && *h) return fs::path(h);
  if (struct passwd* pw = getpwuid(getuid()); pw && pw->pw_dir && *pw->pw_dir) return fs::path(pw->pw_dir);
  return std::nullopt;
}

std::optional<fs::path> xdg_dir(const char* var, const char* fallback, const char* identifier) {
  if (const char* x = std::getenv(var); x && *x == '/') return fs::path(x) / identifier;
  auto home = home_dir();
  if (!home) return std::nullopt;
  return *home / fallback / identifier;
}
}  // namespace

std::optional<fs::path> app_data_dir(const char* identifier) {
  return xdg_dir("XDG_DATA_HOME", ".local/share", identifier);
}

std::optional<fs::path> app_cache_dir(const char* identifier) {
  return xdg_dir("XDG_CACHE_HOME", ".cache", identifier);
}

fs::path temp_dir() {
  const char* t = std::getenv("TMPDIR");
  return (t && *t) ? fs::path(t) : fs::path("/tmp");
}

}  // namespace tandrel
