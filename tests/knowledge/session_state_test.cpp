// The hint topic state and the hint cache: process-wide states without a server.
#include <gtest/gtest.h>

#include "app/commands.h"
#include "kb_fixture.h"
#include "memory/kb_hint_cache.h"
#include "memory/kb_session.h"
#include "test_app.h"

namespace tandrel {
namespace {

using Words = std::vector<std::string>;

// Both ends are included, so numbered(6, 25) gives twenty words, k6 to k25.
Words numbered(int from, int to) {
  Words w;
  for (int i = from; i <= to; ++i) w.push_back("k" + std::to_string(i));
  return w;
}

TEST(KbSession, KeepsTheLastTwentyKeywordsInOrderOfFirstAddition) {
  KbSessionState s;
  note_message(s, std::nullopt, {"k1", "k2", "k3", "k4", "k5"});
  note_message(s, std::nullopt, {"k6", "k7", "k1", "k8", "k9", "k10"});  // k1 keeps its first place
  note_message(s, std::nullopt, numbered(11, 15));
  note_message(s, std::nullopt, numbered(16, 20));
  auto step = note_message(s, std::nullopt, numbered(21, 25));
  // Twenty-five different keywords went in, five more than are kept, so k1 to k5 have dropped off
  // the front. k1 goes too although the second message repeated it, because a repeat does not move
  // a keyword to the back.
  EXPECT_EQ(step.topic_keywords, numbered(6, 25));
  EXPECT_EQ(s.topic_keywords, numbered(6, 25));
  EXPECT_EQ(step.message_count, 5u);
  EXPECT_FALSE(step.project_changed);
  EXPECT_EQ(s.last_project, std::nullopt);
}

TEST(KbSession, ProjectChangeClearsShownIdsAndRestartsTheCount) {
  KbSessionState s;
  auto first = note_message(s, "dolibarr", {"dolibarr", "modul"});
  EXPECT_TRUE(first.project_changed);
  EXPECT_EQ(first.previous_project, std::nullopt);
  EXPECT_EQ(first.message_count, 1u);
  take_unshown(s, {1, 2, 3}, 3);
  note_message(s, std::nullopt, {"rechnung"});  // no project: nothing changes but the count
  EXPECT_EQ(s.last_project, "dolibarr");
  auto same = note_message(s, "dolibarr", {});
  EXPECT_FALSE(same.project_changed);
  // The count runs over every message since the last change: the first one, the one without a
  // project and this one make three.
  EXPECT_EQ(same.message_count, 3u);
  EXPECT_EQ(s.shown_kb_ids.size(), 3u);

  auto change = note_message(s, "nixos", {"nixos"});
  EXPECT_TRUE(change.project_changed);
  EXPECT_EQ(change.previous_project, "dolibarr");
  EXPECT_EQ(change.message_count, 1u);  // reset, then this message counted
  EXPECT_TRUE(s.shown_kb_ids.empty());
  // Unlike the shown ids and the count, the topic keywords survive a project change, those of the
  // old project included.
  EXPECT_EQ(s.topic_keywords, (Words{"dolibarr", "modul", "rechnung", "nixos"}));
  EXPECT_EQ(s.last_project, "nixos");
}

TEST(KbSession, CountWrapsAroundAtItsMaximum) {
  KbSessionState s;
  s.message_count = UINT32_MAX;
  // The counter is an unsigned 32-bit number, so one more than UINT32_MAX is 0 by the rules of the
  // language, and the message is still handled.
  EXPECT_EQ(note_message(s, std::nullopt, {}).message_count, 0u);
}

TEST(KbSession, ShownIdsSkipRepeatsStopAtTheMaximumAndKeepTheNewestThirty) {
  KbSessionState s;
  for (std::int64_t i = 1; i <= 29; ++i) s.shown_kb_ids.push_back(i);
  // 5 is skipped as already shown, 40 and 41 are taken, 7 is skipped, and 42 fills the maximum of
  // three. 43 is neither returned nor recorded. The 29 ids have become 32, so 1 and 2 drop out.
  EXPECT_EQ(take_unshown(s, {5, 40, 41, 7, 42, 43}, 3), (std::vector<std::int64_t>{40, 41, 42}));
  ASSERT_EQ(s.shown_kb_ids.size(), 30u);
  EXPECT_EQ(s.shown_kb_ids.front(), 3);  // the two oldest dropped
  EXPECT_EQ(s.shown_kb_ids.back(), 42);
  EXPECT_TRUE(take_unshown(s, {40, 41, 42}, 3).empty());

  KbSessionState t;
  std::vector<std::int64_t> ids;
  for (std::int64_t i = 1; i <= 31; ++i) ids.push_back(i);
  take_unshown(t, ids, 100);
  ASSERT_EQ(t.shown_kb_ids.size(), 30u);
  EXPECT_EQ(t.shown_kb_ids.front(), 2);
}

TEST(KbSession, CommandsShowAndResetTheProcessState) {
  test::TestApp app({register_knowledge_commands}, false);
  // This expects an untouched process-wide state. The tests above work on KbSessionState objects
  // of their own, and a new test that uses the kb_session_ functions has to reset the state
  // afterwards.
  EXPECT_EQ(app.call("get_kb_session_status"), "Keywords: 0 | Shown: 0 | Messages: 0 | Project: none");

  kb_session_note_message("tandrel", {"tandrel", "svelte", "store"});
  kb_session_note_message(std::nullopt, {"store", "panel"});
  kb_session_take_unshown({11, 12}, 3);
  // Four keywords, not five, because "store" came in with both messages. The second message had no
  // project, so "tandrel" stays.
  EXPECT_EQ(app.call("get_kb_session_status"), "Keywords: 4 | Shown: 2 | Messages: 2 | Project: tandrel");

  std::string out = test::stdout_of([&] { EXPECT_EQ(app.call("reset_kb_session"), "Session-Topic zurückgesetzt"); });
  EXPECT_EQ(out, "🔄 Session-Topic zurückgesetzt (Smart Hints v2)\n");
  EXPECT_EQ(app.call("get_kb_session_status"), "Keywords: 0 | Shown: 0 | Messages: 0 | Project: none");
  EXPECT_EQ(kb_session_status(), "Keywords: 0 | Shown: 0 | Messages: 0 | Project: none");
}

// A clock the test moves by hand.
struct ManualClock {
  KbHintCache::TimePoint now = KbHintCache::TimePoint{} + std::chrono::hours(1);
  KbHintCache::ClockFn fn() {
    return [this] { return now; };
  }
};

TEST(KbHintCache, ServesEntriesForSixtySecondsAndKeepsStaleOnesUntilCleared) {
  ManualClock clock;
  KbHintCache cache(clock.fn());
  cache.insert("fehler workaround aktiv:5", "block");
  EXPECT_EQ(cache.lookup("fehler workaround aktiv:5"), "block");
  clock.now += std::chrono::seconds(59);
  EXPECT_EQ(cache.lookup("fehler workaround aktiv:5"), "block");
  // The lifetime ends at exactly sixty seconds: an age of 59 is still served, an age of 60 is not.
  clock.now += std::chrono::seconds(1);
  EXPECT_EQ(cache.lookup("fehler workaround aktiv:5"), std::nullopt);
  EXPECT_EQ(cache.size(), 1u);  // stale, still held

  // Re-inserting renews block and time.
  cache.insert("fehler workaround aktiv:5", "neu");
  EXPECT_EQ(cache.lookup("fehler workaround aktiv:5"), "neu");

  // An entry stamped after "now" (clock moved back) counts as fresh.
  clock.now -= std::chrono::seconds(30);
  EXPECT_EQ(cache.lookup("fehler workaround aktiv:5"), "neu");

  cache.insert("leer:5", "");
  EXPECT_EQ(cache.lookup("leer:5"), "");  // an empty block is cached like any other
  EXPECT_EQ(cache.lookup("fehlt:5"), std::nullopt);
  EXPECT_EQ(cache.clear(), 2u);
  EXPECT_EQ(cache.clear(), 0u);
}

TEST(KbHintCache, DropsTheOldestEntryAtOneHundred) {
  ManualClock clock;
  KbHintCache cache(clock.fn());
  for (int i = 0; i < 100; ++i) {
    cache.insert("key" + std::to_string(i), "b");
    // One millisecond between inserts gives each entry an age of its own, so which one is the
    // oldest is never a matter of chance.
    clock.now += std::chrono::milliseconds(1);
  }
  EXPECT_EQ(cache.size(), 100u);
  cache.insert("new", "b");
  EXPECT_EQ(cache.size(), 100u);
  EXPECT_EQ(cache.lookup("key0"), std::nullopt);
  EXPECT_EQ(cache.lookup("key1"), "b");
  EXPECT_EQ(cache.lookup("new"), "b");

  // At 100 the oldest goes even when the key is already held.
  cache.insert("key50", "c");
  // Making room removes key1, which leaves 99, and key50 is then replaced in place without adding
  // one. The lookup of key1 just before did not save it: age counts from the insert, not from the
  // last use.
  EXPECT_EQ(cache.size(), 99u);
  EXPECT_EQ(cache.lookup("key1"), std::nullopt);
  EXPECT_EQ(cache.lookup("key50"), "c");
}

TEST(KbHintCache, InvalidateCommandCountsEveryEntry) {
  test::TestApp app({register_knowledge_commands}, false);
  ManualClock clock;
  kb_hint_cache().set_clock(clock.fn());
  // The cache belongs to the process, so entries from other tests have to go before the counts
  // below mean anything.
  kb_hint_cache().clear();
  EXPECT_EQ(app.call("invalidate_kb_cache"), "0 Cache-Eintraege geloescht");
  hint_cache_insert("a:5", "x");
  hint_cache_insert("b:5", "y");
  clock.now += std::chrono::minutes(5);
  hint_cache_insert("c:5", "z");
  // The first two entries are five minutes old and would no longer be served, but they are still
  // held and therefore counted.
  EXPECT_EQ(app.call("invalidate_kb_cache"), "3 Cache-Eintraege geloescht");
  EXPECT_EQ(kb_hint_cache().size(), 0u);
  // The cache outlives this test while its clock function points to the local `clock`. Without
  // this line a later lookup would call into a destroyed object.
  kb_hint_cache().set_clock({});
}

}  // namespace
}  // namespace tandrel
