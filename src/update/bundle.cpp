#include "update/bundle.h"

#include <fcntl.h>
#include <stdlib.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <optional>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "command/emit.h"
#include "update/download.h"
#include "update/server.h"
#include "update/state.h"
#include "util/child.h"
#include "util/log.h"
#include "util/paths.h"
#include "util/text.h"

namespace tandrel {
namespace fs = std::filesystem;

namespace {

// Unpacking and installing a bundle may take long on a slow disk or network, but never for ever.
constexpr std::chrono::minutes kUnpackLimit{5};
constexpr std::chrono::minutes kInstallLimit{15};

// A file or folder that is removed when this goes out of scope.
struct RemovedOnExit {
  explicit RemovedOnExit(fs::path p) : path(std::move(p)) {}
  RemovedOnExit(const RemovedOnExit&) = delete;
  RemovedOnExit& operator=(const RemovedOnExit&) = delete;
  ~RemovedOnExit() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
  fs::path path;
};

// The first symbolic link below `root` (as a path relative to it) that leads out of it, followed
// as the system follows it, through other links too; nullopt when every link stays inside.
// Throws fs::filesystem_error when the tree cannot be walked.
std::optional<std::string> link_leaving(const fs::path& root) {
  const fs::path base = fs::canonical(root);
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (!entry.is_symlink()) continue;
    std::string name = entry.path().lexically_relative(root).string();
    // From the link's own folder (a real one: the walk does not enter linked folders); what does
    // not exist yet is taken as written, so a dangling link is judged by where it would lead.
    std::error_code ec;
    fs::path target = fs::read_symlink(entry.path(), ec);
    fs::path resolved;
    if (!ec) resolved = fs::weakly_canonical(entry.path().parent_path() / target, ec);
    if (ec) return name;  // a loop, or a target that cannot be looked at
    fs::path inside = resolved.lexically_relative(base);
    if (inside.empty() || *inside.begin() == "..") return name;
  }
  return std::nullopt;
}

void bundle_progress(EventSink& events, const char* stage) { emit<"bundle-progress">(&events, stage); }

constexpr update::DownloadTexts kBundleTexts{
    "Bundle-HTTP-Fehler: ", "Bundle-Zwischendatei: ", "Bundle-Download-Fehler: ", "Bundle-Download-Fehler: das Bundle",
    "Bundle-Body-Fehler: ", "Bundle-Body-Fehler: "};

// A private file in the temporary folder, named as the archive it holds.
std::optional<std::string> create_archive(update::BodyFile& into) {
  std::string name = (temp_dir() / "tandrel-bundle-XXXXXX.tar.gz").string();
  std::vector<char> tmpl(name.begin(), name.end());
  tmpl.push_back('\0');
  UniqueFd fd(::mkostemps(tmpl.data(), 7, O_CLOEXEC));
  if (!fd) return "Bundle-Zwischendatei: " + os_error(errno);
  into.adopt(std::move(fd), tmpl.data());
  return std::nullopt;
}

// Moves the staged tree over the target: files of the target that the bundle lacks stay. The
// installed packages are npm's result as a whole, as after an `npm ci` in place.
void merge_into(const fs::path& from, const fs::path& to, bool top) {
  for (const auto& entry : fs::directory_iterator(from)) {
    fs::path dest = to / entry.path().filename();
    std::error_code ec;
    auto dest_status = fs::symlink_status(dest, ec);
    bool whole = top && entry.path().filename() == "node_modules";
    if (!whole && entry.is_directory() && !entry.is_symlink() && fs::is_directory(dest_status)) {
      merge_into(entry.path(), dest, false);
      continue;
    }
    // A file replaces a file in one rename; anything else in the way goes first.
    bool file_over_file = !entry.is_directory() || entry.is_symlink();
    file_over_file = file_over_file && fs::exists(dest_status) && !fs::is_directory(dest_status);
    if (fs::exists(dest_status) && !file_over_file) fs::remove_all(dest);
    fs::rename(entry.path(), dest);
  }
}

}  // namespace

void apply_bundle_update(Shared<Database>& db, Shared<UpdateState>& state, EventSink& events, std::string bundle_url,
                         std::string expected_sha256) {
  if (!update::nix_wrapper_mode()) return;
  auto home = update::env_text("HOME");
  if (!home) throw CommandError("$HOME nicht gesetzt: environment variable not found");
  const update::ServerConfig server = update::server_config(db);
  update::refuse_foreign_url(server, bundle_url, "Bundle-Download verweigert");

  fs::path target = fs::path(*home) / ".local/share/tandrel";
  std::error_code ec;
  fs::create_directories(target, ec);
  if (ec) throw CommandError("Ziel-Verzeichnis konnte nicht angelegt werden: " + os_error(ec.value()));

  bundle_progress(events, "download");
  const update::TransferLimits limits = state.lock()->limits;
  // Streamed to a private file, hashed on the way: nobody else can read, replace or plant the
  // archive, and it goes on every way out.
  std::optional<update::BodyFile> archive(std::in_place);
  update::stream_download({server, limits, bundle_url, kBundleTexts, create_archive, nullptr}, *archive);

  std::string digest = archive->digest();
  if (!update::same_hex(digest, expected_sha256))
    throw CommandError(fmt::format("Bundle-SHA256-Mismatch: erwartet {}, bekommen {}", expected_sha256, digest));
  if (int err = archive->close()) throw CommandError("Bundle-Zwischendatei: " + os_error(err));

  bundle_progress(events, "extract");
  // Unpacked and installed beside the target first: a failure leaves the previous bundle whole.
  std::string staging_name = (target.parent_path() / ".tandrel-bundle-XXXXXX").string();
  std::vector<char> stmpl(staging_name.begin(), staging_name.end());
  stmpl.push_back('\0');
  if (!::mkdtemp(stmpl.data())) throw CommandError("Bundle-Zwischenordner: " + os_error(errno));
  RemovedOnExit staging_guard(stmpl.data());
  const fs::path& staging = staging_guard.path;

  // Modes are taken without setuid and setgid bits (and within the umask), owners not at all.
  Finished tar;
  try {
    RunOptions unpack;
    unpack.time_limit = kUnpackLimit;
    tar = run_and_wait({"tar", "--no-same-owner", "--no-same-permissions", "-xzf", archive->path().string(), "-C",
                        staging.string()},
                       unpack);
  } catch (const StartError& e) {
    throw CommandError(std::string("tar konnte nicht gestartet werden: ") + e.what());
  } catch (const TimedOut& e) {
    throw CommandError(std::string("tar-Extract schlug fehl (") + e.what() + ")");
  }
  if (!tar.success()) throw CommandError("tar-Extract schlug fehl (" + tar.status_text() + ")");
  archive.reset();
  // tar keeps hard links inside the folder itself; a symbolic link may name any place.
  std::optional<std::string> link;
  try {
    link = link_leaving(staging);
  } catch (const fs::filesystem_error& e) {
    throw CommandError("Bundle konnte nicht geprüft werden: " + os_error(e.code().value()));
  }
  if (link)
    throw CommandError(fmt::format("Bundle abgelehnt: der Link {} zeigt aus dem Ordner hinaus",
                                   text::debug_quoted(*link)));

  bundle_progress(events, "npm-install");
  Finished npm;
  try {
    RunOptions install;
    install.cwd = staging.string();
    install.time_limit = kInstallLimit;
    npm = run_and_wait({"npm", "ci", "--omit=dev"}, install);
  } catch (const StartError& e) {
    throw CommandError(std::string("npm konnte nicht gestartet werden: ") + e.what());
  } catch (const TimedOut& e) {
    throw CommandError(std::string("npm ci --omit=dev schlug fehl (") + e.what() + ")");
  }
  if (!npm.success()) {
    std::string err = text::to_utf8_lossy(npm.err), lines;
    std::size_t pos = 0;
    for (int i = 0; i < 10 && pos < err.size(); ++i) {
      std::size_t nl = err.find('\n', pos);
      std::string line = err.substr(pos, nl == std::string::npos ? std::string::npos : nl - pos);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (i > 0) lines += '\n';
      lines += line;
      if (nl == std::string::npos) break;
      pos = nl + 1;
    }
    throw CommandError(fmt::format("npm ci --omit=dev schlug fehl ({}): {}", npm.status_text(), lines));
  }

  try {
    merge_into(staging, target, true);
  } catch (const fs::filesystem_error& e) {
    throw CommandError(fmt::format("Bundle konnte nicht übernommen werden: {}", os_error(e.code().value())));
  }
  bundle_progress(events, "done");
  log::out("✅ Bundle aktualisiert in " + text::debug_quoted(target.string()));
}

}  // namespace tandrel
