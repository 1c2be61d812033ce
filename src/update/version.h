#pragma once
#include <string_view>

namespace tandrel {
// The build stamp the UI shows and the self-update compares (YYYYMMDD-HHMM).
inline constexpr const char* kCurrentVersion = "20260421-1620";

// Whether manifest version `v` is newer than `current`: only digits and "-" count, compared
// byte by byte over the shorter length, then the longer one wins.
bool is_newer_version(std::string_view v, std::string_view current);
}  // namespace tandrel
