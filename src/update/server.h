#pragma once
// The update server as the settings of the installation name it, and the rules every request to
// it keeps.
#include <optional>
#include <string>

#include "update/https_client.h"
#include "util/shared.h"

namespace tandrel {
class Database;
}

namespace tandrel::update {

// The update server's settings (setting::kUpdateHost, kUpdateOwner, kUpdateToken, kUpdateCaFile);
// an empty one counts as absent, and host and owner then take the build's defaults.
ServerConfig server_config(Shared<Database>& db);

// Why the settings cannot address a server, or nullopt when they can.
std::optional<std::string> config_problem(const ServerConfig& s);

// The package folder on the server; every file of an update lies below it.
std::string package_path(const ServerConfig& s);
// The package folder as an https URL ending in "/".
std::string package_base(const ServerConfig& s);

// Only files of the package folder on the update server get the credentials: not another
// server, and not another path of this one (a "../" in a file name of the manifest). Throws
// CommandError beginning with `prefix`.
void refuse_foreign_url(const ServerConfig& server, const std::string& url, const char* prefix);

// "404 Not Found", or only the number for a status without a standard phrase.
std::string status_text(long status);

// Whether this installation is a Nix wrapper (TANDREL_NIX_WRAPPER=1).
bool nix_wrapper_mode();

// The environment variable `name` when it is set and UTF-8.
std::optional<std::string> env_text(const char* name);

}  // namespace tandrel::update
