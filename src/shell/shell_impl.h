#pragma once
// Internals of GtkShell shared by the shell's own sources (GTK and WebKit types allowed here).
// Nothing outside src/shell includes this header.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>
#include <nlohmann/json_fwd.hpp>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "shell/glib_ptr.h"
#include "shell/gtk_shell.h"

namespace tandrel {

class Tray;
class GlobalShortcuts;

namespace shell {

// One window of the application with its web view.
struct Window {
  std::string label;
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  WebKitUserContentManager* content = nullptr;
  // Known only to this window's page script: a message without it did not come from that script.
  std::string token;
  std::function<bool(PermissionKind, bool)> decide_permission;
  bool permission_handler_connected = false;
  bool closing = false;
  bool first_load_reported = false;
  bool first_answer_reported = false;
  std::vector<std::function<void()>> on_destroyed;
};

// A pending answer to one page call. Answered at most once, always on the main thread.
//
// Every answer reaches the page as one text through WebKit's error reply, never as a script
// value: WebKit serializes a reply value with the script context it keeps for messages, and it
// replaces that context once messages have paused for a few seconds. A value made in the context
// a long call came with then belongs to one WebKit has let go, and serializing it with the new
// one leaves a string of the old heap in the new context's string table, freed when the old one
// ends. A text WebKit converts itself, in no context of ours.
class PendingReply {
 public:
  explicit PendingReply(WebKitScriptMessageReply* reply);
  ~PendingReply();
  PendingReply(const PendingReply&) = delete;
  PendingReply& operator=(const PendingReply&) = delete;

  void resolve(std::string_view json_text);
  // A large answer parked under `token` (Core::park_reply): the page fetches it.
  void resolve_parked(std::string_view token);
  void reject(std::string_view message);
  // Called once, right after the answer has gone to the page (the start-up benchmark's mark).
  std::function<void()> on_answered;

 private:
  void answer(char kind, std::string_view body);
  WebKitScriptMessageReply* reply_;
  bool answered_ = false;
};

// One event on its way to the pages.
struct QueuedEvent {
  std::string target;  // empty: every window
  std::string event;
  std::string payload;
  bool literal = false;  // valid JSON that the page may take as a script literal as it stands
};

// Whether a payload may go into a delivery script as it stands: valid JSON in which no object
// has the key "__proto__", however it is written (a script literal takes that key as the
// object's prototype, JSON.parse as a member).
bool payload_usable_as_literal(std::string_view payload_json);

// The script that hands a page's bridge the events meant for window `label`, in their order;
// empty when there is none.
std::string delivery_script(const std::vector<QueuedEvent>& events, std::string_view label);

// Batches events from any thread into one script per web view and main-loop turn.
class EventQueue {
 public:
  explicit EventQueue(struct Core& impl) : impl_(impl) {}
  // `target` empty: every window.
  void push(std::string target, std::string event, std::string payload_json);

 private:
  using Item = QueuedEvent;
  void schedule_locked();
  static gboolean on_flush(gpointer self);
  void flush();

  Core& impl_;
  std::mutex mutex_;
  std::deque<Item> items_;  // a burst is taken from its front, a flush at a time
  bool scheduled_ = false;
  std::int64_t last_flush_us_ = 0;
  // Delivery scripts the pages have not finished running (main thread; shared with their
  // completions, which may come after the queue is gone).
  std::shared_ptr<int> running_ = std::make_shared<int>(0);
};

// The application's page origin test: "<scheme>://localhost" with no port.
bool is_app_uri(std::string_view scheme, const char* uri);

// The scripts every page of the application gets, in plugin order.
std::string ipc_page_script(std::string_view label, std::string_view token);
std::string shell_links_page_script();
// Under automation only: reports the page's unhandled errors to the "tandrelPageError" handler.
std::string page_errors_script();
// A JavaScript literal of `value` (its JSON text); invalid UTF-8 is replaced.
std::string js_literal(const nlohmann::json& value);
// JavaScript string literal (double-quoted) of `text`; invalid UTF-8 is replaced.
std::string js_string(std::string_view text);

// The schemes of web, mail and telephone addresses, which open with the desktop's default
// handler; the links page script is given this list.
std::span<const std::string_view> external_schemes();
bool is_external_scheme(std::string_view uri);
// Opens such an address with the desktop's default handler.
void open_with_default_handler(const std::string& uri, std::function<void(std::optional<std::string> error)> done);

// The shell's state and behaviour; GtkShell::Impl is this.
struct Core {
  Core(GtkShell& owner, ShellConfig config, Runtime& runtime, ShellHooks hooks);
  ~Core();

  GtkShell& owner;
  ShellConfig config;
  Runtime& runtime;
  ShellHooks hooks;
  std::thread::id main_thread;

  std::vector<std::string> args;
  // The executable's path as it was at start: after a self-update has moved the running file
  // aside, /proc/self/exe names the old one.
  std::string exe_path;
  bool automation = false;
  bool bench = false;
  bool links_plugin = false;  // the shell plugin's "open" setting

  WebKitWebContext* web_context = nullptr;
  GlibPtr<GdkPixbuf, g_object_unref> window_icon;
  GlibPtr<GMainLoop, g_main_loop_unref> loop;
  bool loop_running = false;
  bool exit_requested = false;
  bool restart_requested = false;
  std::optional<std::string> setup_error;  // why start-up stopped
  int exit_status = 0;

  // Main thread only.
  std::map<std::string, std::unique_ptr<Window>> windows;
  std::uint64_t next_listener_id = 1;
  // Large replies wait here, gzip-compressed (main thread only), until the page fetches them once
  // through the application's scheme: the main thread never turns them into a JS string.
  std::map<std::string, std::string, std::less<>> parked_replies;
  // Parks `body` and answers the token under which it waits.
  std::string park_reply(std::string body);
  // The parked body, removed; nullopt when unknown or already fetched.
  std::optional<std::string> take_parked_reply(std::string_view token);
  // Labels of open windows, readable from any thread.
  std::mutex labels_mutex;
  std::set<std::string> labels;
  // The listeners each window's page holds (label → listener id → event name), readable from
  // any thread, so a command can wait until a new page listens before it sends.
  std::mutex listening_mutex;
  std::condition_variable listening_changed;
  std::map<std::string, std::map<std::uint64_t, std::string>> listening;
  void forget_listening(const std::string& label);

  EventQueue events{*this};
  std::unique_ptr<Tray> tray;
  std::unique_ptr<GlobalShortcuts> shortcuts;

  bool on_main_thread() const { return std::this_thread::get_id() == main_thread; }
  // Runs `fn` at once on the main thread, or queues it there from any other thread.
  void on_main(std::function<void()> fn);
  // Always queues `fn` for a later main-loop turn (safe inside a web view's own signal).
  void later(std::function<void()> fn);
  // Runs `fn` on the main thread and waits for it (from another thread: the loop must be running).
  template <class T>
  T on_main_wait(std::function<T()> fn) {
    if (on_main_thread()) return fn();
    std::promise<T> done;
    auto result = done.get_future();
    later([&] { done.set_value(fn()); });
    return result.get();
  }

  Window* find(const std::string& label);
  // Under TANDREL_BENCH=1: one timing line for a window's page ("load-finished", "first-answer",
  // "draw").
  void report_bench(std::string_view point, const std::string& label);

  // Web context, scheme, automation (web_context.cpp).
  void create_web_context();
  // Windows (gtk_shell.cpp).
  void create_window_now(const WindowConfig& options);
  void close_window_now(const std::string& label);
  void on_window_destroyed(Window* window);
  void request_exit(int status, bool restart);
  void destroy_all_windows();

  // Page calls (ipc_bridge.cpp).
  void connect_bridge(Window& window);
  void report_page_errors(Window& window);
  void handle_message(Window& window, JSCValue* value, WebKitScriptMessageReply* reply);
  // Built-in operations (page_operations.cpp).
  void handle_builtin(Window& window, const std::string& operation, const std::string& args_json,
                      std::shared_ptr<PendingReply> reply);

  // Web view behaviour: navigation, permissions, script dialogs (web_view_policy.cpp).
  void connect_policies(Window& window);
  void connect_permission_handler(Window& window);

  // File chooser of "plugin:dialog|open" (file_dialog.cpp).
  void open_file_dialog(Window& window, bool directory, bool multiple, std::optional<std::string> title,
                        std::optional<std::string> default_path, std::shared_ptr<PendingReply> reply);

  std::string own_origin() const { return config.scheme + "://localhost"; }
};

}  // namespace shell
}  // namespace tandrel
