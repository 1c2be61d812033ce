#include "update/check.h"

#include <cstddef>
#include <exception>
#include <future>
#include <vector>

#include <fmt/format.h>

#include "command/args.h"
#include "command/command.h"
#include "update/server.h"
#include "update/state.h"
#include "update/version.h"
#include "util/strict_json.h"

namespace tandrel {
using update::ServerConfig;

namespace {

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

UpdateInfo fetch_update_manifest(const ServerConfig& server, const update::TransferLimits& limits) {
  if (auto problem = update::config_problem(server))
    return failed_check("Update-Check fehlgeschlagen (Netzwerk): " + *problem);
  const std::string base = update::package_base(server);

  std::string body;
  bool ok_status = false;
  update::BodySink sink;
  sink.start = [&](long status, std::optional<std::uint64_t>) { return ok_status = status >= 200 && status <= 299; };
  sink.data = [&](const char* p, std::size_t n) {
    body.append(p, n);
    return true;
  };
  update::Request request{
      base + "update.json", {"Accept: application/json"}, limits.manifest, kMaxManifestBytes, std::nullopt};
  auto r = update::fetch(server, limits, request, update::basic_auth(server), sink);
  if (r.kind == update::FetchResult::SendFailed)
    return failed_check("Update-Check fehlgeschlagen (Netzwerk): " + r.error);
  // Only a successful answer is too large: one announced so is refused before the sink hears of it.
  if (r.kind == update::FetchResult::TooLarge)
    manifest_error(fmt::format("das Manifest ist größer als {} Bytes", kMaxManifestBytes));
  if (!ok_status)
    return failed_check(fmt::format("Update-Check fehlgeschlagen (HTTP {}). Token konfiguriert: {}",
                                    update::status_text(r.status), server.token ? "true" : "false"));
  if (r.kind == update::FetchResult::ReceiveFailed) manifest_error(r.error);

  UpdateManifest m = parse_manifest(body);
  bool newer = is_newer_version(m.version, kCurrentVersion);
  bool nix = update::nix_wrapper_mode();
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

}  // namespace

// The update dialog starts a check on every press of its button and on every mount: a call while
// one runs with the same settings waits for that one and takes its answer instead of asking the
// server once more. A call made after the settings changed asks with its own.
UpdateInfo check_for_update(Shared<Database>& db, Shared<UpdateState>& state) {
  ServerConfig server = update::server_config(db);
  std::promise<UpdateInfo> mine;
  std::shared_future<UpdateInfo> answer;
  std::uint64_t number = 0;
  update::TransferLimits limits;
  {
    auto s = state.lock();
    if (s->running_check && s->running_check->server == server) {
      answer = s->running_check->answer;
    } else {
      answer = mine.get_future().share();
      number = ++s->checks_started;
      s->running_check = update::RunningCheck{server, answer, number};
      limits = s->limits;
    }
  }
  const bool runs_it = number != 0;
  if (runs_it) {
    try {
      mine.set_value(fetch_update_manifest(server, limits));
    } catch (...) {
      mine.set_exception(std::current_exception());
    }
    auto s = state.lock();
    // A later check with other settings may have taken the place meanwhile: it stays.
    if (s->running_check && s->running_check->number == number) s->running_check.reset();
  }
  return answer.get();
}

bool is_newer_version(std::string_view v, std::string_view current) {
  for (char c : v)
    if (!((c >= '0' && c <= '9') || c == '-')) return false;
  std::size_t n = std::min(v.size(), current.size());
  for (std::size_t i = 0; i < n; ++i)
    if (v[i] != current[i]) return static_cast<unsigned char>(v[i]) > static_cast<unsigned char>(current[i]);
  return v.size() > current.size();
}

}  // namespace tandrel
