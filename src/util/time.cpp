#include "util/time.h"

#include <fmt/format.h>
#include <ctime>

namespace tandrel::timefmt {
namespace {
struct Split {
  std::tm tm{};
  std::int64_t nanos = 0;
  long offset = 0;
};

Split split(std::chrono::system_clock::time_point t, bool utc) {
  using namespace std::chrono;
  auto ns = duration_cast<nanoseconds>(t.time_since_epoch()).count();
  std::int64_t secs = ns / 1'000'000'000;
  std::int64_t frac = ns % 1'000'000'000;
  if (frac < 0) {
    frac += 1'000'000'000;
    --secs;
  }
  Split s;
  std::time_t tt = static_cast<std::time_t>(secs);
  if (utc) {
    gmtime_r(&tt, &s.tm);
  } else {
    localtime_r(&tt, &s.tm);
    s.offset = s.tm.tm_gmtoff;
  }
  s.nanos = frac;
  return s;
}

std::string fraction(std::int64_t nanos) {
  if (nanos == 0) return {};
  if (nanos % 1'000'000 == 0) return fmt::format(".{:03}", nanos / 1'000'000);
  if (nanos % 1'000 == 0) return fmt::format(".{:06}", nanos / 1'000);
  return fmt::format(".{:09}", nanos);
}
}  // namespace

std::string rfc3339(std::chrono::system_clock::time_point t, bool utc) {
  Split s = split(t, utc);
  long off = s.offset;
  char sign = off < 0 ? '-' : '+';
  if (off < 0) off = -off;
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}{}{}{:02}:{:02}", s.tm.tm_year + 1900, s.tm.tm_mon + 1,
                     s.tm.tm_mday, s.tm.tm_hour, s.tm.tm_min, s.tm.tm_sec, fraction(s.nanos), sign, off / 3600,
                     (off % 3600) / 60);
}

std::string iso_utc_millis(std::chrono::system_clock::time_point t) {
  Split s = split(t, true);
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:03}Z", s.tm.tm_year + 1900, s.tm.tm_mon + 1, s.tm.tm_mday,
                     s.tm.tm_hour, s.tm.tm_min, s.tm.tm_sec, s.nanos / 1'000'000);
}

std::int64_t unix_millis_now() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

}  // namespace tandrel::timefmt
