// How a web view behaves: it never leaves the application's pages (web, mail and telephone
// links go to the desktop's default handler), answers permission requests through the
// application's decision, shows alert and confirm as native dialogs, closes its window
// when the page (or WebDriver) asks and loads its page again when its web process dies.
#include <fmt/format.h>

#include "shell/shell_impl.h"
#include "util/log.h"

namespace tandrel {

using shell::Window;

namespace shell {

namespace {
constexpr std::string_view kExternalSchemes[] = {"http", "https", "mailto", "tel"};
}

std::span<const std::string_view> external_schemes() { return kExternalSchemes; }

bool is_external_scheme(std::string_view uri) {
  g_autofree char* scheme = g_uri_parse_scheme(std::string(uri).c_str());
  if (!scheme) return false;
  bool external = false;
  for (std::string_view known : kExternalSchemes)
    external = external || g_ascii_strcasecmp(scheme, std::string(known).c_str()) == 0;
  return external;
}

void open_with_default_handler(const std::string& uri, std::function<void(std::optional<std::string>)> done) {
  auto* callback = new std::function<void(std::optional<std::string>)>(std::move(done));
  g_app_info_launch_default_for_uri_async(
      uri.c_str(), nullptr, nullptr,
      [](GObject*, GAsyncResult* result, gpointer data) {
        auto* cb = static_cast<std::function<void(std::optional<std::string>)>*>(data);
        g_autoptr(GError) error = nullptr;
        if (g_app_info_launch_default_for_uri_finish(result, &error)) {
          (*cb)(std::nullopt);
        } else {
          std::string text = error ? error->message : "unbekannter Fehler";
          log::out(fmt::format("⚠️ Adresse konnte nicht geöffnet werden: {}", text));
          (*cb)(text);
        }
        delete cb;
      },
      callback);
}

}  // namespace shell

namespace {

shell::Core* impl_of(Window* w) {
  return static_cast<shell::Core*>(g_object_get_data(G_OBJECT(w->content), "tandrel-impl"));
}

// Pages of the application and the few in-page documents that never leave it.
bool stays_inside(const shell::Core& impl, const char* uri) {
  if (shell::is_app_uri(impl.config.scheme, uri)) return true;
  if (!uri) return false;
  return g_str_has_prefix(uri, "about:") || g_str_has_prefix(uri, "data:") || g_str_has_prefix(uri, "blob:");
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer data) {
  auto* w = static_cast<Window*>(data);
  shell::Core* impl = impl_of(w);
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
    return FALSE;
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && stays_inside(*impl, uri)) return FALSE;
  // Leaving the application's pages, or a new window: refused; a link the user followed to a
  // web, mail or telephone address opens with the desktop's default handler instead.
  webkit_policy_decision_ignore(decision);
  if (uri && webkit_navigation_action_is_user_gesture(action) && shell::is_external_scheme(uri) && impl->links_plugin)
    shell::open_with_default_handler(uri, [](std::optional<std::string>) {});
  return TRUE;
}

void on_view_close(WebKitWebView*, gpointer data) {
  auto* w = static_cast<Window*>(data);
  impl_of(w)->close_window_now(w->label);
}

// A web process that crashed or ran out of memory takes the page with it; loaded again, the page
// takes up what still runs (an answer being written, for one). One ended on purpose, or with its
// window or the application, stays ended.
void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer data) {
  auto* w = static_cast<Window*>(data);
  if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API || w->closing || impl_of(w)->exit_requested) return;
  const char* why = reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "Speichergrenze überschritten" : "abgestürzt";
  log::out(fmt::format("⚠️ Web-Prozess des Fensters '{}' beendet ({}), Seite wird neu geladen", w->label, why));
  webkit_web_view_reload(view);
}

struct ScriptDialogState {
  ScriptDialogState(WebKitScriptDialog* d, bool c) : dialog(webkit_script_dialog_ref(d)), confirm(c) {}
  shell::GlibPtr<WebKitScriptDialog, webkit_script_dialog_unref> dialog;
  bool confirm;
  bool closed = false;
};

void finish_script_dialog(ScriptDialogState* state, bool accepted) {
  if (state->closed) return;
  state->closed = true;
  if (state->confirm) webkit_script_dialog_confirm_set_confirmed(state->dialog.get(), accepted);
  webkit_script_dialog_close(state->dialog.get());
}

gboolean on_script_dialog(WebKitWebView*, WebKitScriptDialog* dialog, gpointer data) {
  auto* w = static_cast<Window*>(data);
  shell::Core* impl = impl_of(w);
  WebKitScriptDialogType type = webkit_script_dialog_get_dialog_type(dialog);
  if (type != WEBKIT_SCRIPT_DIALOG_ALERT && type != WEBKIT_SCRIPT_DIALOG_CONFIRM) return FALSE;
  bool confirm = type == WEBKIT_SCRIPT_DIALOG_CONFIRM;
  GtkWidget* native =
      gtk_message_dialog_new(GTK_WINDOW(w->window),
                             static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
                             confirm ? GTK_MESSAGE_QUESTION : GTK_MESSAGE_INFO, GTK_BUTTONS_NONE, "%s",
                             webkit_script_dialog_get_message(dialog));
  gtk_window_set_title(GTK_WINDOW(native), impl->config.product_name.c_str());
  if (confirm) gtk_dialog_add_button(GTK_DIALOG(native), "_Abbrechen", GTK_RESPONSE_CANCEL);
  gtk_dialog_add_button(GTK_DIALOG(native), "_OK", GTK_RESPONSE_OK);
  gtk_dialog_set_default_response(GTK_DIALOG(native), GTK_RESPONSE_OK);

  // Answered asynchronously: the page waits, the main loop does not.
  auto* state = new ScriptDialogState(dialog, confirm);
  g_signal_connect(native, "response", G_CALLBACK(+[](GtkDialog* d, gint response, gpointer p) {
                     finish_script_dialog(static_cast<ScriptDialogState*>(p), response == GTK_RESPONSE_OK);
                     gtk_widget_destroy(GTK_WIDGET(d));
                   }),
                   state);
  g_signal_connect(native, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer p) {
                     auto* s = static_cast<ScriptDialogState*>(p);
                     finish_script_dialog(s, false);
                     delete s;
                   }),
                   state);
  gtk_widget_show(native);
  return TRUE;
}

gboolean on_permission_request(WebKitWebView* view, WebKitPermissionRequest* request, gpointer data) {
  auto* w = static_cast<Window*>(data);
  shell::Core* impl = impl_of(w);
  if (!w->decide_permission) return FALSE;
  PermissionKind kind = PermissionKind::Other;
  if (WEBKIT_IS_USER_MEDIA_PERMISSION_REQUEST(request)) {
    auto* media = WEBKIT_USER_MEDIA_PERMISSION_REQUEST(request);
    bool video = webkit_user_media_permission_is_for_video_device(media) ||
                 webkit_user_media_permission_is_for_display_device(media);
    bool audio = webkit_user_media_permission_is_for_audio_device(media);
    kind = video ? PermissionKind::VideoCapture : audio ? PermissionKind::AudioCapture : PermissionKind::Other;
  } else if (WEBKIT_IS_DEVICE_INFO_PERMISSION_REQUEST(request)) {
    kind = PermissionKind::MediaDeviceInfo;
  }
  bool own_page = shell::is_app_uri(impl->config.scheme, webkit_web_view_get_uri(view));
  if (w->decide_permission(kind, own_page))
    webkit_permission_request_allow(request);
  else
    webkit_permission_request_deny(request);
  return TRUE;
}

}  // namespace

void shell::Core::connect_policies(Window& w) {
  g_signal_connect(w.view, "decide-policy", G_CALLBACK(on_decide_policy), &w);
  g_signal_connect(w.view, "close", G_CALLBACK(on_view_close), &w);
  g_signal_connect(w.view, "script-dialog", G_CALLBACK(on_script_dialog), &w);
  g_signal_connect(w.view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), &w);
}

void shell::Core::connect_permission_handler(Window& w) {
  if (w.permission_handler_connected) return;
  w.permission_handler_connected = true;
  g_signal_connect(w.view, "permission-request", G_CALLBACK(on_permission_request), &w);
}

}  // namespace tandrel
