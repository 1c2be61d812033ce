#include "update/apply.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <optional>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "command/emit.h"
#include "command/window_host.h"
#include "update/download.h"
#include "update/server.h"
#include "update/state.h"
#include "util/child.h"
#include "util/lock_file.h"
#include "util/log.h"
#include "util/text.h"
#include "util/unique_fd.h"

namespace tandrel {
namespace fs = std::filesystem;

namespace {

const char* kUnchanged = " — Abbruch, bestehende Installation unveraendert.";

// Copies the verified download into the target's folder (a private mkstemp file there), hashing
// what it copies; answers the copy's path. The copy is what gets renamed into place, so neither
// a cache on another file system nor a change to the download after this check reaches the target.
fs::path stage_copy(const fs::path& source, const fs::path& target, const std::string& label,
                    const std::string& sha256) {
  fs::path dir = target.parent_path().empty() ? fs::path(".") : target.parent_path();
  std::string name = (dir / ("." + target.filename().string() + ".update-XXXXXX")).string();
  std::vector<char> tmpl(name.begin(), name.end());
  tmpl.push_back('\0');
  auto fail = [&](int err) -> CommandError {
    return CommandError(fmt::format("Update-Datei konnte nicht in den Ordner des Ziels kopiert werden ({}): {}{}",
                                    label, os_error(err), kUnchanged));
  };
  UniqueFd out(::mkostemp(tmpl.data(), O_CLOEXEC));
  if (!out) throw fail(errno);
  fs::path copy(tmpl.data());
  auto drop = [&] { ::unlink(copy.c_str()); };
  UniqueFd in(::open(source.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (!in) {
    int e = errno;
    drop();
    throw fail(e);
  }
  update::Sha256 hash;
  char buf[1 << 16];
  for (;;) {
    ssize_t n = ::read(in.get(), buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    int err = 0;
    if (n < 0) err = errno;
    if (n > 0 && !update::write_all(out.get(), buf, static_cast<std::size_t>(n), err)) n = -1;
    if (n < 0) {
      drop();
      throw fail(err);
    }
    if (n == 0) break;
    hash.add(buf, static_cast<std::size_t>(n));
  }
  if (!update::same_hex(hash.hex(), sha256)) {
    drop();
    throw CommandError(std::string("Update-Datei wurde seit dem verifizierten Download verändert") + kUnchanged);
  }
  if (::fchmod(out.get(), 0755) != 0 || ::fsync(out.get()) != 0) {
    int e = errno;
    drop();
    throw fail(e);
  }
  return copy;
}

// Puts the staged copy in place of the target with a backup that is put back when that fails,
// then restarts. The lock file has been removed before.
void replace_and_restart(const Paths& paths, Shared<UpdateState>& state, WindowHost* windows, const fs::path& target,
                         const std::string& label, const fs::path& staged, const std::string& update_path) {
  std::string base_name = target.filename().string();
  if (!text::is_valid_utf8(base_name) || base_name.empty()) base_name = "tandrel";
  fs::path backup = target.parent_path() / (base_name + ".backup");

  struct stat lock_st{};
  if (::lstat(paths.lock_file.c_str(), &lock_st) == 0) {
    remove_lock_file(paths.lock_file);
    const auto pause = state.lock()->pauses.after_lock_removed;
    std::this_thread::sleep_for(pause);
  }

  if (::rename(target.c_str(), backup.c_str()) != 0) {
    int e = errno;
    ::unlink(staged.c_str());
    throw CommandError(fmt::format("Backup fehlgeschlagen ({}): {}", label, os_error(e)));
  }
  if (::rename(staged.c_str(), target.c_str()) != 0) {
    int e = errno;
    ::unlink(staged.c_str());
    if (::rename(backup.c_str(), target.c_str()) == 0)
      throw CommandError(fmt::format("Update-Installation fehlgeschlagen ({}): {} — Backup wiederhergestellt.", label,
                                     os_error(e)));
    int e2 = errno;
    throw CommandError(fmt::format(
        "Update-Installation fehlgeschlagen ({}): {} — Backup konnte nicht wiederhergestellt werden ({}); die bisherige "
        "Version liegt unter {}",
        label, os_error(e), os_error(e2), backup.string()));
  }
  ::unlink(backup.c_str());
  ::unlink(update_path.c_str());  // installed as a copy; the download has served its purpose
  state.lock()->verified.reset();
  log::out(fmt::format("✅ Update installiert ({}), starte neu...", label));

  if (!windows) throw CommandError("Neustart nicht möglich: keine Desktop-Shell");
  windows->restart();
  // The process ends with the restart; this task never answers.
  for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
}

}  // namespace

void apply_update(const Paths& paths, Shared<UpdateState>& state, EventSink& events, WindowHost* windows,
                  std::string update_path) {
  std::string label;
  fs::path target;
  if (auto appimage = update::env_text("APPIMAGE")) {
    label = "AppImage";
    target = *appimage;
  } else if (auto bin = update::nix_wrapper_mode() ? update::env_text("TANDREL_BIN") : std::nullopt) {
    label = "Nix-Wrapper-Binary";
    target = *bin;
  } else {
    throw CommandError(
        "Update nur für AppImage- oder Nix-Wrapper-Builds verfügbar.\n"
        "Für Dev-Builds: `git pull` und manuell neu bauen.\n"
        "Für Nix-System: `tandrel-install` nach dem Build ausführen.");
  }

  struct stat st{};
  if (::stat(update_path.c_str(), &st) != 0) throw CommandError("Update-Datei nicht zugreifbar: " + os_error(errno));
  if (!S_ISREG(st.st_mode))
    throw CommandError("Update-Datei ist keine regulaere Datei — Abbruch, bestehende Installation unveraendert.");
  if (st.st_size < 4)
    throw CommandError(fmt::format(
        "Update-Datei ist zu klein ({} Bytes) — vermutlich abgebrochener Download. Bestehende Installation unveraendert.",
        st.st_size));
  {
    UniqueFd f(::open(update_path.c_str(), O_RDONLY | O_CLOEXEC));
    unsigned char magic[4];
    std::size_t got = 0;
    int err = f ? 0 : errno;
    while (!err && got < 4) {
      ssize_t n = ::read(f.get(), magic + got, 4 - got);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0)
        err = errno;
      else if (n == 0)
        err = EIO;  // the file shrank under us
      else
        got += static_cast<std::size_t>(n);
    }
    if (err)
      throw CommandError(fmt::format("Update-Datei nicht lesbar: {} — bestehende Installation unveraendert.",
                                     os_error(err)));
    if (!(magic[0] == 0x7f && magic[1] == 'E' && magic[2] == 'L' && magic[3] == 'F'))
      throw CommandError(fmt::format(
          "Update-Datei ist kein ausfuehrbares ELF-Binary (Magic: {:02x} {:02x} {:02x} {:02x}). Bestehende Installation "
          "unveraendert.",
          magic[0], magic[1], magic[2], magic[3]));
  }

  // Only the very file the last download verified: not another path, not a link to it.
  const std::optional<update::VerifiedDownload> v = state.lock()->verified;
  struct stat lst{};
  if (::lstat(update_path.c_str(), &lst) != 0 || S_ISLNK(lst.st_mode))
    throw CommandError(std::string("Update-Datei ist ein symbolischer Link") + kUnchanged);
  if (!v || fs::path(update_path).lexically_normal() != v->path.lexically_normal() || lst.st_dev != v->dev ||
      lst.st_ino != v->ino)
    throw CommandError(std::string("Update-Datei stammt nicht aus dem letzten verifizierten Download") + kUnchanged);
  fs::path staged = stage_copy(update_path, target, label, v->sha256);

  emit<"update-preparing">(&events);
  const auto pause = state.lock()->pauses.before_install;
  std::this_thread::sleep_for(pause);
  remove_lock_file(paths.lock_file);
  try {
    replace_and_restart(paths, state, windows, target, label, staged, update_path);
  } catch (...) {
    // The application keeps running, so its lock file comes back.
    check_and_write_lock_file(paths.lock_file);
    throw;
  }
}

}  // namespace tandrel
