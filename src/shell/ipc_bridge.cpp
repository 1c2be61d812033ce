// Page calls: the "tandrel" script-message handler with reply. A call is
// "<token>\n<name>\n<arguments as JSON text>"; application commands go to the dispatcher hook,
// built-in operations ("plugin:group|op") pass the capability table first. Only the
// application's own pages are served.
#include <utility>

#include <fmt/format.h>

#include "shell/capabilities.h"
#include "shell/shell_impl.h"
#include "util/gzip.h"
#include "util/log.h"
#include "util/text.h"

namespace tandrel {

using shell::PendingReply;
using shell::Window;

namespace shell {

namespace {

// The first character of an answer's text says what the rest is (ui/src/page-bridge/ipc.ts).
constexpr char kParkedAnswer = '\x01';  // the token of a parked reply
constexpr char kValueAnswer = '\x02';   // the value's JSON text
constexpr char kErrorAnswer = '\x03';   // the error text

}  // namespace

PendingReply::PendingReply(WebKitScriptMessageReply* reply) : reply_(webkit_script_message_reply_ref(reply)) {}

PendingReply::~PendingReply() {
  // The last holder may be a worker thread; a reply left unanswered is answered by WebKit when it
  // goes, with a script value, so it goes on the main thread.
  auto release = [](gpointer reply) -> gboolean {
    webkit_script_message_reply_unref(static_cast<WebKitScriptMessageReply*>(reply));
    return G_SOURCE_REMOVE;
  };
  if (g_main_context_is_owner(g_main_context_default()))
    release(reply_);
  else
    g_idle_add(release, reply_);
}

void PendingReply::resolve(std::string_view json_text) { answer(kValueAnswer, json_text); }

void PendingReply::resolve_parked(std::string_view token) { answer(kParkedAnswer, token); }

void PendingReply::reject(std::string_view message) { answer(kErrorAnswer, message); }

void PendingReply::answer(char kind, std::string_view body) {
  if (answered_) return;
  answered_ = true;
  // WebKit reads a C string of UTF-8: an invalid one reaches the page as no answer at all, and a
  // NUL would end it.
  std::string text(1, kind);
  text += text::to_utf8_c_string_lossy(body);
  webkit_script_message_reply_return_error_message(reply_, text.c_str());
  if (on_answered) std::exchange(on_answered, nullptr)();
}

bool is_app_uri(std::string_view scheme, const char* uri) {
  if (!uri) return false;
  g_autoptr(GUri) parsed = g_uri_parse(uri, G_URI_FLAGS_NONE, nullptr);
  if (!parsed) return false;
  const char* s = g_uri_get_scheme(parsed);
  const char* host = g_uri_get_host(parsed);
  return s && g_ascii_strcasecmp(s, std::string(scheme).c_str()) == 0 && host &&
         g_ascii_strcasecmp(host, "localhost") == 0 && g_uri_get_port(parsed) == -1 && !g_uri_get_userinfo(parsed);
}

}  // namespace shell

namespace {

// Above this size a reply is fetched by the page instead of being handed over as a JS string.
constexpr std::size_t kParkedReplyThreshold = 256 * 1024;
// A reply the page never fetches (it navigated away meanwhile) is dropped after this long.
constexpr guint kParkedReplySeconds = 60;

struct ParkedDrop {
  shell::Core* core;
  std::string token;
};

}  // namespace

std::string shell::Core::park_reply(std::string body) {
  g_autofree char* uuid = g_uuid_string_random();
  std::string token(uuid);
  parked_replies.emplace(token, std::move(body));
  g_timeout_add_seconds_full(
      G_PRIORITY_DEFAULT, kParkedReplySeconds,
      [](gpointer data) -> gboolean {
        auto* drop = static_cast<ParkedDrop*>(data);
        drop->core->parked_replies.erase(drop->token);
        return G_SOURCE_REMOVE;
      },
      new ParkedDrop{this, token}, [](gpointer data) { delete static_cast<ParkedDrop*>(data); });
  return token;
}

std::optional<std::string> shell::Core::take_parked_reply(std::string_view token) {
  auto it = parked_replies.find(token);
  if (it == parked_replies.end()) return std::nullopt;
  std::string body = std::move(it->second);
  parked_replies.erase(it);
  return body;
}

namespace {

gboolean on_script_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer data) {
  auto* window = static_cast<Window*>(data);
  auto* impl = static_cast<shell::Core*>(g_object_get_data(G_OBJECT(window->content), "tandrel-impl"));
  impl->handle_message(*window, value, reply);
  return TRUE;
}

}  // namespace

void shell::Core::connect_bridge(Window& w) {
  WebKitUserContentManager* ucm = w.content;
  g_object_set_data(G_OBJECT(ucm), "tandrel-impl", this);
  // Plugin order: the bridge itself, then the shell plugin's links script.
  std::string ipc = shell::ipc_page_script(w.label, w.token);
  g_autoptr(WebKitUserScript) script =
      webkit_user_script_new(ipc.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(ucm, script);
  if (links_plugin) {
    std::string links = shell::shell_links_page_script();
    g_autoptr(WebKitUserScript) links_script =
        webkit_user_script_new(links.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(ucm, links_script);
  }
  g_signal_connect(ucm, "script-message-with-reply-received::tandrel", G_CALLBACK(on_script_message), &w);
  webkit_user_content_manager_register_script_message_handler_with_reply(ucm, "tandrel", nullptr);
  if (automation) report_page_errors(w);
}

// A test that drives the application learns of every error its pages did not handle: each one is
// a line on stderr, named by the window.
void shell::Core::report_page_errors(Window& w) {
  std::string script = shell::page_errors_script();
  g_autoptr(WebKitUserScript) user_script =
      webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(w.content, user_script);
  g_signal_connect(w.content, "script-message-received::tandrelPageError",
                   G_CALLBACK(+[](WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
                     auto* window = static_cast<Window*>(data);
                     g_autofree char* raw = jsc_value_to_string(webkit_javascript_result_get_js_value(result));
                     std::string text = raw ? raw : "";
                     // A stack's lines stay with their error, indented under it.
                     for (std::size_t at = text.find('\n'); at != std::string::npos; at = text.find('\n', at + 5))
                       text.insert(at + 1, "    ");
                     log::err(fmt::format("Seitenfehler [{}] {}", window->label, text));
                   }),
                   &w);
  webkit_user_content_manager_register_script_message_handler(w.content, "tandrelPageError");
}

void shell::Core::handle_message(Window& w, JSCValue* value, WebKitScriptMessageReply* reply) {
  auto pending = std::make_shared<PendingReply>(reply);
  if (bench && !w.first_answer_reported)
    pending->on_answered = [this, label = w.label] {
      Window* window = find(label);
      if (!window || window->first_answer_reported) return;
      window->first_answer_reported = true;
      report_bench("first-answer", label);
    };
  if (!jsc_value_is_string(value)) {
    pending->reject("Ungültige Nachricht");
    return;
  }
  g_autoptr(GBytes) bytes = jsc_value_to_string_as_bytes(value);
  gsize size = 0;
  const char* raw = static_cast<const char*>(g_bytes_get_data(bytes, &size));
  std::string message(raw ? raw : "", size);

  auto first = message.find('\n');
  auto second = first == std::string::npos ? std::string::npos : message.find('\n', first + 1);
  if (second == std::string::npos) {
    pending->reject("Ungültige Nachricht");
    return;
  }
  std::string token = message.substr(0, first);
  std::string name = message.substr(first + 1, second - first - 1);
  std::string args = message.substr(second + 1);

  // Calls are served only for the page script of this window on one of the application's pages.
  bool own = token == w.token && shell::is_app_uri(config.scheme, webkit_web_view_get_uri(w.view));
  if (!own) {
    pending->reject(fmt::format("Aufruf {} abgelehnt: die Seite gehört nicht zur Anwendung", name));
    return;
  }

  if (name.rfind("plugin:", 0) == 0) {
    static const AllowedCommands none;
    const AllowedCommands& capabilities = config.capabilities ? *config.capabilities : none;
    if (!capabilities.allows(name, w.label, own)) {
      pending->reject(fmt::format("Operation {} nicht erlaubt", name));
      return;
    }
    handle_builtin(w, name, args, pending);
    return;
  }

  ReplyFn answer = [this, pending](bool ok, std::string body) {
    // A large answer is parked, always compressed: a hook that does not honour the call's limit
    // has it compressed here, still off the main thread.
    if (ok && !is_gzip(body) && body.size() > kParkedReplyThreshold) {
      try {
        body = gzip_json(body);
      } catch (const std::exception& e) {
        ok = false;
        body = e.what();
      }
    }
    bool parked = ok && is_gzip(body);
    on_main([this, pending, ok, parked, body = std::move(body)]() mutable {
      if (!ok)
        pending->reject(body);
      else if (parked)
        pending->resolve_parked(park_reply(std::move(body)));
      else
        pending->resolve(body);
    });
  };
  // A large reply comes compressed, made where the answer was written (a worker, for all but
  // inline commands): WebKit moves a scheme response in small chunks, each a round through both
  // main loops, so fewer bytes reach the page sooner.
  CommandCall call{name, std::move(args), w.label, kParkedReplyThreshold};
  if (!hooks.dispatch(std::move(call), std::move(answer)))
    pending->reject(fmt::format("Befehl {} nicht gefunden", name));
}

}  // namespace tandrel
