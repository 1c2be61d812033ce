// Events to the pages: queued from any thread, delivered on the main thread as one script per
// web view and flush. Flushes are at least kFlushGapUs apart (half a frame), so a stream of
// thousands of small events per second costs about a hundred script evaluations per view. A
// flush takes at most kEventsPerFlush of them, and waits until the pages have run the previous
// one: a burst (a daemon reporting thousands of agents at once) reaches a page in deliveries of a
// few milliseconds each, between which it draws and answers commands, instead of as one long
// script or a queue of them.
#include <algorithm>

#include <nlohmann/json.hpp>

#include "shell/shell_impl.h"

namespace tandrel::shell {

namespace {
constexpr std::int64_t kFlushGapUs = 8'000;
constexpr std::size_t kEventsPerFlush = 128;
// A page that has not run its last delivery after this long is not waited for any more (it may
// hang; the other windows still get their events).
constexpr std::int64_t kDeliveryWaitUs = 500'000;

void on_delivered(GObject* view, GAsyncResult* result, gpointer data) {
  auto* running = static_cast<std::shared_ptr<int>*>(data);
  g_autoptr(JSCValue) value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, nullptr);
  --**running;
  delete running;
}

// Reads a payload and notes whether any object key, unescaped, is "__proto__".
struct ProtoKeyFinder : nlohmann::json_sax<nlohmann::json> {
  bool found = false;
  bool null() override { return true; }
  bool boolean(bool) override { return true; }
  bool number_integer(number_integer_t) override { return true; }
  bool number_unsigned(number_unsigned_t) override { return true; }
  bool number_float(number_float_t, const string_t&) override { return true; }
  bool string(string_t&) override { return true; }
  bool binary(binary_t&) override { return true; }
  bool start_object(std::size_t) override { return true; }
  bool key(string_t& k) override {
    found = found || k == "__proto__";
    return !found;  // one is enough: the rest need not be read
  }
  bool end_object() override { return true; }
  bool start_array(std::size_t) override { return true; }
  bool end_array() override { return true; }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }
};
}  // namespace

bool payload_usable_as_literal(std::string_view payload_json) {
  // The JSON lexer takes a raw NUL for the end of its input and would pass what follows unread.
  if (payload_json.find('\0') != std::string_view::npos) return false;
  ProtoKeyFinder finder;
  bool valid = nlohmann::json::sax_parse(payload_json.begin(), payload_json.end(), &finder);
  return valid && !finder.found;
}

std::string delivery_script(const std::vector<QueuedEvent>& events, std::string_view label) {
  std::string calls;
  for (const QueuedEvent& e : events) {
    if (!e.target.empty() && e.target != label) continue;
    if (e.literal)
      calls += "v(" + js_string(e.event) + "," + e.payload + ");";
    else
      calls += "d(" + js_string(e.event) + "," + js_string(e.payload) + ");";
  }
  if (calls.empty()) return calls;
  return "(function(i){if(!i)return;var d=i.__deliver,v=i.__deliverValue;" + calls + "})(window.__TANDREL_IPC__);";
}

void EventQueue::push(std::string target, std::string event, std::string payload_json) {
  if (payload_json.empty()) payload_json = "null";
  // Checked on the sender's thread: the main thread only copies.
  bool literal = payload_usable_as_literal(payload_json);
  std::lock_guard lock(mutex_);
  items_.push_back({std::move(target), std::move(event), std::move(payload_json), literal});
  if (!scheduled_) schedule_locked();
}

void EventQueue::schedule_locked() {
  scheduled_ = true;
  std::int64_t since = g_get_monotonic_time() - last_flush_us_;
  if (since >= kFlushGapUs)
    g_idle_add_full(G_PRIORITY_DEFAULT, on_flush, this, nullptr);
  else
    g_timeout_add_full(G_PRIORITY_DEFAULT, static_cast<guint>((kFlushGapUs - since + 999) / 1000), on_flush, this,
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
    if (*running_ > 0 && g_get_monotonic_time() - last_flush_us_ < kDeliveryWaitUs) {
      // The pages are still at the last delivery: again after a gap.
      g_timeout_add_full(G_PRIORITY_DEFAULT, static_cast<guint>(kFlushGapUs / 1000), on_flush, this, nullptr);
      return;
    }
    auto end = items_.begin() + static_cast<std::ptrdiff_t>(std::min(items_.size(), kEventsPerFlush));
    items.assign(std::make_move_iterator(items_.begin()), std::make_move_iterator(end));
    items_.erase(items_.begin(), end);
    scheduled_ = false;
    last_flush_us_ = g_get_monotonic_time();
    if (!items_.empty()) schedule_locked();
  }
  if (items.empty()) return;

  bool targeted = std::any_of(items.begin(), items.end(), [](const Item& i) { return !i.target.empty(); });
  const std::string broadcast = targeted ? std::string() : delivery_script(items, {});
  const std::string scheme = impl_.config.scheme;
  for (auto& [label, window] : impl_.windows) {
    if (window->closing) continue;
    // Only the application's own pages get events.
    if (!is_app_uri(scheme, webkit_web_view_get_uri(window->view))) continue;
    std::string own;
    if (targeted) own = delivery_script(items, label);
    const std::string& script = targeted ? own : broadcast;
    if (script.empty()) continue;
    ++*running_;
    webkit_web_view_evaluate_javascript(window->view, script.data(), static_cast<gssize>(script.size()), nullptr,
                                        nullptr, nullptr, on_delivered, new std::shared_ptr<int>(running_));
  }
}

}  // namespace tandrel::shell
