// The bridge reader's throughput from socket bytes to emitted events, beside a plain read-and-split
// of the same bytes over the same kind of socket in the same run. Run by hand:
//   ninja -C build bench_bridge_reader && build/bench/bench_bridge_reader
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#include "bridge/reader.h"
#include "bridge/state.h"
#include "command/context.h"
#include "command/events.h"
#include "util/shared.h"

using namespace tandrel;
using Clock = std::chrono::steady_clock;

namespace {

class CountingSink final : public EventSink {
 public:
  void emit(const std::string&, std::string payload) override {
    events.fetch_add(1, std::memory_order_relaxed);
    bytes.fetch_add(payload.size(), std::memory_order_relaxed);
  }
  std::atomic<std::size_t> events{0};
  std::atomic<std::size_t> bytes{0};
};

// Feeds `stream` into one end of a socket pair from a thread of its own and runs `consume` on the
// other end; answers the seconds from the first byte to the end of `consume`.
template <class Consume>
double timed(const std::string& stream, Consume consume) {
  int fds[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) std::abort();
  auto start = Clock::now();
  std::thread writer([&] {
    std::string_view rest(stream);
    while (!rest.empty()) {
      ssize_t n = ::send(fds[1], rest.data(), rest.size(), MSG_NOSIGNAL);
      if (n <= 0) break;
      rest.remove_prefix(static_cast<std::size_t>(n));
    }
    ::close(fds[1]);
  });
  consume(fds[0]);
  auto end = Clock::now();
  writer.join();
  ::close(fds[0]);
  return std::chrono::duration<double>(end - start).count();
}

// The floor: read through the same 8192-byte buffer and find the line ends.
std::size_t read_and_split(int fd) {
  char buf[8192];
  std::size_t lines = 0;
  std::string pending;
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n <= 0) break;
    std::string_view chunk(buf, static_cast<std::size_t>(n));
    while (!chunk.empty()) {
      const void* hit = std::memchr(chunk.data(), '\n', chunk.size());
      if (!hit) {
        pending.append(chunk);
        break;
      }
      std::size_t len = static_cast<std::size_t>(static_cast<const char*>(hit) - chunk.data());
      pending.append(chunk.substr(0, len));
      ++lines;
      pending.clear();
      chunk.remove_prefix(len + 1);
    }
  }
  return lines;
}

void run(const char* name, const std::string& stream, std::size_t expected_events) {
  double best_reader = 1e9, best_plain = 1e9;
  for (int round = 0; round < 3; ++round) {
    CountingSink sink;
    AppContext app;
    app.events = &sink;
    app.claude = make_shared_state<ClaudeState>();  // no Database: results change no session
    best_reader = std::min(best_reader, timed(stream, [&](int fd) { pump_bridge_stream(app, fd); }));
    if (sink.events != expected_events) {
      std::fprintf(stderr, "%s: %zu events instead of %zu\n", name, sink.events.load(), expected_events);
      std::exit(1);
    }
    std::size_t lines = 0;
    best_plain = std::min(best_plain, timed(stream, [&](int fd) { lines = read_and_split(fd); }));
    if (lines != expected_events) std::exit(1);
  }
  double mb = static_cast<double>(stream.size()) / (1024.0 * 1024.0);
  std::printf("%-28s %9zu events %8.1f MiB | reader %10.0f events/s %8.1f MiB/s | read+split %10.0f events/s "
              "%8.1f MiB/s | ratio %.1fx\n",
              name, expected_events, mb, expected_events / best_reader, mb / best_reader, expected_events / best_plain,
              mb / best_plain, best_reader / best_plain);
}

}  // namespace

int main() {
  {
    const std::string line =
        R"({"type":"event","event":"text","payload":{"text":"Hallo Welt, ein kleines Stück Antwort – mit Umlauten."}})"
        "\n";
    const std::size_t n = 300000;
    std::string stream;
    stream.reserve(line.size() * n);
    for (std::size_t i = 0; i < n; ++i) stream += line;
    run("small text events", stream, n);
  }
  {
    std::string text;
    for (int i = 0; i < 4096; ++i) text += "Zeile " + std::to_string(i) + " eines großen Ergebnisses\\n";
    const std::string line = R"({"type":"event","event":"result","payload":{"session_id":"claude-1","cost":0.25,)"
                             R"("tokens":{"input":12000,"output":34000},"model":"opus","text":")" +
                             text + "\"}}\n";
    const std::size_t n = 300;
    std::string stream;
    for (std::size_t i = 0; i < n; ++i) stream += line;
    run("large results (~150 KiB)", stream, n);
  }
  return 0;
}
