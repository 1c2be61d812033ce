// Global shortcuts on X11: XGrabKey on the root window (also with NumLock and CapsLock held),
// key events read through a GDK filter on the root window. libX11 is already loaded by GDK;
// the two grab calls are looked up at run time.
#include "shell/global_shortcut.h"

#include <X11/Xlib.h>
#include <dlfcn.h>
#include <gdk/gdk.h>
#include <gdk/gdkx.h>

#include <algorithm>
#include <cctype>
#include <vector>

namespace tandrel {

namespace {

struct XGrabApi {
  int (*grab_key)(Display*, int, unsigned int, Window, Bool, int, int) = nullptr;
  int (*ungrab_key)(Display*, int, unsigned int, Window) = nullptr;

  bool load() {
    if (grab_key) return true;
    void* lib = dlopen("libX11.so.6", RTLD_NOW | RTLD_NOLOAD);
    if (!lib) lib = dlopen("libX11.so.6", RTLD_NOW);
    if (!lib) return false;
    grab_key = reinterpret_cast<decltype(grab_key)>(dlsym(lib, "XGrabKey"));
    ungrab_key = reinterpret_cast<decltype(ungrab_key)>(dlsym(lib, "XUngrabKey"));
    return grab_key && ungrab_key;
  }
};

// Lock keys that must not stop the shortcut: none, CapsLock, NumLock, both.
constexpr unsigned kLockVariants[] = {0, LockMask, Mod2Mask, LockMask | Mod2Mask};
constexpr unsigned kModifierBits = ShiftMask | ControlMask | Mod1Mask | Mod3Mask | Mod4Mask | Mod5Mask;

std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

}  // namespace

bool parse_accelerator(const std::string& text, unsigned& modifiers, std::string& key) {
  modifiers = 0;
  key.clear();
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (true) {
    std::size_t plus = text.find('+', start);
    parts.push_back(text.substr(start, plus == std::string::npos ? std::string::npos : plus - start));
    if (plus == std::string::npos) break;
    start = plus + 1;
  }
  if (parts.empty()) return false;
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
    std::string m = lower(parts[i]);
    if (m == "super" || m == "meta" || m == "cmd" || m == "command" || m == "mod4")
      modifiers |= Mod4Mask;
    else if (m == "ctrl" || m == "control" || m == "commandorcontrol" || m == "cmdorctrl")
      modifiers |= ControlMask;
    else if (m == "alt" || m == "option")
      modifiers |= Mod1Mask;
    else if (m == "shift")
      modifiers |= ShiftMask;
    else
      return false;
  }
  key = parts.back();
  if (key.empty()) return false;
  if (key.size() == 1) key = lower(key);
  return true;
}

struct GlobalShortcuts::State {
  struct Entry {
    std::string accelerator;
    unsigned modifiers = 0;
    std::vector<int> keycodes;
    std::function<void(bool)> handler;
    bool down = false;
  };
  XGrabApi api;
  Display* display = nullptr;
  Window root = 0;
  GdkWindow* root_window = nullptr;
  bool filtering = false;
  std::vector<std::unique_ptr<Entry>> entries;

  static GdkFilterReturn filter(GdkXEvent* native, GdkEvent*, gpointer data) {
    auto* self = static_cast<State*>(data);
    auto* event = static_cast<XEvent*>(native);
    if (event->type != KeyPress && event->type != KeyRelease) return GDK_FILTER_CONTINUE;
    const XKeyEvent& key = event->xkey;
    for (auto& entry : self->entries) {
      if (std::find(entry->keycodes.begin(), entry->keycodes.end(), static_cast<int>(key.keycode)) ==
          entry->keycodes.end())
        continue;
      if (event->type == KeyPress) {
        if ((key.state & kModifierBits & ~Mod2Mask) != entry->modifiers) continue;
        entry->down = true;
        entry->handler(true);
        return GDK_FILTER_REMOVE;
      }
      // The release belongs to the grab whatever modifiers were let go first.
      if (!entry->down) continue;
      entry->down = false;
      entry->handler(false);
      return GDK_FILTER_REMOVE;
    }
    return GDK_FILTER_CONTINUE;
  }

  void ungrab(const Entry& entry) {
    for (int code : entry.keycodes)
      for (unsigned lock : kLockVariants) api.ungrab_key(display, code, entry.modifiers | lock, root);
  }
};

GlobalShortcuts::GlobalShortcuts() : state_(std::make_unique<State>()) {}

GlobalShortcuts::~GlobalShortcuts() {
  if (!state_->display) return;
  GdkDisplay* display = gdk_display_get_default();
  if (display) {
    gdk_x11_display_error_trap_push(display);
    for (auto& entry : state_->entries) state_->ungrab(*entry);
    gdk_x11_display_error_trap_pop_ignored(display);
  }
  if (state_->filtering) gdk_window_remove_filter(state_->root_window, State::filter, state_.get());
}

bool GlobalShortcuts::add(const std::string& accelerator, std::function<void(bool)> handler) {
  unsigned modifiers = 0;
  std::string key_name;
  if (!parse_accelerator(accelerator, modifiers, key_name)) return false;
  guint keyval = gdk_keyval_from_name(key_name.c_str());
  if (keyval == GDK_KEY_VoidSymbol || keyval == 0) return false;

  GdkDisplay* gdk_display = gdk_display_get_default();
  if (!gdk_display || !GDK_IS_X11_DISPLAY(gdk_display)) return false;
  State& s = *state_;
  if (!s.api.load()) return false;
  s.display = gdk_x11_display_get_xdisplay(gdk_display);
  s.root = gdk_x11_get_default_root_xwindow();
  s.root_window = gdk_get_default_root_window();

  auto entry = std::make_unique<State::Entry>();
  entry->accelerator = accelerator;
  entry->modifiers = modifiers;
  entry->handler = std::move(handler);
  g_autofree GdkKeymapKey* keys = nullptr;
  gint count = 0;
  if (gdk_keymap_get_entries_for_keyval(gdk_keymap_get_for_display(gdk_display), keyval, &keys, &count)) {
    for (gint i = 0; i < count; ++i)
      if (std::find(entry->keycodes.begin(), entry->keycodes.end(), static_cast<int>(keys[i].keycode)) ==
          entry->keycodes.end())
        entry->keycodes.push_back(static_cast<int>(keys[i].keycode));
  }
  if (entry->keycodes.empty()) return false;

  // A grab held by another client fails with BadAccess; the trap syncs and reports it.
  gdk_x11_display_error_trap_push(gdk_display);
  for (int code : entry->keycodes)
    for (unsigned lock : kLockVariants)
      s.api.grab_key(s.display, code, modifiers | lock, s.root, False, GrabModeAsync, GrabModeAsync);
  if (gdk_x11_display_error_trap_pop(gdk_display) != 0) {
    gdk_x11_display_error_trap_push(gdk_display);
    s.ungrab(*entry);
    gdk_x11_display_error_trap_pop_ignored(gdk_display);
    return false;
  }
  if (!s.filtering) {
    gdk_window_add_filter(s.root_window, State::filter, &s);
    s.filtering = true;
  }
  s.entries.push_back(std::move(entry));
  return true;
}

bool GlobalShortcuts::is_registered(const std::string& accelerator) const {
  unsigned mods = 0;
  std::string key;
  if (!parse_accelerator(accelerator, mods, key)) return false;
  for (const auto& entry : state_->entries) {
    unsigned m = 0;
    std::string k;
    if (parse_accelerator(entry->accelerator, m, k) && m == mods && lower(k) == lower(key)) return true;
  }
  return false;
}

}  // namespace tandrel
