#pragma once
namespace tandrel {
// The build stamp the UI shows and the self-update compares (YYYYMMDD-HHMM).
inline constexpr const char* kCurrentVersion = "20260421-1620";
}  // namespace tandrel
