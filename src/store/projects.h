#pragma once
// Project operations on the connection (the caller holds the Database lock).
#include <vector>

#include "store/records.h"

namespace tandrel {

class Database;

// Every project, most recently used first (last_used compared as text), with the number of
// sessions in its directory. Throws DbError.
std::vector<ListedProject> list_projects(Database& db);

}  // namespace tandrel
