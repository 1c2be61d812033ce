// Projects: list, save, delete, and the switch that records the current project in the sticky context.
#include <fmt/format.h>

#include "command/define.h"
#include "store/command_groups.h"
#include "store/context_schema.h"
#include "store/database.h"
#include "store/projects.h"
#include "store/record_rows.h"
#include "store/records_json.h"
#include "store/transaction.h"
#include "util/json_dump.h"
#include "util/log.h"

namespace tandrel {

std::vector<ListedProject> list_projects(Database& db) {
  static const std::string sql = "SELECT " + column_list<ListedProject>() +
                                 ", (SELECT COUNT(*) FROM sessions WHERE sessions.working_dir = projects.working_dir)"
                                 " FROM projects ORDER BY last_used DESC";
  static const int sessions_column = static_cast<int>(column_names<ListedProject>().size());
  std::vector<ListedProject> out;
  auto st = db.prepare(sql);
  while (st.step()) {
    auto& p = out.emplace_back(from_row<ListedProject>(st));
    p.stored_sessions = st.integer(sessions_column);
  }
  return out;
}

namespace {

std::vector<ListedProject> list_projects_cmd(Shared<Database>& db) { return list_projects(*db.lock()); }

void save_project(Shared<Database>& shared, Project p) {
  static const std::string sql =
      "INSERT OR REPLACE INTO projects (" + column_list<Project>() + ") VALUES (" + placeholders<Project>() + ")";
  auto db = shared.lock();
  auto st = db->prepare(sql);
  bind_record(st, p).run();
}

// A removed project also stops being the current one that Claude is told about.
void delete_project(Shared<Database>& shared, std::string id) {
  auto db = shared.lock();
  WriteTransaction tx(*db);
  auto st = db->prepare("DELETE FROM projects WHERE id = ?1");
  st.bind(1, id).run();
  auto has_context = db->prepare("SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = 'sticky_context'");
  if (has_context.step()) {
    auto current = db->prepare(
        "DELETE FROM sticky_context WHERE key = 'project:current' "
        "AND CASE WHEN json_valid(value) THEN json_extract(value, '$.id') END = ?1");
    current.bind(1, id).run();
  }
  tx.commit();
}

ListedProject switch_project(Shared<Database>& shared, std::string project_id) {
  auto db = shared.lock();
  {
    auto st =
        db->prepare("UPDATE projects SET last_used = datetime('now'), session_count = session_count + 1 WHERE id = ?1");
    st.bind(1, project_id).run();
  }
  std::optional<ListedProject> project;
  for (auto& p : list_projects(*db)) {
    if (p.id == project_id) {
      project = std::move(p);
      break;
    }
  }
  if (!project) throw CommandError(fmt::format("Projekt '{}' nicht gefunden", project_id));

  Json current = Json::object();
  current["id"] = project->id;
  current["name"] = project->name;
  current["working_dir"] = project->working_dir;

  // On a fresh database nothing may have created the context tables yet.
  try {
    db->exec(kContextSchema);
  } catch (const DbError&) {
    log::ignored("a failure here shows up in the insert below");
  }
  auto st = db->prepare(
      "INSERT OR REPLACE INTO sticky_context (key, value, priority, updated_at) "
      "VALUES ('project:current', ?1, 10, datetime('now'))");
  st.bind(1, dump_json(current)).run();
  return *project;
}

}  // namespace

void register_project_commands(CommandTable& t) {
  define(t, "list_projects", list_projects_cmd);
  define(t, "save_project", save_project, {"project"});
  define(t, "delete_project", delete_project, {"id"});
  define(t, "switch_project", switch_project, {"projectId"});
}

}  // namespace tandrel
