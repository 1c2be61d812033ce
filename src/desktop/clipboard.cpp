// The clipboard watcher: reads the X11 clipboard with xclip every interval and offers new text
// with a class to the chat as "clipboard-changed".
#include "desktop/clipboard.h"

#include <algorithm>
#include <array>

#include "command/define.h"
#include "command/emit.h"
#include "desktop/states.h"
#include "runtime/runtime.h"
#include "util/child.h"
#include "util/log.h"
#include "util/text.h"

namespace tandrel {

std::optional<ClipboardKind> classify_clipboard_text(std::string_view text) {
  auto contains = [&](std::string_view m) { return text.find(m) != std::string_view::npos; };
  if (text.starts_with("http://") || text.starts_with("https://")) return ClipboardKind::Url;
  if (text.starts_with("/") && !contains("\n") && text.size() <= 499) return ClipboardKind::Path;
  static constexpr std::array<std::string_view, 11> error_markers{"error",     "Error",     "ERROR",      "exception",
                                                                  "Exception", "traceback", "Traceback",  "panic",
                                                                  "PANIC",     "at line",   "stack trace"};
  if (std::any_of(error_markers.begin(), error_markers.end(), contains)) return ClipboardKind::Error;
  static constexpr std::array<std::string_view, 19> code_markers{
      "fn ", "function ", "def ",  "class ", "import ", "const ", "let ", "var ", "pub ", "async ",
      "=>",  "->",        "<?php", "#!/",    "{",       "}",      "();",  "= {",  "= ["};
  if (std::count_if(code_markers.begin(), code_markers.end(), contains) >= 2) return ClipboardKind::Code;
  std::size_t lines = static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) + 1;
  if (lines >= 4 && contains("{")) return ClipboardKind::Code;
  return std::nullopt;
}

namespace {

const char* kind_name(ClipboardKind k) {
  switch (k) {
    case ClipboardKind::Code: return "Code";
    case ClipboardKind::Url: return "Url";
    case ClipboardKind::Error: return "Error";
    case ClipboardKind::Path: return "Path";
  }
  return "";
}

const char* suggestion(ClipboardKind k) {
  switch (k) {
    case ClipboardKind::Code: return "Code erklären?";
    case ClipboardKind::Url: return "URL zusammenfassen?";
    case ClipboardKind::Error: return "Fehler analysieren?";
    case ClipboardKind::Path: return "Datei analysieren?";
  }
  return "";
}

constexpr std::size_t kMaxBytes = 10000;
// What is read of the clipboard at most: a text of kMaxBytes with white space around it. A larger
// selection is skipped as too large without being read whole (it may be gigabytes).
constexpr std::size_t kReadBytes = 64 * 1024;

void clipboard_watch_cycle(Shared<ClipboardWatcher>& watcher, EventSink& events, Runtime& rt, std::uint64_t generation);

// The next reading after `interval`. xclip is waited for on the blocking pool, never on a worker.
void schedule_cycle(Shared<ClipboardWatcher>& watcher, EventSink& events, Runtime& rt, std::uint64_t generation,
                    std::chrono::milliseconds interval) {
  rt.after(interval, [&watcher, &events, &rt, generation] {
    rt.spawn_blocking(Outside::Clipboard,
                      [&watcher, &events, &rt, generation] { clipboard_watch_cycle(watcher, events, rt, generation); });
  });
}

// One reading; the next one is scheduled unless the watcher was stopped or started anew since
// this loop began.
void clipboard_watch_cycle(Shared<ClipboardWatcher>& watcher, EventSink& events, Runtime& rt,
                           std::uint64_t generation) {
  std::chrono::milliseconds interval;
  RunOptions read;
  {
    auto w = watcher.lock();
    if (!w->running || w->generation != generation) {
      log::out("📋 Clipboard-Watch beendet");
      return;
    }
    interval = w->interval;
    read.time_limit = w->read_limit;
  }
  read.output_limit = kReadBytes;
  auto again = [&] { schedule_cycle(watcher, events, rt, generation, interval); };
  Finished f;
  try {
    f = run_and_wait({"xclip", "-selection", "clipboard", "-o"}, read);
  } catch (const StartError&) {
    log::ignored("xclip did not start; the next cycle asks again");
    return again();
  } catch (const TimedOut&) {
    log::ignored("xclip did not answer in time; the next cycle asks again");
    return again();
  }
  if (f.cut || !f.success()) return again();
  std::string decoded = text::to_utf8_lossy(f.out);
  std::string content(text::trim_unicode(decoded));
  if (content.empty() || content.size() > kMaxBytes) return again();
  {
    auto w = watcher.lock();
    if (w->last_content == content) return again();
    w->last_content = content;
  }
  if (auto kind = classify_clipboard_text(content)) {
    emit<"clipboard-changed">(&events, ClipboardChangedPayload{content, kind_name(*kind), suggestion(*kind)});
  }
  again();
}

void clipboard_watch_start(Shared<ClipboardWatcher>& watcher, EventSink& events, Runtime& rt) {
  std::chrono::milliseconds interval;
  std::uint64_t generation;
  {
    auto w = watcher.lock();
    if (w->running) return;
    w->running = true;
    generation = ++w->generation;
    interval = w->interval;
  }
  log::out("📋 Clipboard-Watch gestartet");
  schedule_cycle(watcher, events, rt, generation, interval);
}

void clipboard_watch_stop(Shared<ClipboardWatcher>& watcher) {
  auto w = watcher.lock();
  w->running = false;
  log::out("📋 Clipboard-Watch gestoppt");
}

bool clipboard_watch_status(Shared<ClipboardWatcher>& watcher) { return watcher.lock()->running; }

}  // namespace

void register_clipboard_commands(CommandTable& t) {
  define(t, "clipboard_watch_start", clipboard_watch_start);
  define(t, "clipboard_watch_stop", clipboard_watch_stop);
  define(t, "clipboard_watch_status", clipboard_watch_status);
}

}  // namespace tandrel
