#pragma once
// Time stamps as the stored rows and events carry them.
#include <chrono>
#include <cstdint>
#include <string>

namespace tandrel::timefmt {

// RFC 3339 with seconds, a 3/6/9-digit fraction only when the sub-second part is not zero,
// and a numeric offset (never "Z"). `utc` writes +00:00, otherwise the local offset.
std::string rfc3339(std::chrono::system_clock::time_point t, bool utc);
inline std::string now_local() { return rfc3339(std::chrono::system_clock::now(), false); }
inline std::string now_utc() { return rfc3339(std::chrono::system_clock::now(), true); }

// ISO 8601 UTC with exactly three fraction digits and "Z" (the UI's own form).
std::string iso_utc_millis(std::chrono::system_clock::time_point t);

// Milliseconds since the Unix epoch.
std::int64_t unix_millis_now();

}  // namespace tandrel::timefmt
