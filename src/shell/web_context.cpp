// The one web context of the application: persistent website data, the application's scheme
// serving the embedded UI, and WebDriver automation when asked for on the command line.
#include <cstdlib>
#include <string>

#include <fmt/format.h>

#include "shell/assets.h"
#include "shell/shell_impl.h"
#include "util/log.h"
#include "util/paths.h"

namespace tandrel {

namespace {

void finish_with(WebKitURISchemeRequest* request, int status, const std::string& mime, std::string body) {
  auto* owned = new std::string(std::move(body));
  g_autoptr(GBytes) bytes = g_bytes_new_with_free_func(
      owned->data(), owned->size(), [](gpointer p) { delete static_cast<std::string*>(p); }, owned);
  g_autoptr(GInputStream) stream = g_memory_input_stream_new_from_bytes(bytes);
  g_autoptr(WebKitURISchemeResponse) response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
  webkit_uri_scheme_response_set_status(response, static_cast<guint>(status), nullptr);
  webkit_uri_scheme_response_set_content_type(response, mime.c_str());
  // fetch() sees the type only through the headers.
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_replace(headers, "Content-Type", mime.c_str());
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
}

struct AssetJob {
  const AssetTable* table;
  std::string uri;
  AssetResponse answer;
};

// Back on the main thread (the context the task was made in).
void on_asset_resolved(GObject*, GAsyncResult* result, gpointer data) {
  g_autoptr(WebKitURISchemeRequest) request = static_cast<WebKitURISchemeRequest*>(data);  // the task's reference
  auto* job = static_cast<AssetJob*>(g_task_get_task_data(G_TASK(result)));
  finish_with(request, job->answer.status, job->answer.mime, std::move(job->answer.body));
}

void on_scheme_request(WebKitURISchemeRequest* request, gpointer data) {
  auto* impl = static_cast<shell::Core*>(data);
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  if (!shell::is_app_uri(impl->config.scheme, uri)) {
    finish_with(request, 404, "text/plain", "Not found");
    return;
  }
  // A parked reply: served once from memory, then gone. The body is gzip_json's member; the page
  // unpacks it.
  constexpr std::string_view kReplyPrefix = "/__reply/";
  if (const char* path = webkit_uri_scheme_request_get_path(request);
      path && std::string_view(path).substr(0, kReplyPrefix.size()) == kReplyPrefix) {
    auto body = impl->take_parked_reply(std::string_view(path).substr(kReplyPrefix.size()));
    if (body)
      finish_with(request, 200, "application/gzip", std::move(*body));
    else
      finish_with(request, 404, "text/plain", "Not found");
    return;
  }
  // Looking up and decompressing a file happens on a worker thread: the main thread, which also
  // carries the page's other traffic, only hands the answer over.
  auto* job = new AssetJob{impl->config.assets ? impl->config.assets : &AssetTable::embedded(), uri, {}};
  g_autoptr(GTask) task = g_task_new(nullptr, nullptr, on_asset_resolved, g_object_ref(request));
  g_task_set_task_data(task, job, [](gpointer p) { delete static_cast<AssetJob*>(p); });
  g_task_run_in_thread(task, [](GTask*, gpointer, gpointer data, GCancellable*) {
    auto* j = static_cast<AssetJob*>(data);
    j->answer = resolve_asset(*j->table, j->uri);
  });
}

WebKitWebView* on_automation_create_web_view(WebKitAutomationSession*, gpointer data) {
  auto* impl = static_cast<shell::Core*>(data);
  shell::Window* driven = impl->find(impl->config.automation_window);
  return driven ? driven->view : nullptr;
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
  auto* impl = static_cast<shell::Core*>(data);
  g_autoptr(WebKitApplicationInfo) info = webkit_application_info_new();
  webkit_application_info_set_name(info, impl->config.product_name.c_str());
  unsigned major = 0, minor = 0, micro = 0;
  std::sscanf(impl->config.version.c_str(), "%u.%u.%u", &major, &minor, &micro);
  webkit_application_info_set_version(info, static_cast<guint64>(major), static_cast<guint64>(minor),
                                      static_cast<guint64>(micro));
  webkit_automation_session_set_application_info(session, info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_create_web_view), impl);
}

}  // namespace

void shell::Core::create_web_context() {
  // Persistent storage under the application's own data and cache folders, so the UI's local
  // storage survives a restart.
  g_autoptr(WebKitWebsiteDataManager) data_manager = nullptr;
  auto data_dir = app_data_dir(config.identifier.c_str());
  auto cache_dir = app_cache_dir(config.identifier.c_str());
  if (data_dir && cache_dir)
    data_manager = webkit_website_data_manager_new("base-data-directory", data_dir->c_str(), "base-cache-directory",
                                                   cache_dir->c_str(), nullptr);
  else
    data_manager = webkit_website_data_manager_new(nullptr);
  web_context = webkit_web_context_new_with_website_data_manager(data_manager);

  // The scheme must be known, secure and CORS-enabled before the first view exists.
  const std::string& scheme = config.scheme;
  webkit_web_context_register_uri_scheme(web_context, scheme.c_str(), on_scheme_request, this, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context);
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());

  if (automation) {
    webkit_web_context_set_automation_allowed(web_context, TRUE);
    g_signal_connect(web_context, "automation-started", G_CALLBACK(on_automation_started), this);
  }
}

}  // namespace tandrel
