#pragma once
// The database's schema as an ordered list of steps. The file keeps the number of steps it has
// been through in PRAGMA user_version; Database::open runs the ones it lacks.
#include <span>

namespace tandrel {

// The tables, indexes and trigger as the first version of the schema made them.
extern const char* const kMainSchema;

// Step i turns a file of version i into one of version i + 1; the program's version is the
// number of steps.
extern const std::span<const char* const> kSchemaSteps;

}  // namespace tandrel
