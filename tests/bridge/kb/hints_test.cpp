// Knowledge hints for chat messages against the test MariaDB server: the topic gate, the block,
// the project order, the shown-ids memory, the failures, and the hints on the chat road.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <fstream>
#include <map>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "app/commands.h"
#include "bridge/message_hints.h"
#include "bridge_fixture.h"
#include "command/command.h"
#include "memory/context_store.h"
#include "memory/kb_client.h"
#include "memory/kb_hint_cache.h"
#include "memory/kb_session.h"
#include "memory/kb_settings.h"
#include "memory/knowledge_base.h"
#include "store/database.h"

namespace tandrel::test {
namespace {

std::map<std::string, std::string> server_env() {
  std::map<std::string, std::string> m;
  const char* dir = std::getenv("TANDREL_TEST_MARIADB_DIR");
  if (!dir) return m;
  std::ifstream in(std::string(dir) + "/connection.env");
  for (std::string line; std::getline(in, line);)
    if (auto eq = line.find('='); eq != std::string::npos) m[line.substr(0, eq)] = line.substr(eq + 1);
  return m;
}

struct Entry {
  std::string title;
  std::string content;
  std::optional<std::string> tags;
  int priority = 2;
  std::string category = "tipp";
  std::string status = "active";
};

// Every test: the CLAUDE_MYSQL_* variables name the test server, the table is empty and a new
// hint topic begins.
class MessageHints : public BridgeTest {
 protected:
  std::vector<Registrar> registrars() const override { return {register_store_commands}; }

  void SetUp() override {
    BridgeTest::SetUp();
    auto env = server_env();
    ASSERT_FALSE(env.empty()) << "no test MariaDB: run through ctest, or start tests/support/mariadb.sh and set "
                                 "TANDREL_TEST_MARIADB_DIR";
    for (const auto& [k, v] : env) {
      if (const char* old = std::getenv(k.c_str())) saved_[k] = old;
      ::setenv(k.c_str(), v.c_str(), 1);
    }
    admin().execute("DELETE FROM knowledge");
    reset_session_topic();
  }
  void TearDown() override {
    // The environment changes only once no bridge thread is left to read it.
    BridgeTest::TearDown();
    for (const char* k : {"CLAUDE_MYSQL_HOST", "CLAUDE_MYSQL_USER", "CLAUDE_MYSQL_PASS", "CLAUDE_MYSQL_DB"}) {
      if (auto it = saved_.find(k); it != saved_.end())
        ::setenv(k, it->second.c_str(), 1);
      else
        ::unsetenv(k);
    }
  }

  kb::Connection admin() { return kb::Connection::open(kb_settings_from_env(), std::chrono::seconds(10)); }
  std::int64_t seed(const Entry& e) {
    auto c = admin();
    c.execute("INSERT INTO knowledge (category, title, content, tags, priority, status) VALUES (?, ?, ?, ?, ?, ?)",
              {e.category, e.title, e.content, e.tags ? kb::Value(*e.tags) : kb::Value(nullptr),
               static_cast<std::int64_t>(e.priority), e.status});
    return static_cast<std::int64_t>(c.last_insert_id());
  }
  // The ids of the hints in a block, in order.
  static std::vector<std::int64_t> ids(const std::string& block) {
    std::vector<std::int64_t> out;
    for (std::size_t at = block.find("**#"); at != std::string::npos; at = block.find("**#", at + 3))
      out.push_back(std::stoll(block.substr(at + 3)));
    return out;
  }
  std::string hints(const std::string& message) { return build_message_hints(*ctx().knowledge, message, 5); }

  std::map<std::string, std::string> saved_;
};

TEST_F(MessageHints, LooksUpOnTheFirstMessageOfATopicAndThenEveryThird) {
  std::vector<std::int64_t> seeded;
  for (int i = 0; i < 8; ++i)
    seeded.push_back(seed({"Docker Hinweis " + std::to_string(i),
                           "Wenn der docker container nicht startet, hilft " + std::to_string(i), "docker", i + 1}));
  const std::string m = "docker container startet nicht";
  std::vector<std::vector<std::int64_t>> shown;
  for (int n = 1; n <= 10; ++n) shown.push_back(ids(hints(m)));
  // Counts 1, 4, 7 look up; 10 finds nothing new; at most three per block, none twice.
  EXPECT_EQ(shown[0], (std::vector<std::int64_t>{seeded[0], seeded[1], seeded[2]}));
  EXPECT_TRUE(shown[1].empty());
  EXPECT_TRUE(shown[2].empty());
  EXPECT_EQ(shown[3], (std::vector<std::int64_t>{seeded[3], seeded[4], seeded[5]}));
  EXPECT_EQ(shown[6], (std::vector<std::int64_t>{seeded[6], seeded[7]}));
  EXPECT_TRUE(shown[9].empty());
  EXPECT_EQ(tap_->count("🔍 Smart Hints v2 für '"), 3);
  EXPECT_EQ(kb_session().lock()->message_count, 10u);

  // A change of project starts a new count and forgets what was shown.
  reset_session_topic();
  EXPECT_FALSE(ids(hints(m)).empty());                             // 1
  EXPECT_TRUE(ids(hints(m)).empty());                              // 2
  EXPECT_FALSE(ids(hints(m + " unter nixos")).empty());            // project: count 1 again
  EXPECT_TRUE(tap_->has("🔀 Projekt-Wechsel erkannt: None → nixos — Reset Hints"));
  EXPECT_TRUE(ids(hints(m)).empty());
  EXPECT_TRUE(ids(hints(m)).empty());
  EXPECT_FALSE(ids(hints(m)).empty());                             // 4 since the change
}

TEST_F(MessageHints, TheQueryFollowsTheLatestTopicWords) {
  // Four messages of seven new words each: 28 words merged, the 20 most recent kept, and the 4th
  // message (a lookup) searches for the last six of them.
  std::vector<std::string> words;
  for (int i = 1; i <= 28; ++i) words.push_back(fmt::format("wq{:02}", i));
  std::int64_t hit = seed({"Neueste Themenwörter", "hier steht wq23 und wq28", std::nullopt, 1});
  std::vector<std::int64_t> shown;
  for (int m = 0; m < 4; ++m) {
    std::string message;
    for (int k = 0; k < 7; ++k) message += words[m * 7 + k] + " ";
    shown = ids(hints(message));
  }
  EXPECT_EQ(shown, std::vector<std::int64_t>{hit});
  EXPECT_EQ(kb_session().lock()->topic_keywords, std::vector<std::string>(words.begin() + 8, words.end()));
  EXPECT_TRUE(tap_->has("🔍 Smart Hints v2 für 'wq23 wq24 wq25 wq26 wq27 wq28': 1 Treffer, "));
  EXPECT_EQ(tap_->count("🔍 Smart Hints v2 für '"), 1);

  // A message without keywords searches for its own text, cut before the character that crosses
  // byte 100: the number behind it is not searched for.
  reset_session_topic();
  std::int64_t before = seed({"Zahl vorne", "zahl 12345", std::nullopt, 1});
  seed({"Zahl hinten", "zahl 67890", std::nullopt, 9});
  std::string message = "12345";
  while (message.size() < 98) message += " ab";
  ASSERT_EQ(message.size(), 98u);
  message += "€ 67890";
  shown = ids(hints(message));
  EXPECT_EQ(shown, std::vector<std::int64_t>{before});
  EXPECT_TRUE(tap_->has("🔍 Smart Hints v2 für '" + message.substr(0, 40) + "': 1 Treffer, "));
}

TEST_F(MessageHints, RendersTheBlockLineByLine) {
  std::int64_t a = seed({"Erster Treffer", "Inhalt eins\nzweite Zeile mit docker", "docker,build", 3, "fehler"});
  std::int64_t b = seed({"Zweiter Treffer", "Inhalt zwei docker", std::nullopt, 4});
  std::int64_t c = seed({"Dritter Treffer", "Inhalt drei docker", "", 5});
  seed({"Archiviert", "docker docker docker", "docker", 9, "tipp", "archived"});
  std::string block = hints("docker");
  EXPECT_EQ(block, "<knowledge-hints>\nRelevante KB-Einträge (3 Treffer):\n\n**#" + std::to_string(a) +
                       "** [fehler] Erster Treffer\nInhalt eins\nzweite Zeile mit docker\nTags: docker,build\n\n**#" +
                       std::to_string(b) + "** [tipp] Zweiter Treffer\nInhalt zwei docker\n\n**#" + std::to_string(c) +
                       "** [tipp] Dritter Treffer\nInhalt drei docker\n</knowledge-hints>");
  EXPECT_TRUE(tap_->has("🔍 Smart Hints v2 für 'docker': 3 Treffer, " + std::to_string(block.size()) + " Bytes"));
}

TEST_F(MessageHints, EntriesTaggedWithTheProjectComeFirst) {
  seed({"Allgemein wichtig", "dolibarr modul fehler", "allgemein", 1});
  std::int64_t tagged = seed({"Projektbezogen", "dolibarr modul fehler", "dolibarr,modul", 9});
  auto got = ids(hints("dolibarr modul fehler beim speichern"));
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0], tagged);
}

TEST_F(MessageHints, RemembersAtMostThirtyShownIds) {
  {
    auto s = kb_session().lock();
    for (int i = 0; i < 29; ++i) s->shown_kb_ids.push_back(1000000 + i);
  }
  for (int i = 0; i < 3; ++i) seed({"Eintrag " + std::to_string(i), "kubernetes pod kubernetes", "k8s", 5 - i});
  EXPECT_EQ(ids(hints("kubernetes pod")).size(), 3u);
  auto s = kb_session().lock();
  ASSERT_EQ(s->shown_kb_ids.size(), 30u);
  EXPECT_EQ(s->shown_kb_ids.front(), 1000002);
}

TEST_F(MessageHints, FailuresGiveNoHintsOrAnError) {
  // Nobody listens: no hints.
  ::setenv("CLAUDE_MYSQL_HOST", "127.0.0.3", 1);
  EXPECT_EQ(hints("docker"), "");
  EXPECT_TRUE(tap_->has("⚠️ KB-Hints: DB-Verbindung fehlgeschlagen: "));

  // A server that accepts but never greets: the wait ends at the connect limit (its text names
  // the usual three seconds).
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(3306);
  ::inet_pton(AF_INET, "127.0.0.4", &addr.sin_addr);
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(fd, 4), 0);
  ::setenv("CLAUDE_MYSQL_HOST", "127.0.0.4", 1);
  reset_session_topic();
  ctx().knowledge->lock()->waits = {.connect = std::chrono::milliseconds(300)};
  EXPECT_EQ(hints("docker"), "");
  ctx().knowledge->lock()->waits = {};
  EXPECT_TRUE(tap_->has("⚠️ KB-Hints: DB-Timeout (3s)"));
  ::close(fd);

  // A database without the table: the statement fails and says why.
  ::setenv("CLAUDE_MYSQL_HOST", server_env()["CLAUDE_MYSQL_HOST"].c_str(), 1);
  ::setenv("CLAUDE_MYSQL_DB", "claude_bare", 1);
  reset_session_topic();
  try {
    hints("docker");
    FAIL() << "a missing table gave no error";
  } catch (const CommandError& e) {
    EXPECT_NE(std::string(e.what()).find("knowledge"), std::string::npos) << e.what();
  }
}

TEST_F(MessageHints, TheChatRoadAppendsTheHintsToTheStickyContext) {
  script(R"({"on":{"message":[{"echo":true}]}})");
  {
    auto db = ctx().db->lock();
    ensure_context_tables(*db);
    db->prepare(
          "INSERT INTO sticky_context (key, value, priority, updated_at) VALUES ('user_info', 'Testerin', 1, 'x')")
        .run();
  }
  seed({"Portainer Stack", "portainer stack neu deployen", "portainer", 3});
  std::string sticky = build_sticky_context_text(ctx().db.get()).value();

  // The start of the bridge opens a new topic, so this first message looks up.
  app().call("send_message", {{"message", "portainer stack hängt"}});
  ASSERT_TRUE(wait_requests(1));
  auto request = nlohmann::json::parse(requests()[0]);
  std::string context = request["context"];
  ASSERT_EQ(context.rfind(sticky + "\n\n<knowledge-hints>\n", 0), 0u) << context;
  std::string block = context.substr(sticky.size() + 2);
  EXPECT_TRUE(tap_->has("💡 KB-Hints an Context angehängt (~" + std::to_string(block.size()) + " Bytes)"));

  // The second message of the topic looks nothing up: the sticky text alone.
  app().call("send_message", {{"message", "portainer stack hängt immer noch"}});
  ASSERT_TRUE(wait_requests(2));
  EXPECT_EQ(nlohmann::json::parse(requests()[1])["context"], sticky);
}

TEST_F(MessageHints, TheStickyContextStartJoinsTheProjectHints) {
  kb_hint_cache().clear();
  seed({"Offener Workaround", "tandrel fehler workaround aktiv", "tandrel", 3});
  app().call("set_setting", {{"key", "current_project_name"}, {"value", "tandrel"}});
  Json summary = app().call("init_sticky_context");
  EXPECT_TRUE(summary["loaded"].get<bool>());
  EXPECT_EQ(summary["entries"], 0);
  ASSERT_TRUE(wait_requests(1));
  auto request = nlohmann::json::parse(requests()[0]);
  std::string context = request["context"];
  EXPECT_EQ(context.rfind("<knowledge-hints>", 0), 0u) << context;
  EXPECT_EQ(summary["estimated_tokens"], context.size() / 4);
  EXPECT_TRUE(tap_->has("📋 Proaktive Session-Hints: " + std::to_string(context.size()) + " Bytes"));
}

}  // namespace
}  // namespace tandrel::test
