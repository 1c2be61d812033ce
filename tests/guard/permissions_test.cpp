// Session and permanent permissions: adding, listing, removing, deciding checks, and the reload
// from the database at the next start.
#include <gtest/gtest.h>

#include <future>
#include <map>
#include <regex>
#include <set>

#include "app/commands.h"
#include "app/setup.h"
#include "command/context.h"
#include "guard/guard_rails.h"
#include "store/database.h"
#include "test_app.h"

namespace tandrel {
namespace {

// Matches a local time with a numeric offset such as +01:00, so a stamp ending in "Z" fails. The
// fraction may be missing or have 3, 6 or 9 digits, and no other length passes.
const std::regex kLocalRfc3339(R"(\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}(\.(\d{3}|\d{6}|\d{9}))?[+-]\d{2}:\d{2})");

// Runs the guard commands by name with JSON arguments, so the tests cover argument decoding and
// reply format as well as the decision itself. The state behind the commands stays reachable
// through app for direct checks.
struct GuardApp : test::TestApp {
  GuardApp() : test::TestApp({register_guard_commands}) {
    // Gives each test its own guard state. Both permission lists start empty, which the tests that
    // expect an empty listing or an exact size depend on.
    app.guard = make_shared_state<GuardRails>(GuardRails::with_defaults());
  }

  // Adds one rule and returns its id. An omitted tool or path is left out of the arguments instead
  // of being sent as null. A reply that is not a string becomes "", so the caller's comparison
  // fails with a readable message instead of a JSON exception.
  std::string add(const std::string& pattern, const char* type, const char* action,
                  std::optional<std::string> tool = std::nullopt, std::optional<std::string> path = std::nullopt) {
    Json args = {{"pattern", pattern}, {"permissionType", type}, {"action", action}};
    if (tool) args["tool"] = *tool;
    if (path) args["pathPattern"] = *path;
    Json id = call("add_permission", args);
    return id.is_string() ? id.get<std::string>() : std::string();
  }

  // Leaves the key out when no path is given, because a check without a path is a case of its own:
  // a rule with a path pattern still applies to it.
  Json check(const std::string& tool, const std::string& command, std::optional<std::string> path = std::nullopt) {
    Json args = {{"tool", tool}, {"command", command}};
    if (path) args["path"] = *path;
    return call("check_action", args);
  }

  // Counts in the table itself, so a test can tell a rule held only in memory from one that was
  // stored. The statement is declared after the lock and therefore destroyed before it, and the
  // lock is free again on return.
  std::int64_t stored_rows() {
    auto db = app.db->lock();
    auto st = db->prepare("SELECT COUNT(*) FROM permissions");
    st.step();
    return st.integer(0);
  }
};

// The start of a later run: a second connection to the same file and fresh guard rails.
struct Restarted {
  // Takes only the database path, so whatever appears in its guard afterwards can only have come
  // from the table. The first app may still be open on the same file.
  explicit Restarted(const std::filesystem::path& db_path) {
    app.db = make_shared_state<Database>(Database::open(db_path));
    app.guard = make_shared_state<GuardRails>(GuardRails::with_defaults());
  }
  // Loads the stored rules and returns what was printed meanwhile. Googletest allows one stdout
  // capture at a time, so this must not be called while a test is already capturing.
  std::string load() {
    testing::internal::CaptureStdout();
    load_permanent_permissions(app);
    return testing::internal::GetCapturedStdout();
  }
  // Returns a copy of the list, so a test can walk through it after the lock has been released.
  std::vector<Permission> permanent() { return app.guard->lock()->permanent_permissions; }
  AppContext app;
};

// Type and action are compared exactly: a capital letter or a trailing space is enough to refuse
// them. The last case has both wrong and expects the type error, which fixes the order of the two
// checks.
TEST(Permissions, InvalidTypeOrActionChangesNothing) {
  struct Case {
    const char* type;
    const char* action;
    const char* error;
  };
  const Case cases[] = {
      {"Session", "allow", "Ungültiger Permission-Typ"},  {"PERMANENT", "allow", "Ungültiger Permission-Typ"},
      {"session ", "allow", "Ungültiger Permission-Typ"}, {"session", "Allow", "Ungültige Aktion"},
      {"permanent", "DENY", "Ungültige Aktion"},          {"temporary", "maybe", "Ungültiger Permission-Typ"},
  };
  GuardApp app;
  testing::internal::CaptureStdout();
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.type) + "/" + c.action);
    EXPECT_EQ(app.call_error("add_permission", {{"pattern", "x"}, {"permissionType", c.type}, {"action", c.action}}),
              c.error);
  }
  // A refused call must leave no trace in any of three places: the success line on stdout, the
  // list in memory and the table.
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(app.call("get_permissions"), Json::array());
  EXPECT_EQ(app.stored_rows(), 0);
}

// All arguments are decoded before their values are looked at. A missing or wrongly typed argument
// is reported with the command and the camelCase key, and it wins over a bad value in another
// argument.
TEST(Permissions, IllTypedArgumentsAreRefusedBeforeAnyWork) {
  GuardApp app;
  EXPECT_EQ(app.call_error("add_permission", {{"permissionType", "session"}, {"action", "allow"}}),
            "Befehl add_permission fehlt das erforderliche Argument pattern");
  EXPECT_EQ(app.call_error("add_permission", {{"pattern", "x"}, {"action", "allow"}}),
            "Befehl add_permission fehlt das erforderliche Argument permissionType");
  // The wrong type is found even though the text arguments before it would fail their own check.
  EXPECT_EQ(app.call_error("add_permission",
                           {{"pattern", "x"}, {"tool", 3}, {"permissionType", "bogus"}, {"action", "allow"}}),
            "Ungültiges Argument `tool` für Befehl `add_permission`: ungültiger Typ: Zahl 3, erwartet Zeichenkette");
  // The type is a valid "permanent" here, so the list given as action is the only thing wrong. The
  // row count at the end would show a rule stored before its action had been decoded.
  EXPECT_EQ(app.call_error("add_permission",
                           {{"pattern", "x"}, {"permissionType", "permanent"}, {"action", Json::array({"allow"})}}),
            "Ungültiges Argument `action` für Befehl `add_permission`: ungültiger Typ: Liste, erwartet Zeichenkette");
  EXPECT_EQ(app.call_error("remove_permission", Json::object()),
            "Befehl remove_permission fehlt das erforderliche Argument id");
  EXPECT_EQ(app.call("get_permissions"), Json::array());
  EXPECT_EQ(app.stored_rows(), 0);
}

// Session and permanent rules are added alternately, so the expected listing p1, p2, s1, s2
// differs from the order of adding. The last rule has an empty pattern, which is accepted and
// listed as "".
TEST(Permissions, RecordFormListingOrderAndStoredRow) {
  GuardApp app;
  testing::internal::CaptureStdout();
  std::string s1 = app.add("npm install *", "session", "allow", "Bash");
  std::string p1 = app.add("rm *", "permanent", "deny", std::nullopt, "/home/*");
  std::string s2 = app.add("npm install *", "session", "allow", "Bash", "/home/*");
  std::string p2 = app.add("", "permanent", "allow");
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out, "✅ Permission hinzugefügt: " + s1 + "\n✅ Permission hinzugefügt: " + p1 +
                     "\n✅ Permission hinzugefügt: " + s2 + "\n✅ Permission hinzugefügt: " + p2 + "\n");

  // The form of a random (version 4) UUID in lower case: the third group starts with 4 and the
  // fourth with 8, 9, a or b.
  const std::regex uuid("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
  // The set drops duplicates, so a size of 4 proves the ids distinct. The first and third rules
  // differ only in their path pattern, and that is enough for separate ids.
  std::set<std::string> ids{s1, p1, s2, p2};
  EXPECT_EQ(ids.size(), 4u);  // each rule its own id
  for (const auto& id : ids) EXPECT_TRUE(std::regex_match(id, uuid)) << id;

  Json list = app.call("get_permissions");
  ASSERT_EQ(list.size(), 4u);
  // Permanent ones first, each list in the order of adding.
  EXPECT_EQ(list[0]["id"], p1);
  EXPECT_EQ(list[1]["id"], p2);
  EXPECT_EQ(list[2]["id"], s1);
  EXPECT_EQ(list[3]["id"], s2);

  Json first = list[0];
  // The keys are compared as a sequence, so their order in the reply counts too. Sorting them by
  // name would put "action" first and fail here.
  std::vector<std::string> keys;
  for (auto it = first.begin(); it != first.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "pattern", "tool", "path_pattern", "permission_type", "action",
                                            "created_at", "use_count", "last_used"}));
  EXPECT_EQ(first["pattern"], "rm *");
  EXPECT_EQ(first["tool"], nullptr);
  EXPECT_EQ(first["path_pattern"], "/home/*");
  // Replies spell type and action with a capital, while the arguments and the stored action are in
  // lower case. Reader and writer must not mix the two spellings.
  EXPECT_EQ(first["permission_type"], "Permanent");
  EXPECT_EQ(first["action"], "Deny");
  EXPECT_TRUE(std::regex_match(first["created_at"].get<std::string>(), kLocalRfc3339)) << first["created_at"];
  EXPECT_EQ(first["use_count"], 0);
  EXPECT_EQ(first["last_used"], nullptr);
  EXPECT_EQ(list[2]["permission_type"], "Session");
  EXPECT_EQ(list[2]["action"], "Allow");
  EXPECT_EQ(list[2]["tool"], "Bash");
  EXPECT_EQ(list[1]["pattern"], "");

  // Only the permanent ones reach the table, with the lower-case action.
  EXPECT_EQ(app.stored_rows(), 2);
  // This lock is held to the end of the test. The command calls and stored_rows(), which takes the
  // same lock, therefore come before it.
  auto db = app.app.db->lock();
  auto st = db->prepare(
      "SELECT pattern, tool, path_pattern, action, created_at, use_count, last_used FROM permissions "
      "WHERE id = ?1");
  // Parameters are numbered from 1 but result columns from 0, so text(0) below is the pattern.
  st.bind(1, p1);
  ASSERT_TRUE(st.step());
  EXPECT_EQ(st.text(0), "rm *");
  EXPECT_TRUE(st.is_null(1));
  EXPECT_EQ(st.text(2), "/home/*");
  EXPECT_EQ(st.text(3), "deny");
  // The table holds the same text as the listing, so the time is taken once per rule and not read
  // again for the insert.
  EXPECT_EQ(st.text(4), first["created_at"].get<std::string>());
  EXPECT_EQ(st.integer(5), 0);
  EXPECT_TRUE(st.is_null(6));
}

// Two grants are the same rule only if pattern, type, action, tool and path pattern all agree.
// Granting it again then returns the first id and prints a different line.
TEST(Permissions, AGrantOfARuleAlreadyThereAnswersThatOne) {
  GuardApp app;
  std::string session = app.add("npm install *", "session", "allow", "Bash");
  std::string permanent = app.add("rm *", "permanent", "deny", std::nullopt, "/home/*");
  ASSERT_FALSE(session.empty());
  ASSERT_FALSE(permanent.empty());

  struct Case {
    const char* pattern;
    const char* type;
    const char* action;
    std::optional<std::string> tool, path;
    std::string same_as;  // empty: a rule of its own
  };
  // The first two cases repeat existing rules and the other six each change one thing. The pattern
  // with two spaces counts as different, so white space is not normalised before comparing. Rules
  // added by earlier cases stay in place for the later ones.
  const Case cases[] = {
      {"npm install *", "session", "allow", "Bash", {}, session},
      {"rm *", "permanent", "deny", {}, "/home/*", permanent},
      // Any difference makes another rule.
      {"npm install *", "permanent", "allow", "Bash", {}, ""},
      {"npm install *", "session", "deny", "Bash", {}, ""},
      {"npm install *", "session", "allow", {}, {}, ""},
      {"npm install *", "session", "allow", "Bash", "/srv/*", ""},
      {"npm install  *", "session", "allow", "Bash", {}, ""},
      {"rm *", "permanent", "deny", {}, {}, ""},
  };
  // Starts with the two known ids and grows with each new rule. insert() reports false for an id
  // already in the set, so a reused id fails its own case.
  std::set<std::string> ids{session, permanent};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.pattern) + " " + c.type + " " + c.action);
    testing::internal::CaptureStdout();
    std::string id = app.add(c.pattern, c.type, c.action, c.tool, c.path);
    std::string out = testing::internal::GetCapturedStdout();
    if (c.same_as.empty()) {
      EXPECT_TRUE(ids.insert(id).second) << id;
      EXPECT_EQ(out, "✅ Permission hinzugefügt: " + id + "\n");
    } else {
      EXPECT_EQ(id, c.same_as);
      EXPECT_EQ(out, "✅ Permission schon vorhanden: " + id + "\n");
    }
  }
  // Two rules from the start plus six new ones make 8. Three of them are permanent: the first "rm
  // *", the same pattern without a path, and the permanent copy of "npm install *".
  EXPECT_EQ(app.call("get_permissions").size(), ids.size());
  // The permanent rule granted twice has one row.
  EXPECT_EQ(app.stored_rows(), 3);
}

// A blocked command is refused first. Then the session rules are searched, then the permanent
// ones, and only if none fits does the risk decide. So a rule can deny the safe "cat x" and allow
// the critical "sudo apt update".
TEST(Permissions, DecideChecksInOrderWhateverTheRisk) {
  GuardApp app;
  std::string deny_cat = app.add("cat *", "permanent", "deny");
  std::string allow_sudo = app.add("sudo *", "session", "allow");
  // The star may stand for nothing, so "make*" also covers the bare command "make". The tool
  // restricts this rule to "Bash".
  std::string bash_only = app.add("make*", "session", "allow", "Bash");
  std::string home_only = app.add("touch *", "session", "deny", std::nullopt, "/home/*");

  struct Case {
    const char* tool;
    const char* command;
    std::optional<std::string> path;
    Json answer;
  };
  // Three forms of answer occur: a rule decided (matched_rule), the risk decided
  // (needs_confirmation and suggested_pattern), or the command is blocked (reason). Each form
  // leaves out the keys of the others, so callers must test for a key before reading it.
  const Case cases[] = {
      {"Bash", "cat x", {}, {{"allowed", false}, {"matched_rule", deny_cat}, {"risk", "safe"}}},
      {"Bash", "sudo apt update", {}, {{"allowed", true}, {"matched_rule", allow_sudo}, {"risk", "critical"}}},
      {"Bash", "make", {}, {{"allowed", true}, {"matched_rule", bash_only}, {"risk", "moderate"}}},
      // Tool names are exact: "bash" is not "Bash".
      {"bash",
       "make",
       {},
       {{"allowed", false}, {"needs_confirmation", true}, {"risk", "moderate"}, {"suggested_pattern", "make"}}},
      // A path pattern does not restrict a check made without a path.
      {"Bash", "touch a", {}, {{"allowed", false}, {"matched_rule", home_only}, {"risk", "moderate"}}},
      {"Bash", "touch a", "/home/me/a", {{"allowed", false}, {"matched_rule", home_only}, {"risk", "moderate"}}},
      {"Bash",
       "touch a",
       "/etc/a",
       {{"allowed", false}, {"needs_confirmation", true}, {"risk", "moderate"}, {"suggested_pattern", "touch a"}}},
      // Patterns match the command as given, case-sensitively.
      {"Bash",
       "CAT x",
       {},
       {{"allowed", true}, {"needs_confirmation", false}, {"risk", "safe"}, {"suggested_pattern", "CAT x"}}},
      // Blocked stays blocked, even with a permission that would fit.
      {"Bash",
       "sudo rm -rf /",
       {},
       {{"allowed", false}, {"reason", "Diese Aktion ist aus Sicherheitsgründen blockiert."}, {"risk", "blocked"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.tool) + " | " + c.command);
    // Comparing the dumped text also fixes the order of the keys and shows any extra key.
    EXPECT_EQ(app.check(c.tool, c.command, c.path).dump(), c.answer.dump());
  }
  auto events = app.events.named("guard-check");
  // Every check sends one event, whether it was decided by a rule, by risk or by blocking, so the
  // events line up with the cases by index.
  ASSERT_EQ(events.size(), std::size(cases));
  // The event carries needs_confirmation even here, where the reply of the first case does not
  // have that key.
  EXPECT_EQ(events[0].payload["needs_confirmation"], false);  // decided by a permission

  // The session list is searched before the permanent one.
  std::string allow_cat = app.add("cat *", "session", "allow");
  // The first case asked the same and was denied by deny_cat. With the session rule added later,
  // the answer is that rule, so a session allow overrides a permanent deny.
  EXPECT_EQ(app.check("Bash", "cat x")["matched_rule"], allow_cat);

  // An allow-all session permission does not release a blocked command.
  app.add("*", "session", "allow");
  EXPECT_EQ(app.check("Bash", "DROP TABLE users")["risk"], "blocked");
  EXPECT_EQ(app.check("Bash", "DROP TABLE users")["allowed"], false);

  // Matching never counts uses.
  for (const auto& p : app.call("get_permissions")) {
    EXPECT_EQ(p["use_count"], 0);
    EXPECT_EQ(p["last_used"], nullptr);
  }
  // Taken only after the last command call, because the lock lasts until the end of the test. The
  // table has a single row, deny_cat, since the other rules are session ones.
  auto db = app.app.db->lock();
  auto st = db->prepare("SELECT use_count, last_used FROM permissions");
  while (st.step()) {
    EXPECT_EQ(st.integer(0), 0);
    EXPECT_TRUE(st.is_null(1));
  }
}

// Allowing and denying treat a chained line differently. An allowing wildcard must not stretch
// over "&&" to a second command, whereas a denying pattern needs to fit just one of the commands.
TEST(Permissions, ChainedLinesAreNotCoveredByOneWildcard) {
  GuardApp app;
  std::string npm = app.add("npm install *", "session", "allow");
  std::string chain = app.add("make && make install", "session", "allow");

  EXPECT_EQ(app.check("Bash", "npm install lodash")["matched_rule"], npm);
  // Matched as plain text, "npm install *" would cover this whole line, "rm -r src" included.
  // Instead no rule decides, so the user is asked and the whole line is suggested as the pattern.
  Json chained = app.check("Bash", "npm install lodash && rm -r src");
  EXPECT_EQ(chained.dump(), Json({{"allowed", false},
                                  {"needs_confirmation", true},
                                  {"risk", "critical"},
                                  {"suggested_pattern", "npm install lodash && rm -r src"}})
                                .dump());
  // A pattern that names the whole line covers it.
  EXPECT_EQ(app.check("Bash", "make && make install")["matched_rule"], chain);
  // A denying pattern holds against every command of the line.
  std::string deny_rm = app.add("rm *", "session", "deny");
  // The line starts with "ls", so "rm *" does not fit it as a whole. The denial comes from the
  // second command, "rm notes.txt", taken by itself.
  Json denied = app.check("Bash", "ls && rm notes.txt");
  EXPECT_EQ(denied["allowed"], false);
  EXPECT_EQ(denied["matched_rule"], deny_rm);
  // Allow-all still means all.
  std::string all = app.add("*", "session", "allow");
  // The lone star is the exception to the rule about chained lines. The denying "rm *" was added
  // earlier but fits neither "pwd" nor "sudo reboot", so it does not answer first.
  EXPECT_EQ(app.check("Bash", "pwd; sudo reboot")["matched_rule"], all);
}

// The caller gives only an id, not which list it belongs to. Removing works for both kinds, and an
// unknown id is not an error: it returns null and prints the same line.
TEST(Permissions, RemoveFromMemoryAndTable) {
  GuardApp app;
  std::string s = app.add("a", "session", "allow");
  std::string p = app.add("b", "permanent", "deny");
  std::string keep = app.add("c", "permanent", "allow");

  testing::internal::CaptureStdout();
  EXPECT_EQ(app.call("remove_permission", {{"id", p}}), Json(nullptr));
  EXPECT_EQ(app.call("remove_permission", {{"id", s}}), Json(nullptr));
  EXPECT_EQ(app.call("remove_permission", {{"id", "no-such-id"}}), Json(nullptr));
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "🗑️ Permission entfernt: " + p + "\n🗑️ Permission entfernt: " + s +
                                                        "\n🗑️ Permission entfernt: no-such-id\n");
  Json list = app.call("get_permissions");
  ASSERT_EQ(list.size(), 1u);
  // The rule left over is permanent, so the one remaining row must be its own. The table shrank
  // with the list and by the right row.
  EXPECT_EQ(list[0]["id"], keep);
  EXPECT_EQ(app.stored_rows(), 1);
}

// A permanent rule leaves memory only if its row could be deleted. Otherwise it would seem to be
// gone and come back at the next start.
TEST(Permissions, FailedDeleteIsReportedAndKeepsThePermission) {
  GuardApp app;
  std::string p = app.add("b", "permanent", "deny");
  std::string s = app.add("a", "session", "allow");
  // The trigger makes SQLite abort the deletion with this text, which must reach the caller
  // unchanged. It fires once per row deleted, so a DELETE that finds no row still succeeds. The
  // lock is a temporary and is free again after this statement.
  app.app.db->lock()->exec(
      "CREATE TRIGGER keep_rows BEFORE DELETE ON permissions BEGIN SELECT RAISE(ABORT, 'Zeile gesperrt'); END;");

  testing::internal::CaptureStdout();
  EXPECT_EQ(app.call_error("remove_permission", {{"id", p}}), "Zeile gesperrt");
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(app.call("get_permissions").size(), 2u);
  EXPECT_EQ(app.stored_rows(), 1);
  // The rule must still decide checks, not merely appear in the listing.
  EXPECT_EQ(app.check("Bash", "b")["matched_rule"], p);

  // A session permission has no row, so a broken table does not keep it.
  EXPECT_EQ(app.call("remove_permission", {{"id", s}}), Json(nullptr));
  EXPECT_EQ(app.call("get_permissions").size(), 1u);
}

// The counterpart for adding: if the row cannot be written, the rule must not work in memory
// either, or it would silently vanish at the next start.
TEST(Permissions, FailedInsertHoldsNothingInMemory) {
  GuardApp app;
  app.app.db->lock()->exec(
      "CREATE TRIGGER no_rows BEFORE INSERT ON permissions BEGIN SELECT RAISE(ABORT, 'Tabelle voll'); END;");
  testing::internal::CaptureStdout();
  EXPECT_EQ(app.call_error("add_permission", {{"pattern", "x"}, {"permissionType", "permanent"}, {"action", "allow"}}),
            "Tabelle voll");
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(app.call("get_permissions"), Json::array());
  // Needing confirmation means no rule decided, so nothing of the failed grant is left where
  // checks look.
  EXPECT_EQ(app.check("Bash", "x")["needs_confirmation"], true);
  // Session permissions do not need the table.
  std::string s = app.add("x", "session", "allow");
  EXPECT_EQ(app.check("Bash", "x")["matched_rule"], s);
}

// The four rules cover the ways a rule can fare: a session rule, a permanent one with tool and
// path, one with neither, and one removed before the restart. Values and NULLs thus both make the
// trip through the table.
TEST(Permissions, PermanentOnesComeBackAfterRestartSessionOnesDoNot) {
  GuardApp app;
  app.add("npm test", "session", "allow");
  std::string p1 = app.add("git *", "permanent", "allow", "Bash", "/home/*");
  std::string p2 = app.add("rm *", "permanent", "deny");
  std::string gone = app.add("x", "permanent", "allow");
  app.call("remove_permission", {{"id", gone}});
  // Taken before the restart as the reference. It has three entries, including the session rule,
  // of which two are expected back.
  Json before = app.call("get_permissions");

  Restarted next(app.db_path());
  EXPECT_EQ(next.load(), "🛡️ 2 permanente Permissions geladen\n");
  auto loaded = next.permanent();
  ASSERT_EQ(loaded.size(), 2u);
  EXPECT_TRUE(next.app.guard->lock()->session_permissions.empty());
  // Looking up by id makes the comparison independent of the order in which the rows are read.
  std::map<std::string, Json> by_id;
  for (const auto& p : before) by_id[p["id"]] = p;
  for (const auto& p : loaded) {
    // Stops the test at an unknown id. Without it, by_id[p.id] would create an empty entry and the
    // comparisons below would fail with misleading messages.
    ASSERT_TRUE(by_id.count(p.id)) << p.id;
    const Json& was = by_id[p.id];
    EXPECT_EQ(p.pattern, was["pattern"]);
    // An empty optional corresponds to JSON null in the listing. It has to be converted by hand to
    // be compared.
    EXPECT_EQ(Json(p.tool ? Json(*p.tool) : Json(nullptr)), was["tool"]);
    EXPECT_EQ(Json(p.path_pattern ? Json(*p.path_pattern) : Json(nullptr)), was["path_pattern"]);
    EXPECT_EQ(permission_action_name(p.action), was["action"]);
    EXPECT_EQ(p.created_at, was["created_at"]);
    EXPECT_EQ(p.permission_type, PermissionType::Permanent);
    EXPECT_EQ(p.use_count, 0u);
    EXPECT_FALSE(p.last_used);
  }
  EXPECT_TRUE(by_id.count(p1) && by_id.count(p2));
}

// Rules loaded from the table must behave like rules added by command: they can be listed and
// removed, and new ones join them.
TEST(Permissions, LoadedAtStartThenChangedThroughTheCommands) {
  GuardApp first;
  std::string kept = first.add("git *", "permanent", "allow");
  std::string dropped = first.add("rm *", "permanent", "deny");

  // The next run loads them at start and then serves the commands on the same states, with the
  // permissions' lock order throughout (a thread checker sees any pair taken the other way round).
  GuardApp next;
  // Replaces the database this app came with by a second connection to the first app's file. It
  // has to happen before loading, and from then on stored_rows() counts in that file.
  next.app.db = make_shared_state<Database>(Database::open(first.db_path()));
  testing::internal::CaptureStdout();
  load_permanent_permissions(next.app);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "🛡️ 2 permanente Permissions geladen\n");
  next.call("remove_permission", {{"id", dropped}});
  std::string added = next.add("ls *", "permanent", "allow");
  std::set<std::string> ids;
  for (const auto& p : next.call("get_permissions")) ids.insert(p["id"].get<std::string>());
  EXPECT_EQ(ids, (std::set<std::string>{kept, added}));
  // Two rows at the start, one removed and one added, make two again. Had the removal reached only
  // memory, there would be three.
  EXPECT_EQ(next.stored_rows(), 2);
}

// An unreadable row costs only itself: it is reported, and the rows after it are still read. The
// damaged rows here are all allowing ones, which are dropped. Damaged denying rows are handled
// differently.
TEST(Permissions, StartupSkipsOnlyTheUnreadableRows) {
  test::TempDir dir;
  {
    // Opening creates the table, so the inserts can follow at once. The inner block closes this
    // connection before the loader opens its own.
    Database db = Database::open(dir / "tandrel.db");
    // The values follow the column order id, pattern, tool, path_pattern, action, created_at,
    // use_count, last_used. SQLite keeps a value that does not fit the column type, such as 2.5 or
    // a blob, so such rows can exist. Six of the 14 are unreadable, which leaves 8.
    db.exec(R"(
      INSERT INTO permissions VALUES ('good-1', 'ls *', NULL, NULL, 'allow', '2026-03-01T10:00:00+01:00', 0, NULL);
      INSERT INTO permissions VALUES ('null-count', 'a', NULL, NULL, 'allow', 't', NULL, NULL);
      INSERT INTO permissions VALUES ('negative', 'a', NULL, NULL, 'allow', 't', -1, NULL);
      INSERT INTO permissions VALUES ('too-big', 'a', NULL, NULL, 'allow', 't', 4294967296, NULL);
      INSERT INTO permissions VALUES ('fraction', 'a', NULL, NULL, 'allow', 't', 2.5, NULL);
      INSERT INTO permissions VALUES ('blob-tool', 'a', X'01', NULL, 'allow', 't', 0, NULL);
      INSERT INTO permissions VALUES (X'00FF', 'a', NULL, NULL, 'allow', 't', 0, NULL);
      INSERT INTO permissions VALUES ('good-2', 'rm *', 'Bash', '/srv/*', 'Deny', 't2', 4294967295, 'u');
      INSERT INTO permissions VALUES ('good-3', 'cat *', NULL, NULL, 'deny', 't3', 7, NULL);
      INSERT INTO permissions VALUES ('allow-upper', 'a', NULL, NULL, 'ALLOW', 't', 0, NULL);
      INSERT INTO permissions VALUES ('allow-mixed', 'a', NULL, NULL, 'Allow', 't', 0, NULL);
      INSERT INTO permissions VALUES ('unknown', 'a', NULL, NULL, 'erlauben', 't', 0, NULL);
      INSERT INTO permissions VALUES ('spaced', 'a', NULL, NULL, ' allow', 't', 0, NULL);
      INSERT INTO permissions VALUES ('empty', 'a', NULL, NULL, '', 't', 0, NULL);
    )");
  }
  Restarted next(dir / "tandrel.db");
  std::string out = next.load();
  // Column indexes in the messages count from 0, so use_count is 6. A row is named by its id,
  // except where the id itself is unreadable. The count in the last line covers loaded rows only.
  EXPECT_EQ(
      out,
      "⚠️ Permission null-count übersprungen (nicht lesbar): Invalid column type Null at index: 6, name: use_count\n"
      "⚠️ Permission negative übersprungen (nicht lesbar): Integral value out of range at index 6: -1\n"
      "⚠️ Permission too-big übersprungen (nicht lesbar): Integral value out of range at index 6: 4294967296\n"
      "⚠️ Permission fraction übersprungen (nicht lesbar): Invalid column type Real at index: 6, name: use_count\n"
      "⚠️ Permission blob-tool übersprungen (nicht lesbar): Invalid column type Blob at index: 2, name: tool\n"
      "⚠️ Permission ohne lesbare ID übersprungen: Invalid column type Blob at index: 0, name: id\n"
      "🛡️ 8 permanente Permissions geladen\n");
  auto loaded = next.permanent();
  // Stops here on a wrong count, because the checks below index into the list.
  ASSERT_EQ(loaded.size(), 8u);
  EXPECT_EQ(loaded[0].id, "good-1");
  EXPECT_EQ(loaded[1].id, "good-2");
  EXPECT_EQ(loaded[2].id, "good-3");
  // The action in any case; one that is neither denies. The other fields as stored.
  const std::pair<const char*, PermissionAction> actions[] = {
      {"good-1", PermissionAction::Allow},      {"good-2", PermissionAction::Deny},
      {"good-3", PermissionAction::Deny},       {"allow-upper", PermissionAction::Allow},
      {"allow-mixed", PermissionAction::Allow}, {"unknown", PermissionAction::Deny},
      {"spaced", PermissionAction::Deny},       {"empty", PermissionAction::Deny},
  };
  // Upper and lower case are ignored but spaces are not trimmed, so " allow" counts as unknown and
  // denies, as does the empty action.
  for (std::size_t i = 0; i < loaded.size(); ++i) {
    EXPECT_EQ(loaded[i].id, actions[i].first);
    EXPECT_EQ(loaded[i].action, actions[i].second) << loaded[i].id;
  }
  EXPECT_EQ(loaded[1].tool, "Bash");
  EXPECT_EQ(loaded[1].path_pattern, "/srv/*");
  // The largest value of an unsigned 32-bit count is still accepted. One more, 4294967296, is the
  // "too-big" row that was skipped.
  EXPECT_EQ(loaded[1].use_count, 4294967295u);
  EXPECT_EQ(loaded[1].last_used, "u");
  EXPECT_EQ(loaded[1].created_at, "t2");
}

// Dropping a damaged denying rule would allow what it forbade. So a row is still loaded as Deny if
// its action is a denial or cannot be read, with unreadable limits widened. Only a row that
// clearly allows is skipped.
TEST(Permissions, ARuleThatCannotBeReadWholeStillDenies) {
  // Each would be allowed without its rule: safe commands and tools.
  GuardApp app;
  // Each row has a different damaged column, and the last is an allowing rule for contrast. The
  // row with the blob id also has an unreadable created_at, so two faults in one row are covered.
  test::sqlite3_program(app.db_path(), R"(
    INSERT INTO permissions VALUES ('negative', 'cat *', 'Bash', NULL, 'deny', 't', -1, NULL);
    INSERT INTO permissions VALUES ('text-count', 'head *', NULL, NULL, 'deny', 't', 'viele', NULL);
    INSERT INTO permissions VALUES ('blob-count', 'tail *', NULL, NULL, 'Deny', 't', X'01', NULL);
    INSERT INTO permissions VALUES ('blob-path', 'grep *', NULL, X'2f7372762f2a', 'deny', 't', 0, NULL);
    INSERT INTO permissions VALUES ('blob-pattern', X'01', 'Glob', NULL, 'deny', 't', 0, NULL);
    INSERT INTO permissions VALUES ('blob-action', 'echo *', 'Bash', NULL, X'616c6c6f77', 't', 0, NULL);
    INSERT INTO permissions VALUES (X'00FF', 'wc *', NULL, NULL, 'deny', X'02', 3, 'u');
    INSERT INTO permissions VALUES ('allow-negative', 'ls *', NULL, NULL, 'allow', 't', -1, NULL);
  )");
  testing::internal::CaptureStdout();
  load_permanent_permissions(app.app);
  std::string out = testing::internal::GetCapturedStdout();
  const char* partly = " nur teilweise lesbar, als Deny-Regel geladen: ";
  // A row without a readable id gets a substitute made from its row id. It is found here by its
  // pattern, and the messages and cases below use whatever id it was given.
  std::string rowid;
  for (const auto& p : app.app.guard->lock()->permanent_permissions)
    if (p.pattern == "wc *") rowid = p.id;
  // Tests for the prefix "rowid:". If the row had not been loaded, the string would still be empty
  // and fail here.
  EXPECT_EQ(rowid.rfind("rowid:", 0), 0u) << rowid;
  // One message per row, naming the first unreadable column: the "wc *" row reports its id at
  // index 0 and not its created_at at index 5. Of the 8 rows, 7 are loaded.
  EXPECT_EQ(
      out, std::string("⚠️ Permission negative") + partly + "Integral value out of range at index 6: -1\n" +
               "⚠️ Permission text-count" + partly + "Invalid column type Text at index: 6, name: use_count\n" +
               "⚠️ Permission blob-count" + partly + "Invalid column type Blob at index: 6, name: use_count\n" +
               "⚠️ Permission blob-path" + partly + "Invalid column type Blob at index: 3, name: path_pattern\n" +
               "⚠️ Permission blob-pattern" + partly + "Invalid column type Blob at index: 1, name: pattern\n" +
               "⚠️ Permission blob-action" + partly + "Invalid column type Blob at index: 4, name: action\n" +
               "⚠️ Permission " + rowid + partly + "Invalid column type Blob at index: 0, name: id\n" +
               "⚠️ Permission allow-negative übersprungen (nicht lesbar): Integral value out of range at index 6: -1\n" +
               "🛡️ 7 permanente Permissions geladen\n");

  struct Case {
    const char* tool;
    const char* command;
    std::optional<std::string> path;
    std::string rule;  // "": no rule decides
  };
  // An unreadable limit is treated as no limit, so the damaged rule can deny more than before but
  // never less. A readable limit still holds: the rule for "Glob" does not touch "Read".
  const Case cases[] = {
      {"Bash", "cat notes.txt", std::nullopt, "negative"},
      {"Bash", "head notes.txt", std::nullopt, "text-count"},
      {"Bash", "tail notes.txt", std::nullopt, "blob-count"},
      // The path pattern that cannot be read covers every path.
      {"Bash", "grep x notes.txt", "/home/u/notes.txt", "blob-path"},
      {"Bash", "grep x notes.txt", std::nullopt, "blob-path"},
      // The pattern that cannot be read covers every command of its tool, and only of its tool.
      {"Glob", "src/**", std::nullopt, "blob-pattern"},
      {"Read", "src/main.cpp", std::nullopt, ""},
      // An action that cannot be read may have been a Deny.
      {"Bash", "echo hallo", std::nullopt, "blob-action"},
      {"Bash", "wc -l notes.txt", std::nullopt, rowid},
      // An allowing rule that cannot be read whole allows nothing.
      {"Bash", "ls -la", std::nullopt, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.tool) + " " + c.command);
    Json r = app.check(c.tool, c.command, c.path);
    if (c.rule.empty()) {
      // These commands are allowed because they are safe, not because of a rule. The missing
      // matched_rule proves it, and for "ls -la" it shows that the skipped allowing rule plays no
      // part.
      EXPECT_EQ(r["allowed"], true);
      EXPECT_FALSE(r.contains("matched_rule"));
    } else {
      EXPECT_EQ(r["allowed"], false);
      // value() returns "" when the key is missing, so a check that no rule decided fails as a
      // plain comparison instead of throwing.
      EXPECT_EQ(r.value("matched_rule", ""), c.rule);
    }
  }
  // Listed with what could be read; the rest as a new rule has it.
  Json listed = app.call("get_permissions");
  // The indexes below follow the order of the inserts, without the skipped last row.
  ASSERT_EQ(listed.size(), 7u);
  EXPECT_EQ(listed[0]["use_count"], 0);
  EXPECT_EQ(listed[0]["tool"], "Bash");
  EXPECT_EQ(listed[3]["path_pattern"], nullptr);
  EXPECT_EQ(listed[4]["pattern"], "*");
  EXPECT_EQ(listed[5]["action"], "Deny");
  EXPECT_EQ(listed[6]["created_at"], "");
  // Readable columns of a damaged row are kept: the count 3 and last_used "u" survive although id
  // and created_at were lost.
  EXPECT_EQ(listed[6]["use_count"], 3);
  EXPECT_EQ(listed[6]["last_used"], "u");
}

// An empty table is a normal start and reports 0. A missing table prints nothing at all, so the
// two can be told apart.
TEST(Permissions, StartupWithEmptyOrMissingTable) {
  test::TempDir dir;
  {
    Restarted empty(dir / "tandrel.db");
    EXPECT_EQ(empty.load(), "🛡️ 0 permanente Permissions geladen\n");
  }
  Restarted broken(dir / "tandrel.db");
  // The table is dropped after opening, because opening creates it: the first block could already
  // read it from a new file.
  broken.app.db->lock()->exec("DROP TABLE permissions");
  // A statement that cannot run loads nothing and says nothing; start-up goes on.
  EXPECT_EQ(broken.load(), "");
  EXPECT_TRUE(broken.permanent().empty());
}

// Permanent adds, session adds, checks and listings overlap here. The commands need the guard, the
// database or both, so locks taken in differing orders could leave calls waiting for each other
// for good.
TEST(Permissions, ConcurrentCallsOnTheTaskRoadAllAnswer) {
  GuardApp app;
  std::vector<std::future<std::pair<bool, std::string>>> replies;
  // Ten rounds of four calls, one of each kind. The pattern contains i, so no add meets a rule
  // that is already there and the final counts are exact.
  for (int i = 0; i < 40; ++i) {
    std::string name;
    Json args;
    switch (i % 4) {
      case 0:
        name = "add_permission";
        args = {{"pattern", "p" + std::to_string(i)}, {"permissionType", "permanent"}, {"action", "allow"}};
        break;
      case 1:
        name = "add_permission";
        args = {{"pattern", "p" + std::to_string(i)}, {"permissionType", "session"}, {"action", "deny"}};
        break;
      case 2:
        name = "check_action";
        // Asks about the pattern added two calls earlier: call 6 checks "p4". That rule may or may
        // not be in place yet, so the test only requires an answer and not a certain decision.
        args = {{"tool", "Bash"}, {"command", "p" + std::to_string(i - 2)}};
        break;
      default: name = "get_permissions"; args = Json::object();
    }
    // A promise can only be moved, while a shared pointer lets the callback be copied. It also
    // keeps the promise alive when the reply comes after this round of the loop has ended.
    auto promise = std::make_shared<std::promise<std::pair<bool, std::string>>>();
    replies.push_back(promise->get_future());
    ASSERT_TRUE(app.dispatcher.invoke({name, args.dump(), "main"}, [promise](bool ok, std::string body) {
      promise->set_value({ok, std::move(body)});
    }));
  }
  for (auto& r : replies) {
    // Blocks until this call has answered, so all adds are finished before the counts below. A
    // call that never replies shows up as a test that hangs.
    auto [ok, body] = r.get();
    EXPECT_TRUE(ok) << body;
  }
  // Ten permanent and ten session rules make 20 in the listing, and the ten permanent ones have
  // rows.
  EXPECT_EQ(app.call("get_permissions").size(), 20u);
  EXPECT_EQ(app.stored_rows(), 10);
}

}  // namespace
}  // namespace tandrel
