// The bridge's commands: model and agent mode, agents, bridge status and stop, local model.
#include <chrono>
#include <thread>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "bridge/bridge.h"
#include "bridge/chat.h"
#include "bridge/connection.h"
#include "bridge/mcp_config.h"
#include "bridge/process.h"
#include "bridge/state.h"
#include "bridge/wire.h"
#include "command/args.h"
#include "command/command.h"
#include "command/context.h"
#include "command/events.h"
#include "store/database.h"
#include "util/log.h"

namespace tandrel {
namespace {

constexpr const char* kModes[] = {"solo", "handlanger", "experten", "auto"};

std::string setting_or(AppContext& app, const char* key, const char* fallback) {
  if (!app.db) return fallback;
  try {
    if (auto v = app.db->lock()->get_setting(key)) return *v;
  } catch (const std::exception&) {
  }
  return fallback;
}

void store_setting(AppContext& app, const char* key, const std::string& value) {
  if (!app.db) return;
  try {
    app.db->lock()->set_setting(key, value);
  } catch (const std::exception&) {
  }
}

// The fixed list of ModelInfo objects (id, name, description).
Json get_available_models(AppContext&, Args&) {
  Json list = Json::array();
  auto add = [&](const char* id, const char* name, const char* description) {
    Json m = Json::object();
    m["id"] = id;
    m["name"] = name;
    m["description"] = description;
    list.push_back(std::move(m));
  };
  add("haiku", "Claude Haiku", "Schnell & günstig");
  add("sonnet", "Claude Sonnet", "Ausgewogen");
  add("opus", "Claude Opus", "Leistungsstark");
  return list;
}

Json get_current_model(AppContext& app, Args&) { return setting_or(app, "claude_model", "opus"); }
Json get_agent_mode(AppContext& app, Args&) { return setting_or(app, "agent_mode", "solo"); }

Json set_model(AppContext& app, Args& a) {
  auto model = a.get<std::string>("model");
  log::out(fmt::format("🔄 Modell wechseln zu: {}", model));
  store_setting(app, "claude_model", model);
  ensure_bridge(app, std::chrono::milliseconds(200));
  send_bridge_command(app, "set-model", model);
  return model;
}

Json set_agent_mode(AppContext& app, Args& a) {
  auto mode = a.get<std::string>("mode");
  bool known = false;
  for (const char* m : kModes) known = known || mode == m;
  if (!known) throw CommandError(fmt::format("Ungültiger Modus: {}. Verfügbar: {}", mode, "solo, handlanger, experten, auto"));
  log::out(fmt::format("🔄 Agent-Modus wechseln zu: {}", mode));
  store_setting(app, "agent_mode", mode);
  ensure_bridge(app, std::chrono::milliseconds(200));
  send_bridge_command(app, "set-mode", mode);
  return mode;
}

Json get_agent_status(AppContext& app, Args&) {
  std::vector<AgentInfo> agents = app.claude->lock()->agents;
  Json out = Json::array();
  for (const auto& ag : agents) {
    Json j = Json::object();
    j["id"] = ag.id;
    j["agent_type"] = ag.agent_type;
    j["status"] = ag.status;
    j["task"] = ag.task;
    j["tool_calls"] = ag.tool_calls;
    out.push_back(std::move(j));
  }
  return out;
}

Json stop_all_agents(AppContext& app, Args&) {
  log::out("⏹️ STOPP: Alle Agents werden gestoppt");
  try {
    send_bridge_command(app, "stop", "");
  } catch (const std::exception&) {
  }
  if (app.events) app.events->emit("agents-stopped", "null");
  return nullptr;
}

Json get_bridge_status(AppContext& app, Args&) {
  bool connected = false;
  std::string mode = "disconnected";
  Json pid = nullptr;
  {
    auto state = app.claude->lock();
    if (auto* uds = std::get_if<UdsConnection>(&state->connection)) {
      connected = true;
      mode = "uds";
      if (uds->daemon_pid) pid = *uds->daemon_pid;
    } else if (std::holds_alternative<StdioConnection>(state->connection)) {
      connected = true;
      mode = "stdio";
    }
  }
  Json j = Json::object();
  j["connected"] = connected;
  j["mode"] = mode;
  j["daemon_pid"] = pid;
  j["socket_path"] = app.paths.daemon_socket.string();
  return j;
}

Json stop_bridge_daemon(AppContext& app, Args&) {
  {
    BridgeConnection old;
    {
      auto state = app.claude->lock();
      old = std::exchange(state->connection, Disconnected{});
    }
  }  // the dropped link is closed outside the lock
  auto pid = bridge_process::read_daemon_pid(app.paths.daemon_pid_file, kDaemonScriptName);
  if (!pid) return "Kein aktiver Daemon gefunden";
  bridge_process::terminate_daemon(*pid, kDaemonScriptName);
  log::out(fmt::format("🔌 Bridge-Daemon (PID: {}) wird gestoppt", *pid));
  return fmt::format("Daemon PID {} gestoppt", *pid);
}

Json set_ollama_config(AppContext& app, Args& a) {
  auto endpoint = a.get_opt<std::string>("endpoint");
  auto model = a.get_opt<std::string>("model");
  send_request(app, [&](const std::string& id) {
    nlohmann::json req;
    req["command"] = "set-ollama-config";
    req["id"] = id;
    req["endpoint"] = endpoint ? nlohmann::json(*endpoint) : nlohmann::json(nullptr);
    req["model"] = model ? nlohmann::json(*model) : nlohmann::json(nullptr);
    return req.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  });
  return "Ollama-Config aktualisiert";
}

Json local_query(AppContext& app, Args& a) {
  auto message = a.get<std::string>("message");
  ensure_bridge(app, std::chrono::milliseconds(500));
  std::string id = send_request(app, [&](const std::string& rid) {
    nlohmann::json req;
    req["command"] = "local-query";
    req["id"] = rid;
    req["message"] = message;
    return req.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  });
  return fmt::format("Lokale Abfrage gesendet ({})", id);
}

}  // namespace

void register_bridge_commands(CommandTable& t) {
  register_chat_commands(t);
  t.add("stop_all_agents", stop_all_agents);
  t.add("get_agent_status", get_agent_status);
  t.add("set_model", set_model);
  t.add("get_available_models", get_available_models);
  t.add("get_current_model", get_current_model);
  t.add("set_agent_mode", set_agent_mode);
  t.add("get_agent_mode", get_agent_mode);
  t.add("get_bridge_status", get_bridge_status);
  t.add("stop_bridge_daemon", stop_bridge_daemon);
  register_mcp_commands(t);
  t.add("local_query", local_query);
  t.add("set_ollama_config", set_ollama_config);
  register_offline_queue_commands(t);
}

}  // namespace tandrel
