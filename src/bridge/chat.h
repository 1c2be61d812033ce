#pragma once
// Sending one chat message to the daemon with its sticky context, hints and resume id.
#include <string>

namespace tandrel {

struct AppContext;
class CommandTable;

// Answers "Nachricht gesendet. Antwort folgt über Events."; throws CommandError with the start
// error, "Bridge nicht verbunden" or the write error.
std::string send_chat_message(AppContext& app, const std::string& message);

void register_chat_commands(CommandTable& t);    // send_message, init_sticky_context
void register_offline_queue_commands(CommandTable& t);

}  // namespace tandrel
