// Time-stamp forms of the stored rows.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "app/app.h"
#include "test_app.h"
#include "util/text.h"
#include "util/time.h"

namespace tandrel {
namespace {
using namespace std::chrono;

// The fraction has none, three, six or nine digits, the shortest that loses nothing: 100 ms gives
// .100 and one nanosecond gives all nine digits.
TEST(TimeFormat, FractionDigitsOnlyWhenNeeded) {
  // 2026-03-14T17:42:50Z
  system_clock::time_point base{seconds{1773510170}};
  struct Case {
    nanoseconds extra;
    const char* utc;
  } cases[] = {
      {nanoseconds{0}, "2026-03-14T17:42:50+00:00"},
      {milliseconds{123}, "2026-03-14T17:42:50.123+00:00"},
      {milliseconds{100}, "2026-03-14T17:42:50.100+00:00"},
      {microseconds{123456}, "2026-03-14T17:42:50.123456+00:00"},
      {nanoseconds{123456789}, "2026-03-14T17:42:50.123456789+00:00"},
      {nanoseconds{1}, "2026-03-14T17:42:50.000000001+00:00"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(timefmt::rfc3339(time_point_cast<system_clock::duration>(base + c.extra), true), c.utc);
}

// One instant is shown in three zones; even a zero offset is written as +00:00.
TEST(TimeFormat, LocalOffsetIsNumericNeverZ) {
  system_clock::time_point t{seconds{1773510170}};
  {
    test::ScopedTimeZone tz("Europe/Berlin");
    EXPECT_EQ(timefmt::rfc3339(t, false), "2026-03-14T18:42:50+01:00");
  }
  {
    // Summer time already applies here in mid-March but not yet in Berlin, and the half hour
    // checks the minutes: 17:42 less 2:30 is 15:12.
    test::ScopedTimeZone tz("America/St_Johns");
    EXPECT_EQ(timefmt::rfc3339(t, false), "2026-03-14T15:12:50-02:30");
  }
  {
    test::ScopedTimeZone tz("UTC");
    EXPECT_EQ(timefmt::rfc3339(t, false), "2026-03-14T17:42:50+00:00");
  }
}

TEST(TimeFormat, UiForm) {
  system_clock::time_point t =
      time_point_cast<system_clock::duration>(system_clock::time_point{seconds{1773510170}} + microseconds{45678});
  // 45678 microseconds are 45.678 ms, cut to 045 and not rounded up to 046.
  EXPECT_EQ(timefmt::iso_utc_millis(t), "2026-03-14T17:42:50.045Z");
}

// An empty value counts as present and is kept; only an absent variable becomes 1.
TEST(Environment, PresentValuesStayAbsentOnesBecomeOne) {
  struct Case {
    const char* dmabuf;  // nullptr: absent
    const char* compositing;
    const char* want_dmabuf;
    const char* want_compositing;
  } cases[] = {
      {"", nullptr, "", "1"},
      {"0", "0", "0", "0"},
      {nullptr, nullptr, "1", "1"},
  };
  for (const auto& c : cases) {
    // A null pointer removes the variable, so values left by the previous case cannot leak into
    // this one.
    auto set = [](const char* n, const char* v) { v ? ::setenv(n, v, 1) : ::unsetenv(n); };
    set("WEBKIT_DISABLE_DMABUF_RENDERER", c.dmabuf);
    set("WEBKIT_DISABLE_COMPOSITING_MODE", c.compositing);
    apply_environment_rule();
    EXPECT_STREQ(std::getenv("WEBKIT_DISABLE_DMABUF_RENDERER"), c.want_dmabuf);
    EXPECT_STREQ(std::getenv("WEBKIT_DISABLE_COMPOSITING_MODE"), c.want_compositing);
  }
}

TEST(Text, CutsAndQuotes) {
  // The ä takes bytes four and five, so a limit of 4 would split it and the cut falls back to
  // three bytes.
  EXPECT_EQ(text::cut_utf8("abcäöü", 4), "abc");
  EXPECT_EQ(text::cut_utf8("abcäöü", 5), "abcä");
  EXPECT_EQ(text::cut_utf8("ab", 5), "ab");
  EXPECT_EQ(text::debug_optional(std::nullopt), "None");
  EXPECT_EQ(text::debug_optional(std::string("a\"b\\c\nd")), "Some(\"a\\\"b\\\\c\\nd\")");
  // The dotted capital İ becomes an i plus a combining dot, so lowering can change the byte
  // length.
  EXPECT_EQ(text::to_lower_unicode("ÄÖÜ İ ẞ DROP"), "äöü i̇ ß drop");
  EXPECT_EQ(text::trim_unicode("\u00a0\u2003 x y \u3000"), "x y");
  EXPECT_EQ(text::to_utf8_lossy("a\xff"
                                "b"),
            "a\xEF\xBF\xBD"
            "b");
  std::string id = text::uuid_v4();
  // The length is asserted first because the checks below index into the text: position 14 holds
  // the version digit, position 19 the variant.
  ASSERT_EQ(id.size(), 36u);
  EXPECT_EQ(id[14], '4');
  EXPECT_NE(std::string("89ab").find(id[19]), std::string::npos);
}

}  // namespace
}  // namespace tandrel
