// The dispatcher's rules: exact names, typed arguments by camelCase key, inline vs task commands.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include "app/commands.h"
#include "command/define.h"
#include "command/record_json.h"
#include "gate.h"
#include "gunzip.h"
#include "process_memory.h"
#include "test_app.h"
#include "util/gzip.h"

namespace tandrel {

// A record argument (outside the anonymous namespace, so that the record JSON functions find it).
struct ProbeItem {
  std::string title;
  // May be missing or null in the argument; either way the answer carries "note":null.
  std::optional<std::string> note;
  std::int64_t count = 0;
};

// Found through the namespace of the type argument. The answers expected below list the fields in
// the order given here.
constexpr auto describe(std::type_identity<ProbeItem>) {
  return record<ProbeItem>("ProbeItem", field("title", &ProbeItem::title), field("note", &ProbeItem::note),
                           field("count", &ProbeItem::count));
}

// A record with a member its sender may leave out.
struct ProbeTagged {
  std::string title;
  // Unlike the std::optional above, an absent value leaves the key out of the answer instead of
  // writing null.
  Omittable<std::string> tag;
};

constexpr auto describe(std::type_identity<ProbeTagged>) {
  return record<ProbeTagged>("ProbeTagged", field("title", &ProbeTagged::title), field("tag", &ProbeTagged::tag));
}

namespace {

// Counts runs of probe_text and probe_record only. It is atomic because bodies run on runtime
// threads while the test reads it on its own.
std::atomic<int> bodies_run{0};
test::Gate outside_world;  // what the blocking probe waits on

// The unary plus turns each lambda into a plain function pointer, which fixes its parameter types.
// The braced names are the argument keys, one for each parameter and in the same order.
void register_probe_commands(CommandTable& t) {
  define(t, "probe_text",
         +[](std::string key, std::optional<std::uint32_t> limit) {
           // Counted first thing in the body, so a count of zero proves that the arguments were
           // refused before the body was entered.
           ++bodies_run;
           return Json{{"key", key}, {"limit", json_or_null(limit)}};
         },
         {"someKey", "limit"});
  define(t, "probe_record",
         +[](ProbeItem item) {
           ++bodies_run;
           return item;
         },
         {"item"});
  define(t, "probe_tagged", +[](ProbeTagged item) { return item; }, {"item"});
  // Answers with a hash of the thread that ran the body, so a test can compare it with its own
  // thread.
  define(t, "probe_thread", +[] { return std::hash<std::thread::id>{}(std::this_thread::get_id()); });
  define(
      t, "probe_inline_thread", +[] { return std::hash<std::thread::id>{}(std::this_thread::get_id()); },
      CommandMode::Inline);
  define(t, "probe_blocking", +[] { outside_world.pass(); }, Outside::UpdateServer);
  // The return type has to be spelled out: a body that only throws would be deduced as void.
  define(t, "probe_throws", +[]() -> Json { throw std::runtime_error("kaputt"); });
  define(
      t, "probe_bad_utf8", +[] {
        // The literal is split because a "b" directly after \xff would be read as another hex
        // digit. The byte 0xFF cannot occur in valid UTF-8.
        return std::string(
            "a\xff"
            "b");
      });
}

class DispatcherTest : public ::testing::Test {
 protected:
  // The counter is global and outlives the fixture, so a count left by an earlier test would spoil
  // the exact comparisons.
  void SetUp() override { bodies_run = 0; }
  // Built anew for each test. Besides the probes it holds the store and update commands, which the
  // tests use as ordinary ones, such as get_setting and get_current_version.
  test::TestApp app{{register_probe_commands, register_store_commands, register_update_commands}};
};

TEST_F(DispatcherTest, NamesMatchExactlyAndWhole) {
  // Near misses of registered names: one character short, other case, a space at either end, one
  // character too many, and a much longer name.
  for (const char* name : {"get_perm", "GET_SETTING", "get_setting ", " get_setting", "get_settingx", "probe_tex",
                           "get_setting_and_a_lot_more_characters_x"}) {
    // The return value says whether the name was found, not how the command ended. The empty
    // callback captures nothing, so it does not matter when, or whether, it is called.
    bool handled = app.dispatcher.invoke({name, "{}", "main"}, [](bool, std::string) {});
    EXPECT_FALSE(handled) << name;
  }
  EXPECT_TRUE(app.dispatcher.invoke({"get_current_version", "{}", "main"}, [](bool, std::string) {}));
}

// A key that is absent, which includes one spelled SomeKey or some_key, is reported as missing,
// while a null under the right key is a type error. For limit, -1 has the wrong type, but
// 4294967296, one more than a 32-bit unsigned number can hold, is reported as a wrong value
// together with the range.
TEST_F(DispatcherTest, ArgumentErrorsNameCommandAndKey) {
  struct Case {
    const char* args;
    const char* expected_error;
  } cases[] = {
      {R"({})", "Befehl probe_text fehlt das erforderliche Argument someKey"},
      {R"({"SomeKey":"x"})", "Befehl probe_text fehlt das erforderliche Argument someKey"},
      {R"({"some_key":"x"})", "Befehl probe_text fehlt das erforderliche Argument someKey"},
      {R"({"someKey":null})",
       "Ungültiges Argument `someKey` für Befehl `probe_text`: ungültiger Typ: null, erwartet Zeichenkette"},
      {R"({"someKey":5})",
       "Ungültiges Argument `someKey` für Befehl `probe_text`: ungültiger Typ: Zahl 5, erwartet Zeichenkette"},
      {R"({"someKey":"x","limit":-1})",
       "Ungültiges Argument `limit` für Befehl `probe_text`: ungültiger Typ: Zahl -1, erwartet nicht-negative Ganzzahl"},
      {R"({"someKey":"x","limit":1.5})",
       "Ungültiges Argument `limit` für Befehl `probe_text`: ungültiger Typ: Zahl 1.5, erwartet nicht-negative Ganzzahl"},
      // Beyond the type's range, the range is named.
      {R"({"someKey":"x","limit":4294967296})",
       "Ungültiges Argument `limit` für Befehl `probe_text`: ungültiger Wert: Zahl 4294967296, erwartet Ganzzahl von 0 bis 4294967295"},
      {R"({"someKey":"x","limit":"3"})",
       "Ungültiges Argument `limit` für Befehl `probe_text`: ungültiger Typ: Zeichenkette \"3\", erwartet nicht-negative Ganzzahl"},
      {R"([1,2])", "Ungültiges Argument `someKey` für Befehl `probe_text`: die Argumente sind kein JSON-Objekt"},
      {"not json", "Ungültiges Argument `someKey` für Befehl `probe_text`: die Argumente sind kein JSON-Objekt"},
  };
  // A value nested far too deeply is refused like text that is not JSON.
  std::string deep = R"({"someKey":"x","limit":)" + std::string(100000, '[') + std::string(100000, ']') + "}";
  // The excessive nesting is in limit, yet the error names someKey: the arguments are refused as a
  // whole, and the first argument is the one reported.
  auto [deep_ok, deep_body] = app.invoke("probe_text", deep);
  EXPECT_FALSE(deep_ok);
  EXPECT_EQ(deep_body, "Ungültiges Argument `someKey` für Befehl `probe_text`: die Argumente sind kein JSON-Objekt");
  for (const auto& c : cases) {
    auto [ok, body] = app.invoke("probe_text", c.args);
    EXPECT_FALSE(ok) << c.args;
    EXPECT_EQ(body, c.expected_error) << c.args;
  }
  EXPECT_EQ(bodies_run, 0) << "no command body runs after an argument error";
}

// For an optional argument, absent and null mean the same. Unknown members are ignored, an empty
// string is a valid value, and the order of the keys does not matter.
TEST_F(DispatcherTest, OptionalArgumentsAndExtraMembers) {
  struct Case {
    const char* args;
    const char* expected;
  } cases[] = {
      {R"({"someKey":"a"})", R"({"key":"a","limit":null})"},
      {R"({"someKey":"a","limit":null})", R"({"key":"a","limit":null})"},
      {R"({"someKey":"a","limit":7,"other":[1]})", R"({"key":"a","limit":7})"},
      {R"({"limit":4294967295,"someKey":""})", R"({"key":"","limit":4294967295})"},
  };
  for (const auto& c : cases) {
    auto [ok, body] = app.invoke("probe_text", c.args);
    EXPECT_TRUE(ok) << c.args << " → " << body;
    EXPECT_EQ(body, c.expected);
  }
  // The last row above passes 4294967295, the largest 32-bit value; this is the next number up.
  auto [ok, body] = app.invoke("probe_text", R"({"someKey":"a","limit":4294967296})");
  EXPECT_FALSE(ok) << "a value beyond u32 does not fit";
}

// Errors inside a record name the argument first and then the field, so the caller can find the
// bad member.
TEST_F(DispatcherTest, RecordsFollowTheirFieldRules) {
  struct Case {
    const char* args;
    bool ok;
    const char* body;
  } cases[] = {
      {R"({"item":{"title":"T","count":2}})", true, R"({"title":"T","note":null,"count":2})"},
      {R"({"item":{"title":"T","note":null,"count":2}})", true, R"({"title":"T","note":null,"count":2})"},
      {R"({"item":{"count":2}})", false,
       "Ungültiges Argument `item` für Befehl `probe_record`: fehlendes Feld `title`"},
      {R"({"item":{"title":"T","count":"2"}})", false,
       "Ungültiges Argument `item` für Befehl `probe_record`: Feld `count`: ungültiger Typ: Zeichenkette \"2\", erwartet Ganzzahl"},
      {R"({"item":"T"})", false,
       "Ungültiges Argument `item` für Befehl `probe_record`: ungültiger Typ: Zeichenkette \"T\", erwartet Objekt"},
      // A field given twice inside a record is refused; an argument given twice lets the last win.
      {R"({"item":{"title":"A","count":2,"title":"B"}})", false,
       "Ungültiges Argument `item` für Befehl `probe_record`: doppeltes Feld `title`"},
      {R"({"item":{"title":"A","count":1},"item":{"title":"T","count":2}})", true,
       R"({"title":"T","note":null,"count":2})"},
      {R"({"item":{"title":"T","count":2,"extra":{"a":1}},"other":{"a":1,"a":2}})", true,
       R"({"title":"T","note":null,"count":2})"},
  };
  for (const auto& c : cases) {
    auto [ok, body] = app.invoke("probe_record", c.args);
    EXPECT_EQ(ok, c.ok) << c.args;
    EXPECT_EQ(body, c.body);
  }
  // Four of the eight rows are accepted, so this also shows that the refused ones did not reach
  // the body.
  EXPECT_EQ(bodies_run, 4);
}

// Null counts as left out here: {"title":"T","tag":null} comes back as {"title":"T"}. A value of
// the wrong type is still an error.
TEST_F(DispatcherTest, AMemberThatMayBeLeftOutIsWrittenOnlyWhenGiven) {
  struct Case {
    const char* args;
    bool ok;
    const char* body;
  } cases[] = {
      {R"({"item":{"title":"T","tag":"x"}})", true, R"({"title":"T","tag":"x"})"},
      {R"({"item":{"title":"T"}})", true, R"({"title":"T"})"},
      {R"({"item":{"title":"T","tag":null}})", true, R"({"title":"T"})"},
      {R"({"item":{"title":"T","tag":3}})", false,
       "Ungültiges Argument `item` für Befehl `probe_tagged`: Feld `tag`: ungültiger Typ: Zahl 3, erwartet Zeichenkette"},
  };
  for (const auto& c : cases) {
    auto [ok, body] = app.invoke("probe_tagged", c.args);
    EXPECT_EQ(ok, c.ok) << c.args;
    EXPECT_EQ(body, c.body);
  }
}

TEST_F(DispatcherTest, NestingLimitIsExactly256Levels) {
  // The arguments object is level 1; "other" adds the rest.
  auto with_levels = [](int levels) {
    // The object is one level and the arrays add levels - 1, so 256 gives 255 brackets inside the
    // object. They sit in a member that the command does not read, which shows that the limit
    // covers the whole text and not just the declared arguments.
    return R"({"someKey":"x","other":)" + std::string(levels - 1, '[') + std::string(levels - 1, ']') + "}";
  };
  auto [ok, body] = app.invoke("probe_text", with_levels(256));
  EXPECT_TRUE(ok) << body;
  auto [deep_ok, deep_body] = app.invoke("probe_text", with_levels(257));
  EXPECT_FALSE(deep_ok);
  EXPECT_EQ(deep_body, "Ungültiges Argument `someKey` für Befehl `probe_text`: die Argumente sind kein JSON-Objekt");
}

// A duplicate belongs to the value it was found in. When a later item replaces the first one, the
// doubled title of the first goes with it and the call succeeds; in the opposite order the
// surviving item has the doubled title and is refused.
TEST_F(DispatcherTest, ARepeatedArgumentDropsTheDuplicateNoteOfTheValueItReplaced) {
  struct Case {
    const char* args;
    bool ok;
    const char* body;
  } cases[] = {
      {R"({"item":{"title":"A","count":1,"title":"B"},"item":{"title":"T","count":2}})", true,
       R"({"title":"T","note":null,"count":2})"},
      {R"({"item":{"title":"T","count":2},"item":{"title":"A","count":1,"title":"B"}})", false,
       "Ungültiges Argument `item` für Befehl `probe_record`: doppeltes Feld `title`"},
      // "extra" itself is the repeated field; the replaced value's own duplicate "a" is gone.
      {R"({"item":{"title":"T","count":2,"extra":{"a":1,"a":2},"extra":{}}})", false,
       "Ungültiges Argument `item` für Befehl `probe_record`: doppeltes Feld `extra`"},
  };
  for (const auto& c : cases) {
    auto [ok, body] = app.invoke("probe_record", c.args);
    EXPECT_EQ(ok, c.ok) << c.args;
    EXPECT_EQ(body, c.body);
  }
}

// Many objects under one long argument name, each repeating a key: the name is held once, not
// once per object, so the call costs a small multiple of its text.
TEST_F(DispatcherTest, ManyRepeatedKeysUnderALongArgumentNameCostLittle) {
  // The name takes 100,000 bytes and the 4000 objects about 56,000, so the whole text is roughly
  // 156 KB.
  const std::string long_name(100000, 'n');
  std::string args = R"({")" + long_name + R"(":[)";
  for (int i = 0; i < 4000; ++i) args += std::string(i ? "," : "") + R"({"a":1,"a":1})";  // 400 MB as copies
  // The doubled title makes the call fail with a known error, which shows that duplicates are
  // still tracked after the 4000 before it and that the right one is reported.
  args += R"(],"item":{"title":"T","count":2,"title":"U"}})";
  // Reset only after the text is built, so that the growth measured is that of the call.
  test::reset_peak_memory();
  const std::uint64_t before = test::peak_memory_bytes();
  auto [ok, body] = app.invoke("probe_record", args);
  const std::uint64_t grown = test::peak_memory_bytes() - before;
  EXPECT_FALSE(ok);
  EXPECT_EQ(body, "Ungültiges Argument `item` für Befehl `probe_record`: doppeltes Feld `title`");
  // 64 times 156 KB plus 8 MiB is about 18 MB, far below the 400 MB that a copy of the name for
  // each object would take.
  EXPECT_LT(grown, 64 * args.size() + (std::uint64_t{8} << 20)) << grown << " bytes for " << args.size();
}

TEST_F(DispatcherTest, InProcessArgumentWithInvalidUtf8IsDescribedReplaced) {
  try {
    // call() takes a Json value directly and no text is parsed, so a string holding the byte 0xFF
    // can get as far as the type check. Errors arrive here as a CommandError instead of through a
    // callback.
    app.dispatcher.call("probe_text", Json{{"someKey", "x"}, {"limit", std::string("a\xff")}});
    ADD_FAILURE() << "accepted";
  } catch (const CommandError& e) {
    // EF BF BD is the UTF-8 form of U+FFFD, the replacement character, which stands in for the bad
    // byte so that the message itself is valid UTF-8.
    EXPECT_STREQ(e.what(),
                 "Ungültiges Argument `limit` für Befehl `probe_text`: ungültiger Typ: Zeichenkette \"a\xEF\xBF\xBD\", "
                 "erwartet nicht-negative Ganzzahl");
  }
}

TEST_F(DispatcherTest, InlineCommandsRunOnTheCallingThreadTasksOnTheRuntime) {
  // The probes answer with this number as JSON, so its decimal text can be compared with the body
  // directly.
  auto here = std::hash<std::thread::id>{}(std::this_thread::get_id());
  std::string inline_body;
  // The callback writes a local string without any lock, which works because an inline command
  // answers on this thread before invoke returns.
  ASSERT_TRUE(app.dispatcher.invoke({"probe_inline_thread", "{}", "main"},
                                    [&](bool, std::string b) { inline_body = std::move(b); }));
  EXPECT_EQ(inline_body, std::to_string(here)) << "answered before invoke returns";
  auto [ok, body] = app.invoke("probe_thread", "{}");
  EXPECT_TRUE(ok);
  EXPECT_NE(body, std::to_string(here));
}

TEST_F(DispatcherTest, CommandsWaitingOnTheOutsideWorldHoldNoWorker) {
  // Three times as many stalled calls as the runtime has workers: all of them run at once,
  // and an ordinary task is still answered while they wait.
  outside_world.reset();
  // Three times as many means four workers. Keep this number above the worker count: with fewer
  // stalled calls a worker would stay free even if they did occupy workers, and the test would
  // prove nothing.
  constexpr int kStalled = 12;
  // Created at full size and not resized afterwards, because each callback keeps a reference to
  // its own promise.
  std::vector<std::promise<bool>> answers(kStalled);
  for (auto& a : answers)
    ASSERT_TRUE(app.dispatcher.invoke({"probe_blocking", "{}", "main"},
                                      [&a](bool ok, std::string) { a.set_value(ok); }));
  // Has to come before the ordinary task is sent, so that all twelve calls are already waiting
  // when it is answered.
  EXPECT_TRUE(outside_world.wait_for_arrivals(kStalled)) << outside_world.arrived() << " of " << kStalled << " started";

  std::promise<bool> task;
  ASSERT_TRUE(app.dispatcher.invoke({"probe_text", R"({"someKey":"k"})", "main"},
                                    [&task](bool ok, std::string) { task.set_value(ok); }));
  auto task_answer = task.get_future();
  EXPECT_EQ(task_answer.wait_for(test::Gate::kGiveUp), std::future_status::ready);
  EXPECT_TRUE(task_answer.get());

  // The stalled calls answer only once the gate is open, so opening it must come before the get()
  // calls below.
  outside_world.open();
  for (auto& a : answers) EXPECT_TRUE(a.get_future().get());
}

// An exception's text becomes the error as it is, without quotes, whereas a result is JSON, so a
// string arrives quoted. Bad bytes in a result are replaced and the call still succeeds.
TEST_F(DispatcherTest, FailuresBecomeErrorTextsAndResultsStayValidJson) {
  auto [ok, body] = app.invoke("probe_throws", "{}");
  EXPECT_FALSE(ok);
  EXPECT_EQ(body, "kaputt");
  auto [ok2, body2] = app.invoke("probe_bad_utf8", "{}");
  EXPECT_TRUE(ok2);
  EXPECT_EQ(body2,
            "\"a\xEF\xBF\xBD"
            "b\"");
}

TEST_F(DispatcherTest, AnAnswerLongerThanTheCallersLimitComesAsOneGzipMemberErrorsNever) {
  std::string value(5000, 'x');
  // Adds characters beyond ASCII, one of them outside the basic plane, so that the comparison with
  // to_latin1_json covers more than plain letters.
  value += " äöü 😀";
  ASSERT_TRUE(app.invoke("set_setting", Json{{"key", "gross"}, {"value", value}}.dump()).first);
  auto [ok, plain] = app.invoke("get_setting", R"({"key":"gross"})");
  ASSERT_TRUE(ok);
  // The third argument is the caller's limit in bytes. The value alone has more than 5000, so a
  // limit of 1000 is exceeded.
  auto [ok_packed, packed] = app.invoke("get_setting", R"({"key":"gross"})", 1000);
  ASSERT_TRUE(ok_packed);
  ASSERT_TRUE(is_gzip(packed));
  EXPECT_EQ(test::gunzip(packed), to_latin1_json(plain));
  // The limit is inclusive: an answer of exactly that length still comes plain.
  EXPECT_EQ(app.invoke("get_setting", R"({"key":"gross"})", plain.size()).second, plain);
  // The error is six characters long and the limit is one, yet it arrives unpacked.
  auto [failed, error] = app.invoke("probe_throws", "{}", 1);
  EXPECT_FALSE(failed);
  EXPECT_EQ(error, "kaputt");
}

TEST_F(DispatcherTest, VersionIsAnsweredInline) {
  std::string body;
  // The argument text is empty, not "{}", and a command without arguments accepts that. The body
  // is read right after invoke, without waiting, so the test would fail if the command ran as a
  // task.
  ASSERT_TRUE(app.dispatcher.invoke({"get_current_version", "", "main"}, [&](bool ok, std::string b) {
    EXPECT_TRUE(ok);
    body = std::move(b);
  }));
  EXPECT_EQ(body, "\"20260421-1620\"");
}

// app.invoke returns the answer itself, so each thread waits for its own call while the others are
// under way.
TEST_F(DispatcherTest, ManyCallsTogetherAreEachAnswered) {
  std::vector<std::thread> threads;
  std::atomic<int> answered{0};
  for (int i = 0; i < 8; ++i)
    threads.emplace_back([&, i] {
      // Odd threads ask for all settings and even ones run the probe. Both get the same arguments,
      // since get_all_settings ignores the unknown someKey.
      auto [ok, body] = app.invoke(i % 2 ? "get_all_settings" : "probe_text", R"({"someKey":"k"})");
      if (ok) ++answered;
    });
  // Joining first makes the count final before it is compared.
  for (auto& t : threads) t.join();
  EXPECT_EQ(answered, 8);
}

}  // namespace
}  // namespace tandrel
