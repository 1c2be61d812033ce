// A writer process killed in the middle of its stream leaves a sound file with every row it had
// reported as committed.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <set>

#include "store_support.h"

extern char** environ;

namespace tandrel {
namespace {

std::string content_for(long i) {
  std::string s;
  while (s.size() < 3000) s += "Zeile " + std::to_string(i) + " äöü ";
  return s;
}

// The child and its pipe; whatever happens in the test, the child is killed and reaped.
struct Writer {
  pid_t pid = -1;
  int out = -1;
  int status = 0;
  bool reaped = false;

  ~Writer() {
    if (pid > 0 && !reaped) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
    }
    if (out >= 0) close(out);
  }
  void kill_and_reap() {
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    reaped = true;
  }
};

TEST(StoreCrash, KilledWriterLeavesEveryReportedRow) {
  test::TempDir dir;
  std::string db_path = (dir / "tandrel.db").string();
  int fds[2];
  ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);

  Writer w;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 3);  // dup2 clears close-on-exec on fd 3
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  std::string exe = STORE_CRASH_WRITER;
  char* argv[] = {exe.data(), db_path.data(), nullptr};
  int rc = posix_spawn(&w.pid, exe.c_str(), &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  close(fds[1]);
  w.out = fds[0];
  ASSERT_EQ(rc, 0);

  std::string session_id;
  std::vector<std::string> messages, events;
  std::string buffer;
  bool killed = false;
  char chunk[4096];
  for (;;) {
    ssize_t n = read(w.out, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;  // the child is gone and the pipe drained
    buffer.append(chunk, static_cast<std::size_t>(n));
    std::size_t nl;
    while ((nl = buffer.find('\n')) != std::string::npos) {
      std::string line = buffer.substr(0, nl);
      buffer.erase(0, nl + 1);
      if (line.rfind("s ", 0) == 0)
        session_id = line.substr(2);
      else if (line[0] == 'm')
        messages.push_back(line);
      else if (line[0] == 'e')
        events.push_back(line);
    }
    // Kill it mid-stream: it keeps writing while we read.
    if (!killed && messages.size() >= 400) {
      w.kill_and_reap();
      killed = true;
    }
  }
  if (!killed) w.kill_and_reap();
  ASSERT_TRUE(killed) << "the writer stopped early (status " << w.status << ")";
  ASSERT_TRUE(WIFSIGNALED(w.status));
  EXPECT_EQ(WTERMSIG(w.status), SIGKILL);
  ASSERT_FALSE(session_id.empty());

  // The next start opens the same file (recovering the write-ahead log).
  Database db = Database::open(db_path);
  {
    auto st = db.prepare("PRAGMA integrity_check");
    ASSERT_TRUE(st.step());
    EXPECT_EQ(st.text(0), "ok");
  }
  std::map<std::string, std::string> stored;
  {
    auto st = db.prepare("SELECT id, content, session_id FROM messages");
    while (st.step()) {
      EXPECT_EQ(st.text(2), session_id);
      stored[st.text(0)] = st.text(1);
    }
  }
  for (const auto& id : messages) {
    auto it = stored.find(id);
    ASSERT_NE(it, stored.end()) << id << " was reported committed but is missing";
    EXPECT_EQ(it->second, content_for(std::stol(id.substr(1)))) << id;
  }
  std::set<std::string> stored_events;
  {
    auto st = db.prepare("SELECT id FROM monitor_events");
    while (st.step()) stored_events.insert(st.text(0));
  }
  for (const auto& id : events) EXPECT_TRUE(stored_events.count(id)) << id;
  {
    auto st = db.prepare("SELECT occurrence_count FROM error_tracker WHERE error_hash = 'h'");
    ASSERT_TRUE(st.step());
    EXPECT_GE(st.integer(0), static_cast<std::int64_t>(events.size()));
  }
  // At most the one write in flight may be there beyond the reported ones.
  EXPECT_LE(stored.size(), messages.size() + 1);
}

}  // namespace
}  // namespace tandrel
