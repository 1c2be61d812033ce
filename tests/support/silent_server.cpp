/*
 * Accepts loopback connections and holds them open unanswered, so that a client has to run into
 * its own time limits. One thread accepts and stores the descriptors under the mutex, and each
 * arrival wakes wait_for_connections.
 */
#include "silent_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>

namespace tandrel::test {

SilentServer::SilentServer() {
  listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(listener_, 64) != 0 || ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
    throw std::runtime_error("silent server could not listen");
  // The address was bound with port 0, so the kernel chose the port and getsockname wrote it back.
  port_ = ntohs(addr.sin_port);
  thread_ = std::thread([this] { accept_loop(); });
}

SilentServer::~SilentServer() {
  stop_ = true;
  // Joining first means the thread can no longer use the listener or add to taken_ while the
  // descriptors are closed.
  thread_.join();
  for (int fd : taken_) ::close(fd);
  ::close(listener_);
}

bool SilentServer::wait_for_connections(std::size_t n) {
  std::unique_lock l(m_);
  return cv_.wait_for(l, std::chrono::minutes(2), [&] { return taken_.size() >= n; });
}

void SilentServer::accept_loop() {
  while (!stop_) {
    pollfd p{listener_, POLLIN, 0};
    // The 20 ms limit lets the loop notice stop_ when nobody connects.
    if (::poll(&p, 1, 20) <= 0) continue;
    int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    std::lock_guard l(m_);
    taken_.push_back(fd);
    cv_.notify_all();
  }
}

}  // namespace tandrel::test
