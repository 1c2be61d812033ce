#pragma once
// Starting outside programs directly (no shell): argv[0] is looked up on PATH, every argument is
// one argv element, the application's environment and working directory are inherited.
#include <sys/types.h>

#include <chrono>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace tandrel {

// The program could not be started; `code` is the errno.
class StartError : public std::runtime_error {
 public:
  explicit StartError(int code);
  int code() const { return code_; }

 private:
  int code_;
};

// The program ran past its time limit; it and whatever it started in its process group were
// ended and reaped. what(): "Zeitlimit von 30 s überschritten, Programm beendet".
class TimedOut : public std::runtime_error {
 public:
  explicit TimedOut(std::chrono::milliseconds limit);
  std::chrono::milliseconds limit() const { return limit_; }

 private:
  std::chrono::milliseconds limit_;
};

// "No such file or directory (os error 2)".
std::string os_error(int code);

struct Finished {
  bool exited = false;  // false: ended by a signal
  int code = 0;         // exit code, or the signal number
  bool core_dumped = false;
  int input_error = 0;  // errno of a failed write of the standard input (0: written whole)
  std::string out;      // raw bytes
  std::string err;
  bool cut = false;     // an output went past RunOptions::output_limit: it holds only that much
  bool success() const { return exited && code == 0; }
  // "exit status: 2", "signal: 9 (SIGKILL)" or "signal: 11 (SIGSEGV) (core dumped)".
  std::string status_text() const;
};

struct RunOptions {
  std::vector<std::pair<std::string, std::string>> env;  // set on top of the application's
  std::optional<std::string> input;                      // standard input (else empty)
  std::optional<std::string> cwd;                        // working directory (else the application's)
  // The longest wait (else none). A program that runs past it is started in a process group of
  // its own: the group gets SIGTERM, SIGKILL after `kill_grace`, and the program is reaped.
  std::optional<std::chrono::milliseconds> time_limit;
  std::chrono::milliseconds kill_grace{500};
  // The most of each output that is kept (else all). Past it, that pipe is closed: the program's
  // next write to it fails (SIGPIPE), and what it wrote is never held whole.
  std::optional<std::size_t> output_limit;
};

// Runs the program with empty (or the given) standard input and both outputs collected, and
// waits for it. Throws StartError, and TimedOut when it ran past its time limit.
Finished run_and_wait(const std::vector<std::string>& argv, const RunOptions& options = {});

// `which name` starts and ends with exit code 0 (within the limit, when one is given). Throws
// StartError when `which` itself cannot be started (no descriptor or process free): that says
// nothing about whether the program is there.
bool is_installed(const std::string& name, std::optional<std::chrono::milliseconds> time_limit = std::nullopt);

// Starts the program with the application's standard streams and does not wait; it is reaped in
// the background when it ends. Throws StartError.
void start_detached(const std::vector<std::string>& argv);

// A child whose handle is kept: it is reaped in the background, and a signal reaches it only
// while it has not been reaped, so its process id can never name another process.
class WatchedChild {
 public:
  // Throws StartError.
  static std::shared_ptr<WatchedChild> start(const std::vector<std::string>& argv);
  ~WatchedChild();

  pid_t pid() const { return pid_; }
  bool alive();
  // Calls f(pid) while the child is known to be unreaped (alive or a zombie); false when it has
  // already been reaped and f was not called.
  template <class F>
  bool while_unreaped(F&& f);
  // Waits up to `ms` milliseconds for the child to end; its status when it did.
  std::optional<Finished> wait_for_end(int ms);

 private:
  struct Impl;
  explicit WatchedChild(pid_t pid);
  bool lock_unreaped();
  void unlock();
  pid_t pid_;
  std::shared_ptr<Impl> impl_;
};

template <class F>
bool WatchedChild::while_unreaped(F&& f) {
  if (!lock_unreaped()) return false;
  try {
    f(pid_);
  } catch (...) {
    unlock();
    throw;
  }
  unlock();
  return true;
}

}  // namespace tandrel
