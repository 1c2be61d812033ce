#include "bridge/wire.h"

#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <time.h>

#include <cerrno>
#include <cstring>

#include <nlohmann/json.hpp>

#include "bridge/state.h"
#include "command/command.h"
#include "command/context.h"

namespace tandrel {
namespace {

std::string errno_text(int err) { return std::strerror(err); }

const char* const kTimeoutText = "Bridge liest nicht mehr: Schreiben nach 5 s abgebrochen";

// Writes everything within kBridgeWriteTimeout in all. Each write is non-blocking and waits for
// room with poll, so a reader that stops reading cannot hold the caller (and the ClaudeState
// lock) for longer. Returns 0, an errno value, or -1 for a timeout.
// `written` receives the number of bytes that went out.
template <class WriteFn>
int write_with_deadline(int fd, std::string_view data, WriteFn write_some, std::size_t& written) {
  auto deadline = std::chrono::steady_clock::now() + kBridgeWriteTimeout;
  written = 0;
  while (!data.empty()) {
    ssize_t n = write_some(fd, data);
    if (n >= 0) {
      data.remove_prefix(static_cast<std::size_t>(n));
      written += static_cast<std::size_t>(n);
      continue;
    }
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return errno;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return -1;
    pollfd p{fd, POLLOUT, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) == 0) return -1;
  }
  return 0;
}

// MSG_NOSIGNAL: a peer that has gone away gives EPIPE, never SIGPIPE.
int send_all(int fd, std::string_view data) {
  std::size_t written = 0;
  return write_with_deadline(
      fd, data,
      [](int f, std::string_view d) { return ::send(f, d.data(), d.size(), MSG_NOSIGNAL | MSG_DONTWAIT); }, written);
}

// The child's input pipe is non-blocking on our side. SIGPIPE is blocked for this thread while
// writing and a SIGPIPE raised by the write is consumed, so a child that has gone away gives
// EPIPE instead of ending the application.
int write_pipe_all(int fd, std::string_view data, std::size_t& written) {
  sigset_t pipe_set, old_set;
  sigemptyset(&pipe_set);
  sigaddset(&pipe_set, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe_set, &old_set);
  sigset_t pending;
  sigpending(&pending);
  bool was_pending = sigismember(&pending, SIGPIPE) == 1;

  int result = write_with_deadline(
      fd, data, [](int f, std::string_view d) { return ::write(f, d.data(), d.size()); }, written);

  if (result == EPIPE && !was_pending) {
    timespec zero{0, 0};
    while (sigtimedwait(&pipe_set, nullptr, &zero) < 0 && errno == EINTR) {
    }
  }
  pthread_sigmask(SIG_SETMASK, &old_set, nullptr);
  return result;
}

}  // namespace

void write_bridge_line(ClaudeState& state, std::string_view line) {
  std::string framed;
  framed.reserve(line.size() + 1);
  framed.append(line);
  framed.push_back('\n');

  if (auto* uds = std::get_if<UdsConnection>(&state.connection)) {
    int rc = send_all(uds->stream.get(), framed);
    if (rc == -1) {
      // Some of the line may have gone out: end this link so that its reader reconnects with a
      // clean stream instead of the daemon seeing a torn line.
      ::shutdown(uds->stream.get(), SHUT_RDWR);
      throw CommandError(kTimeoutText);
    }
    if (rc != 0) throw CommandError(errno_text(rc));
    return;
  }
  if (auto* stdio = std::get_if<StdioConnection>(&state.connection)) {
    if (stdio->line_open) framed.insert(framed.begin(), '\n');
    std::size_t written = 0;
    int rc = write_pipe_all(stdio->stdin_pipe.get(), framed, written);
    if (written > 0) stdio->line_open = framed[written - 1] != '\n';
    if (rc == -1) throw CommandError(kTimeoutText);
    if (rc != 0) throw CommandError(errno_text(rc));
    return;
  }
  throw CommandError("Bridge nicht verbunden");
}

std::string send_request(AppContext& app, const std::function<std::string(const std::string& id)>& build) {
  auto state = app.claude->lock();
  state->request_counter += 1;
  std::string id = "req-" + std::to_string(state->request_counter);
  write_bridge_line(*state, build(id));
  return id;
}

std::string send_bridge_command(AppContext& app, std::string_view command, std::string_view message,
                                const std::optional<std::string>& context,
                                const std::optional<std::string>& resume_session_id) {
  return send_request(app, [&](const std::string& id) {
    nlohmann::json req;  // std::map: members come out sorted by name
    req["command"] = std::string(command);
    req["id"] = id;
    if (command == "message") {
      req["message"] = std::string(message);
      if (context && !context->empty()) req["context"] = *context;
      if (resume_session_id && !resume_session_id->empty()) req["resumeSessionId"] = *resume_session_id;
    } else if (command == "set-mode") {
      req["mode"] = std::string(message);
    } else if (command == "set-model") {
      req["model"] = std::string(message);
    } else if (command == "set-context") {
      req["context"] = std::string(message);
    } else {
      req["message"] = std::string(message);
    }
    return req.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  });
}

bool bridge_disconnected(AppContext& app) { return !app.claude->lock()->connected(); }

}  // namespace tandrel
