// Page benchmarks: the real application (build target `tandrel`) in a real window under Xvfb,
// driven through WebKitWebDriver with the end-to-end harness. Timings in the page are taken by the
// page's own clock (performance.now(), requestAnimationFrame) and read back through WebDriver.
//
//   stream   a bridge daemon stand-in (bench/stream-peer.js) streams "claude-text" at 5,000 events
//            per second for 4 s into a running answer (PAGEBENCH_STREAM_RATE sets another rate);
//            the final text must hold every piece, and the window lasts until the page shows it.
//            Frame times and busy share (the time frames came late; WebKit here has no 'longtask'
//            entries) while streaming, against the same page idle for as long just before (paired
//            per round). Then where the time goes: one batch delivered straight into the page's
//            listeners at several answer lengths, and the page's Markdown libraries (marked,
//            DOMPurify from ui/node_modules) run alone in the page and in node.
//   session  sessions of 1,000 and 10,000 messages in a seeded database: time from the click in
//            the session list to the list showing the session's last message (split into the road
//            to the reply, its body, the parse and the rendering); frame times while the page
//            scrolls the list 400 px a frame (against as many frames of the same list standing
//            still); PSS of the web process before and after opening, one fresh start per size.
//   long-open  sessions of 100 and 100,000 messages, each opened from the session list in a start
//            of its own: the time from the click to the last message shown, the longest frame
//            meanwhile, the web process's growth; the long one against the short one per round.
//   long-stream  the stream above into a session of 100,000 messages against the same into one
//            of 2, by turns in one start: busy share and p95 frame, long against short.
//   startup  process start until the window shows the active session of 1,000 messages (the
//            application's first drawing of the web view after the start-up's last console line,
//            "Start abgeschlossen: … Nachrichten angezeigt"; with PAGEBENCH_STARTUP_MESSAGES
//            another count) against a bare WebKitGTK window's
//            load-finished (bench_bare_webview), paired per round. With PAGEBENCH_STARTUP_WARM=1
//            each side is started once before in the same home, as a user's start follows the
//            last one (the page's local storage kept); without it every start is the first.
//            A third side shows what drawing the window costs without the page's code: the window
//            of one start, taken 2 s after it (with the side panels and the compaction offer that
//            come after the start's end: a little more than the start's frame), as a page without
//            scripts, drawn by bench_equivalent_page from the application's own files.
//   road     load_messages of 10,000 messages from the page's invoke to the parsed value, against
//            the sqlite3 CLI writing the same rows as JSON (-json); save_message from the page (one
//            awaited call after the other) against raw autocommit INSERTs through the sqlite3 CLI
//            (the application's pragmas: WAL, synchronous=NORMAL). Separate runs split the load.
//   save     1,500 save_message calls from the page against 1,500 calls of a command that does
//            nothing, one awaited after the other.
//   answer   a 100 kB rich Markdown answer streamed at 2,000 pieces per second: the time from the
//            stream's end until the page shows it in its final form, and the longest answer of a
//            command called every 50 ms meanwhile, against plain text of the same length at the
//            same rate and the idle page; then unfolding a 1 MB rich answer ("▼ Mehr anzeigen"):
//            the longest frame until its last line is shown, against the idle page's frames.
//   agents   10,000 agent events in a row from the daemon stand-in, with the agents and activity
//            tabs shown: the longest frame from the message's Enter until the page shows the last
//            agent, and how long a command called from the page every 50 ms, from the first agent
//            shown on, takes to answer, counted from when it was due (the slower ones listed by
//            when they were due); after one small answer, which creates the session.
//
// The application is started with TANDREL_BENCH=1 for `startup` only: it then writes the page's
// console lines to its output, where the start-up's last line is the mark, and a line for every
// drawing of a web view.
//
// Run by hand (not part of CI), as root on a machine with Xvfb, WebKitWebDriver, node and sqlite3:
//   TANDREL_BUILD_DIR=build tools/setup.sh && cmake --build build --target bench_page
//   build/bench/bench_page [stream|session|long-open|long-stream|startup|road|agents|save|answer|all]
//                          [rounds]                                          (default: all, 3 rounds)
//
// Every start runs in a private mount namespace with a fresh /tmp and a throw-away home under
// /var/tmp. The benchmark starts its own Xvfb display.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "page_bench_support.h"

using namespace pagebench;
using e2e::Json;

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
const std::string kEnter = "\xEE\x80\x87";  // WebDriver's Enter key

double ms_since(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }

void line(const char* format, ...) __attribute__((format(printf, 1, 2)));
void line(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::vprintf(format, args);
  va_end(args);
  std::printf("\n");
  std::fflush(stdout);
}

// Starts the application and waits until its bridge to the daemon stand-in is ready.
void launch_bridged(PageApp& app) {
  app.launch();
  if (!e2e::eventually([&] { return app.text_of("[data-testid=work-state]").find("Bereit") != std::string::npos; },
                       e2e::kStepTimeout))
    throw std::runtime_error("bridge not ready: " + app.output());
}

// `seeded` in the database, its small session "s-small" the one shown.
AppOptions small_session_shown(const std::vector<SeedSession>& seeded) {
  AppOptions options;
  options.sessions = seeded;
  options.active = "s-small";
  return options;
}

// Starts the application and waits for its session list of `sessions`, then lets the page
// settle, so that what is measured next starts from a quiet page.
void launch_on_the_list(PageApp& app, std::size_t sessions) {
  app.launch();
  if (!e2e::eventually([&] { return app.count(".session-item") == static_cast<int>(sessions); }, e2e::kStepTimeout))
    throw std::runtime_error("session list incomplete");
  sleep_ms(2000);
}

// --- stream ----------------------------------------------------------------------------------

constexpr double kStreamSeconds = 4;

int stream_rate() {
  const char* v = std::getenv("PAGEBENCH_STREAM_RATE");  // for looking at other rates by hand
  return v && std::atoi(v) > 0 ? std::atoi(v) : 5000;
}

// Every run of white space as one space, none at the ends: the text as the page shows it.
std::string collapsed(const std::string& text) {
  std::string out;
  for (char c : text) {
    bool space = c == ' ' || c == '\n' || c == '\t' || c == '\r';
    if (space) {
      if (!out.empty() && out.back() != ' ') out += ' ';
    } else {
      out += c;
    }
  }
  if (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

// Renders of the streaming answer: mutations of the message list's Markdown elements' children.
constexpr const char* kCountRenders = R"JS(
  var list = document.querySelector('.chat-panel') || document.body;
  window.__pageBenchRenders = 0;
  if (window.__pageBenchObserver) window.__pageBenchObserver.disconnect();
  window.__pageBenchObserver = new MutationObserver(function (records) {
    records.forEach(function (r) {
      var t = r.target.nodeType === 1 ? r.target : r.target.parentElement;
      if (t && t.closest && t.closest('.markdown')) window.__pageBenchRenders++;
    });
  });
  window.__pageBenchObserver.observe(list, {subtree: true, childList: true, characterData: true});
)JS";

// The DOM's share of one update at the answer's final size: its HTML parsed again into a copy,
// and the copy laid out at the same width (next to the list, hidden).
constexpr const char* kDomCost = R"JS(
  var all = document.querySelectorAll('.message.assistant .markdown');
  var el = all[all.length - 1];
  var html = el.innerHTML, copy = document.createElement('div');
  copy.className = el.className;
  copy.style.cssText = 'position:absolute;visibility:hidden;left:0;top:0;width:' + el.clientWidth + 'px';
  var t0 = performance.now();
  copy.innerHTML = html;
  var t1 = performance.now();
  el.parentNode.appendChild(copy);
  var h = copy.offsetHeight;
  var t2 = performance.now();
  copy.remove();
  return JSON.stringify({parse: t1 - t0, layout: t2 - t1, html: html.length, height: h});
)JS";

// One batch as the shell delivers it (one script, `n` text events) straight into the page's
// listeners: the time until the first task after it (delivery, store update, Svelte's effects,
// Markdown) and from then to the end of the next frame (style, layout, paint).
constexpr const char* kBatchCost = R"JS(
  var done = arguments[arguments.length - 1], n = arguments[0], piece = arguments[1];
  // The sanitiser's steps are visible from outside: it parses the HTML with DOMParser and reads the
  // result back through innerHTML. Both are watched for the batch (count and time).
  var w = {parses: 0, parse_ms: 0, reads: 0, read_ms: 0, parse_chars: 0};
  var parse = DOMParser.prototype.parseFromString;
  DOMParser.prototype.parseFromString = function (text) {
    var a = performance.now();
    try { return parse.apply(this, arguments); }
    finally { w.parses++; w.parse_ms += performance.now() - a; w.parse_chars += String(text).length; }
  };
  var desc = Object.getOwnPropertyDescriptor(Element.prototype, 'innerHTML');
  Object.defineProperty(Element.prototype, 'innerHTML', {configurable: true, enumerable: desc.enumerable,
    set: desc.set,
    get: function () {
      var a = performance.now();
      try { return desc.get.call(this); } finally { w.reads++; w.read_ms += performance.now() - a; }
    }});
  function restore() {
    DOMParser.prototype.parseFromString = parse;
    Object.defineProperty(Element.prototype, 'innerHTML', desc);
  }
  var ipc = window.__TANDREL_IPC__, t0 = performance.now();
  for (var i = 0; i < n; i++) ipc.__deliverValue('claude-text', {text: piece});
  var t1 = performance.now(), ch = new MessageChannel();
  ch.port1.onmessage = function () {
    var t2 = performance.now();
    restore();
    ch.port1.close();
    requestAnimationFrame(function () {
      setTimeout(function () {
        done(JSON.stringify({deliver: t1 - t0, script: t2 - t0, frame: performance.now() - t2, parses: w.parses,
                             parse_ms: w.parse_ms, parse_chars: w.parse_chars, reads: w.reads, read_ms: w.read_ms}));
      }, 0);
    });
  };
  ch.port2.postMessage(0);
)JS";

std::string file_text(const fs::path& p) {
  std::ifstream in(p);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The page renders answers with marked and DOMPurify. The same library files, run in the page
// (JavaScriptCore) and in node (V8) on the same text, show what the Markdown step costs here.
constexpr const char* kLibraryCost = R"JS(
  var text = '';
  for (var i = 0; text.length < arguments[0]; i++) text += 'g.' + i + (i % 40 === 39 ? '\n\n' : ' ');
  var md = new marked.Marked({gfm: true, breaks: true}), purify = DOMPurify(window);
  var m = [], p = [], html = '';
  for (var k = 0; k < 3; k++) {
    var a = performance.now();
    html = md.parse(text);
    var b = performance.now();
    purify.sanitize(html);
    var c = performance.now();
    m.push(b - a);
    p.push(c - b);
  }
  m.sort(function (x, y) { return x - y; });
  p.sort(function (x, y) { return x - y; });
  return JSON.stringify({marked: m[1], purify: p[1], chars: text.length});
)JS";

// An ES module's text as a plain script: its closing export list becomes an object `name`.
std::string module_as_script(const std::string& text, const std::string& name) {
  auto at = text.rfind("export");
  auto open = text.find('{', at), close = text.find('}', open);
  if (at == std::string::npos || open == std::string::npos || close == std::string::npos) return {};
  std::string list = text.substr(open + 1, close - open - 1), object;
  std::istringstream items(list);
  for (std::string item; std::getline(items, item, ',');) {
    std::istringstream words(item);
    std::string local, as, exported;
    words >> local >> as >> exported;
    if (as != "as") exported = local;
    object += (object.empty() ? "" : ",") + exported + ":" + local;
  }
  return "var " + name + " = (function () {" + text.substr(0, at) + "\nreturn {" + object + "};})();\n";
}

void library_profile(PageApp& app) {
  const fs::path modules = UI_NODE_MODULES;
  const fs::path marked = modules / "marked/lib/marked.esm.js", purify = modules / "dompurify/dist/purify.es.mjs";
  if (!fs::exists(marked) || !fs::exists(purify)) {
    line("marked and DOMPurify not found under %s: their cost is not shown", modules.c_str());
    return;
  }
  const std::string libraries = module_as_script(file_text(marked), "marked") +
                                module_as_script(file_text(purify), "purifyModule") +
                                "var DOMPurify = purifyModule.default;\n";
  // Plain JavaScript for scale: whether the page's engine runs compiled code at all.
  const std::string loop =
      "var a = performance.now(), x = 0; for (var i = 0; i < 2e7; i++) x = (x + i % 7) | 0; "
      "var b = performance.now(), s = 'ab '.repeat(20000), n = 0, re = /[a-z]+(?= )/g; "
      "for (var k = 0; k < 20; k++) n += s.match(re).length; var c = performance.now();";
  Json page_loop =
      Json::parse(app.run(loop + " return JSON.stringify({loop: b - a, regex: c - b});").get<std::string>());
  std::string node_loop;
  {
    fs::path script = app.sandbox().root() / "loop-node.js";
    std::ofstream(script) << loop << " process.stdout.write((b - a).toFixed(0) + ' / ' + (c - b).toFixed(0));\n";
    FILE* pipe = popen(("node " + script.string()).c_str(), "r");
    char buf[64];
    while (pipe && fgets(buf, sizeof buf, pipe)) node_loop += buf;
    if (pipe) pclose(pipe);
  }
  line("plain JavaScript: a 2e7-step loop / 20 regex scans of 60 kB: %.0f / %.0f ms in the page, %s ms in node",
       page_loop["loop"].get<double>(), page_loop["regex"].get<double>(), node_loop.c_str());
  line(
      "the Markdown libraries alone, as published (median of 3; the page runs marked with rules fitted to this "
      "engine, see ui/src/lib/utils/markdown.ts):");
  for (int chars : {1000, 10000, 30000}) {
    Json page = Json::parse(app.run(libraries + "return (function () {" + kLibraryCost + "}).apply(null, arguments);",
                                    Json::array({chars}))
                                .get<std::string>());
    // The same marked in node (V8), for scale.
    fs::path script = app.sandbox().root() / "marked-node.js";
    std::ofstream(script) << "(async () => { const {Marked} = await import(" << Json(marked.string()).dump() << ");\n"
                          << "let text = ''; for (let i = 0; text.length < " << chars
                          << "; i++) text += 'g.' + i + (i % 40 === 39 ? '\\n\\n' : ' ');\n"
                          << "const md = new Marked({gfm: true, breaks: true}); const t = [];\n"
                          << "for (let k = 0; k < 3; k++) { const a = performance.now(); md.parse(text); "
                             "t.push(performance.now() - a); }\n"
                          << "t.sort((x, y) => x - y); process.stdout.write(t[1].toFixed(1)); })();\n";
    std::string node_ms;
    {
      FILE* pipe = popen(("node " + script.string()).c_str(), "r");
      char buf[64];
      while (pipe && fgets(buf, sizeof buf, pipe)) node_ms += buf;
      if (pipe) pclose(pipe);
    }
    line("  %6d chars: marked %6.1f ms in the page (node: %s ms), DOMPurify %6.1f ms in the page",
         page["chars"].get<int>(), page["marked"].get<double>(), node_ms.empty() ? "-" : node_ms.c_str(),
         page["purify"].get<double>());
  }
}

// Where a batch's time goes at a few answer lengths, with an answer held open by a slow stream.
void stream_profile(PageApp& app) {
  app.type("[data-testid=chat-input]", "bench-stream 2 300 hold" + kEnter);
  auto holding = [&] {
    return app.run(
               "return Array.prototype.some.call(document.querySelectorAll('.message.assistant .markdown'),"
               " function (m) { return m.textContent.trim().indexOf('hold.0') === 0; });") == true;
  };
  if (!e2e::eventually(holding, e2e::kStepTimeout)) {
    line("profile: no answer to stream into");
    return;
  }
  sleep_ms(500);
  line("where a batch of 16 text events goes, by the answer's length (median of 5):");
  std::size_t length = 0;
  for (std::size_t target : {1000u, 5000u, 10000u, 20000u, 30000u}) {
    std::string grow;
    for (int i = 0; length + grow.size() < target; ++i)
      grow += "g." + std::to_string(i) + (i % 40 == 39 ? "\n\n" : " ");
    length += grow.size();
    app.run_async_json(kBatchCost, Json::array({1, grow}));
    sleep_ms(300);
    std::vector<double> deliver, script, frame, parses, parse_ms, parse_chars, read_ms;
    for (int k = 0; k < 5; ++k) {
      Json r = app.run_async_json(kBatchCost, Json::array({16, "q "}));
      deliver.push_back(r["deliver"].get<double>());
      script.push_back(r["script"].get<double>());
      frame.push_back(r["frame"].get<double>());
      parses.push_back(r["parses"].get<double>());
      parse_ms.push_back(r["parse_ms"].get<double>());
      parse_chars.push_back(r["parse_chars"].get<double>());
      read_ms.push_back(r["read_ms"].get<double>());
      length += 32;
    }
    line(
        "  %6zu chars: %5.1f ms delivering, %6.1f ms to the next task (store, Svelte, Markdown; of it %.0f "
        "sanitiser parses of %.0f kB: %.1f ms, innerHTML reads %.1f ms), %6.1f ms to the frame's end (style, "
        "layout, paint)",
        length, median(deliver), median(script), median(parses), median(parse_chars) / 1000, median(parse_ms),
        median(read_ms), median(frame));
  }
}

void bench_stream(const std::string& display, int rounds) {
  const int rate = stream_rate();
  line("== stream: claude-text at %d events/s for %.0f s; baseline: the same page idle for as long, just before", rate,
       kStreamSeconds);
  AppOptions options;
  options.daemon_script = STREAM_PEER;
  PageApp app(display, options);
  launch_bridged(app);
  std::vector<double> p50_ratio, p95_ratio, busy_idle, busy_stream, lost, lag;
  const std::string watched = ".message.assistant .markdown";
  std::vector<std::string> answers_expected;
  for (int round = 0; round < rounds; ++round) {
    std::string types;
    app.probe_start("", &types);
    if (round == 0)
      line("PerformanceObserver entry types here: %s (no 'longtask': busy share from late frames)", types.c_str());
    sleep_ms(static_cast<int>(kStreamSeconds * 1000));
    PageWindow idle = app.probe_stop();

    std::string tag = "r" + std::to_string(round);
    std::string expected;
    const int total = static_cast<int>(rate * kStreamSeconds);
    for (int i = 0; i < total; ++i) expected += tag + "." + std::to_string(i) + (i % 40 == 39 ? "\n\n" : " ");
    expected = collapsed(expected);
    answers_expected.push_back(expected);

    app.run(kCountRenders);
    app.probe_start(watched);
    char message[64];
    std::snprintf(message, sizeof message, "bench-stream %d %g %s", rate, kStreamSeconds, tag.c_str());
    auto sent = Clock::now();
    app.type("[data-testid=chat-input]", message + kEnter);
    // The window ends when the page shows the whole answer (or after a generous bound).
    auto shown_now = [&] {
      // The round's answer is the one that starts with its first piece (the list shows only the
      // rows in view, so counting rows says nothing). A finished long answer is shown folded:
      // unfold it, as the user would, to see all of it.
      Json v = app.run(
          "var first = arguments[0], found = null;"
          "document.querySelectorAll('.message.assistant').forEach(function (m) {"
          "  var md = m.querySelector('.markdown');"
          "  if (md && md.textContent.trim().indexOf(first) === 0) found = m; });"
          "if (!found) return '';"
          "var fold = found.querySelector('button.fold');"
          "if (fold && fold.textContent.indexOf('\u25BC') >= 0) { fold.click(); return ''; }"
          "return found.querySelector('.markdown').textContent.replace(/\\s+/g, ' ').trim();",
          Json::array({tag + ".0 "}));
      return v.is_string() ? v.get<std::string>() : std::string();
    };
    // While the page is far behind, one of its tasks can outlast a WebDriver request: such a
    // poll counts as "not yet".
    auto shown = [&]() -> std::string {
      try {
        return shown_now();
      } catch (const std::exception&) {
        return {};
      }
    };
    std::string last;
    e2e::eventually(
        [&] {
          last = shown();
          return last.size() >= expected.size();
        },
        std::chrono::seconds(900));
    double window_ms = ms_since(sent);
    PageWindow stream = app.probe_stop();
    int renders = app.run("window.__pageBenchObserver.disconnect(); return window.__pageBenchRenders;").get<int>();
    // Let the result land (the answer is stored) before the next round.
    e2e::eventually(
        [&] {
          try {
            return app.text_of("[data-testid=work-state]").find("Bereit") != std::string::npos;
          } catch (const std::exception&) {
            return false;
          }
        },
        std::chrono::seconds(300));
    // The result folds the answer, which a page that kept up with the stream showed whole before
    // it: read once more, unfolded, until all of it is shown again.
    e2e::eventually(
        [&] {
          last = shown();
          return last.size() >= expected.size();
        },
        std::chrono::seconds(300));
    bool complete = last == expected;
    std::size_t missing = 0;
    if (!complete) {
      std::string padded = last + " ";
      for (int i = 0; i < total; ++i)
        if (padded.find(tag + "." + std::to_string(i) + " ") == std::string::npos) ++missing;
    }
    lost.push_back(static_cast<double>(missing));
    lag.push_back(window_ms / 1000 - kStreamSeconds);
    line("round %d idle:   %s", round + 1, idle.text().c_str());
    line("round %d stream: %s; %d mutation records in the answers' Markdown", round + 1, stream.text().c_str(),
         renders);
    line(
        "round %d text:   %s (%zu of %zu characters, %zu of %d pieces missing); whole answer shown %.1f s after "
        "the send, %.1f s after the stream's end",
        round + 1, complete ? "complete" : "DIFFERS", last.size(), expected.size(), missing, total, window_ms / 1000,
        window_ms / 1000 - kStreamSeconds);
    // Frame time against the answer's length so far: growing with it means every update does
    // work over the whole answer.
    if (!stream.lengths.empty() && stream.lengths.size() == stream.frames.size()) {
      double longest = *std::max_element(stream.lengths.begin(), stream.lengths.end());
      std::string by_length;
      for (int q = 0; q < 4; ++q) {
        double lo = longest * q / 4, hi = longest * (q + 1) / 4, sum = 0;
        int n = 0;
        for (std::size_t f = 0; f < stream.frames.size(); ++f)
          if (stream.lengths[f] > lo && stream.lengths[f] <= hi) {
            sum += stream.frames[f];
            ++n;
          }
        char part[96];
        std::snprintf(part, sizeof part, "%s%.0f-%.0fk chars: %d frames, mean %.0f ms", q ? "; " : "", lo / 1000,
                      hi / 1000, n, n ? sum / n : 0.0);
        by_length += part;
      }
      line("round %d frames by answer length: %s", round + 1, by_length.c_str());
    }
    Json dom = Json::parse(app.run(kDomCost).get<std::string>());
    line("round %d DOM share of one update at the final size: HTML parse %.0f ms + layout %.0f ms (%.0f kB HTML)",
         round + 1, dom["parse"].get<double>(), dom["layout"].get<double>(), dom["html"].get<double>() / 1000);
    if (idle.p50() > 0) p50_ratio.push_back(stream.p50() / idle.p50());
    if (idle.p95() > 0) p95_ratio.push_back(stream.p95() / idle.p95());
    busy_idle.push_back(idle.busy_share * 100);
    busy_stream.push_back(stream.busy_share * 100);
  }
  library_profile(app);
  stream_profile(app);
  // The stored answers hold the same text.
  Json active = app.driver().invoke("get_active_session");
  if (active.contains("ok") && active["ok"].is_object()) {
    Json rows = app.driver().invoke("load_messages", {{"sessionId", active["ok"]["id"]}});
    std::size_t stored = 0, intact = 0;
    if (rows.contains("ok"))
      for (const auto& m : rows["ok"])
        if (m.value("role", "") == "assistant") {
          ++stored;
          std::string c = collapsed(m.value("content", ""));
          intact += std::find(answers_expected.begin(), answers_expected.end(), c) != answers_expected.end();
        }
    line("stored answers: %zu of %d, %zu of them with every piece", stored, rounds, intact);
  }
  line("paired per-round figures (min / median / max)");
  line("  frame p50 stream / idle:  %s", spread(p50_ratio).c_str());
  line("  frame p95 stream / idle:  %s", spread(p95_ratio).c_str());
  line("  busy share idle (%%):      %s", spread(busy_idle, "%.1f").c_str());
  line("  busy share stream (%%):    %s", spread(busy_stream, "%.1f").c_str());
  line("  behind the stream (s):    %s", spread(lag, "%.1f").c_str());
  line("  pieces missing:           %s", spread(lost, "%.0f").c_str());
}

// --- the parked reply, watched -----------------------------------------------------------------

// Script head for a page call that fetches a parked reply: `watch()` times the page's own steps
// (the fetch until its response, the body unpacked as it arrives, read as text, JSON.parse) into
// `marks`; `unwatch()` puts them back. A script that never calls watch() runs untouched.
const std::string kWatchParkedReply = R"JS(
  var marks = {}, originalFetch = window.fetch, originalBuffer = Response.prototype.arrayBuffer;
  var originalDecode = TextDecoder.prototype.decode, originalParse = JSON.parse;
  function unwatch() {
    window.fetch = originalFetch;
    Response.prototype.arrayBuffer = originalBuffer;
    TextDecoder.prototype.decode = originalDecode;
    JSON.parse = originalParse;
  }
  function watch() {
    window.fetch = function () {
      marks.fetch = performance.now();
      return originalFetch.apply(this, arguments).then(function (r) {
        marks.headers = performance.now();
        return r;
      });
    };
    Response.prototype.arrayBuffer = function () {
      return originalBuffer.apply(this, arguments).then(function (b) {
        marks.body = performance.now();
        marks.unpacked_size = b.byteLength;
        return b;
      });
    };
    TextDecoder.prototype.decode = function () {
      marks.unpacked = performance.now();
      var t = originalDecode.apply(this, arguments);
      marks.decoded = performance.now();
      marks.bytes = t.length;
      return t;
    };
    JSON.parse = function () {
      var v = originalParse.apply(this, arguments);
      if (marks.decoded && !marks.parsed) marks.parsed = performance.now();
      return v;
    };
  }
)JS";

// --- session ---------------------------------------------------------------------------------

// Clicks the session's entry in the list and waits, frame by frame, for its last message in the
// message list; answers the times from the click to that frame and to the next one (painted).
const std::string kOpenSession = kWatchParkedReply + R"JS(
  var done = arguments[arguments.length - 1], id = arguments[0], marker = arguments[1];
  var item = document.querySelector('.session-item[data-session="' + id + '"]');
  if (!item) { done(JSON.stringify({err: 'no entry'})); return; }
  // The open splits into the road to the reply, its body, the parse and the rendering after it.
  watch();
  var t0 = performance.now();
  item.click();
  function check() {
    var list = document.querySelector('[data-testid=message-list]');
    if (list && list.textContent.indexOf(marker) >= 0) {
      var shown = performance.now() - t0;
      unwatch();
      requestAnimationFrame(function () {
        var out = {shown: shown, painted: performance.now() - t0,
                   rows: document.querySelectorAll('.message-row').length};
        if (marks.parsed) {
          out.until_fetch = marks.fetch - t0;
          out.body = marks.body - marks.fetch;
          out.parse = marks.parsed - marks.body;
          out.render = t0 + shown - marks.parsed;
        }
        done(JSON.stringify(out));
      });
    } else if (performance.now() - t0 > 60000) {
      unwatch();
      done(JSON.stringify({err: 'timeout'}));
    } else {
      requestAnimationFrame(check);
    }
  }
  requestAnimationFrame(check);
)JS";

// Frame intervals over `frames` frames: with `step` > 0 the list scrolls up by that many pixels
// each frame (from its end towards its start, wrapping to the end again), else it stands still.
constexpr const char* kScroll = R"JS(
  var done = arguments[arguments.length - 1], frames = arguments[0], step = arguments[1];
  var scroller = null;
  document.querySelectorAll('[data-testid=message-list] *').forEach(function (e) {
    if (!scroller && e.scrollHeight > e.clientHeight + 10 && getComputedStyle(e).overflowY !== 'visible') scroller = e;
  });
  if (!scroller) { done(JSON.stringify({err: 'no scroller'})); return; }
  var out = [], last = null, n = 0, travelled = 0, t0 = performance.now(), shown = 0;
  function frame(t) {
    if (last !== null) out.push(t - last);
    last = t;
    if (step > 0) {
      var before = scroller.scrollTop;
      if (before <= 0) scroller.scrollTop = scroller.scrollHeight; else scroller.scrollTop = before - step;
      travelled += Math.abs(before - scroller.scrollTop);
      shown += scroller.querySelectorAll('.message-row').length;
    }
    if (++n <= frames) requestAnimationFrame(frame);
    else done(JSON.stringify({frames: out, ms: performance.now() - t0, travelled: travelled,
                              height: scroller.scrollHeight, rows: n ? shown / n : 0}));
  }
  requestAnimationFrame(frame);
)JS";

void bench_session(const std::string& display, int rounds) {
  line(
      "== session: open from the session list, scroll, memory; scroll baseline: as many frames of the same list "
      "standing still");
  const std::vector<SeedSession> seeded = {
      {"s-small", "Kurze Session", 2}, {"s-1k", "Lange Session 1k", 1000}, {"s-10k", "Lange Session 10k", 10000}};
  std::map<int, std::vector<double>> open_ms, open_warm_ms, scroll_p95, scroll_ratio, grown_mib, per_msg_kib, grown_pss;
  std::vector<double> linear;
  for (int round = 0; round < rounds; ++round) {
    double grown[2] = {0, 0};
    for (int k = 0; k < 2; ++k) {
      int which = (k + round) % 2;  // alternate which size comes first
      const SeedSession& target = seeded[1 + which];
      PageApp app(display, small_session_shown(seeded));
      launch_on_the_list(app, seeded.size());
      double before = app.web_pss_mib(), before_private = app.web_private_mib();
      std::string marker = seeded_tag(target.id, target.messages - 1);
      Json cold = app.run_async_json(kOpenSession, Json::array({target.id, marker}));
      if (cold.contains("err")) throw std::runtime_error("open: " + cold.dump());
      Json still = app.run_async_json(kScroll, Json::array({300, 0}));
      Json moving = app.run_async_json(kScroll, Json::array({300, 400}));
      if (moving.contains("err")) throw std::runtime_error("scroll: " + moving.dump());
      sleep_ms(2000);
      double after = app.web_pss_mib(), after_private = app.web_private_mib();
      // Once more, after a switch to the small session: the same road with warm caches.
      Json small = app.run_async_json(kOpenSession, Json::array({"s-small", seeded_tag("s-small", 1)}));
      Json warm = app.run_async_json(kOpenSession, Json::array({target.id, marker}));
      auto fs = numbers(still["frames"]), fm = numbers(moving["frames"]);
      double p95s = percentile(fs, 95), p95m = percentile(fm, 95);
      line(
          "round %d %5d msgs: open %6.0f ms (painted %6.0f, %lld rows), again %6.0f ms; scroll %4zu frames "
          "p50 %5.1f p95 %5.1f max %6.1f ms (still: p50 %5.1f p95 %5.1f max %5.1f), %.0f px of %.0f, "
          "%.1f rows in the page; web process PSS %6.1f -> %6.1f MiB, private %6.1f -> %6.1f MiB",
          round + 1, target.messages, cold["shown"].get<double>(), cold["painted"].get<double>(),
          cold["rows"].get<long long>(), warm.value("shown", -1.0), fm.size(), percentile(fm, 50), p95m,
          percentile(fm, 100), percentile(fs, 50), p95s, percentile(fs, 100), moving["travelled"].get<double>(),
          moving["height"].get<double>(), moving["rows"].get<double>(), before, after, before_private, after_private);
      if (cold.contains("parse"))
        line(
            "round %d %5d msgs: open = %.0f ms to the reply's fetch (resume_session, load_messages, reply hop) + "
            "%.0f fetch and body + %.0f JSON.parse + %.0f store and render",
            round + 1, target.messages, cold["until_fetch"].get<double>(), cold["body"].get<double>(),
            cold["parse"].get<double>(), cold["render"].get<double>());
      open_ms[target.messages].push_back(cold["shown"].get<double>());
      open_warm_ms[target.messages].push_back(warm.value("shown", 0.0));
      scroll_p95[target.messages].push_back(p95m);
      if (p95s > 0) scroll_ratio[target.messages].push_back(p95m / p95s);
      grown_mib[target.messages].push_back(after_private - before_private);
      per_msg_kib[target.messages].push_back((after_private - before_private) * 1024 / target.messages);
      grown_pss[target.messages].push_back(after - before);
      grown[which] = after_private - before_private;
    }
    if (grown[0] > 0) linear.push_back(grown[1] / grown[0]);
  }
  line("per size over %d rounds (min / median / max)", rounds);
  for (int n : {1000, 10000}) {
    line("  %5d msgs: open %s ms, again %s ms, scroll p95 %s ms, scroll p95 / still p95 %s", n,
         spread(open_ms[n], "%.0f").c_str(), spread(open_warm_ms[n], "%.0f").c_str(),
         spread(scroll_p95[n], "%.1f").c_str(), spread(scroll_ratio[n]).c_str());
    line("  %5d msgs: web process private memory growth %s MiB, %s KiB per message (PSS growth %s MiB)", n,
         spread(grown_mib[n], "%.1f").c_str(), spread(per_msg_kib[n], "%.2f").c_str(),
         spread(grown_pss[n], "%.1f").c_str());
  }
  line("  growth 10k / growth 1k (linear would be 10, a virtualised list with fixed costs less): %s",
       spread(linear).c_str());
  std::vector<double> marginal;
  for (std::size_t r = 0; r < grown_mib[1000].size() && r < grown_mib[10000].size(); ++r)
    marginal.push_back((grown_mib[10000][r] - grown_mib[1000][r]) * 1024 / 9000);
  line(
      "  per message beyond the first 1,000 ((growth 10k - growth 1k) / 9,000): %s KiB (a message's content is "
      "0.6 kB)",
      spread(marginal).c_str());
}

// --- long-open -------------------------------------------------------------------------------

// Sessions of 100 and 100,000 messages, each opened from the session list in a fresh start (the
// order alternates per round): the time from the click to its last message shown, the frames
// meanwhile, and how much the web process grew, the long session against the short one.
void bench_long_open(const std::string& display, int rounds) {
  line(
      "== long-open: a session of 100 and one of 100,000 messages (600 bytes each) opened from the session list; "
      "baseline: the short one, opened the same way in a start of its own");
  const std::vector<SeedSession> seeded = {
      {"s-small", "Kurze Session", 2}, {"s-100", "Session 100", 100}, {"s-100k", "Session 100k", 100000}};
  std::map<int, std::vector<double>> open_ms, longest_frame, grown;
  std::vector<double> open_ratio, grown_ratio;
  for (int round = 0; round < rounds; ++round) {
    std::map<int, double> shown_ms, growth;
    for (int k = 0; k < 2; ++k) {
      const SeedSession& target = seeded[1 + (k + round) % 2];
      PageApp app(display, small_session_shown(seeded));
      launch_on_the_list(app, seeded.size());
      const double before = app.web_private_mib();
      app.probe_start();
      Json opened =
          app.run_async_json(kOpenSession, Json::array({target.id, seeded_tag(target.id, target.messages - 1)}));
      if (opened.contains("err")) throw std::runtime_error("open: " + opened.dump());
      // The frames until the list has settled after the open.
      sleep_ms(1000);
      PageWindow w = app.probe_stop();
      sleep_ms(2000);
      const double after = app.web_private_mib();
      line(
          "round %d %6d msgs: last message shown %6.0f ms after the click (painted %6.0f); frames %s; web process "
          "private memory %6.1f -> %6.1f MiB",
          round + 1, target.messages, opened["shown"].get<double>(), opened["painted"].get<double>(), w.text().c_str(),
          before, after);
      shown_ms[target.messages] = opened["shown"].get<double>();
      growth[target.messages] = after - before;
      open_ms[target.messages].push_back(opened["shown"].get<double>());
      longest_frame[target.messages].push_back(w.max());
      grown[target.messages].push_back(after - before);
    }
    open_ratio.push_back(shown_ms[100000] / shown_ms[100]);
    // Growth below a MiB is noise: the ratio is taken from one MiB up.
    grown_ratio.push_back(std::max(growth[100000], 1.0) / std::max(growth[100], 1.0));
  }
  line("over %d rounds (min / median / max)", rounds);
  for (int n : {100, 100000})
    line(
        "  %6d msgs: shown after %s ms (goal: at most 300), longest frame %s ms (goal: at most 100), web process "
        "growth %s MiB",
        n, spread(open_ms[n], "%.0f").c_str(), spread(longest_frame[n], "%.1f").c_str(),
        spread(grown[n], "%.1f").c_str());
  line("  paired open 100k / 100:                 %s", spread(open_ratio).c_str());
  line("  paired growth 100k / 100 (from 1 MiB):  %s   (memory follows what is shown: near 1)",
       spread(grown_ratio).c_str());
}

// --- long-stream -----------------------------------------------------------------------------

// The stream of `stream` (4 s at 5,000 events/s) into the session shown; answers the page's
// frames from the send until the answer has ended.
PageWindow stream_into_shown(PageApp& app, const std::string& tag) {
  app.probe_start();
  char message[64];
  std::snprintf(message, sizeof message, "bench-stream %d %g %s", stream_rate(), kStreamSeconds, tag.c_str());
  app.type("[data-testid=chat-input]", message + kEnter);
  auto ready = [&] {
    try {
      return app.text_of("[data-testid=work-state]").find("Bereit") != std::string::npos;
    } catch (const std::exception&) {
      return false;
    }
  };
  if (!e2e::eventually([&] { return !ready(); }, e2e::kStepTimeout)) throw std::runtime_error("no answer began");
  if (!e2e::eventually(ready, std::chrono::seconds(300))) throw std::runtime_error("the answer did not end");
  return app.probe_stop();
}

// The same stream into a session of 100,000 messages and into one of 2, in one start, by turns:
// a streamed frame should cost the same whatever the session's length.
void bench_long_stream(const std::string& display, int rounds) {
  line(
      "== long-stream: claude-text at %d events/s for %.0f s into a session of 100,000 messages; baseline: the same "
      "stream into a session of 2, by turns in one start",
      stream_rate(), kStreamSeconds);
  AppOptions options;
  options.daemon_script = STREAM_PEER;
  options.sessions = {{"s-short", "Kurze Session", 2}, {"s-long", "Session 100k", 100000}};
  options.active = "s-short";
  PageApp app(display, options);
  launch_bridged(app);
  std::vector<double> busy_ratio, p95_ratio, busy_short, busy_long, p95_short, p95_long;
  // What each session shows last: its last seeded message, then the start of the answer streamed into it.
  std::map<std::string, std::string> last_shown = {{"s-short", seeded_tag("s-short", 1)},
                                                   {"s-long", seeded_tag("s-long", 99999)}};
  for (int round = 0; round < rounds; ++round) {
    std::map<std::string, PageWindow> w;
    for (int k = 0; k < 2; ++k) {
      const std::string id = (k + round) % 2 ? "s-long" : "s-short";
      Json opened = app.run_async_json(kOpenSession, Json::array({id, last_shown[id]}));
      if (opened.contains("err")) throw std::runtime_error("open: " + opened.dump());
      // Once its size is known (the token badge turns red), the long session may offer its
      // compaction: a dialog that holds the keyboard, so it is put off before the question is typed.
      if (id == "s-long") {
        if (!e2e::eventually([&] { return app.count("[data-testid=token-badge].danger") == 1; }, e2e::kStepTimeout))
          throw std::runtime_error("the long session's size is not shown");
        app.run(
            "var later = document.querySelector('[data-testid=compact-prompt] .modal-buttons .btn:not(.primary)');"
            "if (later) later.click();");
        if (!e2e::eventually([&] { return app.count("[data-testid=compact-prompt]") == 0; }, e2e::kStepTimeout))
          throw std::runtime_error("the compaction offer stays open");
      }
      sleep_ms(1000);
      const std::string tag = "r" + std::to_string(round) + id;
      w[id] = stream_into_shown(app, tag);
      last_shown[id] = tag + ".0 ";
      line("round %d %-7s: %s", round + 1, id.c_str(), w[id].text().c_str());
      // The ended answer is rendered whole before the next open.
      sleep_ms(5000);
    }
    busy_short.push_back(w["s-short"].busy_share * 100);
    busy_long.push_back(w["s-long"].busy_share * 100);
    p95_short.push_back(w["s-short"].p95());
    p95_long.push_back(w["s-long"].p95());
    // A busy share of nearly nothing is taken as 1 %: below it the ratio says nothing.
    busy_ratio.push_back(std::max(busy_long.back(), 1.0) / std::max(busy_short.back(), 1.0));
    p95_ratio.push_back(p95_long.back() / p95_short.back());
  }
  line("over %d rounds (min / median / max)", rounds);
  line("  busy share short / long (%%):   %s / %s", spread(busy_short, "%.1f").c_str(),
       spread(busy_long, "%.1f").c_str());
  line("  frame p95 short / long (ms):   %s / %s", spread(p95_short, "%.1f").c_str(), spread(p95_long, "%.1f").c_str());
  line("  paired busy long / short (from 1 %%): %s   (goal: at most 1.3)", spread(busy_ratio).c_str());
  line("  paired p95 long / short:             %s   (goal: at most 1.3)", spread(p95_ratio).c_str());
}

// --- agents ----------------------------------------------------------------------------------

int agent_events() {
  const char* v = std::getenv("PAGEBENCH_AGENT_EVENTS");  // for looking at other counts by hand
  return v && std::atoi(v) > 2 ? std::atoi(v) : 10000;
}

// A command called from the page every 50 ms while the agents arrive, from the first one the
// summary shows (the sending of the message before it is not theirs): for each call, when it was
// due (ms after that first agent) and the time from then (not from when the page got round to
// it) to its answer. With `arguments[0]` true the calls start at once (the idle page).
constexpr const char* kPingStart = R"JS(
  var p = {due: 0, answers: [], run: true};
  window.__pageBenchPing = p;
  var summary = document.querySelector('[data-testid=agent-summary]'), before = summary.textContent;
  if (arguments[0]) {
    p.due = p.start = performance.now();
    next();
  } else {
    var first = new MutationObserver(function () {
      if (summary.textContent === before) return;
      first.disconnect();
      p.due = p.start = performance.now();
      next();
    });
    first.observe(summary, {subtree: true, childList: true, characterData: true});
  }
  function next() {
    if (!p.run) return;
    setTimeout(function () {
      var due = p.due;
      window.__TANDREL_IPC__.invoke('get_current_version', {}).then(function () {
        p.answers.push([due - p.start, performance.now() - due]);
        p.due = Math.max(due + 50, performance.now());
        next();
      });
    }, Math.max(0, p.due - performance.now()));
  }
)JS";

constexpr const char* kPingStop = R"JS(
  var p = window.__pageBenchPing;
  p.run = false;
  return JSON.stringify(p.answers);
)JS";

void bench_agents(const std::string& display, int rounds) {
  const int events = agent_events();
  line(
      "== agents: %d agent events in a row from the daemon (starts of sub-agents in a tree a few levels deep, "
      "every fourth a stop), the agents and activity tabs shown; a command called from the page every 50 ms "
      "meanwhile; each round adds its agents to those of the rounds before",
      events);
  AppOptions options;
  options.daemon_script = STREAM_PEER;
  PageApp app(display, options);
  launch_bridged(app);
  if (!e2e::eventually([&] { return app.count("[data-testid=agent-summary]") == 1; }, e2e::kStepTimeout))
    throw std::runtime_error("the agents tab is not shown");
  // The records an answer of `count` events adds (the main agent and its sub-agents), and those
  // still active at its end (the sub-agents not stopped; see stream-peer.js).
  struct Added {
    int records = 1, active = 0;
  };
  auto added = [](int count) {
    Added a;
    for (int i = 1, started = 0, stopped = 0; i < count - 1; ++i) {
      if (i % 4 == 0 && stopped < started)
        ++stopped, --a.active;
      else
        ++started, ++a.records, ++a.active;
    }
    return a;
  };
  auto summary_shows = [&](const std::string& total, const std::string& active) {
    try {
      std::string summary = app.text_of("[data-testid=agent-summary]");
      return summary.find(total) != std::string::npos && summary.find(active) != std::string::npos;
    } catch (const std::exception&) {
      return false;  // a page far behind may outlast a WebDriver request
    }
  };
  // The same, watched by the page itself: while the window is measured, no WebDriver request
  // (each one runs script in the page and reads its layout) competes with the page's own work.
  auto page_shows = [&](const std::string& total, const std::string& active) {
    return app.driver()
        .execute_async(R"JS(
          var done = arguments[arguments.length - 1], total = arguments[0], active = arguments[1];
          var summary = document.querySelector('[data-testid=agent-summary]');
          function shown() { var t = summary.textContent; return t.includes(total) && t.includes(active); }
          if (shown()) return done(true);
          var watch = new MutationObserver(function () { if (shown()) { watch.disconnect(); done(true); } });
          watch.observe(summary, {subtree: true, childList: true, characterData: true});
          setTimeout(function () { watch.disconnect(); done(false); }, 55000);
        )JS",
                       Json::array({total, active}))
        .get<bool>();
  };
  // The sub-agents still run after the answer's end: the stop ends them (outside the measured
  // window). The command is called as the stop button calls it; Escape stops only a running answer.
  auto stop_answer = [&] {
    app.run("window.__TANDREL_IPC__.invoke('stop_all_agents', {});");
    if (!e2e::eventually([&] { return summary_shows("gesamt", " 0 aktiv"); }, std::chrono::seconds(300)))
      throw std::runtime_error("the stop did not end the agents: " + app.text_of("[data-testid=agent-summary]"));
  };
  // One small answer first, as in a window in use: it creates the session, whose first message
  // costs the page work of its own, apart from the agents'.
  const Added warm = added(4), per_round = added(events);
  app.type("[data-testid=chat-input]", std::string("bench-agents 4 warm") + kEnter);
  if (!e2e::eventually(
          [&] {
            return summary_shows(std::to_string(warm.records) + " gesamt", std::to_string(warm.active) + " aktiv");
          },
          e2e::kStepTimeout))
    throw std::runtime_error("the first answer did not come: " + app.text_of("[data-testid=agent-summary]"));
  stop_answer();
  std::vector<double> longest, p95, answer_max, answer_p95, shown_s, idle_longest, idle_p95, idle_answer_max;
  for (int round = 0; round < rounds; ++round) {
    const std::string total = std::to_string(warm.records + per_round.records * (round + 1)) + " gesamt";
    const std::string active = std::to_string(per_round.active) + " aktiv";
    // The message is typed before the window (WebDriver's keys are not the page's own work);
    // its Enter starts the window.
    app.type("[data-testid=chat-input]", "bench-agents " + std::to_string(events) + " a" + std::to_string(round));
    // The same page idle just before, for the machine's own pace.
    app.probe_start();
    app.run(kPingStart, Json::array({true}));
    sleep_ms(2000);
    PageWindow idle = app.probe_stop();
    idle_longest.push_back(idle.max());
    idle_p95.push_back(idle.p95());
    std::vector<double> idle_answers;
    for (const Json& a : Json::parse(app.run(kPingStop).get<std::string>())) idle_answers.push_back(a[1].get<double>());
    idle_answer_max.push_back(percentile(idle_answers, 100));
    app.probe_start();
    app.run(kPingStart);
    auto sent = Clock::now();
    app.type("[data-testid=chat-input]", kEnter);
    bool all = page_shows(total, active);
    double window_ms = ms_since(sent);
    PageWindow w = app.probe_stop();
    std::vector<double> answers;
    std::string slow;  // the answers over half the goal, by when they were due
    for (const Json& a : Json::parse(app.run(kPingStop).get<std::string>())) {
      answers.push_back(a[1].get<double>());
      if (answers.back() <= 25) continue;
      char item[48];
      std::snprintf(item, sizeof item, "%s+%.0f ms: %.0f", slow.empty() ? "" : ", ", a[0].get<double>(),
                    answers.back());
      slow += item;
    }
    if (!all) throw std::runtime_error("the agents did not all arrive: " + app.text_of("[data-testid=agent-summary]"));
    longest.push_back(w.max());
    p95.push_back(w.p95());
    answer_max.push_back(percentile(answers, 100));
    answer_p95.push_back(percentile(answers, 95));
    shown_s.push_back(window_ms / 1000);
    line(
        "round %d: %s shown %.1f s after the send; frames: %s; %zu commands meanwhile, answered after "
        "p50 %.1f / p95 %.1f / max %.1f ms; over 25 ms, by when due after the first agent: %s",
        round + 1, app.text_of("[data-testid=agent-summary]").c_str(), window_ms / 1000, w.text().c_str(),
        answers.size(), percentile(answers, 50), percentile(answers, 95), percentile(answers, 100),
        slow.empty() ? "none" : slow.c_str());
    stop_answer();
  }
  line("over %d rounds (min / median / max)", rounds);
  line("  longest frame:              %s ms   (goal: under 100)", spread(longest, "%.0f").c_str());
  line("  frame p95:                  %s ms", spread(p95, "%.0f").c_str());
  line("  idle page, longest frame:   %s ms", spread(idle_longest, "%.0f").c_str());
  line("  idle page, frame p95:       %s ms", spread(idle_p95, "%.0f").c_str());
  line("  command answer, longest:    %s ms   (goal: within 50)", spread(answer_max, "%.1f").c_str());
  line("  command answer, p95:        %s ms", spread(answer_p95, "%.1f").c_str());
  line("  idle page, command answer:  %s ms   (the same calls for 2 s before the send)",
       spread(idle_answer_max, "%.1f").c_str());
  line("  all agents shown after:     %s s", spread(shown_s, "%.1f").c_str());
}

// --- answer ----------------------------------------------------------------------------------

constexpr int kAnswerBytes = 100000;
constexpr int kAnswerRate = 2000;  // pieces of 50 characters per second: 100 kB in 1 s
constexpr int kUnfoldBytes = 1000000;

// A command that does nothing, called from the page every 50 ms; each answer's time is counted
// from when the call was due, so a page busy past that time shows in it.
constexpr const char* kCallsStart = R"JS(
  var p = {due: performance.now(), answers: [], run: true};
  window.__pageBenchCalls = p;
  (function next() {
    if (!p.run) return;
    setTimeout(function () {
      var due = p.due;
      window.__TANDREL_IPC__.invoke('get_current_version', {}).then(function () {
        p.answers.push(performance.now() - due);
        p.due = Math.max(due + 50, performance.now());
        next();
      });
    }, Math.max(0, p.due - performance.now()));
  })();
)JS";

constexpr const char* kCallsStop = R"JS(
  window.__pageBenchCalls.run = false;
  return JSON.stringify(window.__pageBenchCalls.answers);
)JS";

// Waits in the page until the answer that starts with "Antwort <tag>" is shown in its final form
// (the stream over, folded behind "▼ Mehr anzeigen"), or, with `unfolded`, until it shows its
// last line "Ende <tag>"; marks its fold button with data-bench-fold. Answers false after 50 s
// (within WebDriver's script timeout): see `answer_shown`.
constexpr const char* kAnswerShown = R"JS(
  var done = arguments[arguments.length - 1], tag = arguments[0], unfolded = arguments[1];
  var list = document.querySelector('.chat-panel') || document.body;
  // The first or last element of an answer's Markdown, inside the block that holds it when the
  // answer is shown in blocks.
  function end(md, which) {
    var e = md[which] || md;
    return e.classList.contains('md-block') ? e[which] || e : e;
  }
  function shown() {
    var all = document.querySelectorAll('.message.assistant');
    for (var i = all.length - 1; i >= 0; i--) {
      var md = all[i].querySelector('.markdown');
      // The first and last elements only: the whole text of a long answer costs the page to read.
      if (!md || end(md, 'firstElementChild').textContent.trim() !== 'Antwort ' + tag) continue;
      var fold = all[i].querySelector('button.fold');
      if (fold) fold.setAttribute('data-bench-fold', tag);
      if (unfolded) return end(md, 'lastElementChild').textContent.indexOf('Ende ' + tag) >= 0;
      return !!fold && fold.textContent.indexOf('\u25BC') >= 0;
    }
    return false;
  }
  if (shown()) return done(true);
  var watch = new MutationObserver(function () { if (shown()) { watch.disconnect(); clearTimeout(limit); done(true); } });
  watch.observe(list, {subtree: true, childList: true, characterData: true});
  var limit = setTimeout(function () { watch.disconnect(); done(false); }, 50000);
)JS";

bool answer_shown(PageApp& app, const std::string& tag, bool unfolded) {
  for (auto until = Clock::now() + std::chrono::minutes(10); Clock::now() < until;)
    if (app.driver().execute_async(kAnswerShown, Json::array({tag, unfolded})).get<bool>()) return true;
  return false;
}

// Stores an answer in the active session (after every message in it) and loads the page again,
// which then shows it folded.
constexpr const char* kStoreAnswer = R"JS(
  var done = arguments[arguments.length - 1], tag = arguments[0], content = arguments[1];
  var ipc = window.__TANDREL_IPC__;
  ipc.invoke('get_active_session', {}).then(function (s) {
    var m = {id: 'bench-' + tag, session_id: s.id, role: 'assistant', content: content,
             model: 'claude-sonnet-4-20250514', agent_id: null, timestamp: new Date().toISOString()};
    return ipc.invoke('save_message', {message: m});
  }).then(function () { done(true); location.reload(); }, function (e) { done(String(e)); });
)JS";

// The text of the daemon stand-in's answer (see stream-peer.js).
std::string answer_text(int bytes, const std::string& kind, const std::string& tag) {
  std::string command = "node " + std::string(STREAM_PEER) + " --print-answer " + std::to_string(bytes) + " " + kind +
                        " " + tag,
              text;
  FILE* pipe = popen(command.c_str(), "r");
  char buf[65536];
  for (std::size_t n; pipe && (n = fread(buf, 1, sizeof buf, pipe)) > 0;) text.append(buf, n);
  if (pipe) pclose(pipe);
  return text;
}

struct Calls {
  std::vector<double> answers;
  double max() const { return percentile(answers, 100); }
};

Calls calls_stop(PageApp& app) { return Calls{numbers(Json::parse(app.run(kCallsStop).get<std::string>()))}; }

// One streamed answer of `kind`: the page's command answers meanwhile and the time from the
// stream's end (its length at its rate after the send) until the answer is shown in its final form.
struct Streamed {
  double after_end_ms = 0;
  Calls calls;
};

Streamed stream_answer(PageApp& app, int bytes, int rate, const std::string& kind, const std::string& tag) {
  app.type("[data-testid=chat-input]",
           "bench-answer " + std::to_string(bytes) + " " + std::to_string(rate) + " " + kind + " " + tag);
  app.run(kCallsStart);
  auto sent = Clock::now();
  app.type("[data-testid=chat-input]", kEnter);
  bool shown = answer_shown(app, tag, false);
  Streamed s;
  s.after_end_ms = ms_since(sent) - 1000.0 * bytes / 50 / rate;
  s.calls = calls_stop(app);
  if (!shown) throw std::runtime_error("answer " + tag + " not shown");
  if (!e2e::eventually([&] { return app.text_of("[data-testid=work-state]").find("Bereit") != std::string::npos; },
                       std::chrono::seconds(300)))
    throw std::runtime_error("the answer did not end: " + app.output());
  return s;
}

void bench_answer(const std::string& display, int rounds) {
  line(
      "== answer: a %d kB rich Markdown answer (headings, lists, code, tables, quotes) streamed at %d pieces of 50 "
      "characters per second, against plain paragraphs of the same length at the same rate; a command called every "
      "50 ms meanwhile, against the same calls on the idle page for 2 s before. Then unfolding a %d kB rich answer: "
      "frames from the click until its last line is shown, against the idle page's frames for 2 s before.",
      kAnswerBytes / 1000, kAnswerRate, kUnfoldBytes / 1000);
  AppOptions options;
  options.daemon_script = STREAM_PEER;
  options.extra_env = {"TANDREL_BENCH=1"};  // the page's console lines in the output: the start's end
  PageApp app(display, options);
  launch_bridged(app);
  auto starts = [&] {
    std::string out = app.output();
    int n = 0;
    for (auto at = out.find("Start abgeschlossen"); at != std::string::npos;
         at = out.find("Start abgeschlossen", at + 1))
      ++n;
    return n;
  };
  std::vector<double> rich_end, plain_end, end_ratio, rich_call, plain_call, idle_call, call_ratio;
  for (int round = 0; round < rounds; ++round) {
    app.run(kCallsStart);
    sleep_ms(2000);
    Calls idle = calls_stop(app);
    std::string r = std::to_string(round);
    Streamed plain = stream_answer(app, kAnswerBytes, kAnswerRate, "plain", "p" + r);
    Streamed rich = stream_answer(app, kAnswerBytes, kAnswerRate, "rich", "r" + r);
    line(
        "round %d: shown %.0f ms (rich) / %.0f ms (plain) after the stream's end; longest command answer %.1f ms "
        "(rich) / %.1f ms (plain) / %.1f ms (idle)",
        round + 1, rich.after_end_ms, plain.after_end_ms, rich.calls.max(), plain.calls.max(), idle.max());
    rich_end.push_back(rich.after_end_ms);
    plain_end.push_back(plain.after_end_ms);
    end_ratio.push_back(rich.after_end_ms / std::max(plain.after_end_ms, 1.0));
    rich_call.push_back(rich.calls.max());
    plain_call.push_back(plain.calls.max());
    idle_call.push_back(idle.max());
    call_ratio.push_back(rich.calls.max() / std::max(idle.max(), 1.0));
  }
  std::vector<double> unfold_max, idle_max, frame_ratio, unfold_s, unfold_call;
  for (int round = 0; round < rounds; ++round) {
    std::string tag = "u" + std::to_string(round);
    // The page is loaded again: its start (which loads the session's messages anew, folding every
    // answer) must be over before the click.
    const int started = starts();
    Json stored = app.driver().execute_async(kStoreAnswer, Json::array({tag, answer_text(kUnfoldBytes, "rich", tag)}));
    if (stored != true) throw std::runtime_error("answer not stored: " + stored.dump());
    if (!e2e::eventually([&] { return starts() > started; }, std::chrono::seconds(300)))
      throw std::runtime_error("the page did not start again: " + app.output());
    if (!answer_shown(app, tag, false)) throw std::runtime_error("stored answer " + tag + " not shown");
    app.probe_start();
    sleep_ms(2000);
    PageWindow idle = app.probe_stop();
    // The list may have drawn the row anew meanwhile, without the mark: its button is marked again.
    if (!answer_shown(app, tag, false)) throw std::runtime_error("stored answer " + tag + " not shown");
    app.run(kCallsStart);
    app.probe_start();
    auto clicked = Clock::now();
    // Clicked in the page, as the stream mode unfolds: a WebDriver click on a button at the foot
    // of a row in the virtual list can land on another element and unfold nothing.
    app.run("document.querySelector('[data-bench-fold=' + arguments[0] + ']').click();", Json::array({tag}));
    bool shown = answer_shown(app, tag, true);
    double ms = ms_since(clicked);
    PageWindow w = app.probe_stop();
    Calls calls = calls_stop(app);
    if (!shown) throw std::runtime_error("unfolded answer " + tag + " not shown whole");
    line(
        "round %d: unfolded %d kB shown whole %.0f ms after the click; frames %s; idle frames %s; longest command "
        "answer %.1f ms",
        round + 1, kUnfoldBytes / 1000, ms, w.text().c_str(), idle.text().c_str(), calls.max());
    unfold_max.push_back(w.max());
    idle_max.push_back(idle.max());
    frame_ratio.push_back(w.max() / std::max(idle.max(), 1.0));
    unfold_s.push_back(ms / 1000);
    unfold_call.push_back(calls.max());
  }
  line("over %d rounds (min / median / max)", rounds);
  line("  rich answer shown after the stream's end:   %s ms   (goal: within 1000)", spread(rich_end, "%.0f").c_str());
  line("  plain answer shown after the stream's end:  %s ms", spread(plain_end, "%.0f").c_str());
  line("  rich / plain:                               %s", spread(end_ratio).c_str());
  line("  longest command answer, rich stream:        %s ms   (goal: within 100)", spread(rich_call, "%.1f").c_str());
  line("  longest command answer, plain stream:       %s ms", spread(plain_call, "%.1f").c_str());
  line("  longest command answer, idle page:          %s ms", spread(idle_call, "%.1f").c_str());
  line("  rich stream / idle, longest answer:         %s", spread(call_ratio).c_str());
  line("  unfolding %d kB, longest frame:            %s ms   (goal: under 200)", kUnfoldBytes / 1000,
       spread(unfold_max, "%.0f").c_str());
  line("  idle page, longest frame:                   %s ms", spread(idle_max, "%.0f").c_str());
  line("  unfolding / idle, longest frame:            %s", spread(frame_ratio).c_str());
  line("  unfolded answer shown whole after:          %s s", spread(unfold_s, "%.1f").c_str());
  line("  longest command answer while unfolding:     %s ms", spread(unfold_call, "%.1f").c_str());
}

// --- startup ---------------------------------------------------------------------------------

int startup_messages() {
  const char* v = std::getenv("PAGEBENCH_STARTUP_MESSAGES");  // 100000 for a long active session
  return v && std::atoi(v) > 0 ? std::atoi(v) : 1000;
}

// Starts `argv` (in a private /tmp) and answers the milliseconds until its output (stdout or
// stderr, where the page's console lines go) satisfies `done`; negative when it did not.
double time_to_output(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                      const std::function<bool(const std::string&)>& done, std::string* load_finished_ms = nullptr,
                      std::vector<std::string>* timeline = nullptr) {
  auto t0 = Clock::now();
  e2e::Child child(argv, env, true);
  bool seen = false;
  // The timeline: the page's console lines (stderr) and the shell's own marks (stdout: the load
  // finished, the first answer), each with the time it was first seen.
  struct Source {
    std::string (e2e::Child::*read)() const;
    const char* mark;
    std::size_t noted = 0;  // characters already looked at
  };
  Source sources[] = {{&e2e::Child::err, "CONSOLE "}, {&e2e::Child::out, "TANDREL_BENCH "}};
  while (true) {
    std::string all = child.out() + "\n" + child.err();
    seen = done(all);
    for (Source& source : sources) {
      if (!timeline) break;
      std::string text = (child.*source.read)();
      std::size_t end;
      while ((end = text.find('\n', source.noted)) != std::string::npos) {
        std::string l = text.substr(source.noted, end - source.noted);
        source.noted = end + 1;
        if (auto at = l.find(source.mark); at != std::string::npos) {
          char stamp[32];
          std::snprintf(stamp, sizeof stamp, "%6.0f ms  ", ms_since(t0));
          timeline->push_back(stamp + l.substr(at));
        }
      }
    }
    if (seen || ms_since(t0) > 90000 || child.wait_exit(0s)) break;
    sleep_ms(1);
  }
  double ms = ms_since(t0);
  if (load_finished_ms) *load_finished_ms = e2e::value_after(child.out(), "load-finished window=main", '\n');
  if (!seen)
    std::fprintf(stderr, "no start mark from %s:\n%s\n%s\n", argv[0].c_str(), child.out().c_str(), child.err().c_str());
  child.kill_all();
  return seen ? ms : -1;
}

// Starts `argv` once and lets it run for two seconds after `done`, so that what it keeps from a
// start (the page's local storage) is written before it is killed.
void start_once_before(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                       const std::function<bool(const std::string&)>& done) {
  std::optional<Clock::time_point> at;
  time_to_output(argv, env, [&](const std::string& o) {
    if (!at && done(o)) at = Clock::now();
    return at && ms_since(*at) > 2000;
  });
}

// The window a start shows, as a page with none of its code: the document as it stands, without
// its scripts, and every scrolled box's content moved by its offset (nothing scrolls a
// page without scripts).
constexpr const char* kWindowAsPage = R"JS(
  var live = document.querySelectorAll('*'), copy = document.documentElement.cloneNode(true);
  var copies = [copy].concat(Array.from(copy.querySelectorAll('*')));
  live.forEach(function (el, i) {
    if (el.scrollTop > 0)
      Array.from(copies[i].children).forEach(function (c) { c.style.translate = '0 -' + el.scrollTop + 'px'; });
  });
  copy.querySelectorAll('script, link[rel=modulepreload]').forEach(function (el) { el.remove(); });
  return '<!doctype html>\n' + copy.outerHTML;
)JS";

// Starts the application once on `seeded` (window at its default size), lets it settle and writes
// its window as a page without scripts to `file`.
void write_window_as_page(const std::string& display, const std::vector<SeedSession>& seeded, const std::string& active,
                          const fs::path& file) {
  AppOptions options;
  options.sessions = seeded;
  options.active = active;
  PageApp app(display, options);
  app.launch();
  Json rect = {{"x", 0}, {"y", 0}, {"width", 1400}, {"height", 900}};
  app.driver().request("POST", "/session/" + app.driver().session_id() + "/window/rect", &rect);
  sleep_ms(2000);  // past the start's end and what follows it
  std::ofstream(file) << app.run(kWindowAsPage).get<std::string>();
}

void bench_startup(const std::string& display, int rounds) {
  const int messages = startup_messages();
  const char* warm_env = std::getenv("PAGEBENCH_STARTUP_WARM");
  const bool warm = warm_env && std::string(warm_env) == "1";
  line(
      "== startup: process start until the window shows the active session's %d messages (its first drawing after "
      "the start-up's last console line) against a bare WebKitGTK window's load-finished%s",
      messages, warm ? ", each after an earlier start in the same home" : "");
  const std::vector<SeedSession> seeded = {{"s-start", "Start-Session", messages}};
  // The third side: the window a start shows, drawn by the application's page files without the
  // page's code (bench_equivalent_page --page): the part of the start no code can go below.
  e2e::Sandbox page_home;
  const fs::path window_page = page_home.root() / "window.html";
  write_window_as_page(display, seeded, "s-start", window_page);
  std::vector<double> ratio, app_ms, bare_ms, drawn_ms, drawn_ratio;
  std::vector<std::string> timeline;
  for (int round = 0; round < rounds; ++round) {
    {
      e2e::Sandbox sandbox;
      auto env = sandbox.env(display);
      const std::vector<std::string> argv = {EQUIVALENT_EXE, "--page", window_page.string()};
      const auto drawn = [](const std::string& o) { return o.find("drawn pid=") != std::string::npos; };
      if (warm) start_once_before(argv, env, drawn);
      double ms = time_to_output(argv, env, drawn);
      if (ms < 0) throw std::runtime_error("no drawing of the window as a page");
      drawn_ms.push_back(ms);
      line("round %d page    %6.0f ms to its first drawing (the start's window without the page's code)", round + 1,
           ms);
    }
    for (int side = 0; side < 2; ++side) {
      bool app = (side + round) % 2 == 0;
      e2e::Sandbox sandbox;
      auto env = sandbox.env(display);
      env.push_back("TANDREL_BENCH=1");
      double ms;
      std::string load_finished;
      if (app) {
        seed_database(sandbox.data_home(), seeded, "s-start");
        // The start shows the newest page of the session, not all of it: any count but none.
        const auto drawn = [](const std::string& o) {
          const std::string mark = "Start abgeschlossen: ";
          const auto at = o.find(mark);
          return at != std::string::npos && o.compare(at + mark.size(), 2, "0 ") != 0;
        };
        if (warm) start_once_before({e2e::tandrel_exe()}, env, drawn);
        // The page says when its start is drawn in its own frames; the window shows it with the
        // next drawing of the web view in the application (a mark of its own under TANDREL_BENCH).
        // The page's line and the application's come on two streams: a drawing first seen in the
        // same reading of the output as the page's line counts as the next one (the window draws
        // nothing between the page's load and the frame with the messages).
        std::size_t draws_before = 0;
        std::optional<std::size_t> draws_at_mark;
        const auto shown = [&](const std::string& o) {
          std::size_t draws = 0;
          for (auto at = o.find("TANDREL_BENCH draw window=main"); at != std::string::npos;
               at = o.find("TANDREL_BENCH draw window=main", at + 1))
            ++draws;
          if (!draws_at_mark && drawn(o)) draws_at_mark = draws_before;
          draws_before = draws;
          return draws_at_mark && draws > *draws_at_mark;
        };
        ms =
            time_to_output({e2e::tandrel_exe()}, env, shown, &load_finished, round == rounds - 1 ? &timeline : nullptr);
      } else {
        const auto loaded = [](const std::string& o) { return o.find("load-finished pid=") != std::string::npos; };
        if (warm) start_once_before({BARE_EXE}, env, loaded);
        ms = time_to_output({BARE_EXE}, env, loaded);
      }
      if (ms < 0) throw std::runtime_error("no start mark");
      (app ? app_ms : bare_ms).push_back(ms);
      if (app)
        line("round %d Tandrel %6.0f ms to the messages shown (load-finished%s)", round + 1, ms, load_finished.c_str());
      else
        line("round %d bare    %6.0f ms to load-finished", round + 1, ms);
    }
    ratio.push_back(app_ms.back() / bare_ms.back());
    drawn_ratio.push_back(drawn_ms.back() / bare_ms.back());
  }
  line("the page's console lines and the shell's marks in the last round (time since the start):");
  for (const auto& l : timeline) line("  %s", l.c_str());
  line("over %d rounds (min / median / max)", rounds);
  line("  bare load-finished:     %s ms", spread(bare_ms, "%.0f").c_str());
  line("  Tandrel messages shown: %s ms", spread(app_ms, "%.0f").c_str());
  line("  paired Tandrel / bare:  %s   (goal: at most 1.5)", spread(ratio).c_str());
  line("  the window without the page's code: %s ms, paired with bare %s", spread(drawn_ms, "%.0f").c_str(),
       spread(drawn_ratio).c_str());
}

// --- road ------------------------------------------------------------------------------------

constexpr int kRoadMessages = 10000;
constexpr int kSaves = 500;

// With `split`, the page's fetch of a parked reply is watched (the same steps: fetch, then the
// body parsed as JSON) to show where the time goes; without it the road runs untouched.
const std::string kLoad = kWatchParkedReply + R"JS(
  var done = arguments[arguments.length - 1], split = arguments[1];
  if (split) watch();
  var t0 = performance.now();
  window.__TANDREL_IPC__.invoke('load_messages', {sessionId: arguments[0]}).then(function (rows) {
    var t1 = performance.now();
    unwatch();
    var out = {ms: t1 - t0, rows: rows.length};
    if (marks.parsed) {
      out.until_fetch = marks.fetch - t0;
      out.headers = marks.headers - marks.fetch;
      out.body = marks.body - marks.headers;
      out.decode = marks.decoded - marks.unpacked;
      out.parse = marks.parsed - marks.decoded;
      out.rest = t1 - marks.parsed;
      out.unpacked_size = marks.unpacked_size;
      out.bytes = marks.bytes;
    }
    done(JSON.stringify(out));
  }, function (e) { unwatch(); done(JSON.stringify({err: String(e)})); });
)JS";

// One awaited save_message after the other, as the chat stores its answers.
constexpr const char* kSave = R"JS(
  var done = arguments[arguments.length - 1], session = arguments[0], n = arguments[1], round = arguments[2];
  var content = arguments[3];
  var ipc = window.__TANDREL_IPC__, i = 0, t0 = performance.now();
  function next() {
    if (i === n) { done(JSON.stringify({ms: performance.now() - t0})); return; }
    var m = {id: 'p' + round + '-' + i, session_id: session, role: 'user', content: content, model: null,
             agent_id: null, timestamp: '2026-03-02T10:00:00.000Z'};
    i++;
    ipc.invoke('save_message', {message: m}).then(next, function (e) { done(JSON.stringify({err: String(e)})); });
  }
  next();
)JS";

std::string sql_quote(const std::string& s) {
  std::string out = "'";
  for (char c : s) {
    if (c == '\'') out += '\'';
    out += c;
  }
  return out + "'";
}

void bench_road(const std::string& display, int rounds) {
  line(
      "== road: load_messages of %d messages, page call to parsed value, against the sqlite3 CLI writing the "
      "same rows as JSON; save_message from the page against autocommit INSERTs through the sqlite3 CLI",
      kRoadMessages);
  if (e2e::find_program("sqlite3").empty()) throw std::runtime_error("sqlite3 is not installed");
  AppOptions options;
  options.sessions = {{"s-road", "Lange Session", kRoadMessages}, {"s-save", "Gespeichert", 0}, {"s-raw", "Roh", 0}};
  options.active = "s-road";
  PageApp app(display, options);
  app.launch();
  const std::string db = app.database().string();
  const std::string select =
      "SELECT id, session_id, role, content, model, agent_id, timestamp FROM messages WHERE session_id = 's-road' "
      "ORDER BY timestamp ASC, rowid ASC";
  const std::string content = seeded_content(seeded_tag("save", 0), 0);
  std::vector<double> load_ratio, page_load, cli_load, save_ratio, page_rate, raw_rate;
  for (int round = 0; round < rounds; ++round) {
    double page = 0, cli = 0;
    for (int side = 0; side < 2; ++side) {
      if ((side + round) % 2 == 0) {
        Json r = app.run_async_json(kLoad, Json::array({"s-road", false}));
        if (r.contains("err") || r["rows"] != kRoadMessages) throw std::runtime_error("load: " + r.dump());
        page = r["ms"].get<double>();
      } else {
        cli = run_timed({"sqlite3", "-json", db, select});
        if (cli < 0) throw std::runtime_error("sqlite3 failed");
      }
    }
    page_load.push_back(page);
    cli_load.push_back(cli);
    load_ratio.push_back(page / cli);

    // The same rows both ways, with the application's own pragmas for the raw side.
    fs::path sql = app.sandbox().root() / ("raw-" + std::to_string(round) + ".sql");
    {
      std::ofstream out(sql);
      out << "PRAGMA journal_mode=WAL;\nPRAGMA synchronous=NORMAL;\nPRAGMA foreign_keys=ON;\n";
      for (int i = 0; i < kSaves; ++i)
        out << "INSERT OR REPLACE INTO messages (id, session_id, role, content, model, agent_id, timestamp) VALUES ("
            << sql_quote("q" + std::to_string(round) + "-" + std::to_string(i)) << ", 's-raw', 'user', "
            << sql_quote(content) << ", NULL, NULL, '2026-03-02T10:00:00.000Z');\n";
    }
    double page_ms = 0, raw_ms = 0;
    for (int side = 0; side < 2; ++side) {
      if ((side + round) % 2 == 0) {
        Json r = app.run_async_json(kSave, Json::array({"s-save", kSaves, round, content}));
        if (r.contains("err")) throw std::runtime_error("save: " + r.dump());
        page_ms = r["ms"].get<double>();
      } else {
        raw_ms = run_timed({"sqlite3", db}, sql.string());
        if (raw_ms < 0) throw std::runtime_error("sqlite3 inserts failed");
      }
    }
    double pr = kSaves / page_ms * 1000, rr = kSaves / raw_ms * 1000;
    page_rate.push_back(pr);
    raw_rate.push_back(rr);
    save_ratio.push_back(pr / rr);
    line(
        "round %d load: page %6.1f ms, sqlite3 %6.1f ms, ratio %.2f; save: page %6.0f/s, sqlite3 %6.0f/s, "
        "ratio %.2f",
        round + 1, page, cli, page / cli, pr, rr, pr / rr);
  }
  // Where the page's time goes, in separate runs (the watch itself costs a little).
  for (int i = 0; i < 3; ++i) {
    Json r = app.run_async_json(kLoad, Json::array({"s-road", true}));
    if (!r.contains("parse")) {
      line("split %d: the reply came with the answer (not fetched): %.0f ms", i + 1, r.value("ms", 0.0));
      continue;
    }
    line(
        "split %d: %.0f ms = %.0f until the page fetches the parked reply (command, reply hop) + %.0f to the "
        "response + %.0f body, unpacked as it arrives (%.2f MB) + %.0f decoded (%.1f M characters) + %.0f JSON.parse "
        "+ %.0f to the caller",
        i + 1, r["ms"].get<double>(), r["until_fetch"].get<double>(), r["headers"].get<double>(),
        r["body"].get<double>(), r["unpacked_size"].get<double>() / 1e6, r["decode"].get<double>(),
        r["bytes"].get<double>() / 1e6, r["parse"].get<double>(), r["rest"].get<double>());
  }
  {
    Json small = app.run_async_json(R"JS(
      var done = arguments[arguments.length - 1], t0 = performance.now(), n = 0;
      (function next() {
        window.__TANDREL_IPC__.invoke('get_current_version', {}).then(function () {
          if (++n < 50) next(); else done(JSON.stringify({ms: (performance.now() - t0) / n}));
        });
      })();
    )JS");
    line("a small command's round trip from the page: %.2f ms", small["ms"].get<double>());
  }
  line("over %d rounds (min / median / max)", rounds);
  line("  load_messages page:         %s ms", spread(page_load, "%.1f").c_str());
  line("  sqlite3 -json same rows:    %s ms", spread(cli_load, "%.1f").c_str());
  line("  paired page / CLI:          %s   (goal: at most 2)", spread(load_ratio).c_str());
  line("  save_message page:          %s /s", spread(page_rate, "%.0f").c_str());
  line("  autocommit INSERT (CLI):    %s /s", spread(raw_rate, "%.0f").c_str());
  line("  paired page / raw:          %s   (goal: at least 0.5)", spread(save_ratio).c_str());
}

// --- save ----------------------------------------------------------------------------------

constexpr int kSaveCalls = 1500;

// `n` awaited calls of `command` one after the other; save_message gets a fresh message each time.
constexpr const char* kCalls = R"JS(
  var done = arguments[arguments.length - 1], command = arguments[0], n = arguments[1], tag = arguments[2];
  var content = arguments[3];
  var ipc = window.__TANDREL_IPC__, i = 0, t0 = performance.now();
  function args() {
    if (command !== 'save_message') return {};
    return {message: {id: tag + '-' + i, session_id: 's-save', role: 'user', content: content, model: null,
                      agent_id: null, timestamp: '2026-03-02T10:00:00.000Z'}};
  }
  function next() {
    if (i === n) { done(JSON.stringify({ms: performance.now() - t0})); return; }
    var a = args();
    i++;
    ipc.invoke(command, a).then(next, function (e) { done(JSON.stringify({err: String(e)})); });
  }
  next();
)JS";

void bench_save(const std::string& display, int rounds) {
  line(
      "== save: %d save_message calls from the page, one awaited after the other, against as many calls of a "
      "command that does nothing (get_current_version); the two sides alternate in order",
      kSaveCalls);
  AppOptions options;
  options.sessions = {{"s-save", "Gespeichert", 0}};
  PageApp app(display, options);
  app.launch();
  const std::string content = seeded_content(seeded_tag("save", 0), 0);
  std::vector<double> ratio, save_ms, noop_ms;
  for (int round = 0; round < rounds; ++round) {
    double save = 0, noop = 0;
    for (int side = 0; side < 2; ++side) {
      const bool saving = (side + round) % 2 == 0;
      Json r = app.run_async_json(kCalls, Json::array({saving ? "save_message" : "get_current_version", kSaveCalls,
                                                       "r" + std::to_string(round), content}));
      if (r.contains("err")) throw std::runtime_error("calls: " + r.dump());
      (saving ? save : noop) = r["ms"].get<double>();
    }
    save_ms.push_back(save);
    noop_ms.push_back(noop);
    ratio.push_back(save / noop);
    line("round %d: save_message %6.0f ms, get_current_version %6.0f ms, ratio %.2f", round + 1, save, noop,
         save / noop);
  }
  line("over %d rounds (min / median / max)", rounds);
  line("  save_message:               %s ms", spread(save_ms, "%.0f").c_str());
  line("  command doing nothing:      %s ms", spread(noop_ms, "%.0f").c_str());
  line("  save / nothing:             %s   (goal: at most 2)", spread(ratio).c_str());
}

}  // namespace

int main(int argc, char** argv) {
  std::string which = argc > 1 ? argv[1] : "all";
  int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
  if (geteuid() != 0) {
    std::fprintf(stderr, "run as root (a private /tmp needs a mount namespace)\n");
    return 2;
  }
  for (const char* program : {"Xvfb", "WebKitWebDriver", "node"})
    if (e2e::find_program(program).empty()) {
      std::fprintf(stderr, "%s is not installed\n", program);
      return 2;
    }
  const std::map<std::string, std::function<void(const std::string&, int)>> benches = {
      {"stream", bench_stream},       {"session", bench_session},         {"startup", bench_startup},
      {"road", bench_road},           {"agents", bench_agents},           {"save", bench_save},
      {"long-open", bench_long_open}, {"long-stream", bench_long_stream}, {"answer", bench_answer}};
  if (which != "all" && !benches.count(which)) {
    std::fprintf(stderr,
                 "usage: %s [stream|session|long-open|long-stream|startup|road|agents|save|answer|all] [rounds]\n",
                 argv[0]);
    return 2;
  }
  e2e::Xvfb xvfb;
  if (!xvfb.ok()) {
    std::fprintf(stderr, "Xvfb did not start\n");
    return 2;
  }
  try {
    for (const auto& [name, run] : benches)
      if (which == "all" || which == name) run(xvfb.display(), rounds);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "failed: %s\n", e.what());
    return 1;
  }
  return 0;
}
