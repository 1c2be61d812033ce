#pragma once
// Each subsystem names its commands in one register function; the application table holds them all.
namespace tandrel {
class CommandTable;

void register_core_commands(CommandTable& t);     // src/app/core_commands.cpp
void register_store_commands(CommandTable& t);    // src/store
void register_guard_commands(CommandTable& t);    // src/guard
void register_memory_commands(CommandTable& t);   // src/memory (local store side)
void register_knowledge_commands(CommandTable& t); // src/memory (knowledge base side)
void register_bridge_commands(CommandTable& t);   // src/bridge
void register_desktop_commands(CommandTable& t);  // src/desktop
void register_update_commands(CommandTable& t);   // src/update
void register_voice_commands(CommandTable& t);    // src/desktop/voice.cpp
void register_window_commands(CommandTable& t);   // src/desktop/windows.cpp

// The whole table of the application.
void register_all_commands(CommandTable& t);
}  // namespace tandrel
