#include "bridge/mcp_config.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <optional>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "bridge/bridge.h"
#include "command/command.h"
#include "command/define.h"
#include "command/record_json.h"
#include "util/file.h"
#include "util/json_dump.h"
#include "util/json_read.h"
#include "util/log.h"
#include "util/paths.h"
#include "util/text.h"

namespace tandrel {
namespace fs = std::filesystem;

// One server of the CLI's list.
struct McpServerInfo {
  std::string name;
  std::string type;
  std::string command;
  std::vector<std::string> args;
  std::map<std::string, std::string> env;
};

constexpr auto describe(std::type_identity<McpServerInfo>) {
  return record<McpServerInfo>("McpServerInfo", field("name", &McpServerInfo::name),
                               field("type", &McpServerInfo::type), field("command", &McpServerInfo::command),
                               field("args", &McpServerInfo::args), field("env", &McpServerInfo::env));
}

// The file is the CLI's: every object is written back with its keys sorted.
using FileJson = nlohmann::json;

namespace {

// Edits of the file from this process follow each other, so two edits never lose one another.
std::mutex& edit_mutex() {
  static std::mutex m;
  return m;
}

fs::path config_path(const Paths& paths) {
  if (!paths.home || paths.home->empty()) throw CommandError("HOME nicht gesetzt");
  return *paths.home / ".claude.json";
}

bool file_exists(const fs::path& p) {
  std::error_code ec;
  auto st = fs::status(p, ec);
  return !ec && fs::exists(st);
}

// The file grows with the CLI's history to tens of megabytes; this is well above any real one
// and still bounds what a runaway file can make a command worker read and hold.
constexpr std::size_t kMaxConfigBytes = std::size_t{256} << 20;

// The whole file as UTF-8 text; throws the reading error's text. Only a regular file is read (a
// device or a FIFO in its place would never end or never begin); a folder there is "Is a
// directory", not empty text.
std::string read_text(const fs::path& p) {
  auto read = fileio::read_whole_file(p, {.limit = kMaxConfigBytes});
  if (read.error == EINVAL) {
    std::error_code ec;
    throw std::runtime_error(fs::is_directory(p, ec) ? std::strerror(EISDIR) : "keine reguläre Datei");
  }
  if (read.error == EFBIG) throw std::runtime_error(fmt::format("Datei größer als {} MiB", kMaxConfigBytes >> 20));
  if (!read) throw std::runtime_error(std::strerror(read.error));
  if (!text::is_valid_utf8(read.data)) throw std::runtime_error("Datei ist kein gültiges UTF-8");
  return std::move(read.data);
}

// Read with the bound of all outside JSON: the file is copied and written back whole, and both
// recurse once per level. A repeated key keeps its last value.
FileJson parse_config(const std::string& s) {
  return FileJson(json_read::read(s, {.top_level = json_read::DuplicateKeys::LastWins,
                                      .nested = json_read::DuplicateKeys::LastWins}));
}

std::string error_text(const std::exception& e) { return e.what(); }

// Replaces the file in one step: a temp file in the same folder, synced, renamed over the old
// one. The old file's mode (and owner) are kept; a new file is private to the user. A link to
// the file is followed, so a linked dotfile stays linked.
void replace_file(const fs::path& path, const std::string& content) {
  fs::path target = path;
  std::error_code ec;
  if (fs::is_symlink(fs::symlink_status(path, ec))) {
    target = fs::canonical(path, ec);
    if (ec) throw std::runtime_error(ec.message());
  }
  fs::path dir = target.parent_path();
  if (dir.empty()) dir = ".";

  mode_t mode = 0600;
  struct stat old{};
  bool had_old = ::stat(target.c_str(), &old) == 0;
  if (had_old) mode = old.st_mode & 07777;

  std::string tmpl = (dir / ("." + target.filename().string() + ".tmp-XXXXXX")).string();
  int fd = ::mkostemp(tmpl.data(), O_CLOEXEC);
  if (fd < 0) throw std::runtime_error(std::strerror(errno));
  UniqueFd file(fd);
  auto fail = [&](int err) {
    file.reset();
    ::unlink(tmpl.c_str());
    throw std::runtime_error(std::strerror(err));
  };
  if (::fchmod(fd, mode) != 0) fail(errno);
  if (had_old && (old.st_uid != ::geteuid() || old.st_gid != ::getegid()))
    (void)::fchown(fd, old.st_uid, old.st_gid);  // best effort: only root can give it away
  std::string_view rest(content);
  while (!rest.empty()) {
    ssize_t n = ::write(fd, rest.data(), rest.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      fail(errno);
    }
    rest.remove_prefix(static_cast<std::size_t>(n));
  }
  if (::fsync(fd) != 0) fail(errno);
  if (::close(file.release()) != 0) {
    int err = errno;
    ::unlink(tmpl.c_str());
    throw std::runtime_error(std::strerror(err));
  }
  if (::rename(tmpl.c_str(), target.c_str()) != 0) {
    int err = errno;
    ::unlink(tmpl.c_str());
    throw std::runtime_error(std::strerror(err));
  }
  if (int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
}

void write_config(const fs::path& p, const FileJson& config) {
  try {
    replace_file(p, config.dump(2, ' ', false, FileJson::error_handler_t::replace));
  } catch (const std::exception& e) {
    throw CommandError("Schreiben fehlgeschlagen: " + error_text(e));
  }
}

// Reads and parses the file for an edit (errors with the edit commands' wording).
FileJson load_for_edit(const fs::path& p) {
  std::string s;
  try {
    s = read_text(p);
  } catch (const std::exception& e) {
    throw CommandError("Lesen fehlgeschlagen: " + error_text(e));
  }
  try {
    return parse_config(s);
  } catch (const std::exception& e) {
    throw CommandError("Parsen fehlgeschlagen: " + error_text(e));
  }
}

// `mcpServers` as a JSON value; an empty object when the file or the member is missing.
FileJson read_mcp_servers(const Paths& paths) {
  fs::path p = config_path(paths);
  if (!file_exists(p)) return FileJson::object();
  std::string s;
  try {
    s = read_text(p);
  } catch (const std::exception& e) {
    throw CommandError("~/.claude.json lesen fehlgeschlagen: " + error_text(e));
  }
  // The file grows with the CLI's history; only this member is built, the rest is only checked.
  std::optional<json_read::Json> servers;
  try {
    servers = json_read::read_member(s, "mcpServers");
  } catch (const std::exception& e) {
    throw CommandError("~/.claude.json parsen fehlgeschlagen: " + error_text(e));
  }
  return servers ? FileJson(std::move(*servers)) : FileJson::object();
}

// One McpServerInfo of the server list: what can be read of the entry.
McpServerInfo server_info(const std::string& name, const FileJson& entry) {
  McpServerInfo info{name, "stdio", "", {}, {}};
  if (entry.is_object()) {
    if (auto it = entry.find("type"); it != entry.end() && it->is_string()) info.type = it->get<std::string>();
    if (auto it = entry.find("command"); it != entry.end() && it->is_string()) info.command = it->get<std::string>();
    if (auto it = entry.find("args"); it != entry.end() && it->is_array())
      for (const auto& a : *it)
        if (a.is_string()) info.args.push_back(a.get<std::string>());
    if (auto it = entry.find("env"); it != entry.end() && it->is_object())
      for (auto e = it->begin(); e != it->end(); ++e)
        if (e.value().is_string()) info.env[e.key()] = e.value().get<std::string>();
  }
  return info;
}

std::vector<McpServerInfo> list_mcp_servers(const Paths& paths) {
  FileJson servers = read_mcp_servers(paths);
  std::vector<McpServerInfo> out;
  if (servers.is_object())
    for (auto it = servers.begin(); it != servers.end(); ++it) out.push_back(server_info(it.key(), it.value()));
  return out;
}

std::string add_mcp_server(Bridge& bridge, const Paths& paths, std::string name, std::string command,
                           std::vector<std::string> args, std::map<std::string, std::string> env) {
  {
    std::lock_guard edit(edit_mutex());
    fs::path p = config_path(paths);
    FileJson config = file_exists(p) ? load_for_edit(p) : FileJson::object();
    if (!config.is_object()) throw CommandError("Config ist kein Objekt");
    auto it = config.find("mcpServers");
    if (it == config.end() || it->is_null()) {
      config["mcpServers"] = FileJson::object();
    } else if (!it->is_object()) {
      throw CommandError("mcpServers in ~/.claude.json ist kein Objekt");
    }
    FileJson entry = FileJson::object();
    entry["type"] = "stdio";
    entry["command"] = command;
    entry["args"] = args;
    entry["env"] = env;
    config["mcpServers"][name] = std::move(entry);
    write_config(p, config);
  }
  log::out(fmt::format("✅ MCP-Server '{}' hinzugefügt", name));
  try {
    send_mcp_configs(bridge);
  } catch (const std::exception&) {
    log::ignored("the file is written; the daemon reads it when it starts");
  }
  return fmt::format("MCP-Server '{}' hinzugefügt", name);
}

std::string remove_mcp_server(Bridge& bridge, const Paths& paths, std::string name) {
  {
    std::lock_guard edit(edit_mutex());
    fs::path p = config_path(paths);
    if (!file_exists(p)) throw CommandError("~/.claude.json nicht vorhanden");
    FileJson config = load_for_edit(p);
    bool removed = false;
    if (config.is_object()) {
      auto it = config.find("mcpServers");
      if (it != config.end() && it->is_object() && it->contains(name)) {
        it->erase(name);
        removed = true;
      }
    }
    if (!removed) throw CommandError(fmt::format("MCP-Server '{}' nicht gefunden", name));
    write_config(p, config);
  }
  log::out(fmt::format("🗑️ MCP-Server '{}' entfernt", name));
  try {
    send_mcp_configs(bridge, true);
  } catch (const std::exception&) {
    log::ignored("the file is written; the daemon reads it when it starts");
  }
  return fmt::format("MCP-Server '{}' entfernt", name);
}

}  // namespace

void send_mcp_configs(Bridge& bridge, bool send_empty) {
  FileJson servers = read_mcp_servers(bridge.paths);
  bool has_servers = servers.is_object() && !servers.empty();
  if (!has_servers) {
    log::out("ℹ️ Keine MCP-Server in ~/.claude.json konfiguriert");
    if (!send_empty) return;
    servers = FileJson::object();
  } else {
    std::string names;
    for (auto it = servers.begin(); it != servers.end(); ++it) {
      if (!names.empty()) names += ", ";
      names += it.key();
    }
    log::out(fmt::format("🔌 MCP-Hub: {} Server gefunden: {}", servers.size(), names));
  }
  send_daemon_request(bridge, daemon_request::SetMcpServers{dump_json(servers)});
}

void register_mcp_commands(CommandTable& t) {
  define(t, "list_mcp_servers", list_mcp_servers);
  define(t, "add_mcp_server", add_mcp_server, {"name", "command", "args", "env"});
  define(t, "remove_mcp_server", remove_mcp_server, {"name"});
}

}  // namespace tandrel
