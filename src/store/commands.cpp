// The local store's commands (settings, sessions, messages, projects, monitor events, errors).
#include "core/args.h"
#include "core/commands.h"
#include "core/context.h"
#include "store/database.h"

namespace tandrel {
namespace {

Json get_setting(AppContext& app, Args& a) {
  auto key = a.get<std::string>("key");
  auto value = app.db->lock()->get_setting(key);
  return value ? Json(*value) : Json(nullptr);
}

Json set_setting(AppContext& app, Args& a) {
  auto key = a.get<std::string>("key");
  auto value = a.get<std::string>("value");
  app.db->lock()->set_setting(key, value);
  return nullptr;
}

Json get_all_settings(AppContext& app, Args&) {
  Json pairs = Json::array();
  {
    auto db = app.db->lock();
    auto st = db->prepare("SELECT key, value FROM settings");
    while (st.step()) pairs.push_back(Json::array({st.text(0), st.text(1)}));
  }
  return pairs;
}

}  // namespace

void register_store_commands(CommandTable& t) {
  t.add("get_setting", get_setting);
  t.add("set_setting", set_setting);
  t.add("get_all_settings", get_all_settings);
}

}  // namespace tandrel
