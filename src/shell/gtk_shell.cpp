// GtkShell: the event loop, the windows and their lifetime, exit and restart.
#include "shell/gtk_shell.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "shell/fonts.h"
#include "shell/global_shortcut.h"
#include "shell/shell_impl.h"
#include "shell/tray.h"
#include "util/log.h"
#include "util/random.h"

namespace tandrel {

using shell::Window;

namespace {

struct MainTask {
  std::function<void()> fn;
};

gboolean run_main_task(gpointer data) {
  static_cast<MainTask*>(data)->fn();
  return G_SOURCE_REMOVE;
}

void free_main_task(gpointer data) { delete static_cast<MainTask*>(data); }

GdkPixbuf* pixbuf_from_icon(const Icon& icon) {
  if (icon.width <= 0 || icon.height <= 0 || !icon.rgba ||
      icon.size < static_cast<std::size_t>(icon.width) * static_cast<std::size_t>(icon.height) * 4)
    return nullptr;
  g_autoptr(GBytes) bytes = g_bytes_new(icon.rgba, static_cast<std::size_t>(icon.width) * icon.height * 4);
  return gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, icon.width, icon.height, icon.width * 4);
}

// Start-up stopped: the reason in a message dialog of its own, until the user closes it. The
// text up to its first ": " is the headline, the rest the detail.
void show_start_failure(const std::string& title, GdkPixbuf* icon, const std::string& text) {
  std::size_t colon = text.find(": ");
  std::string headline = text.substr(0, colon);
  GtkWidget* dialog =
      gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR, GTK_BUTTONS_NONE, "%s", headline.c_str());
  gtk_dialog_add_button(GTK_DIALOG(dialog), "_Schließen", GTK_RESPONSE_CLOSE);
  gtk_window_set_position(GTK_WINDOW(dialog), GTK_WIN_POS_CENTER);
  if (colon != std::string::npos)
    gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", text.substr(colon + 2).c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), title.c_str());
  if (icon) gtk_window_set_icon(GTK_WINDOW(dialog), icon);
  gtk_dialog_run(GTK_DIALOG(dialog));
  gtk_widget_destroy(dialog);
  while (gtk_events_pending()) gtk_main_iteration();
}

// 128 random bits as hex.
std::string random_token() {
  unsigned char raw[16];
  fill_random(raw, sizeof raw);
  static const char* hex = "0123456789abcdef";
  std::string token;
  for (unsigned char b : raw) {
    token.push_back(hex[b >> 4]);
    token.push_back(hex[b & 15]);
  }
  return token;
}

// Milliseconds since this process started, from the kernel's start time (10 ms resolution).
long long millis_since_process_start() {
  std::ifstream in("/proc/self/stat");
  std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto close = stat.rfind(')');
  if (close == std::string::npos) return -1;
  std::istringstream fields(stat.substr(close + 2));
  std::string field;
  unsigned long long start_ticks = 0;
  // Field 22 of the whole line is the 20th after the command name.
  for (int i = 3; i <= 22 && fields >> field; ++i)
    if (i == 22) start_ticks = std::strtoull(field.c_str(), nullptr, 10);
  timespec now{};
  clock_gettime(CLOCK_BOOTTIME, &now);
  long ticks = sysconf(_SC_CLK_TCK);
  double start_ms = static_cast<double>(start_ticks) * 1000.0 / static_cast<double>(ticks);
  double now_ms = static_cast<double>(now.tv_sec) * 1000.0 + static_cast<double>(now.tv_nsec) / 1e6;
  return static_cast<long long>(now_ms - start_ms);
}

// Where the running executable lies, "/proc/self/exe" when that cannot be read.
std::string current_executable() {
  char buf[4096];
  ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf);
  if (n <= 0 || static_cast<std::size_t>(n) >= sizeof buf) return "/proc/self/exe";
  std::string path(buf, static_cast<std::size_t>(n));
  constexpr std::string_view deleted = " (deleted)";
  if (path.ends_with(deleted)) path.erase(path.size() - deleted.size());
  return path;
}

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  auto* window = static_cast<Window*>(data);
  if (event != WEBKIT_LOAD_FINISHED || window->first_load_reported) return;
  window->first_load_reported = true;
  auto* impl = static_cast<shell::Core*>(g_object_get_data(G_OBJECT(view), "tandrel-impl"));
  impl->report_bench("load-finished", window->label);
}

// Every drawing of a web view: the start-up benchmark takes the first one after the page says its
// start is drawn as the moment the window shows it.
gboolean on_view_drawn(GtkWidget* view, cairo_t*, gpointer data) {
  auto* window = static_cast<Window*>(data);
  auto* impl = static_cast<shell::Core*>(g_object_get_data(G_OBJECT(view), "tandrel-impl"));
  impl->report_bench("draw", window->label);
  return FALSE;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Core

shell::Core::Core(GtkShell& o, ShellConfig cfg, Runtime& rt, ShellHooks h)
    : owner(o), config(std::move(cfg)), runtime(rt), hooks(std::move(h)), main_thread(std::this_thread::get_id()) {}

shell::Core::~Core() = default;

void shell::Core::on_main(std::function<void()> fn) {
  if (on_main_thread()) {
    fn();
    return;
  }
  later(std::move(fn));
}

void shell::Core::report_bench(std::string_view point, const std::string& label) {
  log::out(fmt::format("⏱️ TANDREL_BENCH {} window={} pid={} ms={}", point, label, ::getpid(),
                       millis_since_process_start()));
}

void shell::Core::later(std::function<void()> fn) {
  // An idle source of default priority: thread-safe, first in first out, never run at once.
  g_idle_add_full(G_PRIORITY_DEFAULT, run_main_task, new MainTask{std::move(fn)}, free_main_task);
}

Window* shell::Core::find(const std::string& label) {
  auto it = windows.find(label);
  return it == windows.end() || it->second->closing ? nullptr : it->second.get();
}

void shell::Core::create_window_now(const WindowConfig& o) {
  if (auto it = windows.find(o.label); it != windows.end()) {
    if (!it->second->closing) return;  // one window per label
    gtk_widget_destroy(it->second->window);
  }
  auto entry = std::make_unique<Window>();
  Window& w = *entry;
  w.label = o.label;
  w.token = random_token();

  g_autoptr(WebKitUserContentManager) content = webkit_user_content_manager_new();
  w.content = content;  // the view keeps it
  g_autoptr(WebKitSettings) settings = webkit_settings_new();
  webkit_settings_set_enable_javascript(settings, TRUE);
  webkit_settings_set_enable_media_stream(settings, TRUE);  // voice input
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  // Benchmarks read the page's own start-up marks, its console lines, from the output (WebKit
  // writes them to the web process's stderr).
  if (bench) webkit_settings_set_enable_write_console_messages_to_stdout(settings, TRUE);
  // Under automation every window made in code is driven too, so WebDriver sees it as a handle;
  // of the start-up windows only the one named for it.
  bool from_config = std::any_of(config.windows.begin(), config.windows.end(),
                                 [&](const WindowConfig& c) { return c.label == o.label; });
  bool controlled = automation && (o.label == config.automation_window || !from_config);
  w.view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context, "user-content-manager",
                                        w.content, "settings", settings, "is-controlled-by-automation",
                                        controlled ? TRUE : FALSE, nullptr));

  w.window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWindow* win = GTK_WINDOW(w.window);
  gtk_window_set_title(win, o.title.c_str());
  gtk_window_set_default_size(win, static_cast<int>(o.width), static_cast<int>(o.height));
  GdkGeometry hints{};
  hints.min_width = static_cast<int>(o.min_width);
  hints.min_height = static_cast<int>(o.min_height);
  gtk_window_set_geometry_hints(win, nullptr, &hints, GDK_HINT_MIN_SIZE);
  gtk_window_set_resizable(win, o.resizable);
  gtk_window_set_decorated(win, o.decorations);
  gtk_window_set_keep_above(win, o.always_on_top);
  if (o.centered) gtk_window_set_position(win, GTK_WIN_POS_CENTER);
  if (window_icon) gtk_window_set_icon(win, window_icon.get());
  gtk_window_set_focus_on_map(win, o.focused);
  gtk_container_add(GTK_CONTAINER(w.window), GTK_WIDGET(w.view));

  connect_bridge(w);
  connect_policies(w);
  g_signal_connect(w.window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer data) {
                     auto* window = static_cast<Window*>(data);
                     auto* impl =
                         static_cast<shell::Core*>(g_object_get_data(G_OBJECT(window->window), "tandrel-impl"));
                     impl->on_window_destroyed(window);
                   }),
                   &w);
  g_object_set_data(G_OBJECT(w.window), "tandrel-impl", this);
  if (bench) {
    g_object_set_data(G_OBJECT(w.view), "tandrel-impl", this);
    g_signal_connect(w.view, "load-changed", G_CALLBACK(on_load_changed), &w);
    g_signal_connect_after(w.view, "draw", G_CALLBACK(on_view_drawn), &w);
  }

  std::string path = o.url_path.empty() ? "/" : o.url_path;
  if (path.front() != '/') path.insert(path.begin(), '/');
  std::string uri = own_origin() + path;
  {
    std::lock_guard lock(labels_mutex);
    labels.insert(o.label);
  }
  windows[o.label] = std::move(entry);
  // Start loading before the window is shown: the web process starts while GTK maps the window.
  webkit_web_view_load_uri(w.view, uri.c_str());
  gtk_widget_show(GTK_WIDGET(w.view));
  if (o.visible) {
    if (o.focused)
      gtk_window_present(win);
    else
      gtk_widget_show(w.window);
  }
}

void shell::Core::close_window_now(const std::string& label) {
  Window* w = find(label);
  if (!w) return;
  w->closing = true;
  {
    std::lock_guard lock(labels_mutex);
    labels.erase(label);
  }
  GtkWidget* widget = w->window;
  // Destroyed on a later turn: the request may come from inside this window's own signal.
  later([this, label, widget] {
    auto it = windows.find(label);
    if (it != windows.end() && it->second->window == widget) gtk_widget_destroy(widget);
  });
}

void shell::Core::forget_listening(const std::string& label) {
  std::lock_guard lock(listening_mutex);
  listening.erase(label);
}

void shell::Core::on_window_destroyed(Window* window) {
  auto it = windows.find(window->label);
  if (it == windows.end() || it->second.get() != window) return;
  forget_listening(window->label);
  {
    std::lock_guard lock(labels_mutex);
    labels.erase(window->label);
  }
  // No handler may see this window again once its entry is gone.
  if (window->view) g_signal_handlers_disconnect_by_data(window->view, window);
  if (window->content) g_signal_handlers_disconnect_by_data(window->content, window);
  auto handlers = std::move(window->on_destroyed);
  windows.erase(it);
  for (auto& fn : handlers) fn();
  // Closing the last open window ends the loop; hidden windows are still open.
  if (windows.empty() && loop_running && !exit_requested) request_exit(0, false);
}

void shell::Core::destroy_all_windows() {
  std::vector<GtkWidget*> widgets;
  for (auto& [label, w] : windows) widgets.push_back(w->window);
  for (GtkWidget* widget : widgets) gtk_widget_destroy(widget);
  windows.clear();
  std::lock_guard lock(labels_mutex);
  labels.clear();
}

void shell::Core::request_exit(int status, bool restart) {
  if (exit_requested) return;
  exit_requested = true;
  exit_status = status;
  restart_requested = restart;
  if (loop) g_main_loop_quit(loop.get());
}

// ---------------------------------------------------------------------------------------------
// GtkShell

struct GtkShell::Impl : shell::Core {
  using Core::Core;
};

GtkShell::GtkShell(ShellConfig config, Runtime& runtime, ShellHooks hooks)
    : impl_(std::make_unique<Impl>(*this, std::move(config), runtime, std::move(hooks))) {
  if (!impl_->hooks.dispatch || !impl_->hooks.setup) throw std::runtime_error("ShellHooks unvollständig");
  // Read while GTK starts: the first page script needs the list (fontconfig takes a few ms).
  std::thread([] { shell::installed_font_families(); }).detach();
  if (!gtk_init_check(nullptr, nullptr))
    throw std::runtime_error("GTK konnte nicht initialisiert werden (keine Anzeige verfügbar)");
  impl_->window_icon.reset(pixbuf_from_icon(impl_->config.default_window_icon));
  impl_->loop.reset(g_main_loop_new(nullptr, FALSE));
  const char* bench = std::getenv("TANDREL_BENCH");
  impl_->bench = bench && std::strcmp(bench, "1") == 0;
  const auto& plugins = impl_->config.plugin_settings;
  if (auto it = plugins.find("shell"); it != plugins.end()) {
    auto settings = nlohmann::json::parse(it->second, nullptr, false);
    impl_->links_plugin = settings.is_object() && settings.value("open", false) == true;
  }
}

GtkShell::~GtkShell() = default;

void GtkShell::prepare_tray_async() { std::thread(&Tray::prepare).detach(); }

int GtkShell::run(int argc, char** argv) {
  Impl& s = *impl_;
  s.main_thread = std::this_thread::get_id();
  for (int i = 0; i < argc; ++i) {
    s.args.emplace_back(argv[i]);
    if (i > 0 && std::strcmp(argv[i], "--automation") == 0) s.automation = true;
  }
  s.exe_path = current_executable();

  s.create_web_context();
  for (const WindowConfig& options : s.config.windows) s.create_window_now(options);

  // The setup hook runs inside the running loop, before anything else it serves.
  auto* setup = new MainTask{[&s] {
    std::optional<std::string> error;
    try {
      error = s.hooks.setup(s.owner);
    } catch (const std::exception& e) {
      error = e.what();
    }
    if (error) {
      log::err(*error);
      s.setup_error = std::move(error);
      s.exit_requested = true;
      g_main_loop_quit(s.loop.get());
    }
  }};
  g_idle_add_full(G_PRIORITY_HIGH, run_main_task, setup, free_main_task);

  if (!s.exit_requested) {
    s.loop_running = true;
    g_main_loop_run(s.loop.get());
    s.loop_running = false;
  }

  if (s.setup_error) {
    s.destroy_all_windows();
    show_start_failure(s.config.product_name, s.window_icon.get(), *s.setup_error);
    return EXIT_FAILURE;
  }
  if (s.hooks.on_exit) s.hooks.on_exit();
  s.destroy_all_windows();
  s.tray.reset();
  s.shortcuts.reset();

  if (s.restart_requested) {
    std::fflush(stdout);
    std::fflush(stderr);
    // The new process runs the file now at the executable's place: for an AppImage the image
    // itself (the running binary lives in its old, mounted copy).
    const char* appimage = std::getenv("APPIMAGE");
    std::string target = appimage && *appimage ? appimage : s.exe_path;
    std::vector<char*> exec_args;
    for (std::string& a : s.args) exec_args.push_back(a.data());
    exec_args.push_back(nullptr);
    // Nothing of this run (sockets, pipes, the database) may leak into the new one.
    ::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);
    ::execv(target.c_str(), exec_args.data());
    log::err(fmt::format("Neustart fehlgeschlagen: {}: {}", target, std::strerror(errno)));
    return EXIT_FAILURE;
  }
  return s.exit_status;
}

void GtkShell::emit(const std::string& event, std::string payload_json) {
  impl_->events.push(std::string(), event, std::move(payload_json));
}

const Icon* GtkShell::default_window_icon() const {
  const Icon& icon = impl_->config.default_window_icon;
  return icon.width > 0 ? &icon : nullptr;
}

std::optional<std::string> GtkShell::build_tray(TrayOptions options) {
  Impl& s = *impl_;
  return s.on_main_wait<std::optional<std::string>>([&] {
    return Tray::build(std::move(options), s.config.identifier, s.tray);
  });
}

bool GtkShell::has_tray() const { return impl_->tray != nullptr; }

bool GtkShell::register_global_shortcut(const std::string& accelerator, std::function<void(bool pressed)> handler) {
  Impl& s = *impl_;
  return s.on_main_wait<bool>([&] {
    if (!s.shortcuts) s.shortcuts = std::make_unique<GlobalShortcuts>();
    return s.shortcuts->add(accelerator, std::move(handler));
  });
}

bool GtkShell::set_permission_handler(const std::string& label,
                                      std::function<bool(PermissionKind kind, bool own_page)> decide) {
  Impl& s = *impl_;
  return s.on_main_wait<bool>([&] {
    Window* w = s.find(label);
    if (!w) return false;
    w->decide_permission = std::move(decide);
    s.connect_permission_handler(*w);
    return true;
  });
}

bool GtkShell::has_window(const std::string& label) {
  std::lock_guard lock(impl_->labels_mutex);
  return impl_->labels.count(label) > 0;
}

void GtkShell::create_window(const WindowConfig& options) {
  Impl& s = *impl_;
  s.forget_listening(options.label);  // a new page subscribes anew
  if (!s.on_main_thread()) {
    std::lock_guard lock(s.labels_mutex);
    s.labels.insert(options.label);  // known at once to has_window
  }
  s.on_main([&s, options] { s.create_window_now(options); });
}

void GtkShell::show_window(const std::string& label) {
  impl_->on_main([s = impl_.get(), label] {
    if (Window* w = s->find(label)) gtk_widget_show(w->window);
  });
}

void GtkShell::hide_window(const std::string& label) {
  impl_->on_main([s = impl_.get(), label] {
    if (Window* w = s->find(label)) gtk_widget_hide(w->window);
  });
}

void GtkShell::focus_window(const std::string& label) {
  impl_->on_main([s = impl_.get(), label] {
    if (Window* w = s->find(label)) gtk_window_present(GTK_WINDOW(w->window));
  });
}

void GtkShell::unminimize_window(const std::string& label) {
  impl_->on_main([s = impl_.get(), label] {
    if (Window* w = s->find(label)) gtk_window_deiconify(GTK_WINDOW(w->window));
  });
}

void GtkShell::close_window(const std::string& label) {
  impl_->on_main([s = impl_.get(), label] { s->close_window_now(label); });
}

void GtkShell::on_window_destroyed(const std::string& label, std::function<void()> fn) {
  impl_->on_main([s = impl_.get(), label, fn = std::move(fn)]() mutable {
    if (Window* w = s->find(label)) w->on_destroyed.push_back(std::move(fn));
  });
}

bool GtkShell::wait_for_listener(const std::string& label, const std::string& event, int timeout_ms) {
  Impl& s = *impl_;
  std::unique_lock lock(s.listening_mutex);
  return s.listening_changed.wait_for(lock, std::chrono::milliseconds(timeout_ms), [&] {
    auto it = s.listening.find(label);
    if (it == s.listening.end()) return false;
    for (const auto& [id, name] : it->second)
      if (name == event) return true;
    return false;
  });
}

void GtkShell::exit(int status) {
  impl_->on_main([s = impl_.get(), status] { s->request_exit(status, false); });
}

void GtkShell::restart() {
  impl_->on_main([s = impl_.get()] { s->request_exit(0, true); });
}

}  // namespace tandrel
