#pragma once
// Sending one chat message to the daemon with its sticky context, hints and resume id.
#include <optional>
#include <string>

#include "util/shared.h"

namespace tandrel {

struct Bridge;
class CommandTable;
class Database;

// `session_id` is the session the message was asked in (none: the active one): it resumes only
// that session's own conversation, and the answer is counted there. Answers "Nachricht gesendet.
// Antwort folgt über Events."; throws CommandError with the start error, "Bridge nicht verbunden"
// or the write error.
std::string send_chat_message(Shared<Bridge>& bridge, Shared<Database>& db, const std::string& message,
                              std::optional<std::string> session_id);

void register_chat_commands(CommandTable& t);    // send_message, get_running_answer, init_sticky_context
void register_offline_queue_commands(CommandTable& t);

}  // namespace tandrel
