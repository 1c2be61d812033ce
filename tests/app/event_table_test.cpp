// Events go out only through the event table: each refused use is a small source that the
// project's own compiler must turn down with the table's reason, and the accepted uses compile.
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "test_app.h"
#include "util/child.h"

namespace tandrel::test {
namespace {

// Two records for the cases: one with the members of the "guard-check" payload, one where a
// member is named otherwise.
constexpr const char* kPrelude = R"(#include "command/emit.h"
namespace tandrel {
struct SameMembers {
  bool allowed; std::string command; bool needs_confirmation; std::string risk; std::int64_t timestamp; std::string tool;
};
constexpr auto describe(std::type_identity<SameMembers>) {
  return record<SameMembers>("SameMembers", field("allowed", &SameMembers::allowed),
      field("command", &SameMembers::command), field("needs_confirmation", &SameMembers::needs_confirmation),
      field("risk", &SameMembers::risk), field("timestamp", &SameMembers::timestamp), field("tool", &SameMembers::tool));
}
struct OtherMember {
  bool allowed; std::string command; bool needs_confirmation; std::string risk; std::int64_t timestamp; std::string tools;
};
constexpr auto describe(std::type_identity<OtherMember>) {
  return record<OtherMember>("OtherMember", field("allowed", &OtherMember::allowed),
      field("command", &OtherMember::command), field("needs_confirmation", &OtherMember::needs_confirmation),
      field("risk", &OtherMember::risk), field("timestamp", &OtherMember::timestamp), field("tools", &OtherMember::tools));
}
void use(EventSink* s) {
)";

// Payloads are matched by their members, not by their type: SameMembers is accepted for
// "guard-check" just like GuardCheckPayload, while OtherMember fails because one member is called
// tools instead of tool.
TEST(EventTable, OnlyTheTablesEventsWithTheirPayloadsCompile) {
  struct Case {
    const char* what;
    const char* body;
    // For most rows this is the reason given by the table; "protected" in the last row is the
    // compiler's own word for an access error.
    const char* refusal;  // nullptr: compiles
  };
  const Case cases[] = {
      {"every kind of use the table allows",
       R"(emit<"agents-stopped">(s); emit<"queue-flushed">(s, std::uint32_t{3}); emit<"bundle-progress">(s, "download");
          emit<"guard-check">(s, SameMembers{}); emit<"guard-check">(s, GuardCheckPayload{});
          emit<"update-progress">(s, UpdateProgressPayload{}); pass_on<"claude-text">(s, "{}");
          pass_on_daemon_event(s, "monitor", "{}");)",
       nullptr},
      {"a name not in the table", R"(emit<"agent-stoped">(s);)", "no event of this name in the event table"},
      {"a misspelt daemon event", R"(pass_on<"claude-txt">(s, "{}");)", "no event of this name in the event table"},
      {"a payload for an event without one", R"(emit<"agents-stopped">(s, 1);)", "this event carries no payload"},
      {"no payload for an event with one", R"(emit<"queue-flushed">(s);)", "this event carries a payload"},
      {"a payload of another type", R"(emit<"queue-flushed">(s, std::string("3"));)",
       "not the payload the event table gives this event"},
      {"a record with other members", R"(emit<"guard-check">(s, OtherMember{});)",
       "not the payload the event table gives this event"},
      {"JSON where the table gives a record", R"(emit<"guard-check">(s, Json::object());)",
       "not the payload the event table gives this event"},
      {"a daemon event as the backend's own", R"(emit<"tool-start">(s, ToolStartPayload{});)",
       "only the backend's own events are emitted"},
      {"a page's event from the backend", R"(emit<"session-created">(s, SessionCreatedPayload{"s-1"});)",
       "only the backend's own events are emitted"},
      {"the backend's own event passed on as text", R"(pass_on<"bridge-ready">(s, "null");)",
       "only the daemon's events are passed on as they came"},
      {"a name straight into the sink", R"(s->emit("agents-stopped", "null");)", "protected"},
  };
  // Declared before the workers, so the directory outlives every compiler run that reads from it.
  TempDir dir;
  std::vector<std::vector<std::string>> compiles;
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const auto source = dir / ("case" + std::to_string(i) + ".cpp");
    // The prelude ends inside the open function use(), so the body becomes its statements and the
    // text added here closes the function and the namespace. The temporary stream is closed at the
    // end of this statement, so the source is complete before a compiler opens it.
    std::ofstream(source) << kPrelude << cases[i].body << "\n}\n}  // namespace tandrel\n";
    // Checking the syntax only still instantiates templates and evaluates static assertions, which
    // is all the cases need, and it skips code generation.
    compiles.push_back({TANDREL_CXX_COMPILER, "-std=c++20", "-fsyntax-only",
                        "-I" + std::string(TANDREL_SOURCE_DIR) + "/src", source.string()});
  }
  // A few compilers at a time: the machine is shared.
  std::vector<Finished> results(compiles.size());
  std::atomic<std::size_t> next{0};
  std::vector<std::thread> workers;
  for (int w = 0; w < 3; ++w)
    workers.emplace_back([&] {
      // The atomic increment hands out each index once. With twelve cases and three workers the
      // counter ends at 15, as each worker draws one index past the end and stops.
      for (std::size_t i; (i = next++) < compiles.size();) results[i] = run_and_wait(compiles[i]);
    });
  // The results are read only after all workers have finished. Checking them here, on the test's
  // thread, also keeps the failures in row order and under the right trace.
  for (auto& t : workers) t.join();
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.what);
    const Finished& f = results[i];
    // The accepted row guards the others: it shows that the prelude and the include path are in
    // order, so a refusal comes from the row's own body.
    if (!c.refusal) {
      EXPECT_TRUE(f.success()) << f.err;
      continue;
    }
    EXPECT_FALSE(f.success());
    // A failed compile is not enough, since a typing error in a row would fail as well; the
    // expected reason must appear in the compiler's messages.
    EXPECT_NE(f.err.find(c.refusal), std::string::npos) << f.err;
  }
}

}  // namespace
}  // namespace tandrel::test
