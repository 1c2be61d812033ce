// D-Bus calls through dbus-send and the fixed table of desktop actions.
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>

#include "command/define.h"
#include "command/record_json.h"
#include "desktop/records.h"
#include "desktop/states.h"
#include "util/child.h"
#include "util/lines.h"
#include "util/text.h"

namespace tandrel {

// Runs outside programs for the desktop commands and answers with a ProgramResult, a list of names
// or a thrown CommandError. dbus_run_action picks a program by its id and hands it to
// run_program_output, which waits for the programs that talk to D-Bus and starts the others
// detached. dbus_list_services passes the captured output of dbus-send to parse_list_names_reply,
// which keeps the quoted names. The time limit for waiting is read from the shared limits at each
// run.
std::vector<std::string> parse_list_names_reply(std::string_view reply) {
  std::vector<std::string> names;
  for (std::string_view line : text::split_lines(reply)) {
    line = text::trim_unicode(line);
    // The opening `string "` takes 8 characters and the closing quote one, so `string
    // "org.kde.KWin"` with 21 characters yields a name of 12. The size test comes first: it keeps
    // back() off an empty line and size() - 9 from wrapping around.
    if (line.size() < 9 || line.substr(0, 8) != "string \"" || line.back() != '"') continue;
    std::string_view name = line.substr(8, line.size() - 9);
    if (!name.empty() && name.front() == ':') continue;
    names.emplace_back(name);
  }
  // std::unique drops only neighbouring equals, so the sort has to come first.
  std::sort(names.begin(), names.end());
  names.erase(std::unique(names.begin(), names.end()), names.end());
  return names;
}

namespace {

// A program that ran and failed is still an answer, not an exception. The code is -1 when the
// program did not exit by itself and so has no exit code.
ProgramResult to_result(const Finished& f) {
  return {f.success(), text::to_utf8_lossy(f.out), text::to_utf8_lossy(f.err), f.exited ? f.code : -1};
}

// Letters and digits in the Unicode sense plus the given punctuation.
bool name_chars_ok(std::string_view s, std::string_view extra) {
  // U8_NEXT moves `i` past a whole code point and sets `c` negative on malformed UTF-8, which is
  // refused. Empty text passes, so a caller that needs content tests for it separately.
  std::int32_t i = 0, n = static_cast<std::int32_t>(s.size());
  while (i < n) {
    UChar32 c;
    U8_NEXT(s.data(), i, n, c);
    if (c < 0) return false;
    // The range test must precede the cast: U+202E cut down to one char would be 0x2E, a ".", and
    // slip through as permitted punctuation.
    if (c < 0x80 && extra.find(static_cast<char>(c)) != std::string_view::npos) continue;
    if (u_hasBinaryProperty(c, UCHAR_ALPHABETIC)) continue;
    auto type = u_charType(c);
    if (type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER) continue;
    return false;
  }
  return true;
}

bool starts_with_dash(std::string_view s) { return !s.empty() && s.front() == '-'; }

// Without a choice from the caller the session bus is used.
const char* bus_flag(std::optional<bool> session) { return session.value_or(true) ? "--session" : "--system"; }

// dbus-send, notify-send and loginctl all wait on a D-Bus reply.
RunOptions dbus_bound(Shared<ProgramLimits>& limits) {
  RunOptions o;
  // The lock lasts for this one statement, so it is not held while the program runs.
  o.time_limit = limits.lock()->dbus;
  return o;
}

// dbus-send reads every leading argument that starts with "-" as an option, so nothing the
// caller gives may start with one; the object path must be absolute for the same reason.
ProgramResult dbus_call(Shared<ProgramLimits>& limits, std::string service, std::string path, std::string method,
                        std::optional<std::vector<std::string>> args, std::optional<bool> session) {
  if (!name_chars_ok(service, "-._") || starts_with_dash(service)) throw CommandError("Ungültiger Service-Name");
  if (!name_chars_ok(path, "-./_") || path.empty() || path.front() != '/') throw CommandError("Ungültiger D-Bus Pfad");
  if (!name_chars_ok(method, "-._") || starts_with_dash(method)) throw CommandError("Ungültiger Methodenname");
  // Just the first character counts here: "int32:-5" passes, "-5" is refused.
  if (args)
    for (const auto& a : *args)
      if (starts_with_dash(a)) throw CommandError("Ungültiges D-Bus-Argument: " + a);
  // The options stand first, then object path, method and the message's arguments, the order
  // dbus-send expects.
  std::vector<std::string> argv{"dbus-send", "--print-reply", bus_flag(session), "--dest=" + service, path, method};
  if (args) argv.insert(argv.end(), args->begin(), args->end());
  try {
    // An error reply from the bus comes back as a result with its stderr text; a failed start or a
    // timeout throws.
    return to_result(run_and_wait(argv, dbus_bound(limits)));
  } catch (const StartError& e) {
    throw CommandError(std::string("dbus-send Fehler: ") + e.what());
  } catch (const TimedOut& e) {
    throw CommandError(std::string("dbus-send Fehler: ") + e.what());
  }
}

std::vector<std::string> dbus_list_services(Shared<ProgramLimits>& limits, std::optional<bool> session) {
  Finished f;
  try {
    f = run_and_wait({"dbus-send", "--print-reply", bus_flag(session), "--dest=org.freedesktop.DBus",
                      "/org/freedesktop/DBus", "org.freedesktop.DBus.ListNames"},
                     dbus_bound(limits));
  } catch (const StartError& e) {
    throw CommandError(std::string("dbus-send ListNames: ") + e.what());
  } catch (const TimedOut& e) {
    throw CommandError(std::string("dbus-send ListNames: ") + e.what());
  }
  // Unlike dbus_call, a failed run throws here, with the program's stderr as the message, because
  // a list of names has no place for an error.
  if (!f.success()) throw CommandError(text::to_utf8_lossy(f.err));
  return parse_list_names_reply(text::to_utf8_lossy(f.out));
}

// Each row fills DesktopAction in member order; all members are strings, so the compiler would not
// notice two swapped texts. An id needs its matching comparison in dbus_run_action, or running it
// ends in "Unbekannte Aktion".
std::vector<DesktopAction> dbus_list_actions() {
  return {
      {"dolphin", "Dolphin öffnen", "📁", "Dateimanager", "Dolphin Dateimanager im aktuellen Verzeichnis öffnen"},
      {"dolphin_path", "Dolphin (Pfad)", "📂", "Dateimanager", "Dolphin in einem bestimmten Verzeichnis öffnen"},
      {"kate", "Kate öffnen", "📝", "Editor", "Kate Texteditor starten"},
      {"kate_file", "Kate (Datei)", "📄", "Editor", "Datei in Kate öffnen"},
      {"notify", "Benachrichtigung", "🔔", "System", "KDE-Desktop-Notification senden"},
      {"konsole", "Konsole öffnen", "🖥\xEF\xB8\x8F", "Terminal", "Konsole Terminal-Emulator starten"},
      {"konsole_cmd", "Konsole (Befehl)", "⚡", "Terminal", "Befehl in Konsole ausführen"},
      {"firefox", "Firefox öffnen", "🌐", "Browser", "Firefox-Browser starten"},
      {"firefox_url", "Firefox (URL)", "🔗", "Browser", "URL in Firefox öffnen"},
      {"lock_screen", "Bildschirm sperren", "🔒", "System", "KDE Bildschirmsperre aktivieren"},
  };
}

ProgramResult run_program_output(Shared<ProgramLimits>& limits, const std::string& program,
                                 std::vector<std::string> args) {
  std::vector<std::string> argv{program};
  argv.insert(argv.end(), std::make_move_iterator(args.begin()), std::make_move_iterator(args.end()));
  // The program's name alone decides between waiting and detaching. A new action whose output or
  // exit code matters needs its program in this condition.
  if (program == "loginctl" || program == "dbus-send" || program == "notify-send") {
    try {
      return to_result(run_and_wait(argv, dbus_bound(limits)));
    } catch (const StartError& e) {
      throw CommandError(program + " Fehler: " + e.what());
    } catch (const TimedOut& e) {
      throw CommandError(program + " Fehler: " + e.what());
    }
  }
  try {
    start_detached(argv);
  } catch (const StartError& e) {
    throw CommandError(program + " konnte nicht gestartet werden: " + e.what());
  }
  // Success means here that the start did not fail; what the program does afterwards is not seen,
  // and the 0 is not its exit status.
  return {true, program + " gestartet", "", 0};
}

// The user's text as one positional argument: a leading "-" would be read as an option, so
// "--" ends the options first (dolphin, kate and notify-send all honour it).
std::vector<std::string> positional(std::vector<std::string> before, const std::string& arg) {
  // "-x" after {"Tandrel"} gives {"Tandrel", "--", "-x"}, while "notes.txt" is appended without
  // the "--".
  if (starts_with_dash(arg)) before.push_back("--");
  before.push_back(arg);
  return before;
}

ProgramResult dbus_run_action(Shared<ProgramLimits>& limits, std::string action_id, std::optional<std::string> arg) {
  // The returned reference points into `arg`, which this function owns, so it stays valid until
  // the return. An empty string counts as given; just a missing value throws.
  auto required = [&](const char* message) -> const std::string& {
    if (!arg) throw CommandError(message);
    return *arg;
  };
  if (action_id == "dolphin") return run_program_output(limits, "dolphin", positional({}, arg.value_or(".")));
  if (action_id == "dolphin_path")
    return run_program_output(limits, "dolphin", positional({}, required("Pfad-Argument fehlt")));
  if (action_id == "kate") return run_program_output(limits, "kate", {});
  if (action_id == "kate_file")
    return run_program_output(limits, "kate", positional({}, required("Datei-Argument fehlt")));
  if (action_id == "notify")
    return run_program_output(limits, "notify-send", positional({"Tandrel"}, arg.value_or("Tandrel Benachrichtigung")));
  if (action_id == "konsole") return run_program_output(limits, "konsole", {});
  if (action_id == "konsole_cmd")
    return run_program_output(limits, "konsole", {"-e", required("Befehl-Argument fehlt")});
  if (action_id == "firefox") return run_program_output(limits, "firefox", {});
  if (action_id == "firefox_url") {
    const std::string& url = required("URL-Argument fehlt");
    if (!url.starts_with("http://") && !url.starts_with("https://"))
      throw CommandError("URL muss mit http:// oder https:// beginnen");
    return run_program_output(limits, "firefox", {url});
  }
  if (action_id == "lock_screen") return run_program_output(limits, "loginctl", {"lock-session"});
  throw CommandError("Unbekannte Aktion: " + action_id);
}

}  // namespace

// The listed names stand for the caller's parameters in the order of the function's signature; the
// Shared state in front gets no name.
void register_program_commands(CommandTable& t) {
  define(t, "dbus_call", dbus_call, {"service", "path", "method", "args", "session"}, Outside::Desktop);
  define(t, "dbus_list_services", dbus_list_services, {"session"}, Outside::Desktop);
  define(t, "dbus_list_actions", dbus_list_actions);
  define(t, "dbus_run_action", dbus_run_action, {"actionId", "arg"}, Outside::Desktop);
}

}  // namespace tandrel
