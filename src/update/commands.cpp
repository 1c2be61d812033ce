// The self-update commands: version, update check, download with verification, replacing the
// executable with a restart, and the bundle update of Nix-wrapper installations.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/evp.h>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <future>
#include <memory>
#include <mutex>
#include <thread>

#include <fmt/format.h>

#include "command/define.h"
#include "command/emit.h"
#include "command/record_json.h"
#include "command/window_host.h"
#include "store/database.h"
#include "store/settings_keys.h"
#include "update/https_client.h"
#include "update/install_pauses.h"
#include "update/records.h"
#include "update/version.h"
#include "util/child.h"
#include "util/identity.h"
#include "util/lock_file.h"
#include "util/log.h"
#include "util/paths.h"
#include "util/shared.h"
#include "util/strict_json.h"
#include "util/text.h"
#include "util/unique_fd.h"

#ifndef TANDREL_UPDATE_DEFAULT_HOST
#define TANDREL_UPDATE_DEFAULT_HOST ""
#endif
#ifndef TANDREL_UPDATE_DEFAULT_OWNER
#define TANDREL_UPDATE_DEFAULT_OWNER "quellnor"
#endif

namespace tandrel {
namespace fs = std::filesystem;
using update::ServerConfig;

namespace {

std::string get_current_version() { return kCurrentVersion; }

// ---------------------------------------------------------------------------------------------
// Settings and server addresses

std::optional<std::string> non_empty_setting(Shared<Database>& db, const setting::Key& key) {
  auto v = db.lock()->get_setting(key.name);
  if (v && v->empty()) return std::nullopt;
  return v;
}

ServerConfig server_config(Shared<Database>& db) {
  ServerConfig s;
  s.host = non_empty_setting(db, setting::kUpdateHost).value_or(TANDREL_UPDATE_DEFAULT_HOST);
  s.owner = non_empty_setting(db, setting::kUpdateOwner).value_or(TANDREL_UPDATE_DEFAULT_OWNER);
  s.token = non_empty_setting(db, setting::kUpdateToken);
  s.ca_file = non_empty_setting(db, setting::kUpdateCaFile);
  return s;
}

// Why the settings cannot address a server, or nullopt when they can.
std::optional<std::string> config_problem(const ServerConfig& s) {
  if (!update::server_origin(s.host))
    return s.host.empty()
               ? "kein Update-Server eingestellt (Einstellung update_host)"
               : fmt::format("ungültiger Update-Server {} (Einstellung update_host)", text::debug_quoted(s.host));
  bool plain_owner = !s.owner.empty() && s.owner != "." && s.owner != ".." &&
                     s.owner.find_first_of("/\\?#%@: \t\r\n") == std::string::npos;
  if (!plain_owner)
    return fmt::format("ungültiger Paket-Eigentümer {} (Einstellung update_owner)", text::debug_quoted(s.owner));
  return std::nullopt;
}

// The package folder on the server; every file of an update lies below it.
std::string package_path(const ServerConfig& s) { return "/api/packages/" + s.owner + "/generic/tandrel/latest/"; }

std::string package_base(const ServerConfig& s) { return "https://" + s.host + package_path(s); }

bool nix_wrapper_mode() {
  const char* v = std::getenv("TANDREL_NIX_WRAPPER");
  return v && std::strcmp(v, "1") == 0;
}

std::string status_text(long status) {
  const char* phrase = update::reason_phrase(status);
  return *phrase ? fmt::format("{} {}", status, phrase) : std::to_string(status);
}

// ---------------------------------------------------------------------------------------------
// Hashing

class Sha256 {
 public:
  Sha256() : ctx_(EVP_MD_CTX_new(), EVP_MD_CTX_free) { EVP_DigestInit_ex(ctx_.get(), EVP_sha256(), nullptr); }
  void add(const void* data, std::size_t n) { EVP_DigestUpdate(ctx_.get(), data, n); }
  std::string hex() {
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EVP_DigestFinal_ex(ctx_.get(), md, &len);
    std::string out;
    for (unsigned i = 0; i < len; ++i) out += fmt::format("{:02x}", md[i]);
    return out;
  }

 private:
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx_;
};

bool same_hex(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  return true;
}

// ---------------------------------------------------------------------------------------------
// The check

// A manifest names a handful of files: anything larger is not one, and is not read further.
constexpr std::size_t kMaxManifestBytes = std::size_t{1} << 20;

[[noreturn]] void manifest_error(const std::string& why) { throw CommandError("Manifest-JSON-Fehler: " + why); }

// The manifest's rules: an object of texts, no field twice; a required one that is null is missing.
struct ManifestRules {
  const std::vector<strict_json::DuplicateKey>& duplicates;

  [[noreturn]] void not_a_record(const strict_json::Json& v, const char*) const {
    manifest_error("erwartet ein JSON-Objekt, gefunden " + strict_json::describe(v));
  }
  [[noreturn]] void missing(const char* field) const { manifest_error(fmt::format("fehlendes Feld `{}`", field)); }
  void check_once(const strict_json::Json& object, const char* field) const {
    if (strict_json::is_duplicate(duplicates, object, field)) manifest_error(fmt::format("doppeltes Feld `{}`", field));
  }
  template <class M>
  M value(const strict_json::Json& v, const char* field) const {
    if (v.is_null()) {
      if constexpr (jsonread::is_optional_v<M>) return std::nullopt;
      missing(field);
    }
    if (!v.is_string())
      manifest_error(fmt::format("Feld `{}`: erwartet Zeichenkette, gefunden {}", field, strict_json::describe(v)));
    return v.get<std::string>();
  }
};

UpdateManifest parse_manifest(const std::string& body) {
  std::vector<strict_json::DuplicateKey> dups;
  strict_json::Json j;
  try {
    j = strict_json::parse(body, dups);
  } catch (const strict_json::Error& e) {
    manifest_error(e.what());
  }
  return read_record<UpdateManifest>(j, ManifestRules{dups});
}

UpdateInfo failed_check(std::string notes) {
  UpdateInfo info;
  info.current_version = kCurrentVersion;
  info.release_notes = std::move(notes);
  return info;
}

UpdateInfo fetch_update_manifest(const ServerConfig& server) {
  if (auto problem = config_problem(server)) return failed_check("Update-Check fehlgeschlagen (Netzwerk): " + *problem);
  const std::string base = package_base(server);

  std::string body;
  bool ok_status = false;
  update::BodySink sink;
  sink.start = [&](long status, std::optional<std::uint64_t>) { return ok_status = status >= 200 && status <= 299; };
  sink.data = [&](const char* p, std::size_t n) {
    body.append(p, n);
    return true;
  };
  update::Request request{base + "update.json",
                          {"Accept: application/json"},
                          update::transfer_limits().manifest,
                          kMaxManifestBytes,
                          std::nullopt};
  auto r = update::fetch(server, request, update::basic_auth(server), sink);
  if (r.kind == update::FetchResult::SendFailed)
    return failed_check("Update-Check fehlgeschlagen (Netzwerk): " + r.error);
  // Only a successful answer is too large: one announced so is refused before the sink hears of it.
  if (r.kind == update::FetchResult::TooLarge)
    manifest_error(fmt::format("das Manifest ist größer als {} Bytes", kMaxManifestBytes));
  if (!ok_status)
    return failed_check(fmt::format("Update-Check fehlgeschlagen (HTTP {}). Token konfiguriert: {}",
                                    status_text(r.status), server.token ? "true" : "false"));
  if (r.kind == update::FetchResult::ReceiveFailed) manifest_error(r.error);

  UpdateManifest m = parse_manifest(body);
  bool newer = is_newer_version(m.version, kCurrentVersion);
  bool nix = nix_wrapper_mode();
  UpdateInfo info;
  info.current_version = kCurrentVersion;
  info.latest_version = m.version;
  std::optional<std::string> file = m.filename, hash = m.sha256;
  if (nix) {
    file = m.binary_filename;
    hash = m.binary_sha256;
    if (!file || !hash) {
      // Without a bare executable there is nothing this installation could install.
      info.available = false;
      if (newer)
        info.release_notes =
            "Update vorhanden, aber das Manifest enthält kein Binary für den Nix-Wrapper-Modus. Bitte manuell neu bauen.";
      else
        info.release_notes = m.notes;
      return info;
    }
  }
  info.available = newer;
  info.release_notes = m.notes;
  info.download_url = base + *file;
  info.sha256 = *hash;
  if (nix && m.bundle_filename && m.bundle_sha256) {
    info.bundle_url = base + *m.bundle_filename;
    info.bundle_sha256 = *m.bundle_sha256;
  }
  return info;
}

// The check that runs, if one does, and the server settings it asks with. The update dialog
// starts one on every press of its button and on every mount: a call while one runs with the
// same settings waits for that one and takes its answer, result or failure alike, instead of
// asking the server once more. A call made after the settings changed asks with its own.
std::mutex check_mutex;
struct RunningCheck {
  ServerConfig server;
  std::shared_future<UpdateInfo> answer;
  std::uint64_t number = 0;
};
std::optional<RunningCheck> running_check;
std::uint64_t checks_started = 0;

UpdateInfo check_for_update(Shared<Database>& db) {
  ServerConfig server = server_config(db);
  std::promise<UpdateInfo> mine;
  std::shared_future<UpdateInfo> answer;
  std::uint64_t number = 0;
  {
    std::lock_guard lock(check_mutex);
    if (running_check && running_check->server == server) {
      answer = running_check->answer;
    } else {
      answer = mine.get_future().share();
      number = ++checks_started;
      running_check = RunningCheck{server, answer, number};
    }
  }
  const bool runs_it = number != 0;
  if (runs_it) {
    try {
      mine.set_value(fetch_update_manifest(server));
    } catch (...) {
      mine.set_exception(std::current_exception());
    }
    std::lock_guard lock(check_mutex);
    // A later check with other settings may have taken the place meanwhile: it stays.
    if (running_check && running_check->number == number) running_check.reset();
  }
  return answer.get();
}

// ---------------------------------------------------------------------------------------------
// The download

// The file that the last successful download verified; apply_update installs nothing else.
struct VerifiedDownload {
  fs::path path;
  std::string sha256;  // lowercase
  dev_t dev = 0;
  ino_t ino = 0;
};
std::mutex verified_mutex;
std::optional<VerifiedDownload> verified;

void forget_verified() {
  std::lock_guard lock(verified_mutex);
  verified.reset();
}

// The number whose shortest text reads back as the same 32-bit float: JSON gets "12.5", not the
// float's exact but long double value.
double shortest_double(float v) {
  char buf[64];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
  return std::strtod(std::string(buf, end).c_str(), nullptr);
}

void send_progress(EventSink& events, std::uint64_t downloaded, std::uint64_t total, float percent) {
  emit<"update-progress">(&events, UpdateProgressPayload{downloaded, total, shortest_double(percent)});
}

// Only files of the package folder on the update server get the credentials: not another
// server, and not another path of this one (a "../" in a file name of the manifest).
void refuse_foreign_url(const ServerConfig& server, const std::string& url, const char* prefix) {
  if (config_problem(server) || !update::on_server(url, server))
    throw CommandError(fmt::format("{}: nur https-Adressen auf dem Update-Server {} sind erlaubt (abgelehnt: {})",
                                   prefix, server.host.empty() ? "(nicht eingestellt)" : server.host,
                                   update::without_userinfo(url)));
  if (!update::path_below(url, package_path(server)))
    throw CommandError(fmt::format("{}: nur Dateien im Paketordner {} sind erlaubt (abgelehnt: {})", prefix,
                                   package_path(server), update::without_userinfo(url)));
}

bool write_all(int fd, const char* p, std::size_t n, int& err) {
  while (n > 0) {
    ssize_t w = ::write(fd, p, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      err = errno;
      return false;
    }
    p += w;
    n -= static_cast<std::size_t>(w);
  }
  return true;
}

// A file that a download writes: each piece is written and hashed as it arrives. The file goes
// again on every way out unless the download keeps it, so a failed one leaves no partial file.
class BodyFile {
 public:
  BodyFile() = default;
  BodyFile(const BodyFile&) = delete;
  BodyFile& operator=(const BodyFile&) = delete;
  ~BodyFile() {
    if (!kept_ && !path_.empty()) ::unlink(path_.c_str());
  }
  // Takes the file just created at `path`, open for writing.
  void adopt(int fd, fs::path path) {
    fd_.reset(fd);
    path_ = std::move(path);
  }
  bool is_open() const { return static_cast<bool>(fd_); }
  int fd() const { return fd_.get(); }
  const fs::path& path() const { return path_; }
  std::uint64_t size() const { return size_; }
  // Writes and hashes one piece; false with `err` set when the write fails.
  bool append(const char* p, std::size_t n, int& err) {
    if (!write_all(fd_.get(), p, n, err)) return false;
    hash_.add(p, n);
    size_ += n;
    return true;
  }
  // The SHA-256 of everything appended, in lowercase hex; once.
  std::string digest() { return hash_.hex(); }
  // Closes the file: 0, or the errno of a failed close.
  int close() { return ::close(fd_.release()) == 0 ? 0 : errno; }
  void keep() { kept_ = true; }

 private:
  UniqueFd fd_;
  fs::path path_;
  Sha256 hash_;
  std::uint64_t size_ = 0;
  bool kept_ = false;
};

std::string download_update(Shared<Database>& db, EventSink& events, std::string download_url,
                            std::string expected_sha256) {
  ServerConfig server = server_config(db);
  refuse_foreign_url(server, download_url, "Download verweigert");
  forget_verified();
  const update::TransferLimits limits = update::transfer_limits();
  const std::uint64_t max_size = limits.max_download;

  std::optional<std::string> failure;
  BodyFile file;
  std::uint64_t total = 0;

  update::BodySink sink;
  sink.start = [&](long status, std::optional<std::uint64_t> length) {
    if (status < 200 || status > 299) {
      failure = "Download-HTTP-Fehler: " + status_text(status);
      return false;
    }
    total = length.value_or(0);
    auto dir = app_cache_dir(kAppIdentifier);
    if (!dir) {
      failure = "Cache-Verzeichnis nicht gefunden: kein Home-Verzeichnis bekannt";
      return false;
    }
    std::error_code ec;
    fs::create_directories(*dir, ec);  // a failure shows up when the file is created
    fs::path path = *dir / "update.AppImage";
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0666);
    if (fd < 0) {
      failure = "Datei erstellen fehlgeschlagen: " + os_error(errno);
      return false;
    }
    file.adopt(fd, path);
    return true;
  };
  sink.data = [&](const char* p, std::size_t n) {
    int err = 0;
    if (!file.append(p, n, err)) {
      failure = "Schreibfehler: " + os_error(err);
      return false;
    }
    float percent = total > 0 ? static_cast<float>(file.size()) / static_cast<float>(total) * 100.0f : 0.0f;
    send_progress(events, file.size(), total, percent);
    return true;
  };
  auto r = update::fetch(server, {download_url, {}, std::nullopt, max_size, limits.min_download_rate},
                         update::basic_auth(server), sink);
  if (failure) throw CommandError(*failure);
  if (r.kind == update::FetchResult::SendFailed) throw CommandError("Download-Fehler: " + r.error);
  if (r.kind == update::FetchResult::TooLarge)
    throw CommandError(fmt::format("Download-Fehler: die Datei ist größer als {} Bytes", max_size));
  if (r.kind == update::FetchResult::ReceiveFailed) throw CommandError("Download-Chunk-Fehler: " + r.error);
  if (r.kind == update::FetchResult::Stopped || !file.is_open()) throw CommandError("Download-Fehler: abgebrochen");

  send_progress(events, file.size(), total > 0 ? total : file.size(), 100.0f);
  std::string digest = file.digest();
  if (!same_hex(digest, expected_sha256))
    throw CommandError(fmt::format("SHA256-Mismatch: erwartet {}, berechnet {}", expected_sha256, digest));
  struct stat st{};
  if (::fstat(file.fd(), &st) != 0) throw CommandError("Metadata-Fehler: " + os_error(errno));
  if (::fchmod(file.fd(), 0755) != 0) throw CommandError("Permissions-Fehler: " + os_error(errno));
  if (int err = file.close()) throw CommandError("Schreibfehler: " + os_error(err));
  file.keep();
  const fs::path path = file.path();
  {
    std::lock_guard lock(verified_mutex);
    verified = VerifiedDownload{path, digest, st.st_dev, st.st_ino};
  }
  log::out("✅ Update heruntergeladen + verifiziert: " + text::debug_quoted(path.string()));
  return path.string();
}

// ---------------------------------------------------------------------------------------------
// Installing the executable

Shared<update::InstallPauses> current_pauses;

const char* kUnchanged = " — Abbruch, bestehende Installation unveraendert.";

std::optional<std::string> env_text(const char* name) {
  const char* v = std::getenv(name);
  if (!v || !text::is_valid_utf8(v)) return std::nullopt;
  return std::string(v);
}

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
  Sha256 hash;
  char buf[1 << 16];
  for (;;) {
    ssize_t n = ::read(in.get(), buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    int err = 0;
    if (n < 0) err = errno;
    if (n > 0 && !write_all(out.get(), buf, static_cast<std::size_t>(n), err)) n = -1;
    if (n < 0) {
      drop();
      throw fail(err);
    }
    if (n == 0) break;
    hash.add(buf, static_cast<std::size_t>(n));
  }
  if (!same_hex(hash.hex(), sha256)) {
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
void replace_and_restart(const Paths& paths, WindowHost* windows, const fs::path& target, const std::string& label,
                         const fs::path& staged, const std::string& update_path) {
  std::string base_name = target.filename().string();
  if (!text::is_valid_utf8(base_name) || base_name.empty()) base_name = "tandrel";
  fs::path backup = target.parent_path() / (base_name + ".backup");

  struct stat lock_st{};
  if (::lstat(paths.lock_file.c_str(), &lock_st) == 0) {
    remove_lock_file(paths.lock_file);
    std::this_thread::sleep_for(update::install_pauses().after_lock_removed);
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
  forget_verified();
  log::out(fmt::format("✅ Update installiert ({}), starte neu...", label));

  if (!windows) throw CommandError("Neustart nicht möglich: keine Desktop-Shell");
  windows->restart();
  // The process ends with the restart; this task never answers.
  for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
}

void apply_update(const Paths& paths, EventSink& events, WindowHost* windows, std::string update_path) {
  std::string label;
  fs::path target;
  if (auto appimage = env_text("APPIMAGE")) {
    label = "AppImage";
    target = *appimage;
  } else if (auto bin = nix_wrapper_mode() ? env_text("TANDREL_BIN") : std::nullopt) {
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
  std::optional<VerifiedDownload> v;
  {
    std::lock_guard lock(verified_mutex);
    v = verified;
  }
  struct stat lst{};
  if (::lstat(update_path.c_str(), &lst) != 0 || S_ISLNK(lst.st_mode))
    throw CommandError(std::string("Update-Datei ist ein symbolischer Link") + kUnchanged);
  if (!v || fs::path(update_path).lexically_normal() != v->path.lexically_normal() || lst.st_dev != v->dev ||
      lst.st_ino != v->ino)
    throw CommandError(std::string("Update-Datei stammt nicht aus dem letzten verifizierten Download") + kUnchanged);
  fs::path staged = stage_copy(update_path, target, label, v->sha256);

  emit<"update-preparing">(&events);
  std::this_thread::sleep_for(update::install_pauses().before_install);
  remove_lock_file(paths.lock_file);
  try {
    replace_and_restart(paths, windows, target, label, staged, update_path);
  } catch (...) {
    // The application keeps running, so its lock file comes back.
    check_and_write_lock_file(paths.lock_file);
    throw;
  }
}

// ---------------------------------------------------------------------------------------------
// The bundle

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

void apply_bundle_update(Shared<Database>& db, EventSink& events, std::string bundle_url, std::string expected_sha256) {
  if (!nix_wrapper_mode()) return;
  auto home = env_text("HOME");
  if (!home) throw CommandError("$HOME nicht gesetzt: environment variable not found");
  ServerConfig server = server_config(db);
  refuse_foreign_url(server, bundle_url, "Bundle-Download verweigert");

  fs::path target = fs::path(*home) / ".local/share/tandrel";
  std::error_code ec;
  fs::create_directories(target, ec);
  if (ec) throw CommandError("Ziel-Verzeichnis konnte nicht angelegt werden: " + os_error(ec.value()));

  bundle_progress(events, "download");
  const update::TransferLimits limits = update::transfer_limits();
  const std::uint64_t max_size = limits.max_download;
  std::optional<std::string> failure;
  // Streamed to a private file, hashed on the way: nobody else can read, replace or plant the
  // archive, and it goes on every way out.
  std::optional<BodyFile> archive(std::in_place);
  update::BodySink sink;
  sink.start = [&](long status, std::optional<std::uint64_t>) {
    if (status < 200 || status > 299) {
      failure = "Bundle-HTTP-Fehler: " + status_text(status);
      return false;
    }
    std::string name = (temp_dir() / "tandrel-bundle-XXXXXX.tar.gz").string();
    std::vector<char> tmpl(name.begin(), name.end());
    tmpl.push_back('\0');
    int fd = ::mkostemps(tmpl.data(), 7, O_CLOEXEC);
    if (fd < 0) {
      failure = "Bundle-Zwischendatei: " + os_error(errno);
      return false;
    }
    archive->adopt(fd, tmpl.data());
    return true;
  };
  sink.data = [&](const char* p, std::size_t n) {
    int err = 0;
    if (archive->append(p, n, err)) return true;
    failure = "Bundle-Zwischendatei: " + os_error(err);
    return false;
  };
  auto r = update::fetch(server, {bundle_url, {}, std::nullopt, max_size, limits.min_download_rate},
                         update::basic_auth(server), sink);
  if (failure) throw CommandError(*failure);
  if (r.kind == update::FetchResult::SendFailed) throw CommandError("Bundle-Download-Fehler: " + r.error);
  if (r.kind == update::FetchResult::TooLarge)
    throw CommandError(fmt::format("Bundle-Download-Fehler: das Bundle ist größer als {} Bytes", max_size));
  if (r.kind != update::FetchResult::Done || !archive->is_open()) throw CommandError("Bundle-Body-Fehler: " + r.error);

  std::string digest = archive->digest();
  if (!same_hex(digest, expected_sha256))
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

}  // namespace

void update::set_install_pauses(const InstallPauses& pauses) { *current_pauses.lock() = pauses; }

update::InstallPauses update::install_pauses() { return *current_pauses.lock(); }

bool is_newer_version(std::string_view v, std::string_view current) {
  for (char c : v)
    if (!((c >= '0' && c <= '9') || c == '-')) return false;
  std::size_t n = std::min(v.size(), current.size());
  for (std::size_t i = 0; i < n; ++i)
    if (v[i] != current[i]) return static_cast<unsigned char>(v[i]) > static_cast<unsigned char>(current[i]);
  return v.size() > current.size();
}

void register_update_commands(CommandTable& t) {
  define(t, "get_current_version", get_current_version, CommandMode::Inline);
  define(t, "check_for_update", check_for_update, Outside::UpdateServer);
  define(t, "download_update", download_update, {"downloadUrl", "expectedSha256"}, Outside::UpdateDownload);
  define(t, "apply_update", apply_update, {"updatePath"}, Outside::UpdateServer);
  define(t, "apply_bundle_update", apply_bundle_update, {"bundleUrl", "expectedSha256"}, Outside::UpdateDownload);
}

}  // namespace tandrel
