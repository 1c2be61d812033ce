// The tray icon. The indicator library is loaded at run time so that a desktop without it
// still starts the application (without a tray).
#include "shell/tray.h"

#include <dlfcn.h>
#include <gtk/gtk.h>

#include <list>

#include <fmt/format.h>

#include "shell/glib_ptr.h"
#include "util/log.h"

namespace tandrel {

namespace {

constexpr const char* kIndicatorLibraries[] = {"libayatana-appindicator3.so.1", "libappindicator3.so.1"};

// The few entry points used; AppIndicator itself stays opaque.
struct IndicatorApi {
  void* library = nullptr;
  void* (*create)(const char* id, const char* icon_name, int category) = nullptr;
  void (*set_status)(void* indicator, int status) = nullptr;
  void (*set_menu)(void* indicator, GtkMenu* menu) = nullptr;
  void (*set_icon_full)(void* indicator, const char* icon_name, const char* description) = nullptr;
  void (*set_title)(void* indicator, const char* title) = nullptr;

  bool load() {
    for (const char* name : kIndicatorLibraries) {
      library = dlopen(name, RTLD_NOW | RTLD_LOCAL);
      if (library) break;
    }
    if (!library) return false;
    create = reinterpret_cast<decltype(create)>(dlsym(library, "app_indicator_new"));
    set_status = reinterpret_cast<decltype(set_status)>(dlsym(library, "app_indicator_set_status"));
    set_menu = reinterpret_cast<decltype(set_menu)>(dlsym(library, "app_indicator_set_menu"));
    set_icon_full = reinterpret_cast<decltype(set_icon_full)>(dlsym(library, "app_indicator_set_icon_full"));
    set_title = reinterpret_cast<decltype(set_title)>(dlsym(library, "app_indicator_set_title"));
    return create && set_status && set_menu && set_icon_full;
  }
};

constexpr int kCategoryApplicationStatus = 0;
constexpr int kStatusActive = 1;

// The RGBA icon as a PNG file the indicator can name; empty on failure.
std::string write_icon(const Icon& icon, const std::string& identifier) {
  if (icon.width <= 0 || icon.height <= 0 || !icon.rgba ||
      icon.size < static_cast<std::size_t>(icon.width) * static_cast<std::size_t>(icon.height) * 4)
    return {};
  g_autofree gchar* dir = g_build_filename(g_get_user_runtime_dir(), identifier.c_str(), nullptr);
  g_mkdir_with_parents(dir, 0700);
  g_autofree gchar* path = g_build_filename(dir, "tray-icon.png", nullptr);
  g_autoptr(GBytes) bytes = g_bytes_new(icon.rgba, static_cast<std::size_t>(icon.width) * icon.height * 4);
  g_autoptr(GdkPixbuf) pixbuf =
      gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, icon.width, icon.height, icon.width * 4);
  g_autoptr(GError) error = nullptr;
  if (!gdk_pixbuf_save(pixbuf, path, "png", &error, nullptr)) {
    log::out(fmt::format("⚠️ Tray-Icon-Datei konnte nicht geschrieben werden: {}", error ? error->message : path));
    return {};
  }
  return path;
}

}  // namespace

void Tray::prepare() {
  for (const char* name : kIndicatorLibraries)
    if (dlopen(name, RTLD_NOW | RTLD_LOCAL)) break;  // kept loaded: build() opens it again at no cost
  // GLib keeps the bus connection only while someone holds it: this reference is never dropped.
  static GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  (void)bus;
}

struct Tray::State {
  IndicatorApi api;
  void* indicator = nullptr;
  shell::GlibPtr<GtkWidget, g_object_unref> menu;
  TrayOptions options;
  std::list<std::string> item_ids;  // stable addresses for the signal handlers
};

Tray::Tray(std::unique_ptr<State> state) : state_(std::move(state)) {}

// The indicator lives until the process ends; only our menu reference is dropped.
Tray::~Tray() = default;

std::optional<std::string> Tray::build(TrayOptions options, const std::string& identifier, std::unique_ptr<Tray>& out) {
  auto state = std::make_unique<State>();
  if (!state->api.load()) {
    log::out("⚠️ Kein Tray verfügbar: libayatana-appindicator3 konnte nicht geladen werden");
    return std::nullopt;
  }
  std::string icon_path = write_icon(options.icon, identifier);
  if (icon_path.empty()) return std::nullopt;

  state->options = std::move(options);
  GtkWidget* menu = gtk_menu_new();
  if (!menu) return std::string("Tray-Menü konnte nicht erstellt werden");
  state->menu.reset(GTK_WIDGET(g_object_ref_sink(menu)));
  State* raw = state.get();
  for (const TrayMenuItem& item : state->options.menu) {
    GtkWidget* entry = gtk_menu_item_new_with_label(item.text.c_str());
    if (!entry) return fmt::format("Tray-Menüeintrag {} konnte nicht erstellt werden", item.id);
    state->item_ids.push_back(item.id);
    g_object_set_data(G_OBJECT(entry), "tandrel-tray", raw);
    g_signal_connect(entry, "activate", G_CALLBACK(+[](GtkMenuItem* self, gpointer id) {
                       auto* s = static_cast<State*>(g_object_get_data(G_OBJECT(self), "tandrel-tray"));
                       if (s->options.on_menu) s->options.on_menu(*static_cast<std::string*>(id));
                     }),
                     &state->item_ids.back());
    gtk_menu_shell_append(GTK_MENU_SHELL(state->menu.get()), entry);
  }
  gtk_widget_show_all(state->menu.get());

  state->indicator = state->api.create(identifier.c_str(), icon_path.c_str(), kCategoryApplicationStatus);
  if (!state->indicator) return std::string("Tray-Icon konnte nicht erstellt werden");
  state->api.set_icon_full(state->indicator, icon_path.c_str(), state->options.tooltip.c_str());
  if (state->api.set_title) state->api.set_title(state->indicator, state->options.tooltip.c_str());
  // The menu must be in place before the indicator shows.
  state->api.set_menu(state->indicator, GTK_MENU(state->menu.get()));
  state->api.set_status(state->indicator, kStatusActive);
  // The indicator protocol reports no left click on most hosts, so on_left_click stays unused
  // there; "Fenster zeigen" in the menu is the way back.
  out.reset(new Tray(std::move(state)));
  return std::nullopt;
}

}  // namespace tandrel
