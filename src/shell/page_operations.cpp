// The shell's own page operations ("plugin:group|op"): events, the file dialog, links, windows,
// the application's name and version, shortcuts. Each is one row of the table below; the caller
// has checked the capability table already.
#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

#include <fmt/format.h>

#include "command/events.h"
#include "shell/global_shortcut.h"
#include "shell/shell_impl.h"
#include "util/json_dump.h"

namespace tandrel {

using json = nlohmann::json;

namespace shell {

namespace {

std::optional<std::string> text_member(const json& args, const char* key) {
  if (!args.is_object()) return std::nullopt;
  auto it = args.find(key);
  if (it == args.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

bool flag_member(const json& args, const char* key) {
  if (!args.is_object()) return false;
  auto it = args.find(key);
  return it != args.end() && it->is_boolean() && it->get<bool>();
}

// One call of an operation from the page of `window`.
struct Operation {
  Core& core;
  Window& window;
  const std::string& name;
  const json& args;
  const std::shared_ptr<PendingReply>& reply;

  // The text member `key`; without it the call is refused (and nullopt answered).
  std::optional<std::string> need_text(const char* key) const {
    auto value = text_member(args, key);
    if (!value) reply->reject(fmt::format("Ungültige Argumente für {}: {} fehlt", name, key));
    return value;
  }
  // The event name member; refused when it is missing or not a valid name.
  std::optional<std::string> need_event() const {
    auto event = need_text("event");
    if (event && !valid_event_name(*event, EventNameLetters::Ascii)) {
      reply->reject(fmt::format("Ungültiger Event-Name: {}", *event));
      return std::nullopt;
    }
    return event;
  }
  // The label member names the window a window operation is for; without it, the caller's own.
  std::string target_label() const { return text_member(args, "label").value_or(window.label); }
  Window* target() const { return core.find(target_label()); }
};

void listen(const Operation& op) {
  auto event = op.need_event();
  if (!event) return;
  Core& core = op.core;
  const std::uint64_t id = core.next_listener_id++;
  {
    std::lock_guard lock(core.listening_mutex);
    core.listening[op.window.label][id] = *event;
  }
  core.listening_changed.notify_all();
  op.reply->resolve(std::to_string(id));
}

void unlisten(const Operation& op) {
  // A dropped listener no longer counts for those who wait for one.
  auto id = op.args.is_object() ? op.args.find("eventId") : op.args.end();
  if (id != op.args.end() && id->is_number_unsigned()) {
    std::lock_guard lock(op.core.listening_mutex);
    auto page = op.core.listening.find(op.window.label);
    if (page != op.core.listening.end()) page->second.erase(id->get<std::uint64_t>());
  }
  op.reply->resolve("null");
}

// To every window, or with `to_one` to the one the "target" member names (a label or {label}).
void send_event(const Operation& op, bool to_one) {
  auto event = op.need_event();
  if (!event) return;
  std::string target;
  if (to_one) {
    auto it = op.args.find("target");
    if (it != op.args.end() && it->is_string())
      target = it->get<std::string>();
    else if (it != op.args.end() && it->is_object() && it->contains("label") && (*it)["label"].is_string())
      target = (*it)["label"].get<std::string>();
    if (target.empty()) return op.reply->reject(fmt::format("Ungültige Argumente für {}: target fehlt", op.name));
  }
  auto payload = op.args.find("payload");
  op.core.events.push(target, *event, payload == op.args.end() ? "null" : dump_json(*payload));
  op.reply->resolve("null");
}

void open_dialog(const Operation& op) {
  op.core.open_file_dialog(op.window, flag_member(op.args, "directory"), flag_member(op.args, "multiple"),
                           text_member(op.args, "title"), text_member(op.args, "defaultPath"), op.reply);
}

void open_link(const Operation& op) {
  auto path = op.need_text("path");
  if (!path) return;
  if (!op.core.links_plugin || !is_external_scheme(*path))
    return op.reply->reject(fmt::format("Adresse wird nicht geöffnet: {}", *path));
  open_with_default_handler(*path, [reply = op.reply](std::optional<std::string> error) {
    if (error)
      reply->reject(*error);
    else
      reply->resolve("null");
  });
}

// The window operations act on the window the call names; one that is not open is left alone.
void close_window(const Operation& op) {
  op.core.close_window_now(op.target_label());
  op.reply->resolve("null");
}

void hide_window(const Operation& op) {
  if (Window* w = op.target()) gtk_widget_hide(w->window);
  op.reply->resolve("null");
}

void show_window(const Operation& op) {
  if (Window* w = op.target()) gtk_widget_show(w->window);
  op.reply->resolve("null");
}

void focus_window(const Operation& op) {
  if (Window* w = op.target()) gtk_window_present(GTK_WINDOW(w->window));
  op.reply->resolve("null");
}

void is_registered(const Operation& op) {
  auto shortcut = op.need_text("shortcut");
  if (!shortcut) return;
  op.reply->resolve(op.core.shortcuts && op.core.shortcuts->is_registered(*shortcut) ? "true" : "false");
}

struct OperationRow {
  std::string_view name;
  void (*run)(const Operation&);
};

const OperationRow kOperations[] = {
    {"plugin:event|listen", listen},
    {"plugin:event|unlisten", unlisten},
    {"plugin:event|emit", [](const Operation& op) { send_event(op, false); }},
    {"plugin:event|emit_to", [](const Operation& op) { send_event(op, true); }},
    {"plugin:dialog|open", open_dialog},
    {"plugin:shell|open", open_link},
    {"plugin:window|close", close_window},
    {"plugin:window|hide", hide_window},
    {"plugin:window|show", show_window},
    {"plugin:window|set_focus", focus_window},
    {"plugin:app|version", [](const Operation& op) { op.reply->resolve(dump_json(json(op.core.config.version))); }},
    {"plugin:app|name", [](const Operation& op) { op.reply->resolve(dump_json(json(op.core.config.product_name))); }},
    {"plugin:global-shortcut|is_registered", is_registered},
};

}  // namespace

void Core::handle_builtin(Window& w, const std::string& op, const std::string& args_json,
                          std::shared_ptr<PendingReply> reply) {
  json args = json::parse(args_json, nullptr, false);
  if (args.is_discarded()) return reply->reject(fmt::format("Ungültige Argumente für {}", op));
  for (const OperationRow& row : kOperations)
    if (row.name == op) return row.run(Operation{*this, w, op, args, reply});
  reply->reject(fmt::format("Operation {} wird nicht unterstützt", op));
}

}  // namespace shell
}  // namespace tandrel
