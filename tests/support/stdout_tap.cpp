#include "stdout_tap.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <sstream>
#include <stdexcept>

namespace tandrel::test {

StdoutTap::StdoutTap() {
  std::fflush(stdout);
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) throw std::runtime_error("pipe failed");
  saved_ = ::fcntl(1, F_DUPFD_CLOEXEC, 3);
  int flags = ::fcntl(fds[1], F_GETFL);
  ::fcntl(fds[1], F_SETFL, flags & ~O_NONBLOCK);  // writers block when it is full, never fail
  ::dup2(fds[1], 1);
  ::close(fds[1]);
  read_fd_ = fds[0];
  // Keeps the pipe drained; text() drains it too, so a line printed before it is always there.
  reader_ = std::thread([this] {
    for (;;) {
      pollfd p{read_fd_, POLLIN, 0};
      if (::poll(&p, 1, -1) < 0 && errno != EINTR) break;
      std::lock_guard lock(mutex_);
      if (!drain_locked()) break;
    }
  });
}

bool StdoutTap::drain_locked() const {
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(read_fd_, buf, sizeof buf);
    if (n > 0) {
      text_.append(buf, static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
    return false;  // end of the pipe
  }
}

StdoutTap::~StdoutTap() {
  std::fflush(stdout);
  ::dup2(saved_, 1);
  ::close(saved_);
  reader_.join();
  ::close(read_fd_);
  // Show what was printed, for failing tests.
  std::string t = text_;
  std::fwrite(t.data(), 1, t.size(), stdout);
  std::fflush(stdout);
}

std::string StdoutTap::text() const {
  std::fflush(stdout);
  std::lock_guard lock(mutex_);
  drain_locked();
  return text_;
}

int StdoutTap::count(const std::string& needle) const {
  std::istringstream in(text());
  int n = 0;
  for (std::string line; std::getline(in, line);)
    if (line.find(needle) != std::string::npos) ++n;
  return n;
}

}  // namespace tandrel::test
