// The longest main-loop stall of the real desktop shell while a page receives 5 MB replies back
// to back and a stream of 5,000 events per second, beside the same shell with the page idle.
// A 1 ms ticker on the GTK main loop measures the gaps between its runs; a gap longer than one
// frame (16 ms) is a visible freeze.
//
// The shell is the application's own (GtkShell: command bridge, parked replies, event batches);
// only the page and the one command are the benchmark's: the page calls "bench_reply" again as
// soon as the previous answer is parsed, and listens to "bench-tick".
//
// Run by hand under a display:  xvfb-run -a build/bench/bench_main_loop_stall [rounds]   (default 5)
// BENCH_NO_EVENTS=1 leaves the event stream out (the replies alone).
#include <brotli/encode.h>
#include <glib.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "runtime/runtime.h"
#include "shell/assets.h"
#include "shell/capabilities.h"
#include "shell/gtk_shell.h"

using namespace tandrel;
using namespace std::chrono_literals;

namespace {

constexpr int kEventsPerFrame = 80;  // every 16 ms: 5,000 events/s
constexpr auto kIdlePhase = 2s;
constexpr auto kLoadPhase = 3s;

const char* kIndex = R"HTML(<!doctype html><html lang="de"><head><meta charset="utf-8"><title>Stall</title>
<script src="/bench.js"></script></head><body><h1>Stall</h1><p id="state"></p></body></html>)HTML";

// Counts what arrived and reports it with every call, so the benchmark can check nothing was lost.
const char* kScript = R"JS(
var ipc = window.__TANDREL_IPC__, events = 0, replies = 0, bytes = 0;
ipc.listen('bench-tick', function (e) { events += e.payload.n; });
function call() {
  ipc.invoke('bench_reply', { events: events, replies: replies }).then(function (value) {
    if (value.length) { replies++; bytes += value.length; setTimeout(call, 0); }
    else setTimeout(call, 50);
  }, function (e) { document.getElementById('state').textContent = String(e); });
}
call();
)JS";

std::string brotli(const std::string& text) {
  std::string out(BrotliEncoderMaxCompressedSize(text.size()), '\0');
  std::size_t size = out.size();
  BrotliEncoderCompress(BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_TEXT, text.size(),
                        reinterpret_cast<const uint8_t*>(text.data()), &size, reinterpret_cast<uint8_t*>(out.data()));
  out.resize(size);
  return out;
}

std::string make_reply() {
  std::string reply = "[";
  for (int i = 0; reply.size() < 5 * 1024 * 1024; ++i)
    reply += std::string(i ? "," : "") + "{\"id\":\"m" + std::to_string(i) +
             "\",\"role\":\"user\",\"content\":\"Zeile mit Umlauten äöü und \\\"Anführung\\\" " +
             std::string(400, 'x') + "\"}";
  return reply + "]";
}

std::atomic<bool> g_loaded{false};       // the page has made its first call
std::atomic<bool> g_load_phase{false};   // replies are large and events flow
std::atomic<gint64> g_last_tick{0}, g_max_gap{0};
std::atomic<long> g_page_events{0}, g_page_replies{0};

gboolean on_tick(gpointer) {
  gint64 now = g_get_monotonic_time();
  gint64 last = g_last_tick.exchange(now);
  if (last && now - last > g_max_gap.load()) g_max_gap = now - last;
  return G_SOURCE_CONTINUE;
}

// Reads the page's counters out of the call's arguments ({"events":n,"replies":n}).
long member(const std::string& args, const char* key) {
  auto at = args.find(std::string("\"") + key + "\":");
  return at == std::string::npos ? 0 : std::atol(args.c_str() + at + std::strlen(key) + 3);
}

// The longest gap of the ticker over `length`, in ms.
double measure(std::chrono::milliseconds length) {
  g_last_tick = 0;
  g_max_gap = 0;
  std::this_thread::sleep_for(length);
  return g_max_gap.load() / 1000.0;
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  const bool events = !std::getenv("BENCH_NO_EVENTS");
  // The shell's website data goes to a throw-away folder.
  char home_template[] = "/tmp/tandrel-stall-XXXXXX";
  const std::filesystem::path home = ::mkdtemp(home_template);
  ::setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);
  ::setenv("XDG_CACHE_HOME", (home / "cache").c_str(), 1);

  const std::string reply = make_reply();
  const std::string index = brotli(kIndex), script = brotli(kScript);
  AssetTable assets({{"/index.html", index}, {"/bench.js", script}});

  ShellConfig config;
  config.product_name = "Tandrel Stall";
  config.version = "0.0.0";
  config.identifier = "tandrel-stall-bench";
  config.scheme = "tandrel";
  WindowConfig main_window;
  main_window.label = "main";
  main_window.title = "Stall";
  main_window.width = 1000;
  main_window.height = 700;
  config.windows.push_back(main_window);
  config.assets = &assets;
  AllowedCommands allowed;
  static constexpr std::string_view kWindows[] = {"main"};
  allowed.grant("event", {"listen", "unlisten"}, kWindows);
  config.capabilities = &allowed;

  Runtime runtime(4);
  GtkShell* shell = nullptr;
  ShellHooks hooks;
  hooks.dispatch = [&](CommandCall call, ReplyFn answer) {
    if (call.name != "bench_reply") return false;
    g_page_events = member(call.args_json, "events");
    g_page_replies = member(call.args_json, "replies");
    g_loaded = true;
    // Built on a worker, as a command's answer is.
    runtime.spawn([&reply, answer = std::move(answer)] { answer(true, g_load_phase ? reply : "[]"); });
    return true;
  };
  hooks.setup = [](Shell&) -> std::optional<std::string> {
    g_timeout_add(1, on_tick, nullptr);
    return std::nullopt;
  };

  std::thread controller([&] {
    while (!g_loaded) std::this_thread::sleep_for(10ms);
    std::this_thread::sleep_for(500ms);  // the page settles
    std::atomic<bool> streaming{false}, done{false};
    long sent = 0;
    std::thread producer([&] {
      auto next = std::chrono::steady_clock::now();
      while (!done) {
        next += 16ms;
        std::this_thread::sleep_until(next);
        if (!streaming) continue;
        for (int i = 0; i < kEventsPerFrame; ++i, ++sent)
          shell->emit("bench-tick",
                      "{\"n\":1,\"text\":\"Ereignis " + std::to_string(sent) + " mit \\\"Anführung\\\"\"}");
      }
    });
    std::vector<double> ratios, busy;
    std::printf("round  idle: stall ms   load: stall ms (5 MB replies, events)\n");
    for (int r = 0; r < rounds; ++r) {
      double idle = measure(kIdlePhase);
      long replies_before = g_page_replies;
      g_load_phase = true;
      streaming = events;
      double load = measure(kLoadPhase);
      streaming = false;
      g_load_phase = false;
      std::this_thread::sleep_for(300ms);  // the last answers and events land
      ratios.push_back(load / idle);
      busy.push_back(load);
      std::printf("%5d  %14.1f   %14.1f   (%ld, %ld)\n", r + 1, idle, load, g_page_replies - replies_before,
                  events ? sent : 0L);
      std::fflush(stdout);
    }
    done = true;
    producer.join();
    std::this_thread::sleep_for(500ms);
    long seen = g_page_events;
    std::sort(ratios.begin(), ratios.end());
    std::sort(busy.begin(), busy.end());
    std::printf("\nlongest stall under load, ms (min / median / max): %.1f / %.1f / %.1f   (one frame: 16 ms)\n",
                busy.front(), busy[busy.size() / 2], busy.back());
    std::printf("load / idle, paired (min / median / max): %.2f / %.2f / %.2f\n", ratios.front(),
                ratios[ratios.size() / 2], ratios.back());
    if (events) std::printf("events sent %ld, counted by the page at its last call %ld\n", sent, seen);
    std::fflush(stdout);
    shell->exit(0);
  });

  GtkShell real(std::move(config), runtime, std::move(hooks));
  shell = &real;
  int status = real.run(argc, argv);
  controller.join();
  std::filesystem::remove_all(home);
  return status;
}
