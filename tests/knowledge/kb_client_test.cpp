// The knowledge-base client against the real test server, a closed port and a silent server.
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>

#include "kb_fixture.h"
#include "memory/kb_client.h"
#include "test_app.h"

namespace tandrel {
namespace {

using namespace std::chrono_literals;
using test::KbTest;

TEST_F(KbTest, PasswordWithAddressCharactersLogsInAsGiven) {
  KbSettings s = settings();
  // The fixture's password holds "@", "/", "?", "#" and ":", which an address text would misread.
  for (char c : std::string("@/?#:")) EXPECT_NE(s.password.find(c), std::string::npos) << c;
  // No value means connecting without a time limit, the other value a limit of three seconds. Both
  // ways have to pass the password on unchanged.
  for (auto wait : {std::optional<std::chrono::milliseconds>{}, std::optional<std::chrono::milliseconds>{3000ms}}) {
    auto conn = kb::Connection::open(s, wait);
    auto rows = conn.query("SELECT CURRENT_USER(), DATABASE()");
    ASSERT_EQ(rows.size(), 1u);
    // CURRENT_USER() names the account the server matched at login, with its host pattern, so it
    // is "%" and not the address of the client.
    EXPECT_EQ(kb::as_text(rows[0][0]), "claude@%");
    EXPECT_EQ(kb::as_text(rows[0][1]), "claude");
  }
}

TEST_F(KbTest, ConnectionFailuresCarryTheClientsText) {
  struct Case {
    const char* name;
    KbSettings settings;
    const char* expected;
  };
  // Each case changes one setting of a working set, so the expected text can only come from that
  // change.
  KbSettings wrong_password = settings();
  wrong_password.password += "x";
  KbSettings wrong_user = settings();
  wrong_user.user = "niemand";
  KbSettings unknown_db = settings();
  unknown_db.database = "gibt_es_nicht";
  KbSettings closed = settings();
  closed.host = test::closed_host();
  const Case cases[] = {
      {"wrong password", wrong_password, "Access denied for user 'claude'"},
      {"wrong user", wrong_user, "Access denied for user 'niemand'"},
      {"unknown database", unknown_db, "gibt_es_nicht"},
      {"closed port", closed, "Can't connect to server on"},
  };
  for (const auto& c : cases) {
    for (auto wait : {std::optional<std::chrono::milliseconds>{}, std::optional<std::chrono::milliseconds>{3000ms}}) {
      SCOPED_TRACE(std::string(c.name) + (wait ? " (bounded)" : " (unbounded)"));
      // A timeout is reported separately from other errors. The servers in these cases answer or
      // refuse at once, so running into the limit would mean that the real cause was lost.
      try {
        kb::Connection::open(c.settings, wait);
        ADD_FAILURE() << "connected";
      } catch (const kb::KbTimeout& e) {
        ADD_FAILURE() << "timeout instead of the failure: " << e.what();
      } catch (const kb::KbError& e) {
        EXPECT_NE(std::string(e.what()).find(c.expected), std::string::npos) << e.what();
      }
    }
  }
}

TEST_F(KbTest, SilentServerRunsIntoTheConnectLimit) {
  // This server listens but never accepts. The kernel still completes the TCP handshake for a
  // listening socket, so the client is connected and then waits for a greeting that does not come.
  test::SilentServer silent;
  KbSettings s = settings();
  s.host = silent.host();
  EXPECT_THROW(kb::Connection::open(s, 200ms), kb::KbTimeout);
  // The TCP connect itself succeeds at once; only the missing greeting runs out the time.
  EXPECT_THROW(kb::Connection::open(s, 1ms), kb::KbTimeout);
}

// Looking the host name up is part of getting the connection: a name server that never answers
// runs into the same limit, and a name the hosts file knows still connects. The files of the
// resolver are swapped in a private mount namespace of a child process.
TEST_F(KbTest, NameLookupIsPartOfTheConnectLimit) {
  test::SilentNameServer dns;
  // Ports below 1024 are normally reserved for privileged processes, so an ordinary user skips
  // this test.
  if (!dns.ok()) GTEST_SKIP() << "a name server on port 53 needs root";
  test::TempDir dir;
  const auto resolv = dir / "resolv.conf";
  const auto hosts = dir / "hosts";
  // Both streams are temporaries that close at the end of their statement, so the files are
  // complete on disk before the child mounts them.
  std::ofstream(resolv) << "nameserver " << dns.host() << "\n";
  std::ofstream(hosts) << settings().host << " wissensbasis.lokal\n";

  // The child cannot report through the parent's test framework, so its outcome travels as an exit
  // status. The value for a missing namespace is kept apart because it leads to a skip, not a
  // failure.
  enum : int {
    kAsExpected = 0,
    kNamedHostFailed = 1,
    kSilentConnected = 2,
    kSilentFailedOtherwise = 3,
    kNoNamespace = 77
  };
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // The order matters: first an own mount namespace, then all mounts made private so that
    // nothing spreads back to the parent's, and only then the two files laid over the real ones.
    // The first step that fails ends the chain.
    if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        mount(resolv.c_str(), "/etc/resolv.conf", nullptr, MS_BIND, nullptr) != 0 ||
        mount(hosts.c_str(), "/etc/hosts", nullptr, MS_BIND, nullptr) != 0)
      _exit(kNoNamespace);
    KbSettings named = settings();
    // The known name goes first. If it connects, the replaced hosts file is in use and name lookup
    // works at all, so the failure expected next cannot be blamed on the setup.
    named.host = "wissensbasis.lokal";
    try {
      kb::Connection::open(named, 3000ms).query("SELECT 1");
    } catch (const std::exception&) {
      _exit(kNamedHostFailed);
    }
    KbSettings unknown = settings();
    // This name is not in the hosts file, so the lookup goes to the silent name server. Only
    // KbTimeout counts as success; any other error means the lookup ended for a reason other than
    // the limit.
    unknown.host = "wissensbasis.stumm.test";
    try {
      kb::Connection::open(unknown, 300ms);
      _exit(kSilentConnected);
    } catch (const kb::KbTimeout&) {
      _exit(kAsExpected);
    } catch (const std::exception&) {
      _exit(kSilentFailedOtherwise);
    }
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  // A child killed by a signal has no exit status to read, so this is checked before the status is
  // used.
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == kNoNamespace) GTEST_SKIP() << "no private mount namespace here";
  EXPECT_EQ(WEXITSTATUS(status), kAsExpected)
      << "1: the named host did not connect, 2: connected through a silent name server, "
         "3: failed otherwise than by the time limit";
}

TEST_F(KbTest, StatementsAfterABoundedConnectHaveNoTimeLimit) {
  auto conn = kb::Connection::open(settings(), 300ms);
  // Longer than the connect limit: a read limit left over from connecting would cut it off.
  auto rows = conn.query("SELECT SLEEP(1.2), ?", {std::string("fertig")});
  ASSERT_EQ(rows.size(), 1u);
  // SLEEP returns 0 after its full time and 1 when interrupted, so 0 shows that the 1.2 seconds,
  // four times the connect limit, really passed.
  EXPECT_EQ(kb::as_int(rows[0][0]), 0);
  EXPECT_EQ(kb::as_text(rows[0][1]), "fertig");
}

TEST_F(KbTest, ValuesTravelTypedInBothProtocols) {
  auto conn = admin();
  // The title mixes quotes, a statement separator, a placeholder sign and characters of two and
  // four bytes. It must come back byte for byte.
  const std::string tricky = "x'); DROP TABLE knowledge; -- \"?\" ü 😀";
  auto id = seed({.category = "typ",
                  .title = tricky,
                  .content = "c",
                  .tags = std::nullopt,
                  .priority = -7,
                  .created_at = "2024-05-01 09:30:00.654321",
                  .updated_at = "2024-12-31 23:59:59"});
  const char* sql_prepared =
      "SELECT id, title, tags, priority, created_at, updated_at, 1.5 * 2, CAST(3.25 AS DECIMAL(5,2)), NULL "
      "FROM knowledge WHERE id = ?";
  auto prepared = conn.query(sql_prepared, {id});
  // Without parameters the statement goes through the plain text protocol, where the server sends
  // values as text; with a parameter it is prepared and values arrive in binary form. The same
  // checks run on both results, so callers need not know which was used.
  auto plain = conn.query(
      "SELECT id, title, tags, priority, created_at, updated_at, 1.5 * 2, CAST(3.25 AS DECIMAL(5,2)), NULL "
      "FROM knowledge WHERE id = " +
      std::to_string(id));
  for (const auto* rows : {&prepared, &plain}) {
    ASSERT_EQ(rows->size(), 1u);
    const auto& r = rows->front();
    EXPECT_EQ(kb::as_int(r[0]), id);
    EXPECT_EQ(kb::as_text(r[1]), tricky);
    EXPECT_EQ(kb::as_opt_text(r[2]), std::nullopt);
    EXPECT_EQ(kb::as_int(r[3]), -7);
    EXPECT_EQ(kb::as_text(r[4]), "2024-05-01 09:30:00");  // the fraction dropped
    EXPECT_EQ(kb::as_text(r[5]), "2024-12-31 23:59:59");
    EXPECT_DOUBLE_EQ(kb::as_double(r[6]), 3.0);
    EXPECT_DOUBLE_EQ(kb::as_double(r[7]), 3.25);
    EXPECT_TRUE(std::holds_alternative<std::nullptr_t>(r[8]));
    // Conversions are strict: as_text refuses NULL, so nullable columns need as_opt_text, and
    // as_int refuses a text that is not a number.
    EXPECT_THROW(kb::as_text(r[8]), kb::KbError);
    EXPECT_THROW(kb::as_int(r[1]), kb::KbError);
  }
  auto count = conn.query("SELECT COUNT(*) FROM knowledge");
  ASSERT_EQ(count.size(), 1u);
  // The table still exists and holds one row, so the statement inside the title was stored and not
  // executed.
  EXPECT_EQ(kb::as_int(count[0][0]), 1);
}

TEST_F(KbTest, LongTextsComeBackWhole) {
  std::string big(200000, 'a');
  // The different ending makes a cut visible: a result shortened to some buffer size would lose
  // it.
  big += "ende";
  auto id = seed({.title = "gross", .content = big});
  auto rows = admin().query("SELECT content, SUBSTRING(content, 1, 300) FROM knowledge WHERE id = ?", {id});
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(kb::as_text(rows[0][0]), big);
  EXPECT_EQ(kb::as_text(rows[0][1]).size(), 300u);
}

TEST_F(KbTest, ExecuteReportsAffectedRowsAndTheInsertId) {
  auto conn = admin();
  EXPECT_EQ(conn.execute("INSERT INTO knowledge (category, title, content) VALUES (?, ?, ?)",
                         {std::string("a"), std::string("t"), std::string("c")}),
            1u);
  // The id belongs to the connection that did the insert, so it is read from the same object
  // before further statements run.
  auto id = conn.last_insert_id();
  EXPECT_GT(id, 0u);
  EXPECT_EQ(conn.execute("UPDATE knowledge SET priority = ? WHERE id = ?", {std::int64_t{9}, std::int64_t(id)}), 1u);
  // Matching no row is not an error; it just counts as 0.
  EXPECT_EQ(conn.execute("DELETE FROM knowledge WHERE id = ?", {std::int64_t{-1}}), 0u);
  EXPECT_EQ(conn.execute("DELETE FROM knowledge"), 1u);
  try {
    conn.query("SELECT nope FROM knowledge WHERE id = ?", {std::int64_t{1}});
    ADD_FAILURE() << "no error";
  } catch (const kb::KbError& e) {
    EXPECT_NE(std::string(e.what()).find("Unknown column 'nope'"), std::string::npos) << e.what();
  }
}

TEST_F(KbTest, ServerThatStopsAnsweringAfterTheLoginRunsIntoTheReadLimit) {
  test::StallingServer stalling;
  KbSettings s = settings();
  s.host = stalling.host();
  for (auto wait : {std::optional<std::chrono::milliseconds>{}, std::optional<std::chrono::milliseconds>{3000ms}}) {
    SCOPED_TRACE(wait ? "bounded connect" : "unbounded connect");
    // The third argument limits the wait for answers and is independent of the connect limit, so
    // it has to hold with and without the latter. The prepared statement below gets a new
    // connection because this one has already failed in the middle of an answer.
    auto conn = kb::Connection::open(s, wait, 1s);
    // Plain text protocol and prepared statements alike.
    EXPECT_THROW(conn.query("SELECT COUNT(*) FROM knowledge"), kb::KbError);
    auto again = kb::Connection::open(s, wait, 1s);
    EXPECT_THROW(again.query("SELECT id FROM knowledge WHERE id = ?", {std::int64_t{1}}), kb::KbError);
  }
}

}  // namespace
}  // namespace tandrel
