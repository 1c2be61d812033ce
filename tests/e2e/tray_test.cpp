// The tray menu of the real executable, driven the way a desktop's tray host drives it: over the
// session bus, through the menu the indicator exports (com.canonical.dbusmenu).
#include <gio/gio.h>
#include <gtest/gtest.h>

#include <regex>

#include "display_test.h"

namespace {

using namespace e2e;

// The menu of one process's tray icon on a session bus.
class TrayMenu {
 public:
  // A failed connection leaves bus_ null and the reason in error_; call() then answers null, so
  // the other methods report "nothing found" instead of crashing. The message-bus flag makes GIO
  // register with the bus, without which it would route no calls for this connection.
  explicit TrayMenu(const std::string& address) {
    GError* error = nullptr;
    bus_ = g_dbus_connection_new_for_address_sync(
        address.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    if (error) {
      error_ = error->message;
      g_error_free(error);
    }
  }
  ~TrayMenu() {
    if (bus_) {
      g_dbus_connection_close_sync(bus_, nullptr, nullptr);
      g_object_unref(bus_);
    }
  }
  TrayMenu(const TrayMenu&) = delete;
  TrayMenu& operator=(const TrayMenu&) = delete;

  bool connected() const { return bus_ != nullptr; }
  const std::string& error() const { return error_; }

  // The bus name and item path of the tray icon that `pid` exported; false while there is none.
  bool find(pid_t pid) {
    // Walks the bus's connections, keeps those owned by `pid`, and asks each for the item's Menu
    // property. A process can hold several connections, so the process id alone does not say which
    // one exports the icon.
    GVariant* names =
        call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "ListNames", nullptr);
    if (!names) return false;
    GVariantIter* iter = nullptr;
    const char* name = nullptr;
    g_variant_get(names, "(as)", &iter);
    // "&s" borrows the string from `names`, which therefore has to outlive the loop.
    while (g_variant_iter_next(iter, "&s", &name)) {
      // Only unique names such as ":1.7" are tried; a well-known name would lead to the same
      // connection a second time.
      if (name[0] != ':') continue;
      GVariant* owner = call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                             "GetConnectionUnixProcessID", g_variant_new("(s)", name));
      // A connection may close between the listing and this question; it is then passed over.
      if (!owner) continue;
      guint32 owner_pid = 0;
      g_variant_get(owner, "(u)", &owner_pid);
      g_variant_unref(owner);
      if (static_cast<pid_t>(owner_pid) != pid) continue;
      // The item lives under the indicator's own path.
      for (const char* path :
           {"/org/ayatana/NotificationItem/de_quellnor_tandrel", "/org/kde/StatusNotifierItem/de_quellnor_tandrel"}) {
        // The call doubles as a test for the path: an error means that no such item is exported
        // there.
        GVariant* title = call(name, path, "org.freedesktop.DBus.Properties", "Get",
                               g_variant_new("(ss)", "org.kde.StatusNotifierItem", "Menu"));
        if (!title) continue;
        GVariant* menu = nullptr;
        g_variant_get(title, "(v)", &menu);
        // All three strings are copied into members here, because the variants they come from are
        // released just below.
        name_ = name;
        item_path_ = path;
        menu_path_ = g_variant_get_string(menu, nullptr);
        g_variant_unref(menu);
        g_variant_unref(title);
        break;
      }
    }
    g_variant_iter_free(iter);
    g_variant_unref(names);
    return !name_.empty();
  }

  // Needs a successful find() first, since it uses the name and path stored there. No answer and a
  // value that is not a string both give an empty string.
  std::string property(const char* name) {
    GVariant* answer = call(name_.c_str(), item_path_.c_str(), "org.freedesktop.DBus.Properties", "Get",
                            g_variant_new("(ss)", "org.kde.StatusNotifierItem", name));
    if (!answer) return {};
    GVariant* value = nullptr;
    g_variant_get(answer, "(v)", &value);
    std::string text = g_variant_is_of_type(value, G_VARIANT_TYPE_STRING) ? g_variant_get_string(value, nullptr) : "";
    g_variant_unref(value);
    g_variant_unref(answer);
    return text;
  }

  // The top-level items as (id, label), in menu order.
  std::vector<std::pair<int, std::string>> items() {
    std::vector<std::pair<int, std::string>> out;
    // Asks from the root (0) to unlimited depth (-1), with an empty name list for all properties.
    // Only the root's direct children are read below, so entries of a submenu would not appear in
    // the result.
    GVariant* layout = call(name_.c_str(), menu_path_.c_str(), "com.canonical.dbusmenu", "GetLayout",
                            g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)));
    if (!layout) return out;
    guint32 revision = 0;
    GVariant* root = nullptr;
    g_variant_get(layout, "(u@(ia{sv}av))", &revision, &root);
    GVariant* children = g_variant_get_child_value(root, 2);
    for (gsize i = 0; i < g_variant_n_children(children); ++i) {
      // Each child arrives wrapped in a variant, and every one of these getters returns a
      // reference of its own, hence the three releases at the end of the loop body.
      GVariant* boxed = g_variant_get_child_value(children, i);
      GVariant* item = g_variant_get_variant(boxed);
      gint32 id = 0;
      GVariant* props = nullptr;
      g_variant_get_child(item, 0, "i", &id);
      props = g_variant_get_child_value(item, 1);
      const char* label = nullptr;
      std::string text;
      // An item without a label, such as a separator, is still listed, with empty text, and so
      // counts towards the size.
      if (g_variant_lookup(props, "label", "&s", &label)) text = label;
      out.emplace_back(id, text);
      g_variant_unref(props);
      g_variant_unref(item);
      g_variant_unref(boxed);
    }
    g_variant_unref(children);
    g_variant_unref(root);
    g_variant_unref(layout);
    return out;
  }

  // What the tray host sends when the user chooses an item. "Beenden" ends the process before it
  // can answer, so no answer is awaited beyond a short while.
  void click(int id) {
    GVariant* answer = call(name_.c_str(), menu_path_.c_str(), "com.canonical.dbusmenu", "Event",
                            g_variant_new("(isvu)", id, "clicked", g_variant_new_int32(0), 0u), 5000);
    if (answer) g_variant_unref(answer);
  }

 private:
  // Blocks until the answer, an error or the timeout. Errors are dropped and show only as null; a
  // non-null answer belongs to the caller. No reply type is checked here, so the caller's format
  // string has to match the method's signature.
  GVariant* call(const char* dest, const char* path, const char* iface, const char* method, GVariant* args,
                 int timeout_ms = 10000) {
    if (!bus_) {
      // g_variant_new() returns a floating reference that the D-Bus call would have consumed;
      // without a call it is sunk and released here, or it would leak.
      if (args) g_variant_unref(g_variant_ref_sink(args));
      return nullptr;
    }
    GError* error = nullptr;
    GVariant* answer = g_dbus_connection_call_sync(bus_, dest, path, iface, method, args, nullptr,
                                                   G_DBUS_CALL_FLAGS_NO_AUTO_START, timeout_ms, nullptr, &error);
    if (error) g_error_free(error);
    return answer;
  }

  GDBusConnection* bus_ = nullptr;
  std::string error_;
  std::string name_, item_path_, menu_path_;
};

class Tray : public DisplayTest {
 protected:
  void SetUp() override {
    // Tested before the base set-up, so a skipped test does not go through it.
    if (find_program("dbus-run-session").empty()) GTEST_SKIP() << "dbus-run-session is not installed";
    DisplayTest::SetUp();
  }
};

TEST_F(Tray, MenuHidesShowsAndQuits) {
  // The bus lives in the application's private /tmp; it is reached through the process's root.
  Child app({"dbus-run-session", "--", "sh", "-c", "echo \"E2E-BUS $DBUS_SESSION_BUS_ADDRESS\"; exec \"$0\"",
             tandrel_exe()},
            sandbox_.env(xvfb_->display()), true);
  ASSERT_TRUE(app.wait_for_line_start("🔲 Tray-Icon eingerichtet", kStartTimeout)) << app.out() << app.err();
  // The process id is read from this line, and std::stoi would throw if it were not there yet.
  ASSERT_TRUE(app.wait_for_line_start("🔒 Lock-Datei erstellt", kStepTimeout)) << app.out();
  const std::string out = app.out();
  const pid_t pid = std::stoi(value_after(out, "(PID ", ')'));
  std::string address = value_after(out, "E2E-BUS ", '\n');
  ASSERT_FALSE(address.empty()) << out;
  // With process 4242, "unix:path=/tmp/dbus-x" becomes "unix:path=/proc/4242/root/tmp/dbus-x",
  // which names the same socket as seen from outside the application's mount namespace.
  address = std::regex_replace(address, std::regex("path=/"), "path=/proc/" + std::to_string(pid) + "/root/");

  TrayMenu tray(address);
  ASSERT_TRUE(tray.connected()) << tray.error() << " (" << address << ")";
  // Repeated because the item may reach the bus later than the log line reaches stdout.
  ASSERT_TRUE(eventually([&] { return tray.find(pid); }, kStepTimeout));
  EXPECT_EQ(tray.property("Title"), "Tandrel");
  std::vector<std::pair<int, std::string>> items;
  // The menu may still be filling, so it is read again until it has three entries; the assignment
  // keeps the last reading, whose ids the clicks below use.
  ASSERT_TRUE(eventually([&] { return (items = tray.items()).size() == 3; }, kStepTimeout)) << items.size();
  EXPECT_EQ(items[0].second, "Fenster zeigen");
  EXPECT_EQ(items[1].second, "Minimieren");
  EXPECT_EQ(items[2].second, "Beenden");

  // "Minimieren" hides the window; the application keeps running.
  ASSERT_TRUE(eventually([&] { return window_viewable(xvfb_->display(), "Tandrel", pid); }, kStepTimeout));
  tray.click(items[1].first);
  EXPECT_TRUE(eventually([&] { return !window_viewable(xvfb_->display(), "Tandrel", pid); }, kStepTimeout));
  // A zero wait only polls: no status means the process is still alive with its window hidden.
  EXPECT_FALSE(app.wait_exit(0s).has_value());
  EXPECT_EQ(app.out().find("🔒 Lock-Datei aufgeräumt"), std::string::npos);

  // "Fenster zeigen" brings it back; an item clicked twice changes nothing more.
  tray.click(items[0].first);
  EXPECT_TRUE(eventually([&] { return window_viewable(xvfb_->display(), "Tandrel", pid); }, kStepTimeout));
  tray.click(items[0].first);
  EXPECT_TRUE(window_viewable(xvfb_->display(), "Tandrel", pid));

  // "Beenden": status 0 after the lock-file line and the final line, in that order.
  tray.click(items[2].first);
  auto status = app.wait_exit(kStepTimeout);
  ASSERT_TRUE(status.has_value()) << app.out();
  EXPECT_EQ(*status, 0) << app.out() << app.err();
  const std::string end = app.out();
  // The two positions in the output are compared afterwards, which proves the order of the lines
  // as well as their presence.
  auto removed = end.find("🔓 Lock-Datei entfernt: /tmp/tandrel.lock\n");
  auto final_line = end.find("🔒 Lock-Datei aufgeräumt, App beendet. Bridge-Daemon läuft weiter.\n");
  ASSERT_NE(removed, std::string::npos) << end;
  ASSERT_NE(final_line, std::string::npos) << end;
  EXPECT_LT(removed, final_line);
  EXPECT_NE(end.find("E2E-LOCK-GONE"), std::string::npos) << end;
}

}  // namespace
