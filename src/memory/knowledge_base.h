#pragma once
// The `knowledge` table of the MySQL knowledge base: its entry record and the operations of the
// knowledge commands. Every operation opens its own connection and closes it before it answers.
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "command/command.h"
#include "memory/kb_client.h"

namespace tandrel {

struct KnowledgeEntry {
  std::int64_t id = 0;
  std::string category;
  std::string title;
  std::string content;
  std::optional<std::string> tags;
  std::int32_t priority = 0;
  std::string status;
  std::optional<std::string> related_ids;
  std::optional<std::string> source;
  std::string created_at;  // "%Y-%m-%d %H:%M:%S"
  std::string updated_at;
};

struct KnowledgeSearchResult {
  KnowledgeEntry entry;
  double relevance = 0;
};

struct KnowledgeCategoryCount {
  std::string name;
  std::int64_t count = 0;
};

// The argument of `save_knowledge`; other members of the JSON object are ignored.
struct NewKnowledge {
  std::string category;
  std::string title;
  std::string content;
  std::optional<std::string> tags;
  std::optional<std::int32_t> priority;  // 2 when absent
  std::optional<std::string> source;
};

void to_json(Json& j, const KnowledgeEntry& e);
void to_json(Json& j, const KnowledgeSearchResult& r);
void to_json(Json& j, const KnowledgeCategoryCount& c);

// The column list that every entry statement selects, in record order.
inline constexpr const char* kKnowledgeColumns =
    "SELECT id, category, title, content, tags, priority, status,\n"
    "related_ids, source, created_at, updated_at";

// The first eleven cells of a row in the order above. A NULL in a required column, text that is
// not UTF-8 or a date that is no date fails with a KbError naming the column.
KnowledgeEntry knowledge_entry_from_row(const kb::Row& row);

// What one knowledge-base operation connects with: the settings of the environment, read when the
// pool is made. Nothing connects until a connection is asked for; every operation makes its own
// pool and drops it when it is done, so nothing is kept open between operations.
class MysqlPool {
 public:
  explicit MysqlPool(KbSettings settings) : settings_(std::move(settings)) {}
  const KbSettings& settings() const { return settings_; }
  // Bounded like every operation (kb::kConnectWait, then kb::kIoWait per read or write): a server
  // that accepts and never answers fails the operation instead of holding its worker.
  // Throws kb::KbTimeout or kb::KbError.
  kb::Connection get_conn() const { return kb::Connection::open(settings_, kb::kConnectWait); }

 private:
  KbSettings settings_;
};

MysqlPool create_mysql_pool();

// The connection of the hint lookups, which must never hold up a chat: a timeout or a failed
// connection is logged ("⚠️ KB-Hints: …") and gives nothing.
std::optional<kb::Connection> connect_for_hints();

std::vector<KnowledgeSearchResult> search_knowledge(const std::string& query, const std::optional<std::string>& category,
                                                    std::uint64_t limit);
std::optional<KnowledgeEntry> get_knowledge(std::int64_t id);
std::int64_t save_knowledge(const NewKnowledge& entry);
std::vector<KnowledgeCategoryCount> knowledge_categories();
std::vector<KnowledgeEntry> recent_knowledge(std::uint64_t limit, const std::optional<std::string>& category);
// "Verbunden! {} Einträge in der Wissensbasis"; throws CommandError "Verbindungsfehler: …".
std::string test_knowledge_connection();

}  // namespace tandrel
