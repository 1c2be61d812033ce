// The self-update commands: version, update check, download with verification, replacing the
// executable with a restart, and the bundle update of Nix-wrapper installations.
#include "command/define.h"
#include "command/record_json.h"
#include "store/database.h"
#include "update/apply.h"
#include "update/bundle.h"
#include "update/check.h"
#include "update/download.h"
#include "update/state.h"
#include "update/version.h"

namespace tandrel {

namespace {

std::string get_current_version() { return kCurrentVersion; }

}  // namespace

void register_update_commands(CommandTable& t) {
  define(t, "get_current_version", get_current_version, CommandMode::Inline);
  define(t, "check_for_update", check_for_update, Outside::UpdateServer);
  define(t, "download_update", download_update, {"downloadUrl", "expectedSha256"}, Outside::UpdateDownload);
  define(t, "apply_update", apply_update, {"updatePath"}, Outside::UpdateServer);
  define(t, "apply_bundle_update", apply_bundle_update, {"bundleUrl", "expectedSha256"}, Outside::UpdateDownload);
}

}  // namespace tandrel
