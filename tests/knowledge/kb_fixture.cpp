#include "kb_fixture.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <random>
#include <tuple>
#include <utility>

#include "app/commands.h"
#include "memory/kb_hint_cache.h"

namespace tandrel::test {
namespace {

std::string random_loopback() {
  static std::mt19937 rng{std::random_device{}()};
  std::uniform_int_distribution<int> part(1, 254);
  return "127." + std::to_string(part(rng)) + "." + std::to_string(part(rng)) + "." + std::to_string(part(rng));
}

// A missing value becomes SQL NULL, while an empty string stays an empty string; the hint tests
// rely on both.
kb::Value opt(const std::optional<std::string>& v) {
  if (v) return *v;
  return nullptr;
}

// Port 3306 on one loopback address.
sockaddr_in mysql_address(const std::string& host) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(3306);
  inet_pton(AF_INET, host.c_str(), &a.sin_addr);
  return a;
}

// A listening socket on port 3306 of a random free loopback address, and that address.
std::pair<int, std::string> listen_on_free_loopback(const char* what) {
  // A taken address is simply replaced by another random one, up to fifty times. On success the
  // open socket passes to the caller, who has to close it.
  for (int i = 0; i < 50; ++i) {
    std::string host = random_loopback();
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a = mysql_address(host);
    if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && listen(fd, 16) == 0) return {fd, host};
    close(fd);
  }
  throw std::runtime_error(std::string("no loopback address free for a ") + what);
}

}  // namespace

const std::map<std::string, std::string>& kb_server_env() {
  // The file is read on the first call and kept for the whole process. Without the variable the
  // map stays empty, which SetUp turns into a failure that explains the setup.
  static const std::map<std::string, std::string> env = [] {
    std::map<std::string, std::string> m;
    const char* dir = std::getenv("TANDREL_TEST_MARIADB_DIR");
    if (!dir) return m;
    std::ifstream in(std::string(dir) + "/connection.env");
    std::string line;
    while (std::getline(in, line)) {
      // Only the first "=" separates, so "KEY=a=b" gives the value "a=b". Lines without one are
      // ignored.
      auto eq = line.find('=');
      if (eq != std::string::npos) m[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return m;
  }();
  return env;
}

std::string closed_host() {
  for (int i = 0; i < 50; ++i) {
    std::string host = random_loopback();
    // The test server's own address is passed over without trying it.
    if (host == kb_server_env().at("CLAUDE_MYSQL_HOST")) continue;
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a = mysql_address(host);
    // Only a refusal proves that nobody listens there. errno is read before close, which could
    // overwrite it.
    bool refused = connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 && errno == ECONNREFUSED;
    close(fd);
    if (refused) return host;
  }
  throw std::runtime_error("no closed loopback address found");
}

SilentServer::SilentServer() { std::tie(fd_, host_) = listen_on_free_loopback("silent server"); }

SilentServer::~SilentServer() {
  if (fd_ >= 0) close(fd_);
}

namespace {

// One protocol packet: three bytes of length, the sequence number, the payload.
bool send_packet(int fd, std::uint8_t seq, const std::string& payload) {
  std::string p;
  p.push_back(static_cast<char>(payload.size() & 0xff));
  p.push_back(static_cast<char>((payload.size() >> 8) & 0xff));
  p.push_back(static_cast<char>((payload.size() >> 16) & 0xff));
  p.push_back(static_cast<char>(seq));
  p += payload;
  return send(fd, p.data(), p.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(p.size());
}

// recv may deliver less than asked for, so it is repeated until all bytes are there. An error or a
// closed connection gives false.
bool read_exactly(int fd, char* buf, std::size_t n) {
  while (n > 0) {
    ssize_t r = recv(fd, buf, n, 0);
    if (r <= 0) return false;
    buf += r;
    n -= static_cast<std::size_t>(r);
  }
  return true;
}

// The content is read and thrown away, since any login is accepted. A header of 2c 01 00 means a
// body of 300 bytes; the fourth byte, the sequence number, is ignored.
bool read_packet(int fd) {
  unsigned char head[4];
  if (!read_exactly(fd, reinterpret_cast<char*>(head), 4)) return false;
  std::string body(head[0] | (head[1] << 8) | (head[2] << 16), '\0');
  return read_exactly(fd, body.data(), body.size());
}

// Protocol 10 greeting offering mysql_native_password and no TLS.
std::string greeting() {
  std::string g;
  g.push_back(10);
  g += std::string("5.7.0-stalling") + '\0';
  // The length is given explicitly because a plain C string would end at the first zero byte.
  g += std::string("\x01\x00\x00\x00", 4);  // connection id
  g += "abcdefgh";                           // first part of the scramble
  g.push_back(0);
  // The protocol splits this value: the two low bytes go before the character set and the status,
  // the two high bytes after them.
  const std::uint32_t caps = 0x1 | 0x2 | 0x4 | 0x8 | 0x200 | 0x2000 | 0x8000 | 0x20000 | 0x80000;
  g.push_back(static_cast<char>(caps & 0xff));
  g.push_back(static_cast<char>((caps >> 8) & 0xff));
  g.push_back(45);                           // utf8mb4
  g += std::string("\x02\x00", 2);           // autocommit
  g.push_back(static_cast<char>((caps >> 16) & 0xff));
  g.push_back(static_cast<char>((caps >> 24) & 0xff));
  // This is the length of the whole scramble: 8 bytes above, 12 below and the closing zero.
  g.push_back(21);
  g += std::string(10, '\0');
  g += std::string("ijklmnopqrst") + '\0';   // second part of the scramble
  g += std::string("mysql_native_password") + '\0';
  return g;
}

}  // namespace

StallingServer::StallingServer() {
  std::tie(fd_, host_) = listen_on_free_loopback("stalling server");
  // The thread starts last because serve uses the socket set in the line above.
  thread_ = std::thread([this] { serve(); });
}

// Clients are handled one after another and their sockets stay open until the destructor runs.
// Closing one earlier would show the client a lost connection at once instead of a silence. The OK
// carries sequence number 2, after the greeting with 0 and the login with 1.
void StallingServer::serve() {
  for (;;) {
    int c = accept(fd_, nullptr, nullptr);
    if (c < 0) {
      if (errno == EINTR) continue;
      return;  // shut down
    }
    {
      std::lock_guard l(mutex_);
      clients_.push_back(c);
    }
    // Greeting, any login answered with OK; what the client sends after that stays unanswered.
    if (send_packet(c, 0, greeting()) && read_packet(c))
      send_packet(c, 2, std::string("\x00\x00\x00\x02\x00\x00\x00", 7));
  }
}

StallingServer::~StallingServer() {
  // Shutting the socket down wakes the accept that the thread is blocked in, so the join can
  // finish. The socket is closed only after that, so its number cannot be reused while the thread
  // still works with it; the client list then needs no lock either.
  shutdown(fd_, SHUT_RDWR);
  thread_.join();
  close(fd_);
  for (int c : clients_) close(c);
}

SilentNameServer::SilentNameServer() {
  for (int i = 0; i < 50 && fd_ < 0; ++i) {
    std::string host = random_loopback();
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(53);
    inet_pton(AF_INET, host.c_str(), &a.sin_addr);
    if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
      fd_ = fd;
      host_ = host;
    } else {
      close(fd);
      // Without the right to use port 53 every other address would fail too, so the search ends
      // and the object stays without a socket.
      if (errno == EACCES) break;
    }
  }
}

SilentNameServer::~SilentNameServer() {
  if (fd_ >= 0) close(fd_);
}

KnowledgeApp::KnowledgeApp() : TestApp({register_knowledge_commands}, false) {
  // Each app gets a knowledge base state of its own, so limits changed in one test do not reach
  // the next.
  app.knowledge = make_shared_state<KnowledgeBase>();
}

void KbTest::SetUp() {
  const auto& env = kb_server_env();
  // The assertion leaves SetUp, and the test body is then not run; otherwise the lookups in
  // settings() would throw on the empty map.
  ASSERT_FALSE(env.empty()) << "no test MariaDB server: run tests/support/mariadb.sh start DIR and set "
                               "TANDREL_TEST_MARIADB_DIR=DIR (ctest does both)";
  // Existing values are overwritten, which undoes what an earlier test set. Since the table is
  // shared and emptied next, tests on one server must not overlap.
  for (const auto& [k, v] : env) setenv(k.c_str(), v.c_str(), 1);
  admin().execute("DELETE FROM knowledge");
  kb_hint_cache().set_clock({});
  kb_hint_cache().clear();
}

void KbTest::TearDown() {
  // A test may have installed a clock that refers to its own local variables. They are gone by
  // now, so the clock is replaced before the cache is used again.
  kb_hint_cache().set_clock({});
  kb_hint_cache().clear();
}

KbSettings KbTest::settings() const {
  KbSettings s;
  const auto& env = kb_server_env();
  s.host = env.at("CLAUDE_MYSQL_HOST");
  s.user = env.at("CLAUDE_MYSQL_USER");
  s.password = env.at("CLAUDE_MYSQL_PASS");
  s.database = env.at("CLAUDE_MYSQL_DB");
  return s;
}

kb::Connection KbTest::admin() const { return kb::Connection::open(settings(), std::nullopt); }

std::int64_t KbTest::seed(const SeedEntry& e) {
  // Insert and id lookup need the same connection, so it is held in a variable.
  auto c = admin();
  c.execute(
      "INSERT INTO knowledge (category, title, content, tags, priority, status, related_ids, source, created_at, "
      "updated_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
      {e.category, e.title, e.content, opt(e.tags), std::int64_t{e.priority}, e.status, opt(e.related_ids),
       opt(e.source), e.created_at, e.updated_at});
  return static_cast<std::int64_t>(c.last_insert_id());
}

// The statement must have one placeholder, for the id, and its first column is returned. A missing
// row gives a marker text, while a NULL cell throws in as_text.
std::string KbTest::cell_text(const std::string& sql, std::int64_t id) {
  auto rows = admin().query(sql, {id});
  if (rows.empty()) return "<no row>";
  return kb::as_text(rows.front().at(0));
}

}  // namespace tandrel::test
