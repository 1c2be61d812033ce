#pragma once
// How much the local database holds (the caller holds the Database lock).
#include "store/records.h"

namespace tandrel {

class Database;

// Row counts of permissions, audit_log, memory and patterns, and the file size in KiB (pages
// times page size, rounded down). Throws DbError at the first failing query.
DbStats get_stats(Database& db);

}  // namespace tandrel
