// Writes a stream of rows through the store's commands and reports each one on file descriptor 3
// once its command has answered (so it is committed), until it is killed.
//   store_crash_writer <database file>
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "app/commands.h"
#include "command/args.h"
#include "command/context.h"
#include "command/dispatcher.h"
#include "command/events.h"
#include "store/database.h"

using namespace tandrel;

// The content of message i, so the reader can check the row is whole.
static std::string content_for(long i) {
  std::string s;
  while (s.size() < 3000) s += "Zeile " + std::to_string(i) + " äöü ";
  return s;
}

static void report(const std::string& line) {
  std::string out = line + "\n";
  if (write(3, out.data(), out.size()) != static_cast<ssize_t>(out.size())) _exit(3);
}

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  prctl(PR_SET_PDEATHSIG, SIGKILL);  // never outlive the test
  if (getppid() == 1) return 4;

  AppContext app;
  NullEventSink sink;
  app.events = &sink;
  app.db = make_shared_state<Database>(Database::open(argv[1]));
  CommandTable table;
  register_store_commands(table);
  Dispatcher dispatcher(table, app);

  Json session = dispatcher.call("create_session", {{"title", "Absturz"}});
  std::string sid = session["id"];
  report("s " + sid);
  for (long i = 0; i < 10'000'000; ++i) {
    std::string id = "m" + std::to_string(i);
    dispatcher.call("save_message", {{"message",
                                      {{"id", id},
                                       {"session_id", sid},
                                       {"role", i % 2 ? "assistant" : "user"},
                                       {"content", content_for(i)},
                                       {"timestamp", "2026-01-01T00:00:00." + std::to_string(1000000 + i) + "Z"}}}});
    report(id);
    if (i % 4 == 0) {
      std::string eid = "e" + std::to_string(i);
      dispatcher.call(
          "save_monitor_event",
          {{"event",
            {{"id", eid}, {"timestamp", "2999-01-01T00:00:00.000Z"}, {"event_type", "crash"}, {"summary", eid}}}});
      dispatcher.call("track_error", {{"errorHash", "h"}, {"errorMessage", eid}, {"tool", "t"}});
      report(eid);
    }
  }
  return 0;
}
