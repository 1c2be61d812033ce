#pragma once
// The queue table: messages kept in the local database with the session they belong to. It holds
// two lists: the offline queue, sent by a flush, and the chat's waiting questions, sent one at a
// time by the conversation, each after the answer before it has ended. The caller holds the
// Database lock.
#include <optional>
#include <string>
#include <vector>

#include "command/event_table.h"

namespace tandrel {

class Database;

namespace queue_table {

enum class List { Offline, Waiting };

void ensure(Database& db);
void insert(Database& db, const QueuedMessagePayload& q, List list);
// Oldest first.
std::vector<QueuedMessagePayload> load(Database& db, List list);
// Removes the row; false when it was no longer there.
bool take(Database& db, const std::string& id);

}  // namespace queue_table
}  // namespace tandrel
