#pragma once
// The test process's own memory as the kernel counts it, for bounds that only a real fault
// exceeds: the peak since the last reset, and what it holds now.
#include <cstdint>
#include <fstream>
#include <string>
#include <string_view>

namespace tandrel::test {

inline std::uint64_t status_bytes(std::string_view field) {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.starts_with(field)) return std::stoull(line.substr(field.size())) * 1024;
  return 0;
}

// The largest amount of memory the process has held since the last reset_peak_memory().
inline std::uint64_t peak_memory_bytes() { return status_bytes("VmHWM:"); }
// What it holds now.
inline std::uint64_t current_memory_bytes() { return status_bytes("VmRSS:"); }
// The peak starts again from what the process holds now.
inline void reset_peak_memory() { std::ofstream("/proc/self/clear_refs") << "5"; }

}  // namespace tandrel::test
