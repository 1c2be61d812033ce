#pragma once
// Sending one chat message to the daemon with its sticky context, hints and resume id.
#include <optional>
#include <string>

#include "bridge/state.h"
#include "util/shared.h"

namespace tandrel {

struct Bridge;
class CommandTable;
class Database;

// Sends the line of a chat question with its sticky context, hints and the resume id of
// `session_id` (none: the active session's). `begin` is the answer it begins, on record before the
// line leaves; a failed write puts back what was on record before. Throws CommandError.
void send_question_line(Bridge& bridge, Shared<Database>& db, const std::string& message,
                        std::optional<std::string> session_id, std::optional<RunningAnswer> begin);

// The offline queue's road. `session_id` is the session the message was asked in (none: the active one): it resumes only
// that session's own conversation, and the answer is counted there. Answers "Nachricht gesendet.
// Antwort folgt über Events."; throws CommandError with the start error, "Bridge nicht verbunden"
// or the write error.
std::string send_chat_message(Bridge& bridge, Shared<Database>& db, const std::string& message,
                              std::optional<std::string> session_id);

void register_chat_commands(CommandTable& t);  // send_message, get_running_answer, init_sticky_context
void register_offline_queue_commands(CommandTable& t);

}  // namespace tandrel
