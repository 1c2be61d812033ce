// The second baseline of the start-up benchmark: a bare GTK window with one WebKitGTK web view
// that loads the application's own page the way the application does, and nothing else. It
// registers the application's scheme (secure, CORS-enabled), serves the embedded UI files from
// the same asset table, injects the same two page scripts and answers the page's calls through a
// script-message handler with reply: every subscription gets a fresh id, every other call null.
// No database, no tray, no set-up step, no command table.
//
// Prints "load-finished pid=<pid>" when the page has loaded and "first-answer pid=<pid>" when
// the page's first call has been answered, then runs until it is killed.
//
// With `--page FILE` the page itself is FILE (the other files as before): the start-up benchmark
// hands it the application's window as a page without scripts, to time the drawing alone. It then
// also prints "drawn pid=<pid>" at the web view's first drawing after the load has finished.
#include <gtk/gtk.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "shell/assets.h"

namespace {

constexpr const char* kScheme = "tandrel";

std::string own_page;  // --page: served for the root
bool loaded = false;

void finish_with(WebKitURISchemeRequest* request, const tandrel::AssetResponse& answer) {
  auto* owned = new std::string(answer.body);
  GBytes* bytes = g_bytes_new_with_free_func(
      owned->data(), owned->size(), [](gpointer p) { delete static_cast<std::string*>(p); }, owned);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(owned->size()));
  webkit_uri_scheme_response_set_status(response, static_cast<guint>(answer.status), nullptr);
  webkit_uri_scheme_response_set_content_type(response, answer.mime.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_replace(headers, "Content-Type", answer.mime.c_str());
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

void on_scheme_request(WebKitURISchemeRequest* request, gpointer) {
  if (!own_page.empty() && std::string(webkit_uri_scheme_request_get_path(request)) == "/") {
    finish_with(request, {200, "text/html", own_page});
    return;
  }
  finish_with(request,
              tandrel::resolve_asset(tandrel::AssetTable::embedded(), webkit_uri_scheme_request_get_uri(request)));
}

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer) {
  static bool reported = false;
  if (event != WEBKIT_LOAD_FINISHED || reported) return;
  reported = loaded = true;
  std::printf("load-finished pid=%d\n", static_cast<int>(getpid()));
  std::fflush(stdout);
}

gboolean on_draw(GtkWidget*, cairo_t*, gpointer) {
  static bool reported = false;
  if (loaded && !reported) {
    reported = true;
    std::printf("drawn pid=%d\n", static_cast<int>(getpid()));
    std::fflush(stdout);
  }
  return FALSE;
}

gboolean on_script_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer) {
  static bool reported = false;
  static unsigned long next_listener = 1;
  char* text = jsc_value_to_string(value);
  // "<token>\n<name>\n<arguments>"
  std::string message = text ? text : "";
  g_free(text);
  auto first = message.find('\n');
  auto second = first == std::string::npos ? std::string::npos : message.find('\n', first + 1);
  std::string name = second == std::string::npos ? "" : message.substr(first + 1, second - first - 1);
  std::string answer = name == "plugin:event|listen" ? std::to_string(next_listener++) : "null";
  // As the application answers: one text through the error reply, its first character marking a value.
  std::string marked = "\x02" + answer;
  webkit_script_message_reply_return_error_message(reply, marked.c_str());
  if (!reported) {
    reported = true;
    std::printf("first-answer pid=%d\n", static_cast<int>(getpid()));
    std::fflush(stdout);
  }
  return TRUE;
}

// A built page script wrapped in a function whose parameter carries its settings, as the
// application injects it.
void add_page_script(WebKitUserContentManager* ucm, const char* path, const std::string& settings) {
  auto body = tandrel::AssetTable::page_scripts().read(path);
  if (!body) {
    std::fprintf(stderr, "page script %s missing from the build\n", path);
    std::exit(1);
  }
  std::string source = "(function (__tandrelPage) {\n" + *body + "})(" + settings + ");\n";
  WebKitUserScript* script = webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(ucm, script);
  webkit_user_script_unref(script);
}

}  // namespace

int main(int argc, char** argv) {
  // The same renderer settings the application applies to itself.
  setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", 0);
  setenv("WEBKIT_DISABLE_COMPOSITING_MODE", "1", 0);
  gtk_init(&argc, &argv);
  if (argc == 3 && std::string(argv[1]) == "--page") {
    std::ifstream in(argv[2], std::ios::binary);
    own_page.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    if (own_page.empty()) {
      std::fprintf(stderr, "no page in %s\n", argv[2]);
      return 1;
    }
  }

  WebKitWebContext* context = webkit_web_context_new();
  webkit_web_context_register_uri_scheme(context, kScheme, on_scheme_request, nullptr, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, kScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kScheme);

  WebKitUserContentManager* ucm = webkit_user_content_manager_new();
  add_page_script(ucm, "/ipc.js", R"({"token":"equivalent","label":"main"})");
  add_page_script(ucm, "/links.js", R"({"externalSchemes":["http:","https:","mailto:","tel:"]})");
  g_signal_connect(ucm, "script-message-with-reply-received::tandrel", G_CALLBACK(on_script_message), nullptr);
  webkit_user_content_manager_register_script_message_handler_with_reply(ucm, "tandrel", nullptr);

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1400, 900);
  gtk_window_set_title(GTK_WINDOW(window), "Equivalent");
  auto* view =
      WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", ucm, nullptr));
  g_object_unref(ucm);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), nullptr);
  if (!own_page.empty()) g_signal_connect_after(view, "draw", G_CALLBACK(on_draw), nullptr);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  webkit_web_view_load_uri(view, "tandrel://localhost/");
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
