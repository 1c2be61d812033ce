/*
 * Turns stored settings into a ServerConfig, checks it, and derives from it the one folder that
 * update URLs may name. config_problem guards the rest: the path builders insert host and owner
 * unescaped, so their results mean something only for a configuration it accepts.
 * refuse_foreign_url therefore runs it first, then tests the origin, then the path.
 */
#include "update/server.h"

#include <cstdlib>
#include <cstring>

#include <fmt/format.h>

#include "command/command.h"
#include "store/database.h"
#include "store/settings_keys.h"
#include "util/text.h"

#ifndef TANDREL_UPDATE_DEFAULT_HOST
#define TANDREL_UPDATE_DEFAULT_HOST ""
#endif
#ifndef TANDREL_UPDATE_DEFAULT_OWNER
#define TANDREL_UPDATE_DEFAULT_OWNER "quellnor"
#endif

namespace tandrel::update {

namespace {

// Maps an empty value to nullopt, so that value_or in the caller falls back to the default for it
// too.
std::optional<std::string> non_empty_setting(Shared<Database>& db, const setting::Key& key) {
  auto v = db.lock()->get_setting(key.name);
  if (v && v->empty()) return std::nullopt;
  return v;
}

}  // namespace

ServerConfig server_config(Shared<Database>& db) {
  ServerConfig s;
  s.host = non_empty_setting(db, setting::kUpdateHost).value_or(TANDREL_UPDATE_DEFAULT_HOST);
  s.owner = non_empty_setting(db, setting::kUpdateOwner).value_or(TANDREL_UPDATE_DEFAULT_OWNER);
  s.token = non_empty_setting(db, setting::kUpdateToken);
  s.ca_file = non_empty_setting(db, setting::kUpdateCaFile);
  return s;
}

// Reports only the first problem found, the host before the owner.
std::optional<std::string> config_problem(const ServerConfig& s) {
  if (!server_origin(s.host))
    return s.host.empty()
               ? "kein Update-Server eingestellt (Einstellung update_host)"
               : fmt::format("ungültiger Update-Server {} (Einstellung update_host)", text::debug_quoted(s.host));
  // The owner becomes one segment of the package path, so anything that could split, end or
  // redirect that segment is refused: "a/b" would add a folder, ".." would climb out of one, and
  // "?" would start the query.
  bool plain_owner = !s.owner.empty() && s.owner != "." && s.owner != ".." &&
                     s.owner.find_first_of("/\\?#%@: \t\r\n") == std::string::npos;
  if (!plain_owner)
    return fmt::format("ungültiger Paket-Eigentümer {} (Einstellung update_owner)", text::debug_quoted(s.owner));
  return std::nullopt;
}

// The final "/" is required by path_below, which takes a folder in that form.
std::string package_path(const ServerConfig& s) { return "/api/packages/" + s.owner + "/generic/tandrel/latest/"; }

std::string package_base(const ServerConfig& s) { return "https://" + s.host + package_path(s); }

// With owner "abc", the path /api/packages/abc/generic/tandrel/latest/x passes, while one ending
// in latest/../x fails the second test. Messages show the URL without its user info, so a password
// in it does not reach them.
void refuse_foreign_url(const ServerConfig& server, const std::string& url, const char* prefix) {
  if (config_problem(server) || !on_server(url, server))
    throw CommandError(fmt::format("{}: nur https-Adressen auf dem Update-Server {} sind erlaubt (abgelehnt: {})",
                                   prefix, server.host.empty() ? "(nicht eingestellt)" : server.host,
                                   without_userinfo(url)));
  if (!path_below(url, package_path(server)))
    throw CommandError(fmt::format("{}: nur Dateien im Paketordner {} sind erlaubt (abgelehnt: {})", prefix,
                                   package_path(server), without_userinfo(url)));
}

std::string status_text(long status) {
  const char* phrase = reason_phrase(status);
  // An unknown status gives an empty phrase, not null, so its first character decides.
  return *phrase ? fmt::format("{} {}", status, phrase) : std::to_string(status);
}

bool nix_wrapper_mode() {
  const char* v = std::getenv("TANDREL_NIX_WRAPPER");
  // Only exactly "1" counts; "true" or "10" does not.
  return v && std::strcmp(v, "1") == 0;
}

// Unset and badly encoded variables both give nullopt. The text is copied because a later change
// of the environment may invalidate getenv's pointer.
std::optional<std::string> env_text(const char* name) {
  const char* v = std::getenv(name);
  if (!v || !text::is_valid_utf8(v)) return std::nullopt;
  return std::string(v);
}

}  // namespace tandrel::update
