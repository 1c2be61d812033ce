// Waiting for real child processes within a time limit: whatever the program does, the wait
// ends, and nothing it started is left running.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "test_app.h"
#include "util/child.h"

namespace tandrel {
namespace {
using namespace std::chrono_literals;
using test::process_running;

// Reading stops at the first thing that is no number; a missing or empty file gives an empty list.
std::vector<pid_t> pids_in(const std::filesystem::path& file) {
  std::ifstream in(file);
  std::vector<pid_t> out;
  for (pid_t p; in >> p;) out.push_back(p);
  return out;
}

// Polls, since a killed process may take a moment to disappear. The 20 s stay below the scripts'
// sleep 30, so a child left running is not mistaken for an ended one.
bool all_ended(const std::vector<pid_t>& pids) {
  auto end = std::chrono::steady_clock::now() + 20s;
  for (;;) {
    bool any = false;
    for (pid_t p : pids) any = any || process_running(p);
    if (!any) return true;
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(20ms);
  }
}

TEST(RunAndWait, ProgramsPastTheirLimitAreEndedWithEverythingTheyStarted) {
  // Each script writes its own id and that of a child it starts into $PIDS.
  struct Case {
    const char* what;
    std::string script;
  } cases[] = {
      {"waits on a child", "echo $$ > \"$PIDS\"; sleep 30 & echo $! >> \"$PIDS\"; wait"},
      {"ignores SIGTERM", "trap '' TERM; echo $$ > \"$PIDS\"; sleep 30 & echo $! >> \"$PIDS\"; wait"},
      {"closes its outputs and runs on",
       "exec >/dev/null 2>&1; echo $$ > \"$PIDS\"; sleep 30 & echo $! >> \"$PIDS\"; wait"},
      {"ends, but its child keeps the output open", "echo $$ > \"$PIDS\"; sleep 30 & echo $! >> \"$PIDS\"; exit 0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh directory per case keeps ids of an earlier script from being read as this one's.
    test::TempDir dir;
    test::ScopedEnv env("PIDS", (dir / "pids").c_str());
    RunOptions options;
    // Long enough for the shell to write both ids first, far shorter than its sleep.
    options.time_limit = 300ms;
    options.kill_grace = 100ms;
    try {
      run_and_wait({"sh", "-c", c.script}, options);
      ADD_FAILURE() << "no time limit";
    } catch (const TimedOut& e) {
      EXPECT_EQ(e.limit(), 300ms);
      EXPECT_STREQ(e.what(), "Zeitlimit von 300 ms überschritten, Programm beendet");
    }
    auto pids = pids_in(dir / "pids");
    // all_ended accepts an empty list at once, so the count shows that shell and child were really
    // recorded.
    EXPECT_EQ(pids.size(), 2u);
    EXPECT_TRUE(all_ended(pids));
  }
}

TEST(RunAndWait, AProgramWithinItsLimitAnswersAsWithout) {
  RunOptions options;
  options.time_limit = 30s;
  options.input = "eingabe";
  // The input has no newline; cat passes it on and the bare echo adds the one expected in out.
  Finished f = run_and_wait({"sh", "-c", "cat; echo; echo fehler >&2; exit 3"}, options);
  EXPECT_TRUE(f.exited);
  EXPECT_EQ(f.code, 3);
  EXPECT_EQ(f.out, "eingabe\n");
  EXPECT_EQ(f.err, "fehler\n");
  // Whole seconds are worded as such: 2000 ms gives "2 s", while 300 ms stays in milliseconds.
  EXPECT_STREQ(TimedOut(2000ms).what(), "Zeitlimit von 2 s überschritten, Programm beendet");
}

TEST(RunAndWait, AHungLookupCountsAsNotInstalled) {
  test::TempDir bin;
  // The temporary stream closes at the end of this statement, so the script is complete before it
  // runs.
  std::ofstream(bin / "which") << "#!/bin/sh\nexec sleep 30\n";
  std::filesystem::permissions(bin / "which", std::filesystem::perms::owner_all);
  // The fake which comes first; the system directories stay so that its sleep is found.
  test::ScopedEnv path("PATH", (bin.path().string() + ":/usr/bin:/bin").c_str());
  EXPECT_FALSE(is_installed("sh", 200ms));
}

}  // namespace
}  // namespace tandrel
