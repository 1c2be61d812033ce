// The clipboard watcher with real xclip on a private virtual display.
#include <gtest/gtest.h>
#include <signal.h>

#include <future>

#include "desktop/clipboard.h"
#include "desktop/states.h"
#include "desktop_support.h"
#include "process_memory.h"
#include "stdout_tap.h"

namespace tandrel {
void register_desktop_commands(CommandTable& t);
}

namespace tandrel::test {
namespace {
namespace fs = std::filesystem;

TEST(ClassifyClipboard, FirstMatchingRuleDecides) {
  using K = ClipboardKind;
  struct Case {
    std::string text;
    std::optional<K> kind;
  } cases[] = {
      {"https://example.com/error/page", K::Url},
      {"http://x", K::Url},
      {"HTTP://x", std::nullopt},
      {"/var/log/error.log", K::Path},
      {"/a\rb", K::Path},
      {"/a\nb error", K::Error},
      {"/" + std::string(499, 'a'), std::nullopt},  // 500 bytes: past the path rule, no markers
      {"/" + std::string(498, 'a'), K::Path},
      {"Traceback (most recent call last):", K::Error},
      {"thread main panicked: PANIC", K::Error},
      {"failed at line 3", K::Error},
      {"let x = 5", std::nullopt},
      {"const xs = [1, 2]", K::Code},
      {R"({"a": 1})", K::Code},
      {"a\nb {\nc\nd", K::Code},
      {"a\nb {\nc", std::nullopt},
      {"a\r\nb {\r\nc\r\nd", K::Code},
      {"Ein ganz normaler Satz.", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(classify_clipboard_text(c.text), c.kind) << c.text.substr(0, 40);
}

struct Clipboard : ::testing::Test {
  VirtualDisplay x;
  TestApp t{{register_desktop_commands}, false};
  TempDir files;
  std::vector<std::shared_ptr<WatchedChild>> owners;

  void SetUp() override {
    t.app.clipboard = make_shared_state<ClipboardWatcher>();
    t.app.clipboard->lock()->interval = std::chrono::milliseconds(100);
  }
  void TearDown() override {
    t.call("clipboard_watch_stop");
    for (auto& o : owners) o->while_unreaped([](pid_t pid) { ::kill(pid, SIGTERM); });
  }
  // Makes `text` the clipboard's content and waits until xclip reads it back.
  void copy(const std::string& text) {
    auto file = files / ("clip" + std::to_string(owners.size()));
    std::ofstream(file, std::ios::binary) << text;
    owners.push_back(WatchedChild::start({"xclip", "-quiet", "-selection", "clipboard", "-i", file.string()}));
    // Bounded: a reader that asks while an owner is still busy with an earlier transfer can wait
    // for ever; it is asked again.
    RunOptions bounded;
    bounded.time_limit = std::chrono::seconds(5);
    ASSERT_TRUE(wait_until([&] {
      try {
        auto f = run_and_wait({"xclip", "-selection", "clipboard", "-o"}, bounded);
        return f.success() && f.out == text;
      } catch (const TimedOut&) {
        return false;
      }
    }));
  }
  std::vector<Json> changes() {
    std::vector<Json> out;
    for (const auto& e : t.events.named("clipboard-changed")) out.push_back(e.payload);
    return out;
  }
  // Copies a marker text and waits for its event: everything copied before has been seen.
  void sync(const std::string& marker) {
    copy(marker);
    ASSERT_TRUE(wait_until([&] {
      auto c = changes();
      return !c.empty() && c.back()["content"] == marker;
    }));
  }
};

TEST_F(Clipboard, ReportsEachNewClassifiedTextOnce) {
  EXPECT_EQ(t.call("clipboard_watch_status"), false);
  testing::internal::CaptureStdout();
  EXPECT_EQ(t.call("clipboard_watch_start"), nullptr);
  EXPECT_EQ(t.call("clipboard_watch_start"), nullptr);
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out, "📋 Clipboard-Watch gestartet\n");
  EXPECT_EQ(t.call("clipboard_watch_status"), true);

  copy("https://example.com/error");
  ASSERT_TRUE(wait_until([&] { return changes().size() == 1; }));
  EXPECT_EQ(changes()[0].dump(),
            R"({"content":"https://example.com/error","content_type":"Url","suggestion":"URL zusammenfassen?"})");
  copy("  https://example.com/error\n\n");  // the same once trimmed
  copy(" \n\t ");                            // only white space
  sync("/etc/hosts");
  EXPECT_EQ(changes().size(), 2u);
  EXPECT_EQ(changes()[1]["suggestion"], "Datei analysieren?");

  // Plain prose replaces the last text without an event, so the earlier text counts as new.
  copy("Ein ganz normaler Satz.");
  sync("https://example.com/error");
  EXPECT_EQ(changes().size(), 3u);
}

TEST_F(Clipboard, SizeLimitIsInBytes) {
  t.call("clipboard_watch_start");
  std::string exact = "{" + std::string(9998, 'x') + "}";  // 10,000 bytes
  copy(exact);
  ASSERT_TRUE(wait_until([&] { return changes().size() == 1; }));
  EXPECT_EQ(changes()[0]["content_type"], "Code");
  EXPECT_EQ(changes()[0]["content"].get<std::string>().size(), 10000u);
  copy(exact + "x");  // too large: skipped, the last text stays
  copy(exact);
  sync("/tmp/marker");
  EXPECT_EQ(changes().size(), 2u);
}

// A selection far past the size limit is read only as far as needed to see that: the watcher's
// memory stays where it was, and it goes on to the next text.
TEST_F(Clipboard, ALargeSelectionIsNeverReadWhole) {
  constexpr std::size_t kLarge = std::size_t{64} << 20;
  const fs::path large = files / "large";
  {
    std::ofstream out(large, std::ios::binary);
    const std::string mib(std::size_t{1} << 20, 'x');
    for (std::size_t i = 0; i < kLarge / mib.size(); ++i) out << mib;
  }
  // The watcher's xclip runs are counted by a stand-in that hands over to the real one.
  const auto xclip = find_program("xclip");
  ASSERT_TRUE(xclip);
  BinDir bin;
  bin.standin("xclip", "exec '" + xclip->string() + "' \"$@\"");
  owners.push_back(WatchedChild::start({"xclip", "-quiet", "-selection", "clipboard", "-i", large.string()}));
  // Bounded, as in copy().
  RunOptions head;
  head.output_limit = 16;
  head.time_limit = std::chrono::seconds(5);
  ASSERT_TRUE(wait_until([&] {
    try {
      auto f = run_and_wait({"xclip", "-selection", "clipboard", "-o"}, head);
      return f.cut && f.out == std::string(16, 'x');
    } catch (const TimedOut&) {
      return false;
    }
  }));

  reset_peak_memory();
  const std::uint64_t before = peak_memory_bytes();
  const std::size_t runs = bin.runs_of("xclip");
  t.call("clipboard_watch_start");
  // Two whole readings of the large selection: each run starts after the one before has ended.
  ASSERT_TRUE(wait_until([&] { return bin.runs_of("xclip") >= runs + 3; }));
  const std::uint64_t grown = peak_memory_bytes() - before;
  EXPECT_LT(grown, kLarge / 4) << grown << " bytes for a selection of " << kLarge;
  sync("https://example.com/nach-gross");
  EXPECT_EQ(changes().size(), 1u);
}

TEST_F(Clipboard, StopEndsTheLoop) {
  t.call("clipboard_watch_start");
  {
    StdoutTap tap;
    EXPECT_EQ(t.call("clipboard_watch_stop"), nullptr);
    EXPECT_EQ(t.call("clipboard_watch_status"), false);
    ASSERT_TRUE(wait_until([&] { return tap.has("📋 Clipboard-Watch beendet"); })) << tap.text();
    EXPECT_EQ(tap.text(), "📋 Clipboard-Watch gestoppt\n📋 Clipboard-Watch beendet\n");
  }
  // The only loop has ended: nothing reads the clipboard any more.
  copy("https://example.com/after-stop");
  EXPECT_TRUE(changes().empty());
}

// The watcher with an xclip stand-in: how often it runs and what happens when it hangs.
struct ClipboardStandin : ::testing::Test {
  TestApp t{{register_desktop_commands}, false};
  BinDir bin;
  std::chrono::milliseconds interval{50};

  void SetUp() override {
    t.app.clipboard = make_shared_state<ClipboardWatcher>();
    auto w = t.app.clipboard->lock();
    w->interval = interval;
    w->read_limit = std::chrono::milliseconds(200);
  }
  void TearDown() override { t.call("clipboard_watch_stop"); }
  // The command's answer through the runtime's workers, or nothing when none came in time.
  std::optional<std::string> answer(const std::string& name) {
    auto done = std::make_shared<std::promise<std::string>>();
    auto reply = done->get_future();
    t.dispatcher.invoke({name, "{}", "main", 0}, [done](bool, std::string body) { done->set_value(std::move(body)); });
    if (reply.wait_for(std::chrono::seconds(20)) != std::future_status::ready) return std::nullopt;
    return reply.get();
  }
};

TEST_F(ClipboardStandin, AHungXclipIsEndedAndEveryCommandStillAnswers) {
  bin.hung("xclip");
  // More cycles than the runtime has workers: each used to keep one for good.
  for (int cycle = 0; cycle < 6; ++cycle) {
    ASSERT_EQ(answer("clipboard_watch_start"), "null") << "cycle " << cycle;
    std::size_t before = bin.runs_of("xclip");
    ASSERT_TRUE(wait_until([&] { return bin.runs_of("xclip") > before; })) << "cycle " << cycle;
    ASSERT_EQ(answer("clipboard_watch_stop"), "null") << "cycle " << cycle;
  }
  EXPECT_EQ(answer("clipboard_watch_status"), "false");
  auto actions = answer("dbus_list_actions");
  ASSERT_TRUE(actions.has_value());
  EXPECT_EQ(Json::parse(*actions).size(), 10u);
  EXPECT_TRUE(bin.hung_ended()) << "an xclip stand-in or its child still runs";
  EXPECT_GE(bin.hung_pids().size(), 12u);
}

TEST_F(ClipboardStandin, AStopAndStartWithinOneIntervalLeaveOneLoop) {
  bin.standin("xclip", "exit 1");
  t.call("clipboard_watch_start");
  ASSERT_TRUE(wait_until([&] { return bin.runs_of("xclip") >= 1; }));
  auto since = std::chrono::steady_clock::now();
  std::size_t before = bin.runs_of("xclip");
  t.call("clipboard_watch_stop");
  t.call("clipboard_watch_start");
  // Ten readings take one loop ten intervals, two loops only half as long.
  ASSERT_TRUE(wait_until([&] { return bin.runs_of("xclip") - before >= 10; }));
  std::size_t runs = bin.runs_of("xclip") - before;
  auto elapsed = std::chrono::steady_clock::now() - since;
  // One loop waits a whole interval before each reading, so it cannot read more often than this;
  // one more for a reading of the old loop already under way. A busy machine only reads less.
  auto due = static_cast<std::size_t>(elapsed / interval) + 2;
  EXPECT_LE(runs, due);
  EXPECT_GE(runs, 1u);
}

TEST(ClipboardState, DefaultsToTwoSecondsAndStoppedWhenNotRunning) {
  ClipboardWatcher w;
  EXPECT_EQ(w.interval, std::chrono::milliseconds(2000));
  EXPECT_FALSE(w.running);
  TestApp t{{register_desktop_commands}, false};
  t.app.clipboard = make_shared_state<ClipboardWatcher>();
  testing::internal::CaptureStdout();
  EXPECT_EQ(t.call("clipboard_watch_stop"), nullptr);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "📋 Clipboard-Watch gestoppt\n");
}

}  // namespace
}  // namespace tandrel::test
