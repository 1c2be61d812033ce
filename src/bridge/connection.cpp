/*
 * Finds the daemon's script and opens the socket to the daemon, checking ownership in both cases
 * before anything is used. The script is the first candidate that exists and passes the owner and
 * mode test. For the socket, the file is checked before connecting and the serving process after
 * it, and the caller gets two descriptors for the one connection, one to write and one to read.
 * Failures to open the socket are thrown as CommandError with the system's error text.
 */
#include "bridge/connection.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "command/command.h"
#include "util/log.h"
#include "util/paths.h"

namespace tandrel {
namespace fs = std::filesystem;

namespace {

std::string errno_text(int err) { return std::strerror(err); }

fs::path executable_folder(const Paths& paths) {
  // A configured folder wins. Otherwise Linux's /proc/self/exe names the running program.
  if (!paths.exe_dir.empty()) return paths.exe_dir;
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec) throw CommandError(ec.message());
  if (!exe.has_parent_path()) throw CommandError("Kein Parent-Verzeichnis");
  return exe.parent_path();
}

// Accepts files of the current user or of root that others may not write: mode 0755 passes, 0757
// does not. stat follows links, so the target is judged, and a path that cannot be read counts as
// refused.
bool safe_owner_and_mode(const fs::path& p) {
  struct stat st{};
  if (::stat(p.c_str(), &st) != 0) return false;
  if (st.st_uid != ::geteuid() && st.st_uid != 0) return false;
  return (st.st_mode & S_IWOTH) == 0;
}

// The socket file must be a socket of the current user, not a link or someone else's socket.
void check_socket_file(const fs::path& path) {
  struct stat st{};
  // lstat looks at the path itself, so a link to a socket fails the S_ISSOCK test below.
  if (::lstat(path.c_str(), &st) != 0) throw CommandError("UDS-Verbindung fehlgeschlagen: " + errno_text(errno));
  if (!S_ISSOCK(st.st_mode))
    throw CommandError(fmt::format("UDS-Verbindung fehlgeschlagen: {} ist kein Socket", path.string()));
  if (st.st_uid != ::geteuid())
    throw CommandError(
        fmt::format("UDS-Verbindung fehlgeschlagen: Socket {} gehört Benutzer {}, nicht dem aktuellen Benutzer {} — "
                    "Verbindung verweigert",
                    path.string(), st.st_uid, ::geteuid()));
}

}  // namespace

std::vector<fs::path> script_candidates(const Paths& paths) {
  fs::path exe_dir = executable_folder(paths);
  fs::path base = exe_dir.has_parent_path() ? exe_dir.parent_path() : exe_dir;
  std::error_code ec;
  fs::path cwd = fs::current_path(ec);
  // The order is the order of preference. With the program in /opt/app/bin, it is
  // /opt/app/scripts, then /opt/app/bin/scripts, then the source folder, then the working
  // directory, which becomes a relative path when it cannot be read.
  return {
      base / "scripts" / kDaemonScriptName,
      exe_dir / "scripts" / kDaemonScriptName,
      paths.source_dir / "scripts" / kDaemonScriptName,
      ec ? fs::path("scripts") / kDaemonScriptName : cwd / "scripts" / kDaemonScriptName,
  };
}

std::optional<fs::path> find_daemon_script(const Paths& paths, std::vector<fs::path>& searched) {
  searched = script_candidates(paths);
  for (const auto& c : searched) {
    std::error_code ec;
    auto st = fs::status(c, ec);
    if (ec || !fs::exists(st)) continue;
    // A refused candidate does not end the search; the next place still gets its turn.
    if (!script_location_is_safe(c)) {
      log::out(fmt::format("⚠️ Bridge-Skript übersprungen (fremder Besitzer oder für andere schreibbar): {}",
                           c.string()));
      continue;
    }
    return c;
  }
  return std::nullopt;
}

fs::path bridge_workdir(const fs::path& script) {
  // Two levels up: /opt/app/scripts/x gives /opt/app. A relative scripts/x leaves an empty path,
  // which becomes ".".
  fs::path dir = script.parent_path().parent_path();
  return dir.empty() ? fs::path(".") : dir;
}

bool script_location_is_safe(const fs::path& script) {
  fs::path folder = script.parent_path();
  if (folder.empty()) folder = ".";
  // The folder counts as well as the file, because whoever may write to the folder can replace the
  // script in it.
  return safe_owner_and_mode(script) && safe_owner_and_mode(folder);
}

DaemonSocket open_daemon_socket(const fs::path& path, std::chrono::milliseconds limit) {
  check_socket_file(path);

  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const std::string p = path.string();
  // The terminating zero needs its place too, so a path exactly as long as sun_path is already too
  // long. The copy below relies on this.
  if (p.size() >= sizeof addr.sun_path)
    throw CommandError("UDS-Verbindung fehlgeschlagen: " + errno_text(ENAMETOOLONG));
  std::memcpy(addr.sun_path, p.c_str(), p.size() + 1);

  UniqueFd sock(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!sock) throw CommandError("UDS-Verbindung fehlgeschlagen: " + errno_text(errno));
  // A Unix socket's connect waits while the daemon's backlog is full, at most the send timeout;
  // the timeout is lifted again once connected (writes have their own bound).
  const auto usec = std::chrono::duration_cast<std::chrono::microseconds>(limit).count();
  // A limit of 1500 ms becomes 1 s and 500000 µs. A zero timeval means no timeout at all, which is
  // what `none` uses to lift it.
  timeval wait{static_cast<time_t>(usec / 1'000'000), static_cast<suseconds_t>(usec % 1'000'000)};
  const timeval none{};
  ::setsockopt(sock.get(), SOL_SOCKET, SO_SNDTIMEO, &wait, sizeof wait);
  int rc;
  // A signal can interrupt the wait; that is no failure, so the call is repeated.
  do {
    rc = ::connect(sock.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  } while (rc != 0 && errno == EINTR);
  // A connect that runs into the send timeout reports EAGAIN, which is turned into ETIMEDOUT so
  // that the message speaks of a timeout.
  if (rc != 0) throw CommandError("UDS-Verbindung fehlgeschlagen: " + errno_text(errno == EAGAIN ? ETIMEDOUT : errno));
  ::setsockopt(sock.get(), SOL_SOCKET, SO_SNDTIMEO, &none, sizeof none);

  // The process serving the socket must be the current user's too; nothing is sent otherwise.
  ucred cred{};
  socklen_t len = sizeof cred;
  // The kernel supplies these credentials, so they do not depend on anything the other side sends.
  if (::getsockopt(sock.get(), SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0)
    throw CommandError("UDS-Verbindung fehlgeschlagen: " + errno_text(errno));
  if (cred.uid != ::geteuid())
    throw CommandError(fmt::format(
        "UDS-Verbindung fehlgeschlagen: Gegenstelle läuft als Benutzer {}, nicht als aktueller Benutzer {} — "
        "Verbindung verweigert",
        cred.uid, ::geteuid()));

  // A second descriptor for the same connection lets the reader thread and the link each close
  // their own. Numbers from 3 up stay clear of the standard streams, and close-on-exec keeps it
  // out of spawned processes.
  UniqueFd reader(::fcntl(sock.get(), F_DUPFD_CLOEXEC, 3));
  if (!reader) throw CommandError("UDS-Stream klonen fehlgeschlagen: " + errno_text(errno));
  std::optional<std::uint32_t> peer;
  // A pid of 0 names no process visible from here, so the link is stored without one.
  if (cred.pid > 0) peer = static_cast<std::uint32_t>(cred.pid);
  return {std::move(sock), std::move(reader), peer};
}

}  // namespace tandrel
