#pragma once
// The conversation's one owner: the answer that runs and the questions that wait. A question goes
// to the daemon only when no answer runs and none waits before it; the others wait in the queue
// table, in the order asked, whichever session they belong to, and leave one at a time, each
// after the answer before it has ended (its result and the last agent's stop or "all-stopped",
// a stop, or the loss of the daemon). An answer is stored in the session its question was asked
// in when it ends, whether or not a page is there to see it.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bridge/state.h"
#include "util/shared.h"

namespace tandrel {

struct Bridge;
class Database;
struct QueuedMessagePayload;

// The chat's question `message` of the session `session_id` (none: the active one), stored as the
// user message `question_id` when it goes (none: not stored, the caller has it). It goes now, or
// waits while an answer runs or other questions wait. Without a session a question adds to the
// answer that runs, as a caller that knows no session means. Answers "Nachricht gesendet.
// Antwort folgt über Events." or "Nachricht wartet auf das Ende der laufenden Antwort."; throws
// CommandError with the start or write error (a waiting question stays waiting).
std::string ask_question(Bridge& bridge, Shared<Database>& db, const std::string& message,
                         std::optional<std::string> session_id, std::optional<std::string> question_id);

// The answer that runs, if any.
std::optional<RunningAnswer> running_answer(Bridge& bridge);
bool answer_running(Bridge& bridge);
// The agents the daemon runs.
std::vector<AgentInfo> running_agents(Bridge& bridge);
// Puts `answer` on record as the one that runs; answers the one it replaces.
std::optional<RunningAnswer> record_answer(Bridge& bridge, std::optional<RunningAnswer> answer);

enum class AnswerEnd { Result, NoResult, Stopped, Lost };

// Ends the running answer, if any: stores it, says so ("answer-ended") and lets the next waiting
// question go. A stop also drops the questions waiting in the stopped answer's session; the loss
// of the daemon adds the chat's notice and keeps every waiting question for the next link.
void end_answer(Bridge& bridge, AnswerEnd how);

// The stop: ends the running answer as stopped, then tells the daemon to stop its agents.
void stop_answer(Bridge& bridge);

// A link to a daemon is there (again): the first waiting question goes, if none is answered.
void resume_waiting(Bridge& bridge);

// The waiting questions, oldest first.
std::vector<QueuedMessagePayload> waiting_questions(Shared<Database>& db);

void register_conversation_commands(class CommandTable& t);  // get_waiting_messages, discard_waiting_messages

}  // namespace tandrel
