#pragma once
// The advisory lock file: warns about a second instance, never stops anything.
#include <filesystem>

namespace tandrel {

// Checks the file at `path` and writes this process's id into it (start-up).
void check_and_write_lock_file(const std::filesystem::path& path);
// Deletes it; prints the outcome (nothing when it is already gone).
void remove_lock_file(const std::filesystem::path& path);

}  // namespace tandrel
