// The IDE connector against a WebSocket test peer on the loopback interface.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>

#include <future>

#include "desktop/ide.h"
#include "desktop/states.h"
#include "desktop_support.h"
#include "util/json_read.h"

namespace tandrel {
void register_desktop_commands(CommandTable& t);
}

namespace tandrel::test {
namespace {

class IdePeer {
 public:
  IdePeer() {
    auto port_file = dir_ / "port";
    child_ = WatchedChild::start({find_program("node")->string(), std::string(TANDREL_PEERS_DIR) + "/ide-peer.js",
                                  port_file.string()});
    if (!wait_until([&] { return std::filesystem::exists(port_file); })) throw std::runtime_error("peer did not start");
    port_ = std::stoi(read_file(port_file));
  }
  ~IdePeer() { stop(); }
  void stop() {
    child_->while_unreaped([](pid_t pid) { ::kill(pid, SIGTERM); });
    child_->wait_for_end(5000);
  }
  int port() const { return port_; }

 private:
  TempDir dir_;
  std::shared_ptr<WatchedChild> child_;
  int port_ = 0;
};

std::size_t open_descriptors() {
  return static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator("/proc/self/fd"), {}));
}

// Whether a socket of this machine is still connected to `port` (a row of /proc/net/tcp that a
// socket owns; a closed one leaves at most an ownerless row).
bool socket_connected_to(int port) {
  std::ifstream in("/proc/net/tcp");
  std::string line;
  std::getline(in, line);  // the header
  while (std::getline(in, line)) {
    std::istringstream row(line);
    std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
    row >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode;
    if (inode != "0" && std::stoi(remote.substr(remote.find(':') + 1), nullptr, 16) == port) return true;
  }
  return false;
}

struct Ide : ::testing::Test {
  TestApp t{{register_desktop_commands}, false};
  IdePeer peer;  // ends before the app, so every connection's reader ends

  void SetUp() override { t.app.ide = make_shared_state<IdeConnector>(); }
  void short_timeout() { t.app.ide->lock()->reply_timeout = std::chrono::milliseconds(300); }
  Json connect() {
    Json s = t.call("ide_connect", {{"port", peer.port()}});
    EXPECT_EQ(s, (Json{{"connected", true}, {"port", peer.port()}, {"last_error", nullptr}}));
    return s;
  }
  std::future<std::pair<bool, std::string>> call_async(const std::string& command, const Json& args) {
    return std::async(std::launch::async, [this, command, args] {
      return t.invoke("ide_call", Json{{"command", command}, {"args", args}}.dump());
    });
  }
};

TEST_F(Ide, BeforeAnyConnect) {
  EXPECT_EQ(t.call("ide_status").dump(), R"({"connected":false,"port":7890,"last_error":null})");
  EXPECT_EQ(t.call_error("ide_call", {{"command", "ping"}, {"args", Json::object()}}),
            "IDE nicht verbunden. Zuerst ide_connect aufrufen.");
  EXPECT_EQ(IdeConnector{}.reply_timeout, std::chrono::milliseconds(10000));
}

TEST_F(Ide, RefusedConnection) {
  Json s = t.call("ide_connect", {{"port", 1}});
  EXPECT_EQ(s["connected"], false);
  EXPECT_EQ(s["port"], 1);
  ASSERT_TRUE(s["last_error"].is_string());
  EXPECT_FALSE(s["last_error"].get<std::string>().empty());
  EXPECT_EQ(t.call_error("ide_call", {{"command", "ping"}, {"args", nullptr}}), "Kanal geschlossen");
  EXPECT_EQ(t.call("ide_status"), s);
  EXPECT_EQ(t.call("ide_connect")["port"], 7890);
}

TEST_F(Ide, RequestsOnTheWire) {
  connect();
  EXPECT_EQ(t.call("ide_call", {{"command", "ping"}, {"args", Json::object()}}), "pong");
  Json a = t.call("ide_call", {{"command", "echo"}, {"args", {{"b", 1}, {"a", {{"d", 1}, {"c", "ü"}}}}}});
  Json b = t.call("ide_call", {{"command", "echo"}, {"args", nullptr}});
  std::string raw = a["raw"];
  ASSERT_EQ(raw.substr(0, 7), R"({"id":")");
  std::string id = raw.substr(7, 36);
  EXPECT_EQ(raw, R"({"id":")" + id + R"(","command":"echo","args":{"a":{"c":"ü","d":1},"b":1}})");
  EXPECT_EQ(id[14], '4');
  EXPECT_NE(b["raw"].get<std::string>().substr(7, 36), id);
  EXPECT_TRUE(b["raw"].get<std::string>().ends_with(R"(","command":"echo","args":null})"));
  // The opening handshake carries no headers of our own.
  Json headers = t.call("ide_call", {{"command", "headers"}, {"args", Json::object()}});
  EXPECT_EQ(headers, (Json{"connection", "host", "sec-websocket-key", "sec-websocket-version", "upgrade"}));
}

TEST_F(Ide, AnswerForms) {
  connect();
  EXPECT_EQ(t.call_error("ide_call", {{"command", "error"}, {"args", Json::object()}}), "kaputt");
  // The IDE's error text reaches the caller whole, NULs and all.
  const std::string nuls = std::string(500, '\0') + "kaputt";  // one frame each way
  auto [ok, body] = t.invoke("ide_call", Json{{"command", "error"}, {"args", {{"text", nuls}}}}.dump());
  EXPECT_FALSE(ok);
  EXPECT_TRUE(body == nuls) << body.size() << " bytes: " << testing::PrintToString(body.substr(0, 20));
  EXPECT_EQ(t.call("ide_call", {{"command", "nothing"}, {"args", Json::object()}}), nullptr);
  Json status = t.call("ide_call", {{"command", "getStatus"}, {"args", Json::object()}});
  EXPECT_EQ(status.dump(), R"({"openFile":"/src/main.rs","cursorLine":42})");
  // Bad JSON, a binary frame, a numeric id, an ill-typed error, a repeated member and trailing
  // text are passed over; the connection stays.
  EXPECT_EQ(t.call("ide_call", {{"command", "junk"}, {"args", Json::object()}}), "real");
  EXPECT_EQ(t.call("ide_call", {{"command", "dup"}, {"args", Json::object()}}), "first");
  EXPECT_EQ(t.call("ide_call", {{"command", "ping"}, {"args", Json::object()}}), "pong");
  EXPECT_EQ(t.call("ide_status")["connected"], true);
}

TEST_F(Ide, AnswersInTheOppositeOrderReachTheirCallers) {
  connect();
  auto first = call_async("hold", {{"n", 1}});
  auto second = call_async("hold", {{"n", 2}});
  EXPECT_EQ(t.call("ide_call", {{"command", "flush"}, {"args", {{"expect", 2}}}}), "flushed");
  EXPECT_EQ(first.get(), (std::pair<bool, std::string>{true, R"({"n":1})"}));
  EXPECT_EQ(second.get(), (std::pair<bool, std::string>{true, R"({"n":2})"}));
}

TEST_F(Ide, TimedOutCallLeavesNothingBehind) {
  connect();
  short_timeout();
  EXPECT_EQ(t.call_error("ide_call", {{"command", "numericId"}, {"args", Json::object()}}), "IDE-Timeout (10s)");
  EXPECT_EQ(t.call_error("ide_call", {{"command", "silent"}, {"args", Json::object()}}), "IDE-Timeout (10s)");
  EXPECT_EQ(ide::pending_count(), 0u);
  // The late answer finds no entry and is dropped; the connection goes on.
  EXPECT_EQ(t.call("ide_call", {{"command", "late"}, {"args", Json::object()}}), 1);
  EXPECT_EQ(t.call("ide_call", {{"command", "ping"}, {"args", Json::object()}}), "pong");
  EXPECT_EQ(ide::pending_count(), 0u);
}

TEST_F(Ide, CloseFromTheIde) {
  connect();
  EXPECT_EQ(t.call("ide_call", {{"command", "close"}, {"args", Json::object()}}), "closing");
  ASSERT_TRUE(wait_until([&] { return t.call("ide_status")["connected"] == false; }));
  EXPECT_EQ(t.call("ide_status")["last_error"], nullptr);
  // The next request is still handed over; its write fails and the connection task ends.
  std::string err = t.call_error("ide_call", {{"command", "ping"}, {"args", Json::object()}});
  EXPECT_EQ(err, "IDE-Antwort verloren");
  EXPECT_EQ(t.call_error("ide_call", {{"command", "ping"}, {"args", Json::object()}}), "Kanal geschlossen");
}

TEST_F(Ide, Disconnect) {
  connect();
  EXPECT_EQ(t.call("ide_disconnect"), nullptr);
  EXPECT_EQ(t.call("ide_status"), (Json{{"connected", false}, {"port", peer.port()}, {"last_error", nullptr}}));
  EXPECT_EQ(t.call_error("ide_call", {{"command", "ping"}, {"args", Json::object()}}),
            "IDE nicht verbunden. Zuerst ide_connect aufrufen.");
}

// Calls waiting on an IDE that goes away learn it then, not after their time limit, and not as
// the IDE's fault.
TEST_F(Ide, CallsInFlightEndWithTheLink) {
  connect();
  auto first = call_async("silent", Json::object());
  auto second = call_async("hold", Json::object());
  ASSERT_TRUE(wait_until([] { return ide::pending_count() == 2; }));  // both written
  peer.stop();
  const std::pair<bool, std::string> ended{false, "IDE-Verbindung beendet, bevor die Antwort kam"};
  EXPECT_EQ(first.get(), ended);
  EXPECT_EQ(second.get(), ended);
  EXPECT_EQ(ide::pending_count(), 0u);
  EXPECT_EQ(t.call("ide_status")["connected"], false);
}

// A connection that a newer ide_connect or an ide_disconnect replaced is closed once nothing is
// left for it to do, so neither side keeps its socket.
TEST_F(Ide, ReplacedConnectionsAreClosed) {
  auto clients = [&] { return t.call("ide_call", {{"command", "clients"}, {"args", Json::object()}}); };
  connect();
  const std::size_t before = open_descriptors();
  for (int i = 0; i < 10; ++i) connect();
  EXPECT_TRUE(wait_until([&] { return clients() == 1; })) << clients();
  EXPECT_TRUE(wait_until([&] { return open_descriptors() == before; })) << open_descriptors() << " vs " << before;
  EXPECT_EQ(t.call("ide_disconnect"), nullptr);
  connect();
  EXPECT_TRUE(wait_until([&] { return clients() == 1; })) << clients();
}

// A call in flight when its connection is replaced still gets its answer; the connection closes
// after it.
TEST_F(Ide, ACallInFlightOutlivesTheReplacementOfItsConnection) {
  connect();
  auto parked = call_async("park", Json::object());
  ASSERT_TRUE(wait_until([] { return ide::pending_count() == 1; }));  // written
  connect();
  EXPECT_EQ(t.call("ide_call", {{"command", "unpark"}, {"args", Json::object()}}), 1);
  EXPECT_EQ(parked.get(), (std::pair<bool, std::string>{true, R"("parked")"}));
  EXPECT_TRUE(wait_until([&] { return t.call("ide_call", {{"command", "clients"}, {"args", Json::object()}}) == 1; }));
}

TEST_F(Ide, ReplacedConnectionNeverMarksTheNewOneDisconnected) {
  IdePeer old_peer;
  EXPECT_EQ(t.call("ide_connect", {{"port", old_peer.port()}})["connected"], true);
  connect();
  old_peer.stop();
  // The replaced connection's reader has ended once its socket is gone.
  ASSERT_TRUE(wait_until([&] { return !socket_connected_to(old_peer.port()); }));
  EXPECT_EQ(t.call("ide_status")["connected"], true);
  EXPECT_EQ(t.call("ide_call", {{"command", "ping"}, {"args", Json::object()}}), "pong");
}

// A reply is read with the bound of all outside JSON. One that answers a request but nests
// deeper, or holds a raw NUL, fails its call at once with the reason, however deep it goes and
// wherever its id stands; the connection stays.
TEST_F(Ide, RepliesBeyondWhatIsReadFailTheirCallAtOnce) {
  connect();
  const int bound = json_read::kMaxDepth;
  const std::string too_deep = "IDE-Antwort nicht lesbar: zu tief verschachtelt (mehr als 256 Ebenen)";
  const std::string nul = "IDE-Antwort nicht lesbar: enthält ein NUL-Byte";
  struct Case {
    const char* command;
    Json args;
    std::string error;  // empty: answered
  } cases[] = {
      {"deep", {{"levels", bound - 1}}, ""},  // the reply object is one level more
      {"deep", {{"levels", bound}}, too_deep},
      {"deep", {{"levels", 200000}}, too_deep},
      {"deep", {{"levels", 200000}, {"idLast", true}}, too_deep},
      {"nul", {{"at", "text"}}, nul},
      {"nul", {{"at", "end"}}, nul},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command + c.args.dump());
    const Json args{{"command", c.command}, {"args", c.args}};
    if (c.error.empty()) {
      const int levels = c.args["levels"];
      EXPECT_EQ(t.call("ide_call", args).dump(), std::string(levels, '[') + std::string(levels, ']'));
    } else {
      EXPECT_EQ(t.call_error("ide_call", args), c.error);
    }
  }
  EXPECT_EQ(t.call("ide_call", {{"command", "ping"}, {"args", Json::object()}}), "pong");
  EXPECT_EQ(t.call("ide_status")["connected"], true);
  EXPECT_EQ(ide::pending_count(), 0u);
}

// A read that fails ends the connection with the client's reason in `last_error`; the IDE's own
// close leaves it alone (CloseFromTheIde).
TEST_F(Ide, FailedReadIsShownAsTheReason) {
  struct Case {
    const char* command;
    const char* reason;
  } cases[] = {
      {"badUtf8", "The WebSocket frame payload was not valid utf8"},
      {"oversized", "The WebSocket message exceeded the locally configured limit"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    connect();
    // The call that was waiting ends with the link, not at its time limit.
    EXPECT_EQ(t.call_error("ide_call", {{"command", c.command}, {"args", Json::object()}}),
              "IDE-Verbindung beendet, bevor die Antwort kam");
    ASSERT_TRUE(wait_until([&] { return t.call("ide_status")["connected"] == false; }));
    EXPECT_EQ(t.call("ide_status"), (Json{{"connected", false}, {"port", peer.port()}, {"last_error", c.reason}}));
  }
}

// Listens on a free loopback port and never accepts: the kernel completes each TCP connection
// into the backlog, and nothing ever answers on it.
class SilentListener {
 public:
  SilentListener() : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd_, 16) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
      throw std::runtime_error("no listener");
    port_ = ntohs(addr.sin_port);
  }
  ~SilentListener() { ::close(fd_); }
  int port() const { return port_; }

 private:
  int fd_;
  int port_ = 0;
};

// A port that accepts TCP but never answers the opening handshake: each opening gives up after
// its bound and closes its socket.
TEST_F(Ide, OpeningThatNeverCompletesGivesUpAndClosesItsSocket) {
  EXPECT_EQ(IdeConnector{}.open_timeout, std::chrono::milliseconds(5000));
  SilentListener listener;
  // Longer than ide_connect's own wait, far shorter than a call's.
  t.app.ide->lock()->open_timeout = std::chrono::milliseconds(1000);
  // The runtime's reactor opens its own descriptors with the first socket: a refused connection
  // does that first.
  EXPECT_EQ(t.call("ide_connect", {{"port", 1}})["connected"], false);
  t.app.ide->lock()->last_error.reset();
  const std::size_t before = open_descriptors();
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    EXPECT_EQ(t.call("ide_connect", {{"port", listener.port()}})["connected"], false);
    // Queued while opening; dropped when the opening gives up, long before the call's own limit.
    EXPECT_EQ(t.call_error("ide_call", {{"command", "ping"}, {"args", Json::object()}}), "IDE-Antwort verloren");
    EXPECT_EQ(t.call("ide_status")["last_error"], "The socket was closed due to a timeout");
    EXPECT_TRUE(wait_until([&] { return open_descriptors() == before; })) << open_descriptors() << " vs " << before;
    t.app.ide->lock()->last_error.reset();
  }
}

TEST_F(Ide, MissingArgumentsAreRefused) {
  connect();
  EXPECT_NE(t.call_error("ide_call", {{"command", "ping"}}).find("args"), std::string::npos);
  EXPECT_EQ(t.call_error("ide_connect", {{"port", 99999}}),
            "Ungültiges Argument `port` für Befehl `ide_connect`: ungültiger Wert: Zahl 99999, erwartet Ganzzahl von 0 "
            "bis 65535");
}

}  // namespace
}  // namespace tandrel::test
