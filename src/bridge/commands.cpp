// The bridge's commands: model and agent mode, agents, bridge status and stop, local model.
#include <chrono>
#include <thread>

#include <fmt/format.h>

#include "bridge/bridge.h"
#include "bridge/chat.h"
#include "bridge/connection.h"
#include "bridge/conversation.h"
#include "bridge/mcp_config.h"
#include "bridge/process.h"
#include "command/command.h"
#include "command/define.h"
#include "command/emit.h"
#include "command/record_json.h"
#include "store/database.h"
#include "store/settings_keys.h"
#include "util/log.h"

namespace tandrel {

// One model the UI offers.
struct ModelInfo {
  std::string id;
  std::string name;
  std::string description;
};

constexpr auto describe(std::type_identity<ModelInfo>) {
  return record<ModelInfo>("ModelInfo", field("id", &ModelInfo::id), field("name", &ModelInfo::name),
                           field("description", &ModelInfo::description));
}

namespace {

// What set_agent_mode accepts. Its error text spells the same list out again, so a new mode
// belongs in both places.
constexpr const char* kModes[] = {"solo", "handlanger", "experten", "auto"};

// The stored value, else the default of the key (one that has a default).
std::string setting_or_default(Shared<Database>& db, const setting::Key& key) {
  // A stored value wins. A missing one and an unreadable one both give the default, so the caller
  // cannot tell these two apart.
  try {
    if (auto v = db.lock()->get_setting(key.name)) return *v;
  } catch (const std::exception&) {
    log::ignored("an unreadable setting takes its default");
  }
  // value() throws for a key without a default, so only keys that have one may be passed.
  return std::string(key.fallback.value());
}

// A choice that cannot be stored would be gone after a restart: that fails the command, with
// the store's own text, before anything is sent.
void store_setting(Shared<Database>& db, const setting::Key& key, const std::string& value) {
  try {
    db.lock()->set_setting(key.name, value);
  } catch (const std::exception& e) {
    throw CommandError(e.what());
  }
}

// A fixed list, answered without asking the daemon or the store.
std::vector<ModelInfo> get_available_models() {
  return {
      {"haiku", "Claude Haiku", "Schnell & günstig"},
      {"sonnet", "Claude Sonnet", "Ausgewogen"},
      {"opus", "Claude Opus", "Leistungsstark"},
  };
}

std::string get_current_model(Shared<Database>& db) { return setting_or_default(db, setting::kClaudeModel); }
std::string get_agent_mode(Shared<Database>& db) { return setting_or_default(db, setting::kAgentMode); }

std::string set_model(Bridge& bridge, Shared<Database>& db, std::string model) {
  log::out(fmt::format("🔄 Modell wechseln zu: {}", model));
  // Stored before it is sent: if the bridge cannot start or the write fails, the command fails,
  // but the choice stays stored and get_current_model answers it from then on.
  store_setting(db, setting::kClaudeModel, model);
  ensure_bridge(bridge, &BridgeTimings::request_settle);
  send_daemon_request(bridge, daemon_request::SetModel{model});
  return model;
}

std::string set_agent_mode(Bridge& bridge, Shared<Database>& db, std::string mode) {
  // Checked before storing and sending, so an unknown mode changes nothing. The comparison is
  // exact: "Solo" is refused.
  bool known = false;
  for (const char* m : kModes) known = known || mode == m;
  if (!known)
    throw CommandError(fmt::format("Ungültiger Modus: {}. Verfügbar: {}", mode, "solo, handlanger, experten, auto"));
  log::out(fmt::format("🔄 Agent-Modus wechseln zu: {}", mode));
  store_setting(db, setting::kAgentMode, mode);
  ensure_bridge(bridge, &BridgeTimings::request_settle);
  // If ensure_bridge has just started a daemon, restore_mode may send the same stored mode once it
  // is ready. The second request repeats the value and does not contradict it.
  send_daemon_request(bridge, daemon_request::SetMode{mode});
  return mode;
}

std::vector<AgentInfo> get_agent_status(Bridge& bridge) { return running_agents(bridge); }

// The event goes out only after stop_answer has returned, so listeners do not hear of the stop
// before it was carried out.
void stop_all_agents(Bridge& bridge, EventSink& events) {
  log::out("⏹️ STOPP: Alle Agents werden gestoppt");
  stop_answer(bridge);
  emit<"agents-stopped">(&events);
}

BridgeStatus get_bridge_status(Bridge& bridge) { return bridge_status(bridge); }

std::string stop_bridge_daemon(Bridge& bridge, const Paths& paths) {
  // The link goes first, which also ends the answer in progress as lost. This happens even when no
  // daemon is found below, so a child link is dropped by this command as well.
  drop_bridge_link(bridge);
  // The pid comes from the pid file and not from the link, so a daemon that this bridge never
  // connected to is stopped too.
  auto pid = bridge_process::read_daemon_pid(paths.daemon_pid_file, kDaemonScriptName);
  if (!pid) return "Kein aktiver Daemon gefunden";
  bridge_process::terminate_daemon(*pid, kDaemonScriptName);
  log::out(fmt::format("🔌 Bridge-Daemon (PID: {}) wird gestoppt", *pid));
  return fmt::format("Daemon PID {} gestoppt", *pid);
}

std::string set_ollama_config(Bridge& bridge, std::optional<std::string> endpoint, std::optional<std::string> model) {
  // Unlike set_model and local_query, this starts no bridge and relies on a link that is already
  // in place. An argument left out is passed on as empty.
  send_daemon_request(bridge, daemon_request::SetOllamaConfig{std::move(endpoint), std::move(model)});
  return "Ollama-Config aktualisiert";
}

std::string local_query(Bridge& bridge, std::string message) {
  ensure_bridge(bridge, &BridgeTimings::context_settle);
  // Returns once the line is written, not when the daemon has answered. The caller gets the id,
  // for instance "Lokale Abfrage gesendet (req-12)".
  std::string id = send_daemon_request(bridge, daemon_request::LocalQuery{std::move(message)});
  return fmt::format("Lokale Abfrage gesendet ({})", id);
}

}  // namespace

// Gathers the commands of the whole bridge: the chat, conversation, MCP and offline queue groups
// register themselves through their own functions. The commands here that only read state or
// settings are registered without Outside::BridgeDaemon.
void register_bridge_commands(CommandTable& t) {
  register_chat_commands(t);
  register_conversation_commands(t);
  define(t, "stop_all_agents", stop_all_agents, Outside::BridgeDaemon);
  define(t, "get_agent_status", get_agent_status);
  define(t, "set_model", set_model, {"model"}, Outside::BridgeDaemon);
  define(t, "get_available_models", get_available_models);
  define(t, "get_current_model", get_current_model);
  define(t, "set_agent_mode", set_agent_mode, {"mode"}, Outside::BridgeDaemon);
  define(t, "get_agent_mode", get_agent_mode);
  define(t, "get_bridge_status", get_bridge_status);
  define(t, "stop_bridge_daemon", stop_bridge_daemon);
  register_mcp_commands(t);
  define(t, "local_query", local_query, {"message"}, Outside::BridgeDaemon);
  define(t, "set_ollama_config", set_ollama_config, {"endpoint", "model"}, Outside::BridgeDaemon);
  register_offline_queue_commands(t);
}

}  // namespace tandrel
