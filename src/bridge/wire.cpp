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
#include "util/json_dump.h"

namespace tandrel {
namespace {

std::string errno_text(int err) { return std::strerror(err); }

// Says the production deadline, whichever one was set.
const char* const kTimeoutText = "Bridge liest nicht mehr: Schreiben nach 5 s abgebrochen";

// Writes everything within `deadline` in all. Each write is non-blocking and waits for room
// with poll, so a reader that stops reading cannot hold the caller (and the bridge's lock) for
// longer. Returns 0, an errno value, or -1 for a timeout.
// `written` receives the number of bytes that went out.
template <class WriteFn>
int write_with_deadline(int fd, std::string_view data, std::chrono::milliseconds limit, WriteFn write_some,
                        std::size_t& written) {
  auto deadline = std::chrono::steady_clock::now() + limit;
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
int send_all(int fd, std::string_view data, std::chrono::milliseconds limit) {
  std::size_t written = 0;
  return write_with_deadline(
      fd, data, limit,
      [](int f, std::string_view d) { return ::send(f, d.data(), d.size(), MSG_NOSIGNAL | MSG_DONTWAIT); }, written);
}

// The child's input pipe is non-blocking on our side. SIGPIPE is blocked for this thread while
// writing and a SIGPIPE raised by the write is consumed, so a child that has gone away gives
// EPIPE instead of ending the application.
int write_pipe_all(int fd, std::string_view data, std::chrono::milliseconds limit, std::size_t& written) {
  sigset_t pipe_set, old_set;
  sigemptyset(&pipe_set);
  sigaddset(&pipe_set, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe_set, &old_set);
  sigset_t pending;
  sigpending(&pending);
  bool was_pending = sigismember(&pending, SIGPIPE) == 1;

  int result = write_with_deadline(
      fd, data, limit, [](int f, std::string_view d) { return ::write(f, d.data(), d.size()); }, written);

  if (result == EPIPE && !was_pending) {
    timespec zero{0, 0};
    while (sigtimedwait(&pipe_set, nullptr, &zero) < 0 && errno == EINTR) {
    }
  }
  pthread_sigmask(SIG_SETMASK, &old_set, nullptr);
  return result;
}

}  // namespace

void write_bridge_line(BridgeConnection& link, std::string_view line, std::chrono::milliseconds deadline) {
  std::string framed;
  framed.reserve(line.size() + 1);
  framed.append(line);
  framed.push_back('\n');

  if (auto* uds = std::get_if<UdsConnection>(&link)) {
    int rc = send_all(uds->stream.get(), framed, deadline);
    if (rc == -1) {
      // Some of the line may have gone out: end this link so that its reader reconnects with a
      // clean stream instead of the daemon seeing a torn line.
      ::shutdown(uds->stream.get(), SHUT_RDWR);
      throw CommandError(kTimeoutText);
    }
    if (rc != 0) throw CommandError(errno_text(rc));
    return;
  }
  if (auto* stdio = std::get_if<StdioConnection>(&link)) {
    if (stdio->line_open) framed.insert(framed.begin(), '\n');
    std::size_t written = 0;
    int rc = write_pipe_all(stdio->stdin_pipe.get(), framed, deadline, written);
    if (written > 0) stdio->line_open = framed[written - 1] != '\n';
    if (rc == -1) throw CommandError(kTimeoutText);
    if (rc != 0) throw CommandError(errno_text(rc));
    return;
  }
  throw CommandError("Bridge nicht verbunden");
}

namespace {
// The members every request has; nlohmann::json keeps members sorted by name.
nlohmann::json request(const char* command, const std::string& id) {
  nlohmann::json req;
  req["command"] = command;
  req["id"] = id;
  return req;
}
}  // namespace

std::string request_line(const daemon_request::Message& r, const std::string& id) {
  auto req = request("message", id);
  req["message"] = r.message;
  if (r.context && !r.context->empty()) req["context"] = *r.context;
  if (r.resume_session_id && !r.resume_session_id->empty()) req["resumeSessionId"] = *r.resume_session_id;
  return dump_json(req);
}

std::string request_line(const daemon_request::SetMode& r, const std::string& id) {
  auto req = request("set-mode", id);
  req["mode"] = r.mode;
  return dump_json(req);
}

std::string request_line(const daemon_request::SetModel& r, const std::string& id) {
  auto req = request("set-model", id);
  req["model"] = r.model;
  return dump_json(req);
}

std::string request_line(const daemon_request::SetContext& r, const std::string& id) {
  auto req = request("set-context", id);
  req["context"] = r.context;
  return dump_json(req);
}

std::string request_line(const daemon_request::Stop&, const std::string& id) {
  auto req = request("stop", id);
  req["message"] = "";
  return dump_json(req);
}

std::string request_line(const daemon_request::SetMcpServers& r, const std::string& id) {
  // "servers" sorts last: the object's text is appended as it is instead of being parsed again.
  std::string line = dump_json(request("set-mcp-servers", id));
  line.pop_back();
  line += ",\"servers\":";
  line += r.servers_json;
  line += '}';
  return line;
}

std::string request_line(const daemon_request::SetOllamaConfig& r, const std::string& id) {
  auto req = request("set-ollama-config", id);
  req["endpoint"] = r.endpoint ? nlohmann::json(*r.endpoint) : nlohmann::json(nullptr);
  req["model"] = r.model ? nlohmann::json(*r.model) : nlohmann::json(nullptr);
  return dump_json(req);
}

std::string request_line(const daemon_request::LocalQuery& r, const std::string& id) {
  auto req = request("local-query", id);
  req["message"] = r.message;
  return dump_json(req);
}

}  // namespace tandrel
