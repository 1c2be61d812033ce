// Projects: list, save, delete, and the switch that records the current project in the sticky context.
#include <fmt/format.h>

#include "command/args.h"
#include "command/context.h"
#include "store/command_groups.h"
#include "store/context_schema.h"
#include "store/database.h"
#include "store/projects.h"
#include "store/records_json.h"
#include "store/rows.h"

namespace tandrel {

std::vector<Project> list_projects(Database& db) {
  std::vector<Project> out;
  auto st = db.prepare(std::string("SELECT ") + kProjectColumns + " FROM projects ORDER BY last_used DESC");
  while (st.step()) out.push_back(project_from_row(st));
  return out;
}

namespace {

Json list_projects_cmd(AppContext& app, Args&) {
  std::vector<Project> projects;
  {
    auto db = app.db->lock();
    projects = list_projects(*db);
  }
  Json out = Json::array();
  for (const auto& p : projects) out.push_back(p);
  return out;
}

Json save_project(AppContext& app, Args& a) {
  auto p = a.get<Project>("project");
  auto db = app.db->lock();
  auto st = db->prepare(std::string("INSERT OR REPLACE INTO projects (") + kProjectColumns +
                        ") VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)");
  st.bind(1, p.id)
      .bind(2, p.name)
      .bind(3, p.working_dir)
      .bind(4, p.claude_md_path)
      .bind(5, p.description)
      .bind(6, p.last_used)
      .bind(7, p.created_at)
      .bind(8, p.session_count);
  st.run();
  return nullptr;
}

Json delete_project(AppContext& app, Args& a) {
  auto id = a.get<std::string>("id");
  auto db = app.db->lock();
  auto st = db->prepare("DELETE FROM projects WHERE id = ?1");
  st.bind(1, id).run();
  return nullptr;
}

Json switch_project(AppContext& app, Args& a) {
  auto project_id = a.get<std::string>("projectId");
  auto db = app.db->lock();
  {
    auto st = db->prepare(
        "UPDATE projects SET last_used = datetime('now'), session_count = session_count + 1 WHERE id = ?1");
    st.bind(1, project_id).run();
  }
  std::optional<Project> project;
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

  // On a fresh database nothing may have created the context tables yet. A failure here shows
  // up in the insert below.
  try {
    db->exec(kContextSchema);
  } catch (const DbError&) {
  }
  auto st = db->prepare(
      "INSERT OR REPLACE INTO sticky_context (key, value, priority, updated_at) "
      "VALUES ('project:current', ?1, 10, datetime('now'))");
  st.bind(1, current.dump(-1, ' ', false, Json::error_handler_t::replace)).run();
  return *project;
}

}  // namespace

void register_project_commands(CommandTable& t) {
  t.add("list_projects", list_projects_cmd);
  t.add("save_project", save_project);
  t.add("delete_project", delete_project);
  t.add("switch_project", switch_project);
}

}  // namespace tandrel
