#include "util/lock_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include <fmt/format.h>

#include "util/file.h"
#include "util/log.h"
#include "util/text.h"

namespace tandrel {
namespace fs = std::filesystem;
namespace {

std::string os_error(int err) { return fmt::format("{} (os error {})", std::strerror(err), err); }

// The whole file as text, or nothing when it is missing, not a regular file, unreadable or
// not UTF-8. Symbolic links are never followed, and a FIFO is never waited on.
std::optional<std::string> read_lock_text(const fs::path& path) {
  auto read = fileio::read_whole_file(path, {.follow_links = false});
  if (!read || !text::is_valid_utf8(read.data)) return std::nullopt;
  return std::move(read.data);
}

}  // namespace

void check_and_write_lock_file(const fs::path& path) {
  if (auto content = read_lock_text(path)) {
    std::string_view trimmed = text::trim_unicode(*content);
    if (auto pid = text::parse_pid(trimmed)) {
      if (*pid != static_cast<std::uint32_t>(::getpid())) {
        std::error_code ec;
        if (fs::exists(fs::path("/proc") / std::to_string(*pid), ec))
          log::err(fmt::format("⚠️ Lock-Datei existiert und Prozess {} lebt noch — möglicherweise zweite Instanz!",
                               trimmed));
      }
    } else {
      ::unlink(path.c_str());
    }
  }

  std::string pid = std::to_string(::getpid());
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0666);
  int err = 0;
  if (fd < 0) {
    err = errno;
  } else {
    if (::write(fd, pid.data(), pid.size()) != static_cast<ssize_t>(pid.size())) err = errno ? errno : EIO;
    if (::close(fd) != 0 && !err) err = errno;
  }
  if (err)
    log::err(fmt::format("⚠️ Lock-Datei konnte nicht erstellt werden: {} — App läuft trotzdem weiter", os_error(err)));
  else
    log::out(fmt::format("🔒 Lock-Datei erstellt: {} (PID {})", path.string(), pid));
}

void remove_lock_file(const fs::path& path) {
  if (::unlink(path.c_str()) == 0) {
    log::out(fmt::format("🔓 Lock-Datei entfernt: {}", path.string()));
  } else if (errno != ENOENT) {
    int err = errno;
    // A directory in its place cannot be unlinked; report the removal failure as such.
    log::err(fmt::format("⚠️ Lock-Datei konnte nicht entfernt werden: {}", os_error(err)));
  }
}

}  // namespace tandrel
