// The error tracker: counting by hash, the linked knowledge entry, and the most frequent errors.
#include <fmt/format.h>

#include "store_support.h"

namespace tandrel {
namespace {
using storetest::rows;

// The answer is a pair: the count including this call, then the linked knowledge entry or null.
Json track(test::TestApp& app, const std::string& hash, const std::string& message, const std::string& tool) {
  return app.call("track_error", {{"errorHash", hash}, {"errorMessage", message}, {"tool", tool}});
}

TEST(ErrorTracker, CountsAndLinks) {
  test::TestApp app({register_store_commands});
  EXPECT_EQ(track(app, "h", "erste", "Bash"), Json::array({1, nullptr}));
  Json first = rows(app, "SELECT first_seen, last_seen FROM error_tracker")[0];
  EXPECT_TRUE(storetest::is_local_stamp(first[0])) << first[0];
  // The first sighting creates the row with both stamps equal; later ones must leave first_seen
  // alone.
  EXPECT_EQ(first[0], first[1]);

  EXPECT_EQ(track(app, "h", "zweite", "Edit"), Json::array({2, nullptr}));
  EXPECT_EQ(track(app, "h", "dritte", "Read"), Json::array({3, nullptr}));
  EXPECT_EQ(app.call("set_error_kb_pattern", {{"errorHash", "h"}, {"kbPatternId", 17}}), nullptr);
  // The link set in between is reported by the next call, and tracking does not clear it.
  EXPECT_EQ(track(app, "h", "vierte", "Bash"), Json::array({4, 17}));

  Json row = rows(app, "SELECT error_message, tool, occurrence_count, first_seen, last_seen FROM error_tracker")[0];
  EXPECT_EQ(row[0], "vierte");
  EXPECT_EQ(row[1], "Bash");  // the first tool stays
  EXPECT_EQ(row[2], 4);
  EXPECT_EQ(row[3], first[0]);
  EXPECT_TRUE(storetest::is_local_stamp(row[4]));
  // Only the first 19 characters are compared, as text, and equality is allowed because the calls
  // can fall within the same second.
  EXPECT_GE(row[4].get<std::string>().substr(0, 19), row[3].get<std::string>().substr(0, 19));

  app.call("set_error_kb_pattern", {{"errorHash", "h"}, {"kbPatternId", -3}});
  EXPECT_EQ(track(app, "h", "fünfte", "Bash"), Json::array({5, -3}));
  EXPECT_EQ(app.call("set_error_kb_pattern", {{"errorHash", "unbekannt"}, {"kbPatternId", 1}}), nullptr);
  // Linking an unknown hash is answered with null but creates no row, so the single tracked error
  // remains.
  EXPECT_EQ(rows(app, "SELECT COUNT(*) FROM error_tracker"), Json::array({{1}}));
}

TEST(ErrorTracker, MostFrequentFirst) {
  test::TestApp app({register_store_commands});
  EXPECT_EQ(app.call("get_error_stats"), Json::array());
  // Hash h1 is tracked once and h25 25 times. All counts differ, so the order has no ties, and it
  // is the reverse of the insertion order.
  for (int h = 1; h <= 25; ++h)
    for (int i = 0; i < h; ++i) track(app, fmt::format("h{}", h), "m", "t");
  app.call("set_error_kb_pattern", {{"errorHash", "h25"}, {"kbPatternId", 9}});

  struct Case {
    Json args;
    std::size_t size;
  };
  // A missing or null limit means 20, zero gives an empty list, and a limit above the 25 rows
  // returns them all.
  for (const Case& c : std::vector<Case>{{Json::object(), 20},
                                         {{{"limit", nullptr}}, 20},
                                         {{{"limit", 0}}, 0},
                                         {{{"limit", 3}}, 3},
                                         {{{"limit", 100}}, 25}}) {
    Json stats = app.call("get_error_stats", c.args);
    ASSERT_EQ(stats.size(), c.size) << c.args.dump();
    // The count sits at index 3 and falls by one per row: limit 3 gives 25, 24, 23.
    for (std::size_t i = 0; i < stats.size(); ++i) EXPECT_EQ(stats[i][3], 25 - static_cast<int>(i));
  }
  Json top = app.call("get_error_stats", {{"limit", 2}});
  EXPECT_EQ(top, Json::array({{"h25", "m", "t", 25, 9}, {"h24", "m", "t", 24, nullptr}}));
}

TEST(ErrorTracker, CountsBeyondThirtyTwoBitsAreRowErrors) {
  test::TestApp app({register_store_commands});
  // The rows are inserted directly, since counting this far through the command would take
  // billions of calls.
  storetest::exec(app, R"(
    INSERT INTO error_tracker (error_hash, error_message, tool, occurrence_count, first_seen, last_seen)
      VALUES ('max', 'm', 't', 2147483646, 'f', 'l'), ('big', 'm', 't', 2147483648, 'f', 'l');
  )");
  // One count above 2147483647 fails the whole call, even though the other row is in range.
  EXPECT_EQ(app.call_error("get_error_stats"), "Integral value out of range at index 3: 2147483648");
  // From 2147483646 one more step reaches the largest 32-bit value and is still answered; the next
  // step fails. There the index is 0, because the count comes first in this answer.
  EXPECT_EQ(track(app, "max", "m", "t"), Json::array({2147483647, nullptr}));
  EXPECT_EQ(app.call_error("track_error", {{"errorHash", "max"}, {"errorMessage", "m"}, {"tool", "t"}}),
            "Integral value out of range at index 0: 2147483648");
  // The oversized row has to go first, or the next get_error_stats would fail on it again.
  storetest::exec(app, "DELETE FROM error_tracker");
  storetest::exec(
      app,
      "INSERT INTO error_tracker (error_hash, error_message, tool, occurrence_count, first_seen, last_seen) "
      "VALUES ('neg', 'm', 't', -2147483648, 'f', 'l')");
  // The lowest 32-bit value is still in range, so the row is returned.
  EXPECT_EQ(app.call("get_error_stats"), Json::array({{"neg", "m", "t", -2147483648LL, nullptr}}));
}

}  // namespace
}  // namespace tandrel
