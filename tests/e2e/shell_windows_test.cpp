// The real desktop shell with a window opened in code, and its restart, under Xvfb (through
// tests/e2e/probe/window_probe.cpp): the loop ends only when the last open window is closed,
// and a restart runs the file at the executable's path again with nothing of the old run open.
#include <gtest/gtest.h>

#include "display_test.h"

namespace {

using namespace e2e;
namespace fs = std::filesystem;

class ShellWindows : public DisplayTest {};

TEST_F(ShellWindows, TheLoopEndsWhenTheLastOpenWindowIsClosed) {
  struct Case {
    const char* first;
    const char* second;
  } cases[] = {
      {"Tandrel", "Zweitfenster"},  // the main window first: the other one keeps the application
      {"Zweitfenster", "Tandrel"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("closing ") + c.first + " first");
    Child probe({WINDOW_PROBE_EXE, "windows"}, sandbox_.env(xvfb_->display()), true);
    ASSERT_TRUE(probe.wait_for_line_start("PROBE-READY", kStartTimeout)) << probe.out() << probe.err();
    const std::string display = xvfb_->display();
    ASSERT_TRUE(eventually(
        [&] { return window_viewable(display, "Tandrel") && window_viewable(display, "Zweitfenster"); }, kStepTimeout));

    ASSERT_TRUE(send_close_request(display, c.first));
    ASSERT_TRUE(eventually([&] { return !window_viewable(display, c.first); }, kStepTimeout));
    // Had the loop ended here, the other window would be gone with the process and the exit
    // line would name it as still open.
    ASSERT_TRUE(send_close_request(display, c.second)) << probe.out();
    auto status = probe.wait_exit(kStepTimeout);
    ASSERT_TRUE(status.has_value()) << probe.out();
    EXPECT_EQ(*status, 0) << probe.out() << probe.err();
    EXPECT_NE(probe.out().find("PROBE-EXIT open=\n"), std::string::npos) << probe.out();
  }
}

TEST_F(ShellWindows, RestartRunsTheFileAtTheExecutablesPathAgainWithNothingOfTheOldRunOpen) {
  // A copy of its own, since a self-update moves the running file aside and puts the new one in
  // its place.
  const fs::path bin = sandbox_.root() / "bin";
  fs::create_directories(bin);
  const fs::path exe = bin / "tandrel-probe";
  fs::copy_file(WINDOW_PROBE_EXE, exe);
  std::vector<std::string> env = sandbox_.env(xvfb_->display());
  env.push_back("PROBE_SWAP_EXE=1");
  Child probe({exe.string(), "restart"}, env, true);
  auto status = probe.wait_exit(kStartTimeout);
  ASSERT_TRUE(status.has_value()) << probe.out();
  EXPECT_EQ(*status, 0) << probe.out() << probe.err();

  const std::string out = probe.out();
  std::vector<std::string> lines = lines_starting_with(out, {"PROBE-"});
  ASSERT_EQ(lines.size(), 4u) << out;
  EXPECT_EQ(lines[0].rfind("PROBE-START gen=1 ", 0), 0u) << lines[0];
  EXPECT_EQ(lines[1], "PROBE-EXIT gen=1");
  EXPECT_EQ(lines[2].rfind("PROBE-START gen=2 ", 0), 0u) << lines[2];
  EXPECT_EQ(lines[3], "PROBE-EXIT gen=2");
  // The same process, started anew from the new file, with nothing open beyond its standard
  // streams (the first run's display connection, sockets and pipes are all gone).
  EXPECT_EQ(value_after(lines[0], " pid=", ' '), value_after(lines[2], " pid=", ' '));
  EXPECT_EQ(value_after(lines[0], " exe=", ' '), exe.string());
  EXPECT_EQ(value_after(lines[2], " exe=", ' '), exe.string());
  EXPECT_EQ(value_after(lines[2], " fds=", '\n'), "0,1,2");
  EXPECT_TRUE(fs::exists(exe.string() + ".old"));
}

}  // namespace
