// Every panel can be read whole at the window's default size (1400 × 900), in a small window
// (1024 × 700, where the tab panes are about 250 px wide) and at 1920 × 1080:
// the real executable under WebKitWebDriver, filled with realistic data through its commands and
// the protocol peer, each view checked through its element boxes (no text cut, none outside its
// pane, no box that scrolls sideways except a wide table or code block in an answer). With
// TANDREL_SCREENSHOTS set to a folder, every view is saved under "layout/<width>x<height>/".
#include <gtest/gtest.h>

#include <fstream>
#include <functional>

#include "layout_check.h"
#include "peer_app_test.h"

namespace {

using namespace e2e;
namespace fs = std::filesystem;

// Both selectors serve as the root of a check and as the prefix that open_tab and the label checks
// put before a tab's own selector. Each has to stay a single selector: with a comma in it, the
// part added behind would bind to the last alternative only.
const std::string kMiddle = "[data-testid=tabs-middle]";
const std::string kRight = "[data-testid=tabs-right]";
// What an answer may scroll sideways inside its own box.
const std::string kAnswerScrollers = ".markdown table, .markdown pre";

// The shape in which run() lists what the peer reports: an event's name beside its payload. All
// events of the run go through here, so the two keys are written in one place.
Json event(const std::string& name, const Json& payload) { return {{"event", name}, {"payload", payload}}; }

// An answer with a table whose columns are aligned left, right and centred, and one too wide for
// the chat pane, as Claude writes them.
const std::string kAnswer =
    "Hier ist der Vergleich der Zahlungsarten im Rechnungsexport:\n\n"
    "| Zahlungsart | Bearbeitungszeit | Gebühr (€) | Anteil |\n"
    "|:--|:--|--:|:-:|\n"
    "| Überweisung | Zwei Werktage | 0,00 | 62 % |\n"
    "| Lastschriftverfahren | Ein Werktag | 0,35 | 25 % |\n"
    "| Kreditkartenzahlung | Sofort nach Freigabe | 1,90 | 13 % |\n\n"
    "Und die Buchungen des letzten Quartals je Konto:\n\n"
    "| Konto | Januar | Februar | März | Summe | Abweichung zum Vorjahr | Verantwortliche Abteilung |\n"
    "|:--|--:|--:|--:|--:|--:|:--|\n"
    "| Girokonto Geschäftskunden | 12.480,00 | 11.902,50 | 13.377,25 | 37.759,75 | +4,2 % | Finanzbuchhaltung |\n"
    "| Tagesgeldkonto | 2.000,00 | 0,00 | 1.500,00 | 3.500,00 | −12,5 % | Geschäftsführung |\n\n"
    "```bash\ncurl -s https://dolibarr.beispiel.de/api/index.php/invoices?sortfield=t.rowid&limit=100 | jq '.[] | {ref, total_ttc}'\n```\n\n"
    "Die Gebühren gelten pro Buchung; die Zeilen sind nach Anteil sortiert.";

// A title nearly as long as the title field takes (200 characters): many lines in the narrow session list.
const std::string kLongTitle =
    "Zahlungsabgleich der Sparkasse mit Dolibarr: offene Posten, Teilzahlungen, Gutschriften und Mahnstufen "
    "für alle Mandanten zusammenführen, die Abweichungen je Konto auflisten und dem Steuerbüro geben";
// A tag as a user pastes it: one URL of 200 characters.
const std::string kLongTag =
    "https://dolibarr.beispiel.de/api/index.php/invoices?sortfield=t.rowid&sortorder=DESC&limit=100&"
    "sqlfilters=(t.datef:>=:'2026-01-01')&properties=ref,total_ttc,date_lim_reglement&pagination_data=true&x=1";

// Starts the application with a user's data and walks through its views. A test calls
// check_everything, which launches, seeds, reloads and waits for the answer, then resize, then the
// two walks. The order matters: resize sets size_, which names the screenshot folder and the
// failures, and the walks look for texts that seed() and run() have put in. Changing a title, a
// count or a word there therefore means changing the waits here too. mariadb_ is decided once in
// SetUp, and both the seeding and the knowledge checks follow it.
class Layout : public PeerAppTest {
 protected:
  Layout() : PeerAppTest(1400, 900, kRight) { screenshots_ = "layout"; }

  // Prepares the home folder before the test body launches the application, so the command and the
  // skill are already there when it starts. The base class goes first, since sandbox_ is used
  // right after it.
  void SetUp() override {
    PeerAppTest::SetUp();
    // A skip or a fatal failure in the base class's SetUp leaves only that function, and control
    // comes back here. Without this line the method would go on to write files and start a
    // database for a test that will not run.
    if (!display_ready() || IsSkipped()) return;
    // A command and a skill of the user's own, with long descriptions, for the settings panel.
    fs::create_directories(sandbox_.home() / ".claude/commands");
    // create_directories makes the parents as well. It has to come before the streams below,
    // because std::ofstream creates a file but no folder and would fail without a word.
    fs::create_directories(sandbox_.home() / ".claude/skills/rechnungen-pruefen");
    // The stream is a temporary, so the file is flushed and closed at the end of the statement,
    // well before the application is launched.
    std::ofstream(sandbox_.home() / ".claude/commands/deploy-staging.md")
        << "# Baut das Projekt, führt alle Tests aus und spielt es auf den Staging-Server\n";
    std::ofstream(sandbox_.home() / ".claude/skills/rechnungen-pruefen/SKILL.md")
        << "Prüft offene Rechnungen in Dolibarr gegen die Kontoumsätze aus FinTS\n";
    // A database that does not start is no failure: with false here, seed() leaves out the
    // knowledge entries and check_panels expects the panel to say "Offline" and passes over its
    // dialogs.
    mariadb_ = start_mariadb();
  }

  // The run Claude reports for the first message: agents, tool calls, monitor events and an
  // answer with tables.
  Json run() {
    // Six calls, the number of rows the activity tab is waited for, with long paths, commands and
    // addresses that have no spaces to break at. The order counts as well: check_panels expects
    // exactly one active hint, that of the Edit call, so a tool added behind it may change that
    // number. The browser_navigate call is the text by which the main agent's details are
    // recognised.
    Json tools = Json::array({
        Json{{"id", "t1"},
             {"tool", "Read"},
             {"input", {{"file_path", "/home/anna/projekte/rechnungen/src/export/dolibarr_client.rs"}}}},
        Json{{"id", "t2"},
             {"tool", "Bash"},
             {"input", {{"command", "cargo test --workspace --all-features -- --nocapture export"}}}},
        Json{{"id", "t3"}, {"tool", "Grep"}, {"input", {{"pattern", "fn export_invoices_since"}}}},
        Json{{"id", "t4"},
             {"tool", "WebFetch"},
             {"input", {{"url", "https://wiki.dolibarr.org/index.php/Module_Web_Services_API_REST_(developer)"}}}},
        Json{{"id", "t5"},
             {"tool", "mcp__playwright__browser_navigate"},
             {"input", {{"url", "https://dolibarr.beispiel.de/compta/facture/list.php"}}}},
        Json{{"id", "t6"},
             {"tool", "Edit"},
             {"input", {{"file_path", "/home/anna/projekte/rechnungen/src/export/zahlungsarten_zuordnung.rs"}}}},
    });
    // The main agent comes first because both sub-agents name it as their parent. These three make
    // up the "3 gesamt" that check_panels waits for, and main-1 and sub-explore are clicked there
    // by their ids.
    Json events = Json::array({
        event("agent-started", {{"id", "main-1"},
                                {"type", "main"},
                                {"task", "Rechnungsexport für Dolibarr überarbeiten und die Zahlungsarten vergleichen"},
                                {"model", "claude-sonnet-4-20250514"}}),
        event("subagent-started", {{"id", "sub-explore"},
                                   {"type", "explore"},
                                   {"task", "Alle Stellen finden, an denen Zahlungsarten auf Konten abgebildet werden"},
                                   {"parentAgentId", "main-1"}}),
        event("subagent-started", {{"id", "sub-test"},
                                   {"type", "test"},
                                   {"task", "Die Export-Tests mit echten Beispieldaten ausführen"},
                                   {"parentAgentId", "main-1"}}),
    });
    for (const auto& t : tools) events.push_back(event("tool-start", t));
    // Only t1 to t4 get an end, and t2 fails, so the list holds calls that succeeded, one that
    // failed and two, t5 and t6, without a result. The first element is spelled out as std::pair
    // because the loop takes its element type from it; the bare braces behind it then convert to
    // that type.
    for (const auto& [id, ok] : {std::pair{"t1", true}, {"t2", false}, {"t3", true}, {"t4", true}})
      events.push_back(event("tool-end",
                             {{"id", id}, {"success", ok}, {"output", ok ? "ok" : "2 Tests fehlgeschlagen"}}));
    // sub-explore gets no such event, so the agents tab has a sub-agent that was reported as
    // finished beside one that was not.
    events.push_back(event("subagent-stopped", {{"id", "sub-test"}, {"success", true}}));
    // One event of each of seven types, some with a duration and some without, so rows of
    // different make-up are measured. Only the error's text contains "Zeitüberschreitung":
    // check_panels waits for that word and clicks the row that has it, so it should not turn up in
    // a second event. Each event carries details, as an empty object where there is nothing to
    // tell.
    for (const auto& m : {
             Json{{"type", "api"},
                  {"summary", "API-Aufruf messages mit 12.430 Token Eingabe und 1.204 Token Ausgabe"},
                  {"durationMs", 2840},
                  {"details", {{"model", "claude-sonnet-4"}, {"stop_reason", "tool_use"}}}},
             Json{{"type", "hook"},
                  {"summary", "PostToolUse: Formatierung nach der Bearbeitung von zahlungsarten_zuordnung.rs"},
                  {"durationMs", 35},
                  {"details", Json::object()}},
             Json{{"type", "tool"},
                  {"summary", "Bash: cargo test --workspace --all-features -- --nocapture export"},
                  {"details", {{"exit_code", 101}}}},
             Json{{"type", "mcp"},
                  {"summary", "playwright: browser_navigate https://dolibarr.beispiel.de/compta/facture/list.php"},
                  {"durationMs", 1220},
                  {"details", Json::object()}},
             Json{{"type", "agent"},
                  {"summary",
                   "Sub-Agent explore gestartet: Alle Stellen finden, an denen Zahlungsarten abgebildet werden"},
                  {"agentId", "sub-explore"},
                  {"details", Json::object()}},
             Json{{"type", "error"},
                  {"summary", "Zeitüberschreitung beim Warten auf die Antwort des Dolibarr-Servers nach 30 Sekunden"},
                  {"error", "Verbindung zu dolibarr.beispiel.de:443 nach 30000 ms abgebrochen (ETIMEDOUT)"},
                  {"details",
                   {{"url",
                     "https://dolibarr.beispiel.de/api/index.php/invoices?sortfield=t.rowid&sortorder=DESC&limit=100"},
                    {"attempt", 3}}}},
             Json{{"type", "debug"},
                  {"summary", "Kontext neu geladen: 3 Einträge, 1.820 Zeichen, 2 Hinweise aus der Wissensbasis"},
                  {"details", Json::object()}},
         })
      events.push_back(event("monitor", m));
    // The answer is sent as text and again in the result below, from the same constant, so both
    // tell the same. Its last words, "nach Anteil sortiert", are what check_everything waits for
    // as the sign that the whole answer is on the page.
    events.push_back(event("text", {{"text", kAnswer}}));
    // The token counts repeat those in the summary of the api event above (12.430 in, 1.204 out).
    // Whoever changes one should change the other, so the views do not contradict each other.
    events.push_back(event("result", {{"text", kAnswer},
                                      {"session_id", "claude-layout"},
                                      {"cost", 0.0842},
                                      {"tokens", {{"input", 12430}, {"output", 1204}}},
                                      {"model", "claude-sonnet-4-20250514"}}));
    events.push_back(event("agent-stopped", {{"id", "main-1"}}));
    return events;
  }

  // Sessions, memory, history, rules, sticky context and knowledge as a user's backend holds them.
  void seed() {
    // Goes through the application's own commands, so it needs a launched application.
    // check_everything reloads the page afterwards and only then looks for the data. The counts
    // made here return in the walks: four sessions, four knowledge entries.
    struct S {
      const char* title;
      int in, out;
      double cost;
      int count;
    };
    // Two sessions with figures and two without, so rows are measured both ways. The costs 0.92
    // and 0.0042 differ in their number of decimals. The struct keeps plain pointers;
    // kLongTitle.c_str() stays valid because that string is a constant of the whole file.
    for (const S& s : {S{"FinTS-Abruf der Kontoumsätze für die Sparkasse reparieren", 48200, 9100, 0.92, 34},
                       S{"Mahnwesen: Zahlungserinnerungen automatisch nach 14 Tagen versenden", 12000, 3000, 0.0042, 6},
                       S{kLongTitle.c_str(), 0, 0, 0, 0}, S{"Rechnungsexport für Dolibarr überarbeiten", 0, 0, 0, 0}}) {
      Json created = ok("create_session", {{"title", s.title}, {"workingDir", "/home/anna/projekte/rechnungen"}});
      // A fatal failure ends seed() but not its caller, which is why check_everything wraps the
      // call in ASSERT_NO_FATAL_FAILURE. The id read below needs an object.
      ASSERT_TRUE(created.is_object());
      // A count of zero stands for a session without messages. It gets no statistics at all, which
      // is not the same as statistics that are all zero.
      if (s.count)
        ok("update_session_stats", {{"sessionId", created["id"]},
                                    {"tokenInput", s.in},
                                    {"tokenOutput", s.out},
                                    {"costUsd", s.cost},
                                    {"messageCount", s.count}});
    }
    // The first project has the same folder as the seeded sessions, and its name holds the
    // "Zahlungsabgleich" by which the menu entry is clicked later. With another folder, choosing
    // it would no longer keep the answer's session in view, and the table checks after it depend
    // on that.
    for (auto [id, name, dir] :
         {std::tuple{"p-rechnungen", "Rechnungsexport Dolibarr und Zahlungsabgleich", "/home/anna/projekte/rechnungen"},
          {"p-fints", "FinTS-Kontoabruf", "/home/anna/projekte/banking/fints-abruf"}})
      ok("save_project", {{"project",
                           {{"id", id},
                            {"name", name},
                            {"working_dir", dir},
                            {"claude_md_path", nullptr},
                            {"description", nullptr},
                            {"last_used", "2026-03-02T09:15:00.000Z"},
                            {"created_at", "2026-01-12T08:00:00.000Z"},
                            {"session_count", 2}}}});
    // Counted up before use, so the six entries become mem-1 to mem-6. The ids have to differ for
    // the entries to stand side by side.
    int n = 0;
    // One entry for each of six categories, two of them sticky. check_panels takes the word
    // "Skill" as the sign that the memory tab is filled, so a category of that name has to remain.
    for (auto [category, key, value, sticky] :
         {std::tuple{"Critical", "kein-force-push", "Niemals git push --force auf main oder release-Zweige", true},
          {"Pattern", "fehlerbehandlung", "Fehler als Result weiterreichen, nie unwrap in Bibliothekscode", true},
          {"Preference", "sprache", "Antworten auf Deutsch, Code-Kommentare auf Englisch", false},
          {"GuardRail", "produktion", "Keine Befehle gegen die Produktionsdatenbank ohne Rückfrage", false},
          {"Hook", "formatierung", "Nach jeder Bearbeitung cargo fmt ausführen", false},
          {"Skill", "rechnungen", "Rechnungen gegen Kontoumsätze abgleichen", false}})
      ok("save_memory_entry", {{"entry",
                                {{"id", "mem-" + std::to_string(++n)},
                                 {"category", category},
                                 {"key", key},
                                 {"value", value},
                                 {"sticky", sticky},
                                 {"auto_load", true},
                                 {"last_used", nullptr},
                                 {"use_count", 0}}}});
    // The three history entries differ in what they leave out: this one has a reason but neither
    // an old nor a new value.
    ok("add_audit_entry", {{"category", "guard_rail"},
                           {"action", "create"},
                           {"itemId", "p1"},
                           {"itemName", "Bash: npm install * dauerhaft erlaubt"},
                           {"oldValue", nullptr},
                           {"newValue", nullptr},
                           {"reason", "Bei der ersten Nutzung vom Benutzer freigegeben"},
                           {"autoCorrected", false}});
    // This entry has both values and a reason. The reason's words "stärkere Modell" are what
    // check_panels waits for in the history tab.
    ok("add_audit_entry", {{"category", "setting"},
                           {"action", "update"},
                           {"itemId", "model"},
                           {"itemName", "Standardmodell für neue Sessions"},
                           {"oldValue", "claude-sonnet-4-20250514"},
                           {"newValue", "claude-opus-4-20250514"},
                           {"reason", "Für die Überarbeitung des Exports wird das stärkere Modell gebraucht"},
                           {"autoCorrected", true}});
    // Here the values are booleans instead of strings and the reason is null, so the history also
    // has to show values that are not text.
    ok("add_audit_entry", {{"category", "hook"},
                           {"action", "disable"},
                           {"itemId", "h1"},
                           {"itemName", "PostToolUse: automatische Formatierung"},
                           {"oldValue", true},
                           {"newValue", false},
                           {"reason", nullptr},
                           {"autoCorrected", false}});
    // Two of the commands that check_panels sends later meet these rules: "npm install --save-dev
    // …" fits the first pattern, and "git push --force origin main" equals the second. The second
    // is also the only permanent denial seeded, which matters for the "permanent blockiert"
    // expected in the blocked view.
    for (auto [pattern, tool, type, action] :
         {std::tuple{"npm install *", "Bash", "permanent", "allow"},
          {"git push --force origin main", "Bash", "permanent", "deny"},
          {"/home/anna/projekte/rechnungen/src/export/**", "Edit", "session", "allow"}})
      ok("add_permission", {{"pattern", pattern},
                            {"tool", tool},
                            {"pathPattern", nullptr},
                            {"permissionType", type},
                            {"action", action}});
    // The sticky entries come under plain and prefixed keys (user_info, rule:, cred:, project:)
    // and with priorities from 1 to 3, so the context tab has rows of several kinds. The long rule
    // below is the text that a narrow pane has to wrap.
    ok("set_sticky_context",
       {{"key", "user_info"},
        {"value", "Anna Becker, Buchhalterin und Entwicklerin bei der Becker & Söhne GmbH in Kassel"},
        {"priority", 1}});
    ok("set_sticky_context",
       {{"key", "rule:keine-force-push"},
        {"value",
         "Niemals git push --force auf main; Änderungen immer über einen Merge-Request mit grüner Pipeline einbringen, auch wenn es eilt und der Reviewer im Urlaub ist."},
        {"priority", 1}});
    ok("set_sticky_context", {{"key", "rule:buchungsexport_nur_mit_freigabe"},
                              {"value", "Exporte in die Buchhaltung nur nach Freigabe durch die Geschäftsführung"},
                              {"priority", 1}});
    // The value is JSON written as text: a raw literal keeps its quotation marks without escapes,
    // and the command still receives a string, as it does for the plain entries. The project entry
    // below is built the same way.
    ok("set_sticky_context",
       {{"key", "cred:dolibarr-test"},
        {"value",
         R"({"name":"dolibarr-test","host":"192.168.10.42","db_or_path":"/var/lib/dolibarr/documents","inject_pattern":null})"},
        {"priority", 2}});
    ok("set_sticky_context",
       {{"key", "project:current"},
        {"value",
         R"({"id":"rechnungen","name":"Rechnungsexport Dolibarr","current_phase":"Zahlungsarten zuordnen","working_dir":null})"},
        {"priority", 3}});
    ok("set_setting", {{"key", "update_host"}, {"value", "updates.becker-soehne.example:8443"}});
    ok("set_setting", {{"key", "ui_sprache"}, {"value", "deutsch"}});
    // Four entries, as many as the knowledge tab is waited for. "seitenweise" stands in the last
    // one's title alone, so a click by that word opens the entry that carries the 200-character
    // tag. The tuple's type comes from the first element, whose texts are character pointers,
    // hence the c_str() on kLongTag.
    if (mariadb_) {
      for (
          auto [category, title, content, tags, priority] :
          {std::tuple{
               "dolibarr", "REST-API: Rechnungen seit einem Datum abrufen",
               "GET /api/index.php/invoices mit sqlfilters=(t.datef:>=:'2026-01-01') und sortfield=t.rowid; der API-Schlüssel steht im Header DOLAPIKEY.",
               "dolibarr, api, rechnungen", 1},
           {"fints", "Sparkasse verlangt nach 90 Tagen eine neue TAN-Freigabe",
            "Beim Abruf älterer Umsätze antwortet die Bank mit 3076; dann die Freigabe in der App bestätigen und den Abruf wiederholen.",
            "fints, tan", 2},
           {"pattern", "Fehler als Result weiterreichen",
            "In Bibliothekscode nie unwrap(); den Fehler mit Kontext versehen (anyhow::Context) und weiterreichen.",
            "rust", 3},
           {"dolibarr", "Rechnungen seitenweise abrufen",
            "Mit pagination_data=true antwortet die API mit der Gesamtzahl; limit und page blättern weiter.",
            kLongTag.c_str(), 3}})
        ok("save_knowledge", {{"entry",
                               {{"category", category},
                                {"title", title},
                                {"content", content},
                                {"tags", tags},
                                {"priority", priority},
                                {"source", "Tandrel"},
                                {"status", "active"},
                                {"related_ids", nullptr}}}});
    }
  }

  // Has to come before the first check, because size_ goes into the name of each screenshot folder
  // and into the messages. At 1024 by 700 the pictures land under "layout/1024x700". When the
  // window does not follow, the message shows the size the page really has.
  void resize(int width, int height) {
    size_ = std::to_string(width) + "x" + std::to_string(height);
    ASSERT_TRUE(resize_window(*driver_, width, height))
        << driver_->execute("return [window.innerWidth, window.innerHeight];");
  }

  // The view under `root` reads whole; saved as a screenshot named `name`.
  void expect_readable(const std::string& name, const std::string& root, const std::string& may_scroll = "") {
    // The braces fill LayoutCheck in the order of its fields, root first. The default for
    // may_scroll is empty, which exempts nothing; only the chat passes a list.
    std::string faults = layout_report(*driver_, {root, may_scroll});
    // An expectation and not an assertion, so one unreadable view does not hide the faults of
    // those after it, and the screenshot below is still taken for the view that failed.
    EXPECT_TRUE(faults.empty()) << size_ << " " << name << ":" << faults;
    screenshot(name, "layout/" + size_);
  }

  // The id stands in the attribute selector without quotation marks, so it has to be a plain CSS
  // identifier such as "activity"; one that starts with a digit would make the selector invalid.
  void open_tab(const std::string& group, const std::string& id) { click(group + " [role=tab][data-tab=" + id + "]"); }

  // The chosen tab's label is shown (the others may give way to their icons on a narrow pane).
  void expect_active_label(const std::string& group) {
    // A label hidden with display: none has no client rects, so their number tells whether it is
    // laid out. No chosen tab, or one without a label, also gives false and fails the check.
    Json shown = driver_->execute(R"JS(
      var label = document.querySelector(arguments[0] + ' [role=tab][aria-selected=true] .tab-label');
      return !!label && label.getClientRects().length > 0;)JS",
                                  Json::array({group}));
    EXPECT_EQ(shown, true) << size_ << ": the chosen tab of " << group << " shows no label";
  }

  // Every tab of the group shows its label (none of them given way to its icon alone).
  bool all_labels_shown(const std::string& group) {
    // The length is tested first because every() is true for an empty list: a wrong selector would
    // otherwise pass as "all labels shown". Comparing the answer with true also turns a result
    // that is no boolean into false.
    return driver_->execute(R"JS(
      var labels = document.querySelectorAll(arguments[0] + ' [role=tab] .tab-label');
      return labels.length > 0 && Array.prototype.every.call(labels, function (l) {
        return l.getClientRects().length > 0 && getComputedStyle(l).visibility === 'visible';
      });)JS",
                            Json::array({group})) == true;
  }

  // Drags the `index`th match of `selector` by `dx` pixels with the mouse, as a user drags a divider.
  void drag(const std::string& selector, int index, int dx) {
    // Takes the middle of the element as the point to grab, in viewport coordinates, which is also
    // what pointer moves use by default. The index counts from 0, and an index past the last match
    // makes the script throw.
    Json box = driver_->execute(R"JS(
      var r = document.querySelectorAll(arguments[0])[arguments[1]].getBoundingClientRect();
      return [Math.round(r.left + r.width / 2), Math.round(r.top + r.height / 2)];)JS",
                                Json::array({selector, index}));
    int x = box[0], y = box[1];
    Json moves = Json::array({{{"type", "pointerMove"}, {"x", x}, {"y", y}, {"duration", 0}},
                              {{"type", "pointerDown"}, {"button", 0}}});
    // Ten moves of 20 ms each, so the page sees a drag and not a jump. Multiplying before dividing
    // keeps the last move exact: with dx = 37 the offsets run 3, 7, 11 and so on up to 37, whereas
    // dx / 10 * step would stop at 30.
    for (int step = 1; step <= 10; ++step)
      moves.push_back({{"type", "pointerMove"}, {"x", x + dx * step / 10}, {"y", y}, {"duration", 20}});
    moves.push_back({{"type", "pointerUp"}, {"button", 0}});
    Json body = {{"actions", Json::array({{{"type", "pointer"},
                                           {"id", "mouse"},
                                           {"parameters", {{"pointerType", "mouse"}}},
                                           {"actions", moves}}})}};
    driver_->request("POST", sid() + "/actions", &body);
    // Releases the actions, which resets the pointer state the driver keeps between requests, so
    // the next drag or click does not start from what this one left.
    driver_->request("DELETE", sid() + "/actions");
  }

  // The assertion ends only this helper, not the method that called it. A walk therefore goes on
  // after a text that did not come, and the later views are still looked at.
  void wait_for(const std::string& selector, const std::string& needle) {
    ASSERT_TRUE(wait_text(selector, needle)) << size_ << " " << selector << ": " << text_of(selector);
  }
  // Waits for a lower bound and not for an exact number, so further rows do no harm. A place that
  // needs an exact count, such as a closed dialog, compares by itself.
  void wait_count(const std::string& selector, int at_least) {
    ASSERT_TRUE(eventually([&] { return count(selector) >= at_least; }, kStepTimeout))
        << size_ << " " << selector << " " << count(selector);
  }

  // Each tab of both groups, and the views inside a tab (sections, categories, a selection).
  void check_panels() {
    // Most steps follow one pattern: open the tab, wait for a text or a row that only the loaded
    // view has, look at the chosen tab's label, then check the view. The wait cannot be dropped,
    // because a panel that is still empty has no text to be cut and would pass. The numbers in the
    // names keep the screenshots in the order of the walk.
    open_tab(kMiddle, "activity");
    wait_count(".activity-item", 6);
    expect_active_label(kMiddle);
    expect_readable("middle-01-activity", kMiddle);

    open_tab(kMiddle, "monitor");
    wait_for("[data-testid=panel-monitor]", "Zeitüberschreitung");
    expect_active_label(kMiddle);
    expect_readable("middle-02-monitor", kMiddle);
    click_text("[data-testid=panel-monitor] .event", "Zeitüberschreitung");
    wait_count("[data-testid=monitor-details]", 1);
    expect_readable("middle-02-monitor-details", kMiddle);
    // Compares the two heights as a share, so the same limit holds for each window size. Half a
    // percent is left for rounding: in a panel of 600 px, 40 % is 240 px and up to 243 px are
    // accepted.
    Json share = driver_->execute(R"JS(
      return document.querySelector('[data-testid=monitor-details]').getBoundingClientRect().height /
             document.querySelector('[data-testid=panel-monitor]').getBoundingClientRect().height;)JS");
    EXPECT_LE(share.get<double>(), 0.405) << size_ << ": the monitor's details take more than 40 % of the panel";
    click_text("[data-testid=panel-monitor] .event", "Zeitüberschreitung");

    open_tab(kMiddle, "perf");
    wait_for("[data-testid=panel-perf]", "Letzte Sessions");
    expect_active_label(kMiddle);
    expect_readable("middle-03-cost", kMiddle);

    open_tab(kMiddle, "knowledge");
    // Both outcomes are checked: with a database the status has to say it is connected, without
    // one it has to say so as well. Everything below that needs entries stands under the same
    // flag.
    wait_for("[data-testid=kb-status]", mariadb_ ? "Verbunden" : "Offline");
    if (mariadb_) wait_count("[data-kb-id]", 4);
    expect_active_label(kMiddle);
    expect_readable("middle-04-knowledge", kMiddle);
    if (mariadb_) {
      // The active hints are those of the answer's last tool with any (Edit: one), however late
      // the earlier tools' hints were answered.
      EXPECT_EQ(count("[data-testid=panel-knowledge] .hint"), 1)
          << size_ << text_of("[data-testid=panel-knowledge] .hints");
      click("[data-kb-id]");
      wait_count("[data-testid=kb-details]", 1);
      expect_readable("middle-04-knowledge-details", "[data-testid=kb-details]");
      click("[data-testid=kb-details] .tp-dialog-head button");
      // The list behind takes clicks again once the dialog is gone: the first click on the next
      // entry opens it. The list stands as it did (the hints above it are the latest tool's).
      ASSERT_TRUE(eventually([&] { return count("[data-testid=kb-details]") == 0; }, kStepTimeout));
      click_text("[data-kb-id]", "seitenweise");
      wait_count("[data-testid=kb-details]", 1);
      wait_for("[data-testid=kb-details]", "pagination_data");
      expect_readable("middle-04-knowledge-long-tag", "[data-testid=kb-details]");
      click("[data-testid=kb-details] .tp-dialog-head button");
      // Waits until the dialog is really gone, since it lies over the panel and the next click
      // goes to a button in the panel.
      ASSERT_TRUE(eventually([&] { return count("[data-testid=kb-details]") == 0; }, kStepTimeout));
      click("[data-testid=kb-remember]");
      wait_count("[data-testid=kb-save-dialog]", 1);
      expect_readable("middle-04-knowledge-save", "[data-testid=kb-save-dialog]");
      click_text("[data-testid=kb-save-dialog] button", "Abbrechen");
    }

    open_tab(kMiddle, "memory");
    wait_for("[data-testid=panel-memory]", "Skill");
    expect_active_label(kMiddle);
    expect_readable("middle-05-memory", kMiddle);

    open_tab(kMiddle, "audit");
    wait_for("[data-testid=panel-audit]", "stärkere Modell");
    expect_active_label(kMiddle);
    expect_readable("middle-06-history", kMiddle);

    open_tab(kMiddle, "programs");
    wait_count("[data-action]", 1);
    expect_active_label(kMiddle);
    expect_readable("middle-07-programs-actions", kMiddle);
    // Numbers the screenshots of the sections. The actions above are the first view, and i is
    // raised before use, so the names run from programs-2-VSCodium to programs-5-Xvfb.
    int i = 1;
    for (const char* section : {"VSCodium", "Playwright", "D-Bus", "Xvfb"}) {
      click_text("[data-testid=programs-panel] nav button", section);
      // The heading in the body has to carry the section's name before the check; otherwise the
      // section shown before it could be measured a second time under the new name.
      wait_for("[data-testid=programs-panel] .body h3", section);
      expect_readable("middle-07-programs-" + std::to_string(++i) + "-" + section, kMiddle);
    }

    open_tab(kRight, "agents");
    // Three agents: main-1 and its two sub-agents, as run() reports them.
    wait_for("[data-testid=agent-summary]", "3 gesamt");
    expect_active_label(kRight);
    expect_readable("right-01-agents", kRight);
    click("[data-agent-id='sub-explore']");
    wait_count("[data-testid=agent-details]", 1);
    expect_readable("right-01-agents-details", kRight);
    click("[data-agent-id='main-1']");
    // The details are already open for the sub-agent, so their presence proves nothing here. A
    // tool name from the main agent's run shows that the content has changed.
    wait_for("[data-testid=agent-details]", "browser_navigate");
    expect_readable("right-01-agents-main-details", kRight);
    click("[data-agent-id='main-1']");

    open_tab(kRight, "voice");
    wait_for("[data-testid=voice-panel]", "Whisper");
    expect_active_label(kRight);
    expect_readable("right-02-voice", kRight);

    open_tab(kRight, "context");
    wait_for("[data-testid=panel-context]", "keine-force-push");
    expect_active_label(kRight);
    expect_readable("right-03-context", kRight);
    click_text("[data-testid=panel-context] button", "Vorschau");
    // The same button offers the way back, so its new label "Liste" is the sign that the preview
    // is on. The click on "Liste" that follows relies on it.
    wait_for("[data-testid=panel-context]", "Liste");
    expect_readable("right-03-context-preview", kRight);
    click_text("[data-testid=panel-context] button", "Liste");
    click_text("[data-testid=panel-context] button", "Eintrag hinzufügen");
    wait_count("[data-testid=context-dialog]", 1);
    expect_readable("right-03-context-dialog", "[data-testid=context-dialog]");
    // The dialog is measured once as it opens and once more with the type cred chosen, because
    // each state has to be readable by itself.
    choose("[data-testid=context-type]", "cred");
    expect_readable("right-03-context-dialog-cred", "[data-testid=context-dialog]");
    click_text("[data-testid=context-dialog] button", "Abbrechen");

    open_tab(kRight, "hooks");
    wait_for("[data-testid=panel-hooks]", "Letzte Ausführungen");
    expect_active_label(kRight);
    expect_readable("right-04-hooks", kRight);

    open_tab(kRight, "guards");
    // The panel's empty text is awaited before the first action is sent. From then on the five
    // calls below are the ones that make up "Live (5)"; a sixth would need that number changed.
    wait_for("[data-testid=panel-guards]", "Warte auf Tool-Nutzung...");
    // Short and long commands and a path, to fill the rows differently. Two meet the seeded
    // permissions, and the others fit none of the three seeded patterns.
    for (auto [tool, command] :
         {std::pair{"Bash", "npm install --save-dev vitest@3.2.4 @testing-library/svelte"},
          {"Bash", "git push --force origin main"},
          {"Bash", "rm -rf /"},
          {"Read", "/home/anna/projekte/rechnungen/src/export/dolibarr_client.rs"},
          {"Bash", "psql -h db.becker-soehne.example -U buchhaltung -c 'DELETE FROM buchungen'"}})
      ok("check_action", {{"tool", tool}, {"command", command}, {"path", nullptr}});
    wait_for("[data-subtab=live]", "Live (5)");
    expect_active_label(kRight);
    expect_readable("right-05-guards-live", kRight);
    click("[data-subtab=rules]");
    click("[data-testid=guard-new]");
    type("[data-testid=guard-pattern]", "cargo publish --dry-run");
    click("[data-testid=guard-test]");
    // Waits for the dash between its spaces, a piece of the result's own text, so the check does
    // not run on an empty result field.
    wait_for("[data-testid=guard-test-result]", " — ");
    expect_readable("right-05-guards-rules", kRight);
    click("[data-testid=guard-new]");
    click("[data-subtab=blocked]");
    wait_for("[data-testid=panel-guards]", "permanent blockiert");
    expect_readable("right-05-guards-blocked", kRight);

    open_tab(kRight, "settings");
    wait_count("[data-mode]", 4);
    expect_active_label(kRight);
    expect_readable("right-06-settings-general", kRight);
    // Starts over for the settings: the general view was the first, so the categories are numbered
    // from 2 to 6.
    i = 1;
    for (const char* category : {"Modell", "Commands", "Hooks", "Berechtigungen", "Über"}) {
      click_text("[data-testid=panel-settings] .cat", category);
      // Compared as std::string, because == on two character pointers would compare addresses and
      // not the text. This category alone has a part that must be unfolded before it can be
      // measured.
      if (std::string(category) == "Über") {
        wait_count("[data-testid=settings-all]", 1);
        click("[data-testid=settings-all] summary");
      }
      // The clicks before may have scrolled the content. Back at the top, each category is
      // measured and pictured from the same position, which matters because overlaps are looked
      // for only among the visible parts of the texts.
      driver_->execute("document.querySelector('[data-testid=panel-settings] .content').scrollTop = 0;");
      expect_readable("right-06-settings-" + std::to_string(++i) + "-" + category, kRight);
    }
    type("[data-testid=settings-search]", "opus");
    wait_for("[data-testid=panel-settings]", "Claude-Modell");
    expect_readable("right-06-settings-search", kRight);
    driver_->execute(R"JS(document.querySelector('[data-testid=panel-settings] .searchbar button').click();)JS");
  }

  // The session list with its project menu, and the chat with the answer's tables.
  void check_sessions_and_chat() {
    // The four sessions from seed(). This walk leaves its dialogs closed at the end, as
    // check_panels goes on to click the tabs.
    wait_count("[data-testid=session-list] .session-item", 4);
    expect_readable("01-sessions", "[data-testid=session-list]");
    expect_long_title_clamped();
    // The new-session form, opened from "+ Neu" and from the empty field again.
    click("[data-testid=session-new]");
    wait_count(".new-form textarea", 1);
    expect_readable("01-sessions-new-form", "[data-testid=session-list]");
    click("[data-testid=session-new]");
    click("[data-testid=project-bar] .project-current");
    wait_count("[data-testid=project-bar] .project-dropdown", 1);
    expect_readable("01-sessions-projects", "[data-testid=session-list]");
    click("[data-testid=project-bar] .btn-project-add");
    wait_count("[data-testid=project-bar] .project-add-form", 1);
    expect_readable("01-sessions-project-add", "[data-testid=session-list]");
    click_text("[data-testid=project-bar] .project-add-form button", "Abbrechen");
    // The answer's session belongs to this project: choosing it keeps the chat as it is.
    click_text("[data-testid=project-bar] .project-item", "Zahlungsabgleich");
    wait_for("[data-testid=project-bar] .project-current", "Zahlungsabgleich");
    expect_readable("01-sessions-project-chosen", "[data-testid=session-list]");
    // Both tables of kAnswer have to be there before they are measured. The chat is the one view
    // checked with exemptions: the seven-column table and the long curl line may scroll within
    // their own boxes, while anything else in the chat may not.
    wait_count(".message.assistant .markdown table", 2);
    expect_readable("02-chat-table", "[data-testid=chat-panel]", kAnswerScrollers);
    expect_tables_whole();

    // The answer's "Das merken" dialog and the quick actions.
    driver_->execute("document.querySelector('.message.assistant .act[title=\"Das merken\"]').click();");
    wait_count("[role=dialog][aria-label='Das merken']", 1);
    expect_readable("02-chat-remember", "[role=dialog][aria-label='Das merken']");
    driver_->execute("document.querySelector('[role=dialog][aria-label=\"Das merken\"] .modal-close').click();");
    click("[data-testid=chat-input]");
    // The chat input was clicked just before, so the shortcut is pressed while the focus is in a
    // text field, where a user would most likely be.
    press({kControl, "k"});
    wait_count("[data-testid=qa-search]", 1);
    expect_readable("02-chat-quick-actions", "[role=dialog][aria-label=Quick-Actions]");
    press({kEscape});
    // Until the quick actions are gone they would lie over the page, and the tabs clicked next
    // could be out of reach.
    ASSERT_TRUE(eventually([&] { return count("[data-testid=qa-search]") == 0; }, kStepTimeout));
  }

  // The long title's row stops after three lines; its tooltip holds the whole title.
  void expect_long_title_clamped() {
    Json row = driver_->execute(R"JS(
      var want = arguments[0];
      var t = [...document.querySelectorAll('.session-item .title')].find(function (e) {
        return e.textContent.replace(/\u00ad/g, '') === want;
      });
      if (!t) return null;
      var line = parseFloat(getComputedStyle(t).lineHeight) || 16;
      return [t.getBoundingClientRect().height / line, t.getAttribute('title'), t.scrollHeight / line];)JS",
                                Json::array({kLongTitle}));
    ASSERT_TRUE(row.is_array()) << size_ << ": no row with the long title";
    EXPECT_LE(row[0].get<double>(), 3.05) << size_ << ": lines shown";
    // Guards the test itself: if the title fitted into three lines, the limit above would hold
    // without any clamping. A shorter kLongTitle or a wider list would show up here.
    EXPECT_GT(row[2].get<double>(), 3.5) << size_ << ": the title fits in three lines, nothing is clamped here";
    // The tooltip has to hold the title without soft hyphens. The layout check compares in the
    // same way and accepts a clamped text only when its tooltip is the whole of it.
    EXPECT_EQ(row[1], kLongTitle) << size_;
  }

  // The answer's tables keep whole words and the alignment the Markdown asked for.
  void expect_tables_whole() {
    // Looks only at cells that begin with a text node. Each run of characters without a space gets
    // a range of its own, and more than one box for it means it was broken across lines. For the
    // alignment the text's box is compared with the cell's edges less the padding, with under 2 px
    // allowed; a right-aligned text ending at 391 in a cell ending at 400 with 8 px of padding is
    // 1 px off and passes.
    Json answer = driver_->execute(R"JS(
      var out = {broken: [], aligned: [], misaligned: []};
      var range = document.createRange();
      document.querySelectorAll('.message.assistant .markdown td, .message.assistant .markdown th').forEach(function (cell) {
        var text = cell.firstChild;
        if (!text || text.nodeType !== 3) return;
        var re = /\S+/g, m;
        while ((m = re.exec(text.textContent))) {
          range.setStart(text, m.index);
          range.setEnd(text, m.index + m[0].length);
          var lines = Array.prototype.filter.call(range.getClientRects(), function (r) { return r.width > 0; });
          if (lines.length > 1) out.broken.push(m[0]);
        }
        var want = cell.getAttribute('align');
        if (!want) return;
        range.selectNodeContents(text);
        var t = range.getBoundingClientRect(), c = cell.getBoundingClientRect();
        var cs = getComputedStyle(cell);
        var left = t.left - c.left - parseFloat(cs.paddingLeft), right = c.right - t.right - parseFloat(cs.paddingRight);
        var ok = want === 'right' ? right < 2 : want === 'center' ? Math.abs(left - right) < 2 : left < 2;
        (ok ? out.aligned : out.misaligned).push(want + ' ' + text.textContent);
      });
      return JSON.stringify(out);)JS");
    Json out = Json::parse(answer.get<std::string>());
    EXPECT_TRUE(out["broken"].empty()) << size_ << " words broken inside table cells: " << out["broken"];
    EXPECT_TRUE(out["misaligned"].empty()) << size_ << " cells not aligned as asked: " << out["misaligned"];
    // Without this, an answer whose cells had lost their align attribute would pass: nothing would
    // be compared, so nothing would be misaligned.
    EXPECT_FALSE(out["aligned"].empty()) << size_ << " no aligned cells found";
  }

  // The order is needed: the script is written before the message that calls for it is sent, the
  // commands of seed() need the launched application, and the reload comes before the page is
  // asked for the seeded sessions. The key after "message:" is the same text that is typed into
  // the chat below, so the two have to change together.
  void check_everything() {
    install_daemon();
    write_script({{"message:Vergleiche die Zahlungsarten", run()}});
    launch();
    ASSERT_NO_FATAL_FAILURE(seed());
    reload();
    // Exactly one session has to be active before anything is typed, so the message has a session
    // to go to.
    ASSERT_TRUE(eventually([&] { return count(".session-item.active") == 1; }, kStepTimeout));
    type("[data-testid=chat-input]", "Vergleiche die Zahlungsarten" + kEnter);
    ASSERT_TRUE(wait_text(".message.assistant .markdown", "nach Anteil sortiert")) << app_output();
  }

  std::string size_;
  bool mariadb_ = false;
};

// Each size is a test of its own with its own launch and data, so no view inherits open dialogs or
// dragged panes from another size. The assertions inside check_everything end only that method, so
// the test has to ask for a fatal failure itself before it walks on.
TEST_F(Layout, EveryViewReadsWholeAtTheDefaultWindowSize) {
  check_everything();
  if (HasFatalFailure()) return;
  resize(1400, 900);
  check_sessions_and_chat();
  check_panels();
}

TEST_F(Layout, EveryViewReadsWholeInASmallWindow) {
  check_everything();
  if (HasFatalFailure()) return;
  resize(1024, 700);
  check_sessions_and_chat();
  check_panels();
}

TEST_F(Layout, EveryViewReadsWholeAtFullHd) {
  check_everything();
  if (HasFatalFailure()) return;
  resize(1920, 1080);
  check_sessions_and_chat();
  check_panels();

  // A pane widened until its tabs have room shows every label.
  EXPECT_FALSE(all_labels_shown(kMiddle));
  // Divider 1 stands at the right edge of the chat, so moving it 320 px to the left takes the room
  // from the chat and gives it to the middle pane. The expectation before it shows that some label
  // was hidden until then, so it is the widening that brings them all.
  drag(".divider", 1, -320);
  ASSERT_TRUE(eventually([&] { return all_labels_shown(kMiddle); }, kStepTimeout))
      << driver_->execute("return document.querySelector('[data-testid=tabs-middle]').getBoundingClientRect().width;");
  expect_readable("middle-08-wide-tabs", kMiddle);
}

// Session titles in a session pane 250 px wide break at their syllables, also after umlauts, and
// nowhere else inside a word; so does the chosen session's title over a chat pane 250 px wide.
TEST_F(Layout, TitlesBreakAtTheirSyllablesInNarrowPanes) {
  // The two bytes of U+00AD in UTF-8. It is joined in with + and not written inside the words,
  // because a hex escape takes in each hex digit that follows, and a letter such as "d" or "f"
  // after it would become part of the escape.
  const std::string shy = "\xC2\xAD";
  // Each title, and as the list shows it once its hyphenation has come.
  const std::vector<std::pair<std::string, std::string>> titles = {
      {"Rückwärtskompatibilitätsprüfung der Schnittstelle geändert",
       "Rück" + shy + "wärts" + shy + "kom" + shy + "pa" + shy + "ti" + shy + "bi" + shy + "li" + shy + "täts" + shy +
           "prü" + shy + "fung der Schnitt" + shy + "stel" + shy + "le ge" + shy + "än" + shy + "dert"},
      {"Zahlungsabgleich für Überweisungen überprüfen", "Zah" + shy + "lungs" + shy + "ab" + shy + "gleich für Über" +
                                                            shy + "wei" + shy + "sun" + shy + "gen über" + shy + "prü" +
                                                            shy + "fen"}};
  // No daemon or script is set up here, since this test sends no message; the session titles are
  // all it needs.
  launch();
  const std::string longest = "Datenschutzgrundverordnungskonformitätsprüfung";
  for (const auto& [title, _] : titles)
    ASSERT_TRUE(ok("create_session", {{"title", title}, {"workingDir", "/home/anna/projekte/rechnungen"}}).is_object());
  ASSERT_TRUE(ok("create_session", {{"title", longest}, {"workingDir", "/home/anna/projekte/rechnungen"}}).is_object());
  reload();
  // The two titles from the list and the longest one.
  wait_count("[data-testid=session-list] .session-item", 3);
  // The shown title (soft hyphens and all) of the row whose title reads `title`.
  auto shown = [&](const std::string& title) {
    // Compares without soft hyphens, so the row is found both before and after its hyphenation has
    // come. An empty string stands for no such row, which keeps the answer convertible and lets
    // the polling below go on.
    return driver_
        ->execute(R"JS(
          var want = arguments[0];
          var t = [...document.querySelectorAll('.session-item .title')]
            .find(function (e) { return e.textContent.replace(/\u00ad/g, '') === want; });
          return t ? t.textContent : '';)JS",
                  Json::array({title}))
        .get<std::string>();
  };
  auto shown_in_chat = [&] {
    return driver_->execute("return document.querySelector('[data-testid=chat-session-title]')?.textContent ?? '';")
        .get<std::string>();
  };
  // The lines over which the first word of the first `selector` element starting with `start` is laid out.
  auto first_word_lines = [&](const std::string& selector, const std::string& start) {
    // Counts the different tops of the word's boxes, taking tops less than 3 px apart as one line.
    // `start` has to end before the first soft hyphen of the shown text: "Rück" and "Da" do, while
    // "Rückw" would match nothing. The title has to be a single text node, as the range runs
    // inside its first child, up to the first space or to the end.
    return driver_
        ->execute(R"JS(
          var start = arguments[1];
          var t = [...document.querySelectorAll(arguments[0])]
            .find(function (e) { return e.textContent.indexOf(start) === 0; });
          var r = document.createRange();
          r.setStart(t.firstChild, 0);
          var space = t.firstChild.data.indexOf(' ');
          r.setEnd(t.firstChild, space < 0 ? t.firstChild.data.length : space);
          var tops = [];
          Array.prototype.forEach.call(r.getClientRects(), function (x) {
            if (!tops.some(function (y) { return Math.abs(y - x.top) < 3; })) tops.push(x.top);
          });
          return tops.length;)JS",
                  Json::array({selector, start}))
        .get<int>();
  };
  // The pane's width is read anew in each round, after the resize, because the round before has
  // already dragged it and the window has changed since.
  for (auto [width, height] : {std::pair{1400, 900}, std::pair{1024, 700}}) {
    resize(width, height);
    double pane = driver_->execute("return document.querySelector('#pane-sessions').getBoundingClientRect().width;");
    // The distance is what is left to 250 px: a pane of 310.4 px gives -60.4, cut to -60, and ends
    // at about 250.4. The wait below accepts 245 to 255 for that reason.
    drag(".divider", 0, static_cast<int>(250 - pane));
    ASSERT_TRUE(eventually(
        [&] {
          double now =
              driver_->execute("return document.querySelector('#pane-sessions').getBoundingClientRect().width;");
          return now > 245 && now < 255;
        },
        kStepTimeout));
    for (const auto& [title, hyphenated] : titles) {
      // The title is shown first and gets its soft hyphens later, so the first one is awaited. The
      // comparison after it then tests each position, and not only that some hyphen has come.
      ASSERT_TRUE(eventually([&] { return shown(title).find(shy) != std::string::npos; }, kStepTimeout)) << title;
      EXPECT_EQ(shown(title), hyphenated);
    }
    // The long word does not fit the line: it breaks, at one of its soft hyphens.
    EXPECT_EQ(first_word_lines(".session-item .title", "Rück"), 2) << size_;
    expect_readable("01-sessions-250px", "[data-testid=session-list]");
  }
  // The chat's line with the chosen session's title has its soft hyphens too, and a word too long
  // for a chat pane 250 px wide breaks at one of them.
  const std::string longest_hyphenated = "Da" + shy + "ten" + shy + "schutz" + shy + "grund" + shy + "ver" + shy +
                                         "ord" + shy + "nungs" + shy + "kon" + shy + "for" + shy + "mi" + shy + "täts" +
                                         shy + "prü" + shy + "fung";
  // Chosen only now, after the list has been measured, because the second half looks at the line
  // above the chat, which shows the chosen session's title.
  click_text("[data-testid=session-list] .session-item", longest);
  ASSERT_TRUE(eventually([&] { return shown_in_chat() == longest_hyphenated; }, kStepTimeout)) << shown_in_chat();
  for (auto [width, height] : {std::pair{1400, 900}, std::pair{1024, 700}}) {
    resize(width, height);
    double chat = driver_->execute("return document.querySelector('#pane-chat').getBoundingClientRect().width;");
    // The same reckoning for the chat, at the divider on its other side. The number of lines is
    // polled instead of the width, since the break is what counts and it follows the pane with a
    // delay.
    drag(".divider", 1, static_cast<int>(250 - chat));
    ASSERT_TRUE(eventually([&] { return first_word_lines("[data-testid=chat-session-title]", "Da") == 2; },
                           kStepTimeout))
        << size_ << " "
        << driver_->execute("return document.querySelector('#pane-chat').getBoundingClientRect().width;");
    // The title element itself is the root, so this judges that line alone and not the rest of a
    // chat pane squeezed to 250 px.
    expect_readable("01-chat-title-narrow", "[data-testid=chat-session-title]");
  }
}

}  // namespace
