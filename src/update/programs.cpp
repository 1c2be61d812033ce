/*
 * Starts a program with posix_spawnp, moves data through pipes in a poll loop, then reaps the
 * child with waitpid. The order matters: pipes are drained to their end before the wait, because a
 * child blocked on a full pipe would never exit. Nothing here throws for a failed start or a
 * failing program; the result carries the error numbers and the raw wait status, which success()
 * and describe_status() interpret. No time limit applies, so a call lasts as long as the child
 * keeps its streams open and runs.
 */
#include "update/programs.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <pthread.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

extern char** environ;

namespace tandrel::update {

// The status starts at 0, which reads as a normal exit with code 0, so spawn_error has to be
// tested as well. A write_error does not count here.
bool ProgramRun::success() const { return spawn_error == 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0; }

std::string os_error(int err) { return fmt::format("{} (os error {})", std::strerror(err), err); }

// Expects the raw value from waitpid, not an exit code: on Linux an exit with 2 arrives as 512,
// while a plain 2 would be read as signal 2.
std::string describe_status(int status) {
  if (WIFEXITED(status)) return fmt::format("exit status: {}", WEXITSTATUS(status));
  if (WIFSIGNALED(status)) {
    int sig = WTERMSIG(status);
    // The abbreviation comes without "SIG" and is null for signals that have none, such as the
    // real-time ones.
    const char* name = sigabbrev_np(sig);
    std::string s = name ? fmt::format("signal: {} (SIG{})", sig, name) : fmt::format("signal: {}", sig);
    if (WCOREDUMP(status)) s += " (core dumped)";
    return s;
  }
  return fmt::format("unrecognised wait status: {} {:#x}", status, status);
}

ProgramRun run_program(const std::vector<std::string>& argv, const std::optional<std::filesystem::path>& cwd,
                       bool capture) {
  ProgramRun r;
  int out_pipe[2] = {-1, -1}, err_pipe[2] = {-1, -1};
  // Close-on-exec keeps these descriptors out of other programs started meanwhile; a stray copy of
  // a write end would hold back the end of the output. The copies made by dup2 lose the flag and
  // stay open in the child.
  if (capture && (::pipe2(out_pipe, O_CLOEXEC) != 0 || ::pipe2(err_pipe, O_CLOEXEC) != 0)) {
    // Saved first, since close may change errno. Ends still at -1 were never opened.
    r.spawn_error = errno;
    for (int fd : {out_pipe[0], out_pipe[1], err_pipe[0], err_pipe[1]})
      if (fd >= 0) ::close(fd);
    return r;
  }
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_init(&attr);
  // Blocked and ignored signals survive an exec, so the child gets an empty mask and the default
  // SIGPIPE action, whatever this process has set.
  sigset_t empty, defaults;
  sigemptyset(&empty);
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigmask(&attr, &empty);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  if (capture) {
    posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err_pipe[1], 2);
  }
  // Changes the directory in the child only; the directory of this process is shared by all its
  // threads.
  if (cwd) posix_spawn_file_actions_addchdir_np(&actions, cwd->c_str());
  std::vector<char*> args;
  // The pointers refer into argv, which must outlive the spawn call and hold at least the program
  // name.
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  int rc = posix_spawnp(&pid, args[0], &actions, &attr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  // The parent's write ends must go before reading starts, or read would never report the end of
  // the output.
  if (capture) {
    ::close(out_pipe[1]);
    ::close(err_pipe[1]);
  }
  // posix_spawnp returns the error number itself. No child exists then, so there is nothing to
  // wait for.
  if (rc != 0) {
    r.spawn_error = rc;
    if (capture) {
      ::close(out_pipe[0]);
      ::close(err_pipe[0]);
    }
    return r;
  }
  if (capture) {
    // Both streams at once, so a child filling one pipe never stalls on the other.
    pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
    std::string* into[2] = {&r.out, &r.err};
    int open = 2;
    char buf[65536];
    while (open > 0) {
      if (::poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        break;
      }
      for (int i = 0; i < 2; ++i) {
        // A hang-up also leads to a read, because the pipe may still hold data; only a read of 0
        // bytes marks the end.
        if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
        ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
        if (n > 0) {
          into[i]->append(buf, static_cast<std::size_t>(n));
        } else if (n == 0 || errno != EINTR) {
          ::close(fds[i].fd);
          // poll skips entries with a negative descriptor, so the other stream can go on alone.
          fds[i].fd = -1;
          --open;
        }
      }
    }
    for (auto& f : fds)
      if (f.fd >= 0) ::close(f.fd);
  }
  while (::waitpid(pid, &r.status, 0) < 0 && errno == EINTR) {
  }
  return r;
}

}  // namespace tandrel::update

namespace tandrel::update {

// A failed write ends only the input: output is still collected and the child still awaited. A
// caller that needs all input delivered must look at write_error besides success().
ProgramRun run_program_with_input(const std::vector<std::string>& argv, const std::string& input) {
  ProgramRun r;
  int in_pipe[2] = {-1, -1}, out_pipe[2] = {-1, -1}, err_pipe[2] = {-1, -1};
  if (::pipe2(in_pipe, O_CLOEXEC) != 0 || ::pipe2(out_pipe, O_CLOEXEC) != 0 || ::pipe2(err_pipe, O_CLOEXEC) != 0) {
    r.spawn_error = errno;
    for (int fd : {in_pipe[0], in_pipe[1], out_pipe[0], out_pipe[1], err_pipe[0], err_pipe[1]})
      if (fd >= 0) ::close(fd);
    return r;
  }
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_init(&attr);
  sigset_t empty, defaults;
  sigemptyset(&empty);
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigmask(&attr, &empty);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  posix_spawn_file_actions_adddup2(&actions, in_pipe[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err_pipe[1], 2);
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  int rc = posix_spawnp(&pid, args[0], &actions, &attr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  ::close(in_pipe[0]);
  ::close(out_pipe[1]);
  ::close(err_pipe[1]);
  if (rc != 0) {
    r.spawn_error = rc;
    for (int fd : {in_pipe[1], out_pipe[0], err_pipe[0]}) ::close(fd);
    return r;
  }
  // Writes must not raise SIGPIPE in this process when the child closes its input early.
  ::fcntl(in_pipe[1], F_SETFL, ::fcntl(in_pipe[1], F_GETFL) | O_NONBLOCK);
  // The pipe is non-blocking, so a write may take only part. If the first takes 65536 of 100000
  // bytes, the next starts at offset 65536 with 34464 left.
  std::size_t written = 0;
  int in_fd = in_pipe[1];
  // Closing at once gives the child its end of input. In the loop, a write of zero bytes would
  // return 0 and be recorded as EIO.
  if (input.empty()) {
    ::close(in_fd);
    in_fd = -1;
  }
  pollfd fds[3] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}, {in_fd, POLLOUT, 0}};
  std::string* into[2] = {&r.out, &r.err};
  char buf[65536];
  while (fds[0].fd >= 0 || fds[1].fd >= 0 || fds[2].fd >= 0) {
    if (::poll(fds, 3, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
      if (n > 0) {
        into[i]->append(buf, static_cast<std::size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        ::close(fds[i].fd);
        fds[i].fd = -1;
      }
    }
    if (fds[2].fd >= 0 && (fds[2].revents & (POLLOUT | POLLERR | POLLHUP))) {
      // SIGPIPE blocked for this thread during the write, and a pending one taken away: a child that
      // closed its input gives EPIPE here, not the death of the process.
      sigset_t pipe_set, old_set;
      sigemptyset(&pipe_set);
      sigaddset(&pipe_set, SIGPIPE);
      pthread_sigmask(SIG_BLOCK, &pipe_set, &old_set);
      ssize_t n = ::write(fds[2].fd, input.data() + written, input.size() - written);
      // Kept because the signal calls below may change errno, which the failure test still needs.
      int write_errno = errno;
      if (n < 0 && write_errno == EPIPE) {
        timespec zero{0, 0};
        // The zero timeout takes the pending signal without waiting. This has to happen before the
        // old mask returns, or the signal would be delivered then.
        sigtimedwait(&pipe_set, nullptr, &zero);
      }
      pthread_sigmask(SIG_SETMASK, &old_set, nullptr);
      errno = write_errno;
      if (n > 0) written += static_cast<std::size_t>(n);
      // EINTR and EAGAIN are no failures; the next round tries again from the same offset.
      bool failed = n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN);
      if (failed && r.write_error == 0) r.write_error = n == 0 ? EIO : errno;
      // Closing also after the last byte matters: a child that reads until end of input would
      // otherwise wait forever.
      if (failed || written == input.size()) {
        ::close(fds[2].fd);
        fds[2].fd = -1;
      }
    }
  }
  for (auto& f : fds)
    if (f.fd >= 0) ::close(f.fd);
  // Reaps the child so that no zombie stays behind; a signal that interrupts the wait only repeats
  // it.
  while (::waitpid(pid, &r.status, 0) < 0 && errno == EINTR) {
  }
  return r;
}

}  // namespace tandrel::update
