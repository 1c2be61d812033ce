#pragma once
// The update check: the manifest on the server, read strictly, as the answer the update dialog shows.
#include "update/records.h"
#include "util/shared.h"

namespace tandrel {

class Database;
struct UpdateState;

// Asks the server for its manifest. A call while a check with the same settings runs takes that
// check's answer, result or failure alike.
UpdateInfo check_for_update(Shared<Database>& db, Shared<UpdateState>& state);

}  // namespace tandrel
