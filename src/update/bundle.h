#pragma once
// The bundle update of Nix-wrapper installations: the script folder beside the executable,
// downloaded, checked, unpacked and installed with npm.
#include <string>

#include "util/shared.h"

namespace tandrel {

class Database;
class EventSink;
struct UpdateState;

// Does nothing outside a Nix-wrapper installation. Throws CommandError; a failure leaves the
// previous bundle whole.
void apply_bundle_update(Shared<Database>& db, Shared<UpdateState>& state, EventSink& events, std::string bundle_url,
                         std::string expected_sha256);

}  // namespace tandrel
