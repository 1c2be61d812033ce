// Argument errors of the store's commands: each fails in the dispatcher's reader, before the
// command touches the database (every table is gone here, so any database work would answer
// "no such table" instead).
#include "store_support.h"

namespace tandrel {
namespace {

// A session with its required fields in the right types. Each case changes one field of it, so the
// error can only come from that field. Optional ones such as `claude_session_id` are left out and
// added by the case that needs them wrong.
Json session_record() {
  return {{"id", "s"},       {"title", "t"},       {"message_count", 0}, {"token_input", 0}, {"token_output", 0},
          {"cost_usd", 0.0}, {"status", "active"}, {"created_at", "c"},  {"updated_at", "u"}};
}
// Works on its own copy, so `msg`, `event` and `proj` can serve several cases without one spoiling
// the next. The key is replaced if present and added if not: `session_count` is overwritten in a
// project, while `model` is new to the message.
Json with(Json base, const std::string& key, Json value) {
  base[key] = std::move(value);
  return base;
}
// Also works on a copy. Erasing a key that is not there does nothing, so a misspelt name would
// leave the record complete and the case would get no error about a missing field.
Json without(Json base, const std::string& key) {
  base.erase(key);
  return base;
}

// Compares whole error texts, not parts of them, so the wording, the backquotes and the names of
// command, argument and field are all fixed here. Changing a text in the reader means changing it
// in these cases too.
TEST(StoreArguments, WrongArgumentsFailBeforeAnyDatabaseWork) {
  test::TestApp app({register_store_commands});
  // The tables go before the first case runs. A table missing from this list could still answer a
  // command that reads it too early, and the case would then no longer show that the arguments
  // were checked first.
  storetest::exec(app, R"(
    DROP TABLE permissions; DROP TABLE audit_log; DROP TABLE memory; DROP TABLE patterns; DROP TABLE messages;
    DROP TABLE sessions; DROP TABLE settings; DROP TABLE monitor_events; DROP TABLE projects; DROP TABLE error_tracker;
  )");
  // Only the fields an event must have. The full record has nine, as the cases with a list show,
  // so the other five may be absent; `duration_ms` is one of them and is added with a wrong type
  // below.
  const Json event = {{"id", "e"}, {"timestamp", "t"}, {"event_type", "x"}, {"summary", "s"}};
  // Six of the eight fields of a project; the two left out are the fourth and fifth, which the
  // case with nine elements passes as null.
  const Json proj = {{"id", "p"},        {"name", "n"},       {"working_dir", "/w"},
                     {"last_used", "l"}, {"created_at", "c"}, {"session_count", 0}};
  const Json msg = {{"id", "m"}, {"session_id", "s"}, {"role", "user"}, {"content", "c"}, {"timestamp", "t"}};

  // Strings are owned because most expected texts are put together at run time from `bad` and a
  // literal; a `const char*` would point into a temporary that is gone after the list is built.
  struct Case {
    std::string command;
    Json args;
    std::string error;
  };
  // Opening shared by the errors about an argument that is present but unusable. An argument that
  // is absent gets a sentence of its own starting with `Befehl`, so those cases do not use it.
  const std::string bad = "Ungültiges Argument ";
  // Names are matched exactly: load_messages given `session_id` reports `sessionId` as missing. A
  // wrong kind is an `ungültiger Typ`, and so is -1 where a non-negative integer is wanted. An
  // integer outside its range is an `ungültiger Wert`: 2147483648 is one above the 32-bit maximum
  // of 2147483647. Events and projects may also come as a list, checked for length first and then
  // by position, so the 4 in fourth place is reported as `summary`. A session given as a list is
  // refused by its type.
  std::vector<Case> cases = {
      {"create_session", {{"workingDir", "/w"}}, "Befehl create_session fehlt das erforderliche Argument title"},
      {"create_session",
       {{"title", 1}},
       bad + "`title` für Befehl `create_session`: ungültiger Typ: Zahl 1, erwartet Zeichenkette"},
      {"create_session",
       {{"title", "t"}, {"workingDir", 5}},
       bad + "`workingDir` für Befehl `create_session`: ungültiger Typ: Zahl 5, erwartet Zeichenkette"},
      {"list_sessions",
       {{"limit", -1}},
       bad + "`limit` für Befehl `list_sessions`: ungültiger Typ: Zahl -1, erwartet nicht-negative Ganzzahl"},
      {"list_sessions",
       {{"limit", 2.5}},
       bad + "`limit` für Befehl `list_sessions`: ungültiger Typ: Zahl 2.5, erwartet nicht-negative Ganzzahl"},
      {"get_session", Json::object(), "Befehl get_session fehlt das erforderliche Argument id"},
      {"update_session",
       {{"session", "s"}},
       bad + "`session` für Befehl `update_session`: ungültiger Typ: Zeichenkette \"s\", erwartet struct Session"},
      {"update_session",
       {{"session", nullptr}},
       bad + "`session` für Befehl `update_session`: ungültiger Typ: null, erwartet struct Session"},
      {"update_session",
       {{"session", Json::array({"s"})}},
       bad + "`session` für Befehl `update_session`: ungültiger Typ: Liste, erwartet struct Session"},
      {"update_session",
       {{"session", without(session_record(), "title")}},
       bad + "`session` für Befehl `update_session`: fehlendes Feld `title`"},
      {"update_session",
       {{"session", with(session_record(), "message_count", 1.5)}},
       bad +
           "`session` für Befehl `update_session`: Feld `message_count`: ungültiger Typ: Zahl 1.5, erwartet Ganzzahl"},
      {"update_session",
       {{"session", with(session_record(), "cost_usd", "0")}},
       bad +
           "`session` für Befehl `update_session`: Feld `cost_usd`: ungültiger Typ: Zeichenkette \"0\", erwartet Zahl"},
      {"update_session",
       {{"session", with(session_record(), "claude_session_id", 7)}},
       bad +
           "`session` für Befehl `update_session`: Feld `claude_session_id`: ungültiger Typ: Zahl 7, erwartet Zeichenkette"},
      {"update_session",
       {{"session", with(session_record(), "status", nullptr)}},
       bad + "`session` für Befehl `update_session`: Feld `status`: ungültiger Typ: null, erwartet Zeichenkette"},
      {"update_session_stats",
       {{"sessionId", "s"}, {"tokenInput", 1}, {"tokenOutput", 1}, {"costUsd", 1}, {"messageCount", 2147483648LL}},
       bad +
           "`messageCount` für Befehl `update_session_stats`: ungültiger Wert: Zahl 2147483648, erwartet Ganzzahl von "
           "-2147483648 bis 2147483647"},
      {"update_session_stats",
       {{"sessionId", "s"}, {"tokenInput", 1.5}, {"tokenOutput", 1}, {"costUsd", 1}, {"messageCount", 1}},
       bad + "`tokenInput` für Befehl `update_session_stats`: ungültiger Typ: Zahl 1.5, erwartet Ganzzahl"},
      {"update_session_stats",
       {{"sessionId", "s"}, {"tokenInput", 1}, {"tokenOutput", 1}, {"costUsd", "1"}, {"messageCount", 1}},
       bad + "`costUsd` für Befehl `update_session_stats`: ungültiger Typ: Zeichenkette \"1\", erwartet Zahl"},
      {"update_session_stats",
       {{"sessionId", "s"}, {"tokenInput", 1}, {"costUsd", 1}, {"messageCount", 1}},
       "Befehl update_session_stats fehlt das erforderliche Argument tokenOutput"},
      {"set_claude_session_id",
       {{"sessionId", "s"}},
       "Befehl set_claude_session_id fehlt das erforderliche Argument claudeSessionId"},
      {"save_message",
       {{"message", without(msg, "content")}},
       bad + "`message` für Befehl `save_message`: fehlendes Feld `content`"},
      {"save_message",
       {{"message", with(msg, "model", false)}},
       bad +
           "`message` für Befehl `save_message`: Feld `model`: ungültiger Typ: Wahrheitswert false, erwartet Zeichenkette"},
      {"save_message",
       {{"message", 3}},
       bad + "`message` für Befehl `save_message`: ungültiger Typ: Zahl 3, erwartet struct ChatMessage"},
      {"load_messages", {{"session_id", "s"}}, "Befehl load_messages fehlt das erforderliche Argument sessionId"},
      {"compact_session",
       {{"sessionId", "s"}, {"keepLast", -1}},
       bad + "`keepLast` für Befehl `compact_session`: ungültiger Typ: Zahl -1, erwartet nicht-negative Ganzzahl"},
      {"compact_session",
       {{"sessionId", "s"}, {"keepLast", "30"}},
       bad +
           "`keepLast` für Befehl `compact_session`: ungültiger Typ: Zeichenkette \"30\", erwartet nicht-negative Ganzzahl"},
      {"clear_messages", Json::object(), "Befehl clear_messages fehlt das erforderliche Argument sessionId"},
      {"save_monitor_event",
       {{"event", without(event, "summary")}},
       bad + "`event` für Befehl `save_monitor_event`: fehlendes Feld `summary`"},
      {"save_monitor_event",
       {{"event", with(event, "duration_ms", 1.5)}},
       bad +
           "`event` für Befehl `save_monitor_event`: Feld `duration_ms`: ungültiger Typ: Zahl 1.5, erwartet Ganzzahl"},
      {"save_monitor_event",
       {{"event", Json::array({"e", "t", "x"})}},
       bad +
           "`event` für Befehl `save_monitor_event`: ungültige Länge 3, erwartet struct MonitorEvent with 9 elements"},
      {"save_monitor_event",
       {{"event", Json::array({"e", "t", "x", 4, nullptr, nullptr, nullptr, nullptr, nullptr})}},
       bad + "`event` für Befehl `save_monitor_event`: Feld `summary`: ungültiger Typ: Zahl 4, erwartet Zeichenkette"},
      {"save_monitor_event",
       {{"event", "e"}},
       bad +
           "`event` für Befehl `save_monitor_event`: ungültiger Typ: Zeichenkette \"e\", erwartet struct MonitorEvent"},
      {"load_monitor_events",
       {{"limit", -5}},
       bad + "`limit` für Befehl `load_monitor_events`: ungültiger Typ: Zahl -5, erwartet nicht-negative Ganzzahl"},
      {"load_monitor_events_by_type",
       {{"limit", 1}},
       "Befehl load_monitor_events_by_type fehlt das erforderliche Argument eventType"},
      {"load_monitor_events_by_type",
       {{"eventType", "x"}, {"limit", 0.5}},
       bad +
           "`limit` für Befehl `load_monitor_events_by_type`: ungültiger Typ: Zahl 0.5, erwartet nicht-negative Ganzzahl"},
      {"track_error",
       {{"errorHash", "h"}, {"errorMessage", "m"}},
       "Befehl track_error fehlt das erforderliche Argument tool"},
      {"set_error_kb_pattern",
       {{"errorHash", "h"}, {"kbPatternId", "17"}},
       bad + "`kbPatternId` für Befehl `set_error_kb_pattern`: ungültiger Typ: Zeichenkette \"17\", erwartet Ganzzahl"},
      {"set_error_kb_pattern",
       {{"errorHash", "h"}, {"kbPatternId", 1.5}},
       bad + "`kbPatternId` für Befehl `set_error_kb_pattern`: ungültiger Typ: Zahl 1.5, erwartet Ganzzahl"},
      {"get_error_stats",
       {{"limit", 1.5}},
       bad + "`limit` für Befehl `get_error_stats`: ungültiger Typ: Zahl 1.5, erwartet nicht-negative Ganzzahl"},
      {"save_project",
       {{"project", without(proj, "session_count")}},
       bad + "`project` für Befehl `save_project`: fehlendes Feld `session_count`"},
      {"save_project",
       {{"project", with(proj, "session_count", 1.5)}},
       bad + "`project` für Befehl `save_project`: Feld `session_count`: ungültiger Typ: Zahl 1.5, erwartet Ganzzahl"},
      {"save_project",
       {{"project", Json::array({"p", "n"})}},
       bad + "`project` für Befehl `save_project`: ungültige Länge 2, erwartet struct Project with 8 elements"},
      {"save_project",
       {{"project", Json::array({"p", "n", "/w", nullptr, nullptr, "l", "c", 0, "zu viel"})}},
       bad + "`project` für Befehl `save_project`: ungültige Länge 9, erwartet struct Project with 8 elements"},
      {"delete_project", Json::object(), "Befehl delete_project fehlt das erforderliche Argument id"},
      {"switch_project",
       {{"projectId", 1}},
       bad + "`projectId` für Befehl `switch_project`: ungültiger Typ: Zahl 1, erwartet Zeichenkette"},
  };
  // EXPECT lets the loop run on after a mismatch, so one run shows every text that differs. The
  // arguments are printed as well, because several cases share a command and its name alone would
  // not tell them apart.
  for (const auto& c : cases)
    EXPECT_EQ(app.call_error(c.command, c.args), c.error) << c.command << " " << c.args.dump();

  // Arguments that are no JSON object at all, through the shell's road.
  auto [ok, body] = app.invoke("get_session", "kein json");
  // The text sent here is not JSON, so it cannot go through call_error, which is given a Json
  // value. invoke takes the raw text and returns the success flag together with the answer's body.
  EXPECT_FALSE(ok);
  // The error still names `id`, the argument get_session asks for, though the fault lies in the
  // arguments as a whole. The body is the bare text, without JSON quotes around it.
  EXPECT_EQ(body, bad + "`id` für Befehl `get_session`: die Argumente sind kein JSON-Objekt");
}

// Guards the set of command names that the page can call. Adding, renaming or removing a store
// command has to be repeated in the list here, and the number in the test's name goes with it.
TEST(StoreArguments, TheStoreRegistersItsThirtyThreeCommands) {
  // A bare table is enough: registering needs no application and no database, since no command is
  // run.
  CommandTable t;
  register_store_commands(t);
  std::vector<std::string> names = t.names();
  // Sorted so that the order of registration does not matter. The expected list is not sorted by
  // the test and must be written in the same order.
  std::sort(names.begin(), names.end());
  // Keep this in byte order, where `_` comes before the small letters: `load_message_page` stands
  // before `load_messages`. A name that begins another one comes first, as `load_monitor_events`
  // does before `load_monitor_events_by_type`. An entry in the wrong place fails the test even if
  // the set of names is right.
  std::vector<std::string> expected = {"clear_all_monitor_events",
                                       "clear_messages",
                                       "compact_session",
                                       "create_session",
                                       "delete_project",
                                       "delete_session",
                                       "estimate_message_tokens",
                                       "export_monitor_log",
                                       "get_active_session",
                                       "get_all_settings",
                                       "get_db_stats",
                                       "get_error_stats",
                                       "get_monitor_stats",
                                       "get_session",
                                       "get_setting",
                                       "init_database",
                                       "list_projects",
                                       "list_sessions",
                                       "load_message_page",
                                       "load_messages",
                                       "load_monitor_events",
                                       "load_monitor_events_by_type",
                                       "resume_session",
                                       "save_message",
                                       "save_monitor_event",
                                       "save_project",
                                       "set_claude_session_id",
                                       "set_error_kb_pattern",
                                       "set_setting",
                                       "switch_project",
                                       "track_error",
                                       "update_session",
                                       "update_session_stats"};
  // Comparing the whole vectors catches a missing name, an extra one and one listed twice alike.
  EXPECT_EQ(names, expected);
}

}  // namespace
}  // namespace tandrel
