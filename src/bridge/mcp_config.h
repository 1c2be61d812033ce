#pragma once
// The MCP servers of the Claude CLI's "~/.claude.json" and their delivery to the daemon.
namespace tandrel {

struct AppContext;
class CommandTable;

// Reads `mcpServers` and sends it as "set-mcp-servers". An empty or missing list sends nothing,
// unless `send_empty` (the last server was just removed: the daemon must learn that).
// Throws CommandError with the reading or writing error.
void send_mcp_configs(AppContext& app, bool send_empty = false);

void register_mcp_commands(CommandTable& t);

}  // namespace tandrel
