// Random ids: the version-4 text form, and no sequence shared with a copy of the process.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <regex>
#include <set>

#include "util/text.h"

namespace tandrel {
namespace {

TEST(Uuid, VersionFourTextForm) {
  const std::regex form("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
  std::set<std::string> seen;
  for (int i = 0; i < 1000; ++i) {
    std::string id = text::uuid_v4();
    EXPECT_TRUE(std::regex_match(id, form)) << id;
    seen.insert(id);
  }
  EXPECT_EQ(seen.size(), 1000u);
}

TEST(Uuid, AForkedCopyDrawsOtherIds) {
  text::uuid_v4();  // whatever state the generator keeps is made before the copy
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    std::string id = text::uuid_v4();
    ssize_t ignored = ::write(fds[1], id.data(), id.size());
    (void)ignored;
    ::_exit(0);
  }
  ::close(fds[1]);
  std::string mine = text::uuid_v4();
  char buf[64];
  ssize_t n = ::read(fds[0], buf, sizeof buf);
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  ASSERT_EQ(n, 36);
  EXPECT_NE(std::string(buf, 36), mine);
}

}  // namespace
}  // namespace tandrel
