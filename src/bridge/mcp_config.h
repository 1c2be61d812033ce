#pragma once
// The MCP servers of the Claude CLI's "~/.claude.json" and their delivery to the daemon.
namespace tandrel {

struct Bridge;
class CommandTable;

// Reads `mcpServers` (of the bridge's paths) and sends it as "set-mcp-servers". An empty or missing list sends nothing,
// unless `send_empty` (the last server was just removed: the daemon must learn that).
// Throws CommandError with the reading or writing error.
void send_mcp_configs(Bridge& bridge, bool send_empty = false);

void register_mcp_commands(CommandTable& t);

}  // namespace tandrel
