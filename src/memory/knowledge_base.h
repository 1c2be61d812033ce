#pragma once
// The `knowledge` table of the MySQL knowledge base: its entry record and the operations of the
// knowledge commands. Every operation opens its own connection and closes it before it answers.
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "command/command.h"
#include "command/record.h"
#include "memory/kb_client.h"
#include "util/shared.h"

namespace tandrel {

struct KnowledgeEntry {
  std::int64_t id = 0;
  std::string category;
  std::string title;
  std::string content;
  std::optional<std::string> tags;
  std::int32_t priority = 0;  // 1 "Kritisch" is the most important; lists put it first
  std::string status;
  std::optional<std::string> related_ids;
  std::optional<std::string> source;
  std::string created_at;  // "%Y-%m-%d %H:%M:%S"
  std::string updated_at;
};

constexpr auto describe(std::type_identity<KnowledgeEntry>) {
  using E = KnowledgeEntry;
  return record<E>("KnowledgeEntry", field("id", &E::id), field("category", &E::category), field("title", &E::title),
                   field("content", &E::content), field("tags", &E::tags), field("priority", &E::priority),
                   field("status", &E::status), field("related_ids", &E::related_ids), field("source", &E::source),
                   field("created_at", &E::created_at), field("updated_at", &E::updated_at));
}

struct KnowledgeSearchResult {
  KnowledgeEntry entry;
  double relevance = 0;
};

constexpr auto describe(std::type_identity<KnowledgeSearchResult>) {
  using R = KnowledgeSearchResult;
  return record<R>("KnowledgeSearchResult", field("entry", &R::entry), field("relevance", &R::relevance));
}

struct KnowledgeCategoryCount {
  std::string name;
  std::int64_t count = 0;
};

constexpr auto describe(std::type_identity<KnowledgeCategoryCount>) {
  using C = KnowledgeCategoryCount;
  return record<C>("KnowledgeCategoryCount", field("name", &C::name), field("count", &C::count));
}

// The argument of `save_knowledge`; other members of the JSON object are ignored.
struct NewKnowledge {
  std::string category;
  std::string title;
  std::string content;
  std::optional<std::string> tags;
  std::optional<std::int32_t> priority;  // 2 when absent
  std::optional<std::string> source;
};

constexpr auto describe(std::type_identity<NewKnowledge>) {
  using N = NewKnowledge;
  return record<N>("NewKnowledge", field("category", &N::category), field("title", &N::title),
                   field("content", &N::content), field("tags", &N::tags), field("priority", &N::priority),
                   field("source", &N::source));
}

// "SELECT id, category, …, updated_at": the columns of the entry record, in record order; every
// entry statement selects them.
const std::string& knowledge_select();

// The first eleven cells of a row in the order above. A NULL in a required column, text that is
// not UTF-8 or a date that is no date fails with a KbError naming the column.
KnowledgeEntry knowledge_entry_from_row(const kb::Row& row);

// The knowledge base's managed state: what its operations may wait. The defaults are the
// production values; tests shorten them.
struct KnowledgeBase {
  kb::Waits waits;
};

// What one knowledge-base operation connects with: the settings of the environment, read when the
// pool is made. Nothing connects until a connection is asked for; every operation makes its own
// pool and drops it when it is done, so nothing is kept open between operations.
class MysqlPool {
 public:
  MysqlPool(KbSettings settings, kb::Waits waits) : settings_(std::move(settings)), waits_(waits) {}
  const KbSettings& settings() const { return settings_; }
  // Bounded by the waits: a server that accepts and never answers fails the operation instead of
  // holding its worker. Throws kb::KbTimeout or kb::KbError.
  kb::Connection get_conn() const { return kb::Connection::open(settings_, waits_.connect, waits_.io); }

 private:
  KbSettings settings_;
  kb::Waits waits_;
};

// The environment's settings with the knowledge base's waits.
MysqlPool create_mysql_pool(Shared<KnowledgeBase>& kb);

// The connection of the hint lookups, which must never hold up a chat: a timeout or a failed
// connection is logged ("⚠️ KB-Hints: …") and gives nothing.
std::optional<kb::Connection> connect_for_hints(Shared<KnowledgeBase>& kb);

// The knowledge commands. A limit that is absent takes the command's default (20 for the search,
// 10 for the recent entries).
std::vector<KnowledgeSearchResult> search_knowledge(Shared<KnowledgeBase>& kb, const std::string& query,
                                                    const std::optional<std::string>& category,
                                                    std::optional<std::uint64_t> limit);
std::optional<KnowledgeEntry> get_knowledge(Shared<KnowledgeBase>& kb, std::int64_t id);
std::int64_t save_knowledge(Shared<KnowledgeBase>& kb, const NewKnowledge& entry);
std::vector<KnowledgeCategoryCount> knowledge_categories(Shared<KnowledgeBase>& kb);
std::vector<KnowledgeEntry> recent_knowledge(Shared<KnowledgeBase>& kb, std::optional<std::uint64_t> limit,
                                             const std::optional<std::string>& category);
// "Verbunden! {} Einträge in der Wissensbasis"; throws CommandError "Verbindungsfehler: …".
std::string test_knowledge_connection(Shared<KnowledgeBase>& kb);

}  // namespace tandrel
