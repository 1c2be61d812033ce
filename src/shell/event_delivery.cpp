// Events to the pages: queued from any thread, delivered on the main thread as one script per
// web view and flush. Flushes are at most one per frame (16 ms), so a stream of thousands of small
// events per second costs about sixty script evaluations per view.
#include <algorithm>

#include <nlohmann/json.hpp>

#include "shell/shell_impl.h"

namespace tandrel::shell {

namespace {
constexpr std::int64_t kFrameUs = 16'000;

// A payload goes into the delivery script as it stands (the page's one parse is the script's)
// only when it is valid JSON, so it cannot be anything but a value. "__proto__" as a key would
// mean something else in a literal than in JSON.parse: such payloads stay texts.
bool usable_as_literal(const std::string& payload) {
  return payload.find("__proto__") == std::string::npos && nlohmann::json::accept(payload);
}
}  // namespace

void EventQueue::push(std::string target, std::string event, std::string payload_json) {
  if (payload_json.empty()) payload_json = "null";
  // Checked on the sender's thread: the main thread only copies.
  bool literal = usable_as_literal(payload_json);
  std::lock_guard lock(mutex_);
  items_.push_back({std::move(target), std::move(event), std::move(payload_json), literal});
  if (!scheduled_) schedule_locked();
}

void EventQueue::schedule_locked() {
  scheduled_ = true;
  std::int64_t since = g_get_monotonic_time() - last_flush_us_;
  if (since >= kFrameUs)
    g_idle_add_full(G_PRIORITY_DEFAULT, on_flush, this, nullptr);
  else
    g_timeout_add_full(G_PRIORITY_DEFAULT, static_cast<guint>((kFrameUs - since + 999) / 1000), on_flush, this,
                       nullptr);
}

gboolean EventQueue::on_flush(gpointer self) {
  static_cast<EventQueue*>(self)->flush();
  return G_SOURCE_REMOVE;
}

void EventQueue::flush() {
  std::vector<Item> items;
  {
    std::lock_guard lock(mutex_);
    items.swap(items_);
    scheduled_ = false;
    last_flush_us_ = g_get_monotonic_time();
  }
  if (items.empty()) return;

  auto call = [](const Item& item) {
    if (item.literal) return "v(" + js_string(item.event) + "," + item.payload + ");";
    return "d(" + js_string(item.event) + "," + js_string(item.payload) + ");";
  };
  const std::string head = "(function(i){if(!i)return;var d=i.__deliver,v=i.__deliverValue;";
  const std::string tail = "})(window.__TANDREL_IPC__);";
  bool targeted = std::any_of(items.begin(), items.end(), [](const Item& i) { return !i.target.empty(); });

  std::string broadcast;
  if (!targeted) {
    broadcast = head;
    for (const Item& item : items) broadcast += call(item);
    broadcast += tail;
  }
  const std::string scheme = impl_.config.scheme;
  for (auto& [label, window] : impl_.windows) {
    if (window->closing) continue;
    // Only the application's own pages get events.
    if (!is_app_uri(scheme, webkit_web_view_get_uri(window->view))) continue;
    std::string script;
    if (!targeted) {
      script = broadcast;
    } else {
      for (const Item& item : items)
        if (item.target.empty() || item.target == label) script += call(item);
      if (script.empty()) continue;
      script = head + script + tail;
    }
    webkit_web_view_evaluate_javascript(window->view, script.data(), static_cast<gssize>(script.size()), nullptr,
                                        nullptr, nullptr, nullptr, nullptr);
  }
}

}  // namespace tandrel::shell
