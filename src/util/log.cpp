#include "util/log.h"

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <mutex>
#include <string>

namespace tandrel::log {
namespace {
std::mutex& print_mutex() {
  static std::mutex m;
  return m;
}
void write_line(std::FILE* f, std::string_view line) {
  std::string buf(line);
  buf.push_back('\n');
  std::lock_guard lock(print_mutex());
  std::fwrite(buf.data(), 1, buf.size(), f);
  std::fflush(f);
}
std::string current_failure() {
  try {
    if (auto failure = std::current_exception()) std::rethrow_exception(failure);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "(not a std::exception)";
  }
  return "(no exception)";
}
}  // namespace

void out(std::string_view line) { write_line(stdout, line); }
void err(std::string_view line) { write_line(stderr, line); }

void ignored(std::string_view reason) noexcept {
  if (!std::getenv("TANDREL_DEBUG")) return;
  try {
    write_line(stderr, "debug: ignored (" + std::string(reason) + "): " + current_failure());
  } catch (...) {
    // Out of memory while logging: the failure stays as ignored as it was meant to be.
  }
}
}  // namespace tandrel::log
