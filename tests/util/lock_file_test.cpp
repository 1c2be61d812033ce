// The advisory lock file: what a start finds, what it prints, what it leaves.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "test_app.h"
#include "util/lock_file.h"

namespace tandrel {
namespace {
namespace fs = std::filesystem;

// A file that cannot be opened reads as an empty string, so a missing file and an empty one look
// the same here.
std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void spit(const fs::path& p, const std::string& content) {
  std::ofstream out(p, std::ios::binary);
  out << content;
}

struct Output {
  std::string out, err;
};

// Both streams are captured while f runs, and both must be fetched afterwards: gtest allows one
// capture per stream at a time, so one left open would abort the next call.
template <class F>
Output capture(F&& f) {
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  f();
  Output o;
  o.out = testing::internal::GetCapturedStdout();
  o.err = testing::internal::GetCapturedStderr();
  return o;
}

std::string own_pid() { return std::to_string(::getpid()); }

TEST(LockFile, ContentCases) {
  // The old content decides just the warning; the file ends up holding this process's pid in each
  // case. Pid 1 stands for a live process. 4294967294 still fits in 32 bits but belongs to no
  // process, while 4294967296 is 2^32 and no longer fits. Blanks are trimmed from the id in the
  // warning, a plus sign is kept.
  struct Case {
    const char* name;
    std::optional<std::string> content;  // nullopt: no file
    std::string expected_warning_id;     // empty: no warning
  } cases[] = {
      {"missing", std::nullopt, ""},
      {"own pid", own_pid(), ""},
      {"dead pid", "4294967294", ""},
      {"live pid with blanks", "  1\n", "1"},
      {"live pid with plus", "+1", "+1"},
      {"letters", "abc", ""},
      {"negative", "-5", ""},
      {"too large", "4294967296", ""},
      {"empty", "", ""},
      {"not utf-8", "\xff\xfe", ""},
  };
  for (const auto& c : cases) {
    test::TempDir dir;
    fs::path lock = dir / "tandrel.lock";
    // An empty string still creates a file, which is a different case from nullopt.
    if (c.content) spit(lock, *c.content);
    Output o = capture([&] { check_and_write_lock_file(lock); });
    EXPECT_EQ(slurp(lock), own_pid()) << c.name;
    EXPECT_EQ(o.out, "🔒 Lock-Datei erstellt: " + lock.string() + " (PID " + own_pid() + ")\n") << c.name;
    if (c.expected_warning_id.empty())
      EXPECT_EQ(o.err, "") << c.name;
    else
      EXPECT_EQ(o.err, "⚠️ Lock-Datei existiert und Prozess " + c.expected_warning_id +
                           " lebt noch — möglicherweise zweite Instanz!\n")
          << c.name;
  }
}

TEST(LockFile, DirectoryInItsPlace) {
  test::TempDir dir;
  fs::path lock = dir / "tandrel.lock";
  fs::create_directory(lock);
  Output start = capture([&] { check_and_write_lock_file(lock); });
  EXPECT_EQ(start.out, "");
  // rfind with start position 0 can match at the beginning alone, so this is a prefix test.
  EXPECT_EQ(start.err.rfind("⚠️ Lock-Datei konnte nicht erstellt werden: ", 0), 0u) << start.err;
  // Error 21 is EISDIR on Linux. The failure is reported and the call returns normally.
  EXPECT_NE(start.err.find("(os error 21) — App läuft trotzdem weiter"), std::string::npos) << start.err;
  Output stop = capture([&] { remove_lock_file(lock); });
  EXPECT_EQ(stop.err.rfind("⚠️ Lock-Datei konnte nicht entfernt werden: ", 0), 0u) << stop.err;
}

TEST(LockFile, SymbolicLinkIsNeverFollowed) {
  test::TempDir dir;
  fs::path target = dir / "precious";
  spit(target, "keep me");
  fs::path lock = dir / "tandrel.lock";
  fs::create_symlink(target, lock);
  Output o = capture([&] { check_and_write_lock_file(lock); });
  // Writing through the link would have replaced this text with the pid.
  EXPECT_EQ(slurp(target), "keep me");
  EXPECT_NE(o.err.find("⚠️ Lock-Datei konnte nicht erstellt werden: "), std::string::npos);
}

// Opening a FIFO without a peer normally blocks, so a regression shows up here as a hanging test,
// not as a failed expectation.
TEST(LockFile, FifoDoesNotBlockTheStart) {
  test::TempDir dir;
  fs::path lock = dir / "tandrel.lock";
  ASSERT_EQ(::mkfifo(lock.c_str(), 0600), 0);
  Output o = capture([&] { check_and_write_lock_file(lock); });
  EXPECT_NE(o.err.find("⚠️ Lock-Datei konnte nicht erstellt werden"), std::string::npos) << o.err;
}

TEST(LockFile, RemovalPrintsOnlyWhenThereIsSomethingToSay) {
  test::TempDir dir;
  fs::path lock = dir / "tandrel.lock";
  spit(lock, own_pid());
  Output first = capture([&] { remove_lock_file(lock); });
  EXPECT_EQ(first.out, "🔓 Lock-Datei entfernt: " + lock.string() + "\n");
  EXPECT_FALSE(fs::exists(lock));
  // The file is already gone, and a missing file is no failure worth a message.
  Output second = capture([&] { remove_lock_file(lock); });
  EXPECT_EQ(second.out, "");
  EXPECT_EQ(second.err, "");
}

}  // namespace
}  // namespace tandrel
