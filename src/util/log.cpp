#include "util/log.h"

#include <cstdio>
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
}  // namespace

void out(std::string_view line) { write_line(stdout, line); }
void err(std::string_view line) { write_line(stderr, line); }
}  // namespace tandrel::log
