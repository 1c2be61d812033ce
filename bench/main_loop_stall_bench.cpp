// The longest main-loop stall while a 5 MB reply and a 5,000 events/s stream reach a page,
// the way the shell hands them over: a reply as a JS string made on the main thread and events
// escaped into string literals (then parsed again), against a reply parked and fetched through
// the application's scheme and events written into the delivery script as values.
// A 1 ms ticker on the main loop measures the gaps. Paired rounds, ratios min / median / max.
//
// Run by hand under a display:  xvfb-run -a build/bench/bench_main_loop_stall [rounds]   (default 3)
// BENCH_NO_EVENTS=1 leaves the event stream out (the reply alone).
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

constexpr gint64 kPhaseUs = 3'000'000;
constexpr int kEventsPerFrame = 80;  // 16 ms frames: 5,000 events/s

std::string g_reply;      // the 5 MB answer (JSON text)
bool g_parked = false;    // the phase's road
gint64 g_last_tick = 0, g_max_gap = 0;
int g_replies = 0;
WebKitWebView* g_view = nullptr;

std::string escaped(const std::string& s) {  // a JS string literal, as the old delivery wrote it
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

const char* kPage = R"HTML(<!doctype html><html><head><meta charset="utf-8"></head><body><script>
var got = 0;
window.d = function (e, t) { got += JSON.parse(t).n; };
window.v = function (e, p) { got += p.n; };
function call() {
  window.webkit.messageHandlers.bench.postMessage('call').then(function (r) {
    if (r.charCodeAt(0) === 1)
      return fetch('/__reply/' + r.slice(1)).then(function (x) { return x.json(); });
    return JSON.parse(r);
  }).then(function (value) { if (value.length) setTimeout(call, 0); });
}
call();
</script></body></html>)HTML";

void finish(WebKitURISchemeRequest* request, const std::string& body, const char* mime) {
  GBytes* bytes = g_bytes_new(body.data(), body.size());
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  webkit_uri_scheme_request_finish(request, stream, static_cast<gint64>(body.size()), mime);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

void on_scheme(WebKitURISchemeRequest* request, gpointer) {
  std::string path = webkit_uri_scheme_request_get_path(request);
  if (path.rfind("/__reply/", 0) == 0)
    finish(request, g_reply, "application/json");  // parked: served from memory
  else
    finish(request, kPage, "text/html");
}

gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer) {
  ++g_replies;
  if (g_parked) {
    JSCValue* marker = jsc_value_new_string(jsc_value_get_context(value), "\x01token");
    webkit_script_message_reply_return_value(reply, marker);
    g_object_unref(marker);
  } else {
    GBytes* bytes = g_bytes_new(g_reply.data(), g_reply.size());
    JSCValue* text = jsc_value_new_string_from_bytes(jsc_value_get_context(value), bytes);
    g_bytes_unref(bytes);
    webkit_script_message_reply_return_value(reply, text);
    g_object_unref(text);
  }
  return TRUE;
}

gboolean on_tick(gpointer) {
  gint64 now = g_get_monotonic_time();
  if (g_last_tick) g_max_gap = std::max(g_max_gap, now - g_last_tick);
  g_last_tick = now;
  return G_SOURCE_CONTINUE;
}

gboolean on_frame(gpointer) {
  std::string script = "(function(){";
  static const int n = std::getenv("BENCH_NO_EVENTS") ? 0 : kEventsPerFrame;
  for (int i = 0; i < n; ++i) {
    std::string payload = "{\"n\":1,\"text\":\"Ereignis " + std::to_string(i) + " mit \\\"Anführung\\\"\"}";
    script += g_parked ? "v(\"e\"," + payload + ");" : "d(\"e\"," + escaped(payload) + ");";
  }
  script += "})();";
  webkit_web_view_evaluate_javascript(g_view, script.data(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                      nullptr, nullptr, nullptr);
  return G_SOURCE_CONTINUE;
}

// Runs the main loop for one phase; the longest gap between ticks in ms.
double phase(bool parked, int* replies) {
  g_parked = parked;
  g_replies = 0;
  g_max_gap = 0;
  g_last_tick = 0;
  gint64 end = g_get_monotonic_time() + kPhaseUs;
  while (g_get_monotonic_time() < end) g_main_context_iteration(nullptr, TRUE);
  *replies = g_replies;
  return g_max_gap / 1000.0;
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
  setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", 0);
  setenv("WEBKIT_DISABLE_COMPOSITING_MODE", "1", 0);
  gtk_init(&argc, &argv);
  g_reply = "[";
  for (int i = 0; g_reply.size() < 5 * 1024 * 1024; ++i)
    g_reply += std::string(i ? "," : "") + "{\"id\":\"m" + std::to_string(i) +
               "\",\"role\":\"user\",\"content\":\"Zeile mit Umlauten äöü und \\\"Anführung\\\" " +
               std::string(400, 'x') + "\"}";
  g_reply += "]";

  WebKitWebContext* context = webkit_web_context_get_default();
  webkit_web_context_register_uri_scheme(context, "bench", on_scheme, nullptr, nullptr);
  webkit_security_manager_register_uri_scheme_as_secure(webkit_web_context_get_security_manager(context), "bench");
  WebKitUserContentManager* ucm = webkit_user_content_manager_new();
  g_signal_connect(ucm, "script-message-with-reply-received::bench", G_CALLBACK(on_message), nullptr);
  webkit_user_content_manager_register_script_message_handler_with_reply(ucm, "bench", nullptr);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1000, 700);
  g_view = WEBKIT_WEB_VIEW(webkit_web_view_new_with_user_content_manager(ucm));
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(g_view));
  gtk_widget_show_all(window);
  webkit_web_view_load_uri(g_view, "bench://localhost/");
  g_timeout_add(1, on_tick, nullptr);
  g_timeout_add(16, on_frame, nullptr);

  int r0 = 0;
  phase(false, &r0);  // warm-up: page load
  std::vector<double> ratios;
  std::printf("round  string road: stall ms (replies)  parked road: stall ms (replies)\n");
  for (int r = 0; r < rounds; ++r) {
    int ro = 0, rn = 0;
    double old_ms = phase(false, &ro), new_ms = phase(true, &rn);
    ratios.push_back(new_ms / old_ms);
    std::printf("%5d  %18.1f (%3d)  %18.1f (%3d)\n", r + 1, old_ms, ro, new_ms, rn);
    std::fflush(stdout);
  }
  std::sort(ratios.begin(), ratios.end());
  std::printf("\nreply %.1f MiB, %d events/s; longest stall parked / string, paired (min / median / max): "
              "%.2f / %.2f / %.2f\n",
              g_reply.size() / 1048576.0, kEventsPerFrame * 1000 / 16, ratios.front(), ratios[ratios.size() / 2],
              ratios.back());
  return 0;
}
