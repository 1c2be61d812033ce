// The bridge reader's throughput from socket bytes to emitted events, against a fair floor over
// the same bytes and the same kind of socket in the same run: the same 8192-byte reads, the same
// line splitter, the same UTF-8 check and one validating nlohmann parse per line (SAX accept, the
// cheapest full parse nlohmann has: every byte lexed, every string decoded, no tree). Anything the
// reader does beyond that — finding the event and its payload, the depth and duplicate rules,
// reading the records it interprets, copying the payload out, the log lines, the sink — is what
// the ratio measures. A read-and-split alone is printed as well, for scale.
//
// Paired rounds on the same stream after one unrecorded round (reader and fair floor take turns
// going first, then the split); the ratio reader time / fair floor time per round and as
// min / median / max. The goal is a ratio of at most 1.25
// (throughput at least 0.8x the fair floor).
//
// The reader's log lines (tool and agent events) go to /dev/null; the figures go to the terminal.
// Run by hand (not part of CI):  build/bench/bench_bridge_reader [rounds [part of a stream's name]]
// (default 7 rounds, every stream)
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "bridge/bridge.h"
#include "bridge/reader.h"
#include "command/context.h"
#include "command/events.h"
#include "util/lines.h"
#include "util/shared.h"

using namespace tandrel;
using Clock = std::chrono::steady_clock;

namespace {

std::FILE* report = stdout;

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

// Read through an 8192-byte buffer and find the line ends, nothing more.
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

// The fair floor: what any reader of this protocol must do per line.
std::size_t read_split_check_parse(int fd) {
  char buf[8192];
  text::LineSplitter lines(kMaxBridgeLine);
  std::size_t valid = 0;
  auto each = [&](std::string_view line) {
    if (!line_is_utf8(line)) return false;
    if (nlohmann::ordered_json::accept(line)) ++valid;
    return true;
  };
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n <= 0) break;
    if (!lines.feed(std::string_view(buf, static_cast<std::size_t>(n)), each)) break;
  }
  lines.finish(each);
  return valid;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

const char* only = "";

void run(const char* name, const std::string& stream, std::size_t lines, std::size_t expected_events, int rounds) {
  if (!std::strstr(name, only)) return;
  auto reader_round = [&] {
    CountingSink sink;
    const Paths paths;
    Bridge bridge(paths, sink);  // no Database: results change no session
    double t = timed(stream, [&](int fd) { pump_bridge_stream(bridge, fd); });
    if (sink.events != expected_events) {
      std::fprintf(stderr, "%s: %zu events instead of %zu\n", name, sink.events.load(), expected_events);
      std::exit(1);
    }
    return t;
  };
  auto fair_round = [&] {
    std::size_t parsed = 0;
    double t = timed(stream, [&](int fd) { parsed = read_split_check_parse(fd); });
    if (parsed != lines) {
      std::fprintf(stderr, "%s: %zu valid lines instead of %zu\n", name, parsed, lines);
      std::exit(1);
    }
    return t;
  };
  // One round unrecorded, to warm caches and the allocator; then the two take turns going first.
  reader_round();
  fair_round();
  std::vector<double> ratios, reader_s, fair_s, split_s;
  for (int round = 0; round < rounds; ++round) {
    double reader = 0, fair = 0;
    if (round % 2 == 0) {
      reader = reader_round();
      fair = fair_round();
    } else {
      fair = fair_round();
      reader = reader_round();
    }
    std::size_t split = 0;
    double plain = timed(stream, [&](int fd) { split = read_and_split(fd); });
    if (split != lines) std::exit(1);
    reader_s.push_back(reader);
    fair_s.push_back(fair);
    split_s.push_back(plain);
    ratios.push_back(reader / fair);
  }
  const double mib = static_cast<double>(stream.size()) / (1024.0 * 1024.0);
  std::fprintf(report, "%s: %zu lines, %zu events, %.1f MiB\n", name, lines, expected_events, mib);
  std::fprintf(report, "  per round, reader / fair floor:");
  for (double r : ratios) std::fprintf(report, " %.2f", r);
  std::fprintf(report, "\n");
  std::fprintf(report, "  ratio min %.2f  median %.2f  max %.2f   (goal <= 1.25; throughput %.2fx the fair floor)\n",
               *std::min_element(ratios.begin(), ratios.end()), median(ratios),
               *std::max_element(ratios.begin(), ratios.end()), 1.0 / median(ratios));
  const double r = median(reader_s), f = median(fair_s), s = median(split_s);
  std::fprintf(report,
               "  median: reader %7.1f MiB/s %9.0f lines/s | fair floor %7.1f MiB/s | read+split %7.1f MiB/s "
               "(reader / split %.1fx)\n",
               mib / r, lines / r, mib / f, mib / s, r / s);
}

// Text the way the model writes it: German, quotation marks, line feeds, tabs, backslashes,
// \u escapes and the odd emoji.
std::string german_text(int i) {
  static const char* const phrases[] = {
      R"(Ich habe die Datei \"src/bridge/reader.cpp\" geprüft. )",
      R"(Die Änderung betrifft größere Puffer – das Lesen wird schneller.\n)",
      R"(\tZeile )",
      R"(Übersicht: \u00c4rger vermeiden, \u201eAnführung\u201c beachten, Pfad C:\\temp\\x. )",
      R"(Fertig 😀 — weiter mit dem nächsten Schritt…\n)",
      R"(Straße, Größe, Maß; )",
  };
  std::string s;
  const int n = 1 + i % 7;
  for (int k = 0; k < n; ++k) s += phrases[(i + k) % 6];
  s += std::to_string(i);
  return s;
}

// One turn of a session: mostly streamed text and monitor events, which the reader passes on
// unchanged, among tool, agent and result events it reads itself, and a response.
void add_turn(std::string& out, int turn, std::size_t& lines, std::size_t& events) {
  auto line = [&](const std::string& l, bool emits) {
    out += l;
    out += '\n';
    ++lines;
    if (emits) ++events;
  };
  const std::string t = std::to_string(turn);
  for (int k = 0; k < 100; ++k) {
    const int i = turn * 100 + k;
    const std::string n = std::to_string(i);
    if (k == 0) {
      line(R"({"type":"response","id":"req-)" + t + R"(","result":{"ok":true,"queued":)" + n + "}}", false);
    } else if (k % 14 == 3 || k % 14 == 4) {  // a tool call: start, then its end a little later
      const std::string id = "toolu_" + t + "_" + std::to_string(k / 14);
      if (k % 14 == 3) {
        line(R"({"type":"event","event":"tool-start","payload":{"id":")" + id +
                 R"(","tool":"Edit","agentId":"main","input":{"file_path":"/home/anna/projekt/src/datei_)" + n +
                 R"(.cpp","old_string":"int größe = 0;\n","new_string":"std::size_t größe = 0;\n\t// \"neu\"",)"
                 R"("replace_all":false,"options":{"context":[1,2,3],"hints":[{"kind":"zeile","wert":"ä","n":)" +
                 n + R"(},{"kind":"spalte","wert":null}]}}}})",
             true);
      } else {
        line(R"({"type":"event","event":"tool-end","payload":{"id":")" + id + R"(","success":)" +
                 (i % 5 ? "true" : "false") + R"(,"output":"Datei geändert: 3 Zeilen\nkeine Warnungen"}})",
             true);
      }
    } else if (k % 8 == 5) {
      line(R"({"type":"event","event":"monitor","payload":{"type":"tool","summary":"Read src/bridge/reader_)" + n +
               R"(.cpp","agentId":"main","timestamp":17658700)" + n +
               R"(,"details":{"lines":266,"ok":true,"tokens":[12,34.5]}}})",
           true);
    } else if (k == 40) {
      line(R"({"type":"event","event":"subagent-start","payload":{"id":"sub-)" + t +
               R"(","type":"explore","task":"Suche nach \"LineSplitter\" in src/ – alle Stellen","model":"sonnet"}})",
           true);
    } else if (k == 41) {
      line(R"({"type":"event","event":"subagent-started","payload":{"id":"sub-)" + t +
               R"(","parentAgentId":"main","name":"Erkunder"}})",
           true);
    } else if (k == 70) {
      line(R"({"type":"event","event":"subagent-stop","payload":{"id":"sub-)" + t + R"(","code":0}})", true);
    } else if (k == 99) {
      line(R"({"type":"event","event":"result","payload":{"session_id":"claude-)" + t +
               R"(","cost":0.0123,"tokens":{"input":1200,"output":)" + n + R"(},"model":"opus","text":"Fertig."}})",
           true);
    } else {
      line(R"({"type":"event","event":"text","payload":{"text":")" + german_text(i) + R"(","agentId":"main"}})", true);
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;
  if (argc > 2) only = argv[2];
  // The reader's log lines go to /dev/null, the figures to the original standard output.
  int shown = ::dup(1);
  int null_fd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (shown < 0 || null_fd < 0 || ::dup2(null_fd, 1) < 0) return 1;
  ::close(null_fd);
  report = ::fdopen(shown, "w");
  std::setvbuf(report, nullptr, _IOLBF, 0);
  {
    std::string stream;
    std::size_t lines = 0, events = 0;
    for (int turn = 0; stream.size() < 24u * 1024 * 1024; ++turn) add_turn(stream, turn, lines, events);
    run("session mix (80% passed on)", stream, lines, events, rounds);
  }
  {
    const std::string line =
        R"({"type":"event","event":"text","payload":{"text":"Hallo Welt, ein kleines Stück Antwort – mit Umlauten."}})"
        "\n";
    const std::size_t n = 150000;
    std::string stream;
    stream.reserve(line.size() * n);
    for (std::size_t i = 0; i < n; ++i) stream += line;
    run("small text events", stream, n, n, rounds);
  }
  {
    std::string text;
    for (int i = 0; i < 4096; ++i) text += "Zeile " + std::to_string(i) + " eines großen Ergebnisses\\n";
    const std::string line = R"({"type":"event","event":"result","payload":{"session_id":"claude-1","cost":0.25,)"
                             R"("tokens":{"input":12000,"output":34000},"model":"opus","text":")" +
                             text + "\"}}\n";
    const std::size_t n = 150;
    std::string stream;
    for (std::size_t i = 0; i < n; ++i) stream += line;
    run("large results (~150 KiB)", stream, n, n, rounds);
  }
  return 0;
}
