#pragma once
// The store's command groups; register_store_commands (commands.cpp) adds them all.
namespace tandrel {
class CommandTable;

void register_session_commands(CommandTable& t);  // sessions
void register_message_commands(CommandTable& t);  // messages, compaction, clearing
void register_project_commands(CommandTable& t);  // projects
void register_monitor_commands(CommandTable& t);  // monitor events
void register_error_commands(CommandTable& t);    // error tracker

}  // namespace tandrel
