// Finding, starting, reusing and connecting to the daemon, child mode, the checks of socket and
// process owners, reconnecting, and the daemon stop — all against the real protocol peer.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <thread>

#include "bridge/bridge.h"
#include "bridge/connection.h"
#include "bridge/process.h"
#include "bridge/threads.h"
#include "bridge/wire.h"
#include "bridge_fixture.h"

namespace tandrel::test {
namespace {
namespace fs = std::filesystem;

// Handing files and a forked server to this user works only as root, which is why the expected
// error texts name the current user as 0.
constexpr uid_t kNobody = 65534;

// Reads the arguments of a process from /proc, where each one ends in a NUL byte. The final NUL
// therefore adds no empty entry, while an empty argument in the middle is kept. A process that has
// gone gives an empty list.
std::vector<std::string> cmdline(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/cmdline", std::ios::binary);
  std::vector<std::string> out;
  for (std::string arg; std::getline(in, arg, '\0');) out.push_back(arg);
  return out;
}

// Turns the result of a start into plain text, so that a test can compare success and failure in
// one line and worker threads can store it. Status is asked for through the application's command
// and not read from the link.
class BridgeConnect : public BridgeTest {
 protected:
  // start_bridge's error text, or "" on success.
  std::string start() {
    try {
      start_bridge(bridge());
      return "";
    } catch (const std::exception& e) {
      return e.what();
    }
  }
  Json status() { return app().call("get_bridge_status"); }
  std::string sock() { return ctx().paths.daemon_socket.string(); }
  // A process that has ended but has not been waited for still has its /proc entry, so this also
  // waits until its parent has reaped it.
  bool gone(pid_t p) {
    return wait_until([p] { return !fs::exists("/proc/" + std::to_string(p)); });
  }
};

TEST_F(BridgeConnect, StartsTheDaemonAndConnectsOverItsSocket) {
  script(R"({"onConnect":[{"event":"ready","payload":{}}],"stderr":"peer sagt hallo"})");
  // The dumped text is compared as a whole, so the order of the keys and the explicit nulls belong
  // to what is checked.
  EXPECT_EQ(status().dump(),
            R"({"connected":false,"mode":"disconnected","daemon_pid":null,"socket_path":")" + sock() + "\"}");
  ASSERT_EQ(start(), "");
  ASSERT_EQ(peer_pids().size(), 1u);
  pid_t pid = peer_pids()[0];
  EXPECT_EQ(status().dump(), R"({"connected":true,"mode":"uds","daemon_pid":)" + std::to_string(pid) +
                                 R"(,"socket_path":")" + sock() + "\"}");

  // The exact command line, in the folder that holds "scripts", in a session of its own.
  EXPECT_EQ(cmdline(pid),
            (std::vector<std::string>{"node", "--max-old-space-size=4096", script_path_.string(), "--socket", sock()}));
  // The link in /proc holds a resolved path, so this comparison needs root_ to be free of
  // symlinks.
  EXPECT_EQ(fs::read_symlink("/proc/" + std::to_string(pid) + "/cwd"), root_);
  // A session leader's session id equals its own pid. Signals from the application's terminal,
  // such as Ctrl-C or a hangup, then do not reach the daemon.
  EXPECT_EQ(::getsid(pid), pid);

  ASSERT_TRUE(wait_event("bridge-ready"));
  EXPECT_TRUE(events().named("bridge-ready")[0].payload.is_null());
  // The daemon's error output is logged by a thread of its own and may arrive after the start has
  // returned, hence the wait. The start's own messages below are already there and are checked at
  // once.
  EXPECT_TRUE(wait_until([&] { return tap_->has("🔌 Daemon: peer sagt hallo"); }));
  EXPECT_TRUE(tap_->has("🔌 Starte Bridge-Daemon: " + script_path_.string() + " --socket " + sock()));
  EXPECT_TRUE(tap_->has("✅ Bridge-Daemon gestartet (PID: " + std::to_string(pid) + ")"));
  EXPECT_TRUE(tap_->has("✅ UDS-Verbindung hergestellt"));
  EXPECT_TRUE(tap_->has("✅ Claude Bridge bereit"));

  // The first request of the run is req-1.
  EXPECT_EQ(app().call("set_agent_mode", {{"mode", "experten"}}), "experten");
  // The peer records the request in another process, so the list may still be empty when the
  // command returns. Indexing it is valid only after this wait.
  ASSERT_TRUE(wait_requests(1));
  EXPECT_EQ(requests()[0], R"({"command":"set-mode","id":"req-1","mode":"experten"})");

  // A second start finds the link in place.
  int resets = tap_->count("🔄 Session-Topic zurückgesetzt (Smart Hints v2)");
  ASSERT_EQ(start(), "");
  EXPECT_EQ(tap_->count("🔌 Bridge bereits verbunden"), 1);
  // A start that finds the link in place still resets the session topic, exactly once, which is
  // why the count is compared with the one taken just before.
  EXPECT_EQ(tap_->count("🔄 Session-Topic zurückgesetzt (Smart Hints v2)"), resets + 1);
  EXPECT_EQ(peer_pids().size(), 1u);
}

TEST_F(BridgeConnect, ARunningDaemonIsFoundAgainThroughItsPidFile) {
  ASSERT_EQ(start(), "");
  pid_t pid = peer_pids().at(0);
  // As after a restart of the application: no link, the daemon still running.
  bridge().link.lock()->connection = Disconnected{};
  ASSERT_EQ(start(), "");
  EXPECT_TRUE(tap_->has("🔌 Existierender Bridge-Daemon gefunden (PID: " + std::to_string(pid) + ")"));
  // The single line comes from the first start. The second start reached the daemon through its
  // pid file and launched nothing.
  EXPECT_EQ(tap_->count("🔌 Starte Bridge-Daemon"), 1);
  EXPECT_EQ(peer_pids().size(), 1u);
  EXPECT_EQ(status()["daemon_pid"], pid);
}

TEST_F(BridgeConnect, PidFileNamesOnlyALiveDaemonOfTheCurrentUser) {
  ASSERT_EQ(start(), "");
  pid_t live = peer_pids().at(0);
  pid_t dead = ::fork();
  // _exit leaves the forked copy at once, without running the test program's exit handlers or
  // flushing its buffers a second time. Once the parent has waited for it, its number names no
  // process.
  if (dead == 0) ::_exit(0);
  ::waitpid(dead, nullptr, 0);
  std::string p = std::to_string(live);
  struct Case {
    std::string content;
    bool names_daemon;
  };
  // The bounds follow from how kill reads its argument. 4294967296 is 2^32 and would be cut to 0
  // in 32 bits, 4294967295 turns into -1 as a pid_t, and a negative pid addresses a process group.
  // The well-formed numbers at the end show that being alive is not enough: the process must also
  // be running the daemon script.
  const Case cases[] = {
      {p, true},
      {"  " + p + " \n", true},
      {"+" + p, true},
      {"0000000000" + p, true},  // leading zeros: any length, as long as the value fits
      {"-" + p, false},
      {p + "abc", false},
      {"", false},
      {"4294967296", false},
      {"4294967295", false},  // would address every process
      {"0", false},           // would address the process group
      {std::to_string(dead), false},
      {"1", false},                          // alive, but not the daemon
      {std::to_string(::getpid()), false},  // ours, but not running the script
  };
  fs::path file = dir_->path() / "pidfile";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.content);
    // The temporary stream is destroyed at the end of this statement, so the content is on file
    // before the pid is read from it.
    std::ofstream(file, std::ios::trunc) << c.content;
    auto got = bridge_process::read_daemon_pid(file, kDaemonScriptName);
    EXPECT_EQ(got.has_value(), c.names_daemon);
    if (c.names_daemon) {
      EXPECT_EQ(*got, static_cast<std::uint32_t>(live));
    }
  }
  EXPECT_FALSE(bridge_process::read_daemon_pid(dir_->path() / "missing", kDaemonScriptName));
  // Whatever else stands in the shared folder names none and never blocks the start.
  fs::path fifo = dir_->path() / "pid-fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  fs::path zero = dir_->path() / "pid-zero";
  fs::create_symlink("/dev/zero", zero);
  // Each of these breaks a plain read in its own way: opening a FIFO for reading blocks until a
  // writer comes, /dev/zero never reaches an end, and a directory can be opened but not read. All
  // three have to give no pid and return promptly.
  for (const fs::path& odd : {fifo, zero, dir_->path()}) {
    SCOPED_TRACE(odd.string());
    EXPECT_FALSE(bridge_process::read_daemon_pid(odd, kDaemonScriptName));
  }
  // SIGTERM only reaches the daemon.
  EXPECT_FALSE(bridge_process::terminate_daemon(static_cast<std::uint32_t>(::getpid()), kDaemonScriptName));
  // With process 1 and the test itself refused, the script check also guards the signal, not just
  // the reading of the pid file.
  EXPECT_FALSE(bridge_process::terminate_daemon(1, kDaemonScriptName));
}

TEST_F(BridgeConnect, ADaemonWithoutSocketLeadsToChildModeAndKeepsRunning) {
  // No socket will ever appear in this test, so the start uses up its whole wait before it falls
  // back to child mode.
  short_socket_wait();
  script(R"({"noSocket":true,"onConnect":[{"event":"ready","payload":{}}],"stderr":"kind meldet sich",)"
         R"("on":{"set-model":[{"exit":0}]}})");
  ASSERT_EQ(start(), "");
  ASSERT_TRUE(wait_until([&] { return running_peers_by_start().size() == 2; }));
  // The order by start tells the two apart: the daemon was launched first, and the child only
  // after the wait for the socket had failed.
  pid_t daemon = running_peers_by_start()[0], child = running_peers_by_start()[1];
  EXPECT_TRUE(tap_->has("⚠️ Daemon-Start fehlgeschlagen: Bridge-Daemon gestartet (PID: " + std::to_string(daemon) +
                        "), aber Socket " + sock() + " nicht erstellt — Fallback auf stdio"));
  EXPECT_TRUE(tap_->has("🔌 Starte Claude Bridge (stdio): " + script_path_.string()));
  EXPECT_TRUE(tap_->has("📂 Bridge Arbeitsverzeichnis: " + root_.string()));
  // The child gets no --socket argument, as it exchanges its lines over standard input and output.
  EXPECT_EQ(cmdline(child), (std::vector<std::string>{"node", "--max-old-space-size=4096", script_path_.string()}));
  EXPECT_TRUE(fs::exists("/proc/" + std::to_string(daemon)));
  // daemon_pid stays null although a daemon process is still running, because the status describes
  // the link in use and that link is the child.
  EXPECT_EQ(status().dump(), R"({"connected":true,"mode":"stdio","daemon_pid":null,"socket_path":")" + sock() + "\"}");
  ASSERT_TRUE(wait_event("bridge-ready"));
  EXPECT_TRUE(wait_until([&] { return tap_->has("🔌 Bridge stderr: kind meldet sich"); }));

  // The child reads its requests; once it has gone, a write fails without ending the application.
  EXPECT_EQ(app().call("set_model", {{"model", "haiku"}}), "haiku");
  ASSERT_TRUE(wait_requests(1));
  EXPECT_EQ(requests()[0], R"({"command":"set-model","id":"req-1","model":"haiku"})");
  // Handling this request ends the child. The write further down can fail only once the reading
  // end of the pipe is closed; before that the line would go into the pipe's buffer and the call
  // would succeed.
  ASSERT_TRUE(gone(child));
  EXPECT_TRUE(wait_until([&] { return tap_->has("⚠️ Bridge stdout geschlossen"); }));
  // EPIPE has to come back as an error text. With SIGPIPE at its default action the write would
  // end the whole test program here.
  EXPECT_EQ(app().call_error("set_model", {{"model", "opus"}}), "Broken pipe");
  EXPECT_EQ(state_mode(), "stdio");  // child mode keeps its link until it is replaced
  // ...but does not claim to be connected through it.
  EXPECT_EQ(status().dump(), R"({"connected":false,"mode":"stdio","daemon_pid":null,"socket_path":")" + sock() + "\"}");

  // The daemon named in the pid file is stopped; a second stop finds none once it has ended.
  EXPECT_EQ(app().call("stop_bridge_daemon"), "Daemon PID " + std::to_string(daemon) + " gestoppt");
  EXPECT_TRUE(tap_->has("🔌 Bridge-Daemon (PID: " + std::to_string(daemon) + ") wird gestoppt"));
  EXPECT_EQ(state_mode(), "disconnected");
  // The second stop may find nothing only after the process has gone. A daemon that is still
  // ending is found and signalled again, as the next test shows.
  ASSERT_TRUE(gone(daemon));
  EXPECT_EQ(app().call("stop_bridge_daemon"), "Kein aktiver Daemon gefunden");
}

TEST_F(BridgeConnect, StopTermsTheDaemonEachTimeAndAlwaysDropsTheLink) {
  // A daemon that takes its time to end: both stops find it and signal it.
  script(R"({"ignoreTerm":true})");
  ASSERT_EQ(start(), "");
  pid_t pid = peer_pids().at(0);
  const std::string stopped = "Daemon PID " + std::to_string(pid) + " gestoppt";
  EXPECT_EQ(app().call("stop_bridge_daemon"), stopped);
  EXPECT_EQ(state_mode(), "disconnected");
  EXPECT_EQ(app().call("stop_bridge_daemon"), stopped);
  EXPECT_EQ(tap_->count("🔌 Bridge-Daemon (PID: " + std::to_string(pid) + ") wird gestoppt"), 2);
  // Two SIGTERMs that arrive before the daemon has handled the first merge into one.
  ASSERT_TRUE(wait_until([&] { return terms_received() >= 1; }));
  EXPECT_TRUE(fs::exists("/proc/" + std::to_string(pid)));
  // A link dropped by a requested stop is not reported as a loss, so the reader must neither
  // announce it nor leave the impression of a broken connection.
  EXPECT_EQ(events().named("bridge-disconnected").size(), 0u);

  // Without a daemon to stop the stored link is dropped all the same.
  int fds[2];
  // The pair gives a stored link that has an open far end but no daemon behind it. Holding the
  // other descriptor in "far" keeps that end open through both rounds.
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
  UniqueFd far(fds[1]);
  pid_t dead = ::fork();
  if (dead == 0) ::_exit(0);
  ::waitpid(dead, nullptr, 0);
  fs::path pid_file = ctx().paths.daemon_pid_file;
  for (const char* content : {"", "dead"}) {
    SCOPED_TRACE(*content ? "pid file of a dead process" : "no pid file");
    fs::remove(pid_file);
    if (*content) std::ofstream(pid_file) << dead;
    // The link owns its descriptor and closes it when it is dropped, so each round gets a fresh
    // duplicate and fds[0] stays usable for the next one. The 3 keeps the duplicate clear of the
    // standard streams.
    bridge().link.lock()->connection = UdsConnection{std::nullopt, UniqueFd(::fcntl(fds[0], F_DUPFD_CLOEXEC, 3)), 31};
    EXPECT_EQ(app().call("stop_bridge_daemon"), "Kein aktiver Daemon gefunden");
    EXPECT_EQ(state_mode(), "disconnected");
  }
  ::close(fds[0]);
}

TEST_F(BridgeConnect, AnUnreachableDaemonIsTerminatedAndReplaced) {
  // The whole wait for the first daemon's socket: the second daemon needs it to make its own.
  script(R"({"noSocket":true})");
  ASSERT_EQ(start(), "");  // child mode beside a daemon without socket
  // Both are up: the daemon has written its pid file, the child has said who it is.
  ASSERT_TRUE(wait_until([&] { return fs::exists(ctx().paths.daemon_pid_file) && peer_pids().size() == 2; }));
  // The pid file names the daemon; the two peers may have announced themselves in either order.
  pid_t stuck = 0;
  std::ifstream(ctx().paths.daemon_pid_file) >> stuck;
  ASSERT_GT(stuck, 0);
  bridge().link.lock()->connection = Disconnected{};  // the child sees the end of its input
  // Replaced before the second start, so that the next daemon makes its socket. With the old
  // script the replacement would end in child mode as well.
  script(R"({"onConnect":[{"event":"ready","payload":{}}]})");
  ASSERT_EQ(start(), "");
  EXPECT_TRUE(tap_->has("🔌 Existierender Bridge-Daemon gefunden (PID: " + std::to_string(stuck) + ")"));
  EXPECT_TRUE(tap_->has("⚠️ Verbindung zu bestehendem Daemon fehlgeschlagen, starte neu..."));
  EXPECT_TRUE(gone(stuck));
  EXPECT_EQ(state_mode(), "uds");
  // The replacement started after both earlier peers, so it is the last one to have announced
  // itself.
  EXPECT_EQ(status()["daemon_pid"], peer_pids().back());
}

TEST_F(BridgeConnect, ALeftOverSocketEndsTheWaitAndFailsOverToChildMode) {
  {
    // A socket file nobody listens on any more.
    UniqueFd s(::socket(AF_UNIX, SOCK_STREAM, 0));
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strcpy(addr.sun_path, sock().c_str());
    // bind creates the socket file, and closing the descriptor at the end of this block does not
    // remove it. What remains is a path that exists but refuses every connection.
    ASSERT_EQ(::bind(s.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  }
  // The new daemon must not make a socket either, or it could take over the path and the connect
  // would succeed.
  script(R"({"noSocket":true})");
  ASSERT_EQ(start(), "");
  EXPECT_TRUE(tap_->has("✅ Bridge-Daemon gestartet (PID: "));
  // The wait looks for the file alone, so the left-over one ends it early. The failure then shows
  // in the connect and carries the message of that step, not that of a failed daemon start.
  EXPECT_TRUE(
      tap_->has("⚠️ UDS-Verbindung nach Daemon-Start fehlgeschlagen: UDS-Verbindung fehlgeschlagen: "
                "Connection refused — Fallback auf stdio"));
  EXPECT_FALSE(tap_->has("⚠️ Daemon-Start fehlgeschlagen"));
  EXPECT_EQ(state_mode(), "stdio");
}

TEST_F(BridgeConnect, WithoutAScriptTheStartFailsAndListsEveryPlace) {
  fs::remove(script_path_);
  std::string cwd = fs::current_path().string();
  std::string expected =
      "zavora-daraza.js nicht gefunden. Gesucht in: [\"" + (root_ / "scripts/zavora-daraza.js").string() + "\", \"" +
      (root_ / "bin/scripts/zavora-daraza.js").string() + "\", \"" +
      (dir_->path() / "src/scripts/zavora-daraza.js").string() + "\", \"" + cwd + "/scripts/zavora-daraza.js\"]";
  EXPECT_EQ(start(), expected);
  // Sending a message starts the bridge when there is no link, so it fails with the same text as a
  // direct start.
  EXPECT_EQ(app().call_error("send_message", {{"message", "hallo"}}), expected);
  EXPECT_FALSE(tap_->has("📌"));
  EXPECT_EQ(state_mode(), "disconnected");
  EXPECT_TRUE(peer_pids().empty());
}

TEST_F(BridgeConnect, ScriptSearchOrderAndUnsafeCandidates) {
  fs::remove(script_path_);
  fs::path cwd_root = dir_->path() / "cwd";
  const fs::path places[] = {root_ / "scripts", root_ / "bin" / "scripts", dir_->path() / "src" / "scripts",
                             cwd_root / "scripts"};
  fs::path old_cwd = fs::current_path();
  fs::create_directories(cwd_root);
  // The fourth place is looked up from the current folder, so the test moves into a folder of its
  // own. The old one is restored at the end, because the setting belongs to the whole process and
  // other tests share it.
  fs::current_path(cwd_root);
  struct Case {
    int place;  // where the script lies
    const char* tweak;
    int picked;  // -1: none
  };
  const Case cases[] = {
      {0, "", 0},
      {1, "", 1},
      {2, "", 2},
      {3, "", 3},
      {0, "file owned by nobody", -1},
      {0, "file writable by others", -1},
      {0, "folder writable by others", -1},
      {0, "folder owned by nobody", -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.place << " " << c.tweak);
    // All four folders are removed, not just the last one used, so that neither a script nor a
    // changed owner or mode carries over into the next case.
    for (const auto& p : places) fs::remove_all(p);
    fs::create_directories(places[c.place]);
    fs::path s = places[c.place] / "zavora-daraza.js";
    fs::copy_file(peer_source(), s);
    std::string tweak = c.tweak;
    if (tweak == "file owned by nobody") {
      ASSERT_EQ(::chown(s.c_str(), kNobody, kNobody), 0);
    }
    if (tweak == "file writable by others") fs::permissions(s, fs::perms::others_write, fs::perm_options::add);
    if (tweak == "folder writable by others")
      fs::permissions(places[c.place], fs::perms::others_write, fs::perm_options::add);
    if (tweak == "folder owned by nobody") {
      ASSERT_EQ(::chown(places[c.place].c_str(), kNobody, kNobody), 0);
    }

    std::vector<fs::path> searched;
    auto found = find_daemon_script(ctx().paths, searched);
    ASSERT_EQ(searched.size(), 4u);
    // The list names all four places in search order even when the first one already held the
    // script.
    for (int i = 0; i < 4; ++i) EXPECT_EQ(searched[i], places[i] / "zavora-daraza.js");
    if (c.picked < 0) {
      EXPECT_FALSE(found);
      // An unsuitable candidate is skipped with a warning and the search goes on. As the other
      // three places are empty, nothing is found.
      EXPECT_TRUE(tap_->has("⚠️ Bridge-Skript übersprungen (fremder Besitzer oder für andere schreibbar): " +
                            s.string()));
    } else {
      ASSERT_TRUE(found);
      EXPECT_EQ(*found, places[c.picked] / "zavora-daraza.js");
      // The working folder is the one above "scripts", so a script in bin/scripts runs in bin.
      EXPECT_EQ(bridge_workdir(*found), places[c.picked].parent_path());
    }
  }
  fs::current_path(old_cwd);
  EXPECT_EQ(bridge_workdir("/opt/app/scripts/zavora-daraza.js"), fs::path("/opt/app"));
  // A bare file name has an empty parent path, which could not be entered as a folder; the current
  // folder is used for it.
  EXPECT_EQ(bridge_workdir("zavora-daraza.js"), fs::path("."));
}

TEST_F(BridgeConnect, WithoutNodeBothWaysFailAndNothingIsStored) {
  // Copied into a string, because the pointer from getenv may no longer be valid after setenv.
  std::string old_path = std::getenv("PATH") ? std::getenv("PATH") : "";
  fs::create_directories(dir_->path() / "empty-bin");
  ::setenv("PATH", (dir_->path() / "empty-bin").c_str(), 1);
  std::string error = start();
  ::setenv("PATH", old_path.c_str(), 1);
  // The caller sees the error of the last way tried, child mode. The daemon's failure before it
  // appears only in the log.
  EXPECT_EQ(error, "Bridge konnte nicht gestartet werden: No such file or directory");
  EXPECT_TRUE(
      tap_->has("⚠️ Daemon-Start fehlgeschlagen: Bridge-Daemon konnte nicht gestartet werden: No such file or "
                "directory — Fallback auf stdio"));
  EXPECT_EQ(state_mode(), "disconnected");
}

TEST_F(BridgeConnect, ASocketOfAnotherUserIsRefused) {
  ASSERT_EQ(start(), "");
  bridge().link.lock()->connection = Disconnected{};
  // The daemon is still listening, so the connect would work but for the changed owner of the
  // file. The refusal can come only from the ownership check.
  ASSERT_EQ(::chown(sock().c_str(), kNobody, kNobody), 0);
  try {
    connect_bridge_socket(bridge());
    FAIL() << "connected to a foreign socket";
  } catch (const CommandError& e) {
    EXPECT_EQ(std::string(e.what()),
              "UDS-Verbindung fehlgeschlagen: Socket " + sock() +
                  " gehört Benutzer 65534, nicht dem aktuellen Benutzer 0 — Verbindung verweigert");
  }
  EXPECT_EQ(state_mode(), "disconnected");
}

TEST_F(BridgeConnect, APeerServedByAnotherUserGetsNothing) {
  // Our own socket file, but the listening process runs as nobody.
  int report[2];
  ASSERT_EQ(::pipe(report), 0);
  std::string path = sock();
  pid_t server = ::fork();
  if (server == 0) {
    int s = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strcpy(addr.sun_path, path.c_str());
    // Bound while still root, so the file belongs to the current user and passes the check of the
    // previous test. Only the check of the serving process is left to refuse the link.
    if (::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) ::_exit(2);
    // The group goes first, since a process that has given up user 0 may no longer change it. Both
    // changes must precede listen: the kernel records the credentials a connecting client sees at
    // that call, and a later change would still show root.
    if (::syscall(SYS_setresgid, kNobody, kNobody, kNobody) != 0 ||
        ::syscall(SYS_setresuid, kNobody, kNobody, kNobody) != 0)
      ::_exit(3);
    ::listen(s, 4);
    ::write(report[1], "L", 1);
    int c = ::accept(s, nullptr, nullptr);
    char buf[256];
    long total = 0;
    // Reads until the client closes its end and counts what came. A single byte turns the report
    // from '0' into 'X'.
    for (ssize_t n; (n = ::read(c, buf, sizeof buf)) > 0;) total += n;
    char out = total == 0 ? '0' : 'X';
    ::write(report[1], &out, 1);
    ::_exit(0);
  }
  ::close(report[1]);
  char ready = 0;
  // Blocks until the server is listening, so the connect below cannot come too early. As the
  // parent has closed its own writing end, a server that exits beforehand makes this read return 0
  // and the test fails instead of hanging.
  ASSERT_EQ(::read(report[0], &ready, 1), 1);
  try {
    connect_bridge_socket(bridge());
    FAIL() << "connected to a socket served by another user";
  } catch (const CommandError& e) {
    EXPECT_EQ(std::string(e.what()),
              "UDS-Verbindung fehlgeschlagen: Gegenstelle läuft als Benutzer 65534, nicht als aktueller Benutzer 0 — "
              "Verbindung verweigert");
  }
  char received = 0;
  ASSERT_EQ(::read(report[0], &received, 1), 1);
  EXPECT_EQ(received, '0');  // not one byte reached it
  ::close(report[0]);
  ::waitpid(server, nullptr, 0);
  EXPECT_EQ(state_mode(), "disconnected");
}

TEST_F(BridgeConnect, ADaemonThatStopsTakingConnectionsFailsTheConnectAtItsLimit) {
  // A listener that never accepts, its backlog already taken by one waiting connection.
  const std::string path = sock();
  int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strcpy(addr.sun_path, path.c_str());
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  // On Linux a backlog of 0 still admits one waiting connection on a Unix socket. The next connect
  // blocks until someone accepts, which never happens here.
  ASSERT_EQ(::listen(listener, 0), 0);
  int waiting = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  ASSERT_EQ(::connect(waiting, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);

  // Shortens the limit to 300 ms, so that the blocked connect gives up quickly and reports
  // ETIMEDOUT.
  rebuild_bridge([](BridgeTimings& t) { t.connect_limit = std::chrono::milliseconds(300); });
  try {
    connect_bridge_socket(bridge());
    FAIL() << "connected to a daemon that takes no connection";
  } catch (const CommandError& e) {
    EXPECT_EQ(std::string(e.what()), std::string("UDS-Verbindung fehlgeschlagen: ") + std::strerror(ETIMEDOUT));
  }
  EXPECT_EQ(state_mode(), "disconnected");
  ::close(waiting);
  ::close(listener);
}

TEST_F(BridgeConnect, ReconnectsAfterTheDaemonClosesTheConnection) {
  script(R"({"onConnect":[{"event":"ready","payload":{}}],"on":{"stop":[{"close":true}]}})");
  ASSERT_EQ(start(), "");
  // The first "ready" must be in before the link is cut. The later wait for three then means one
  // from this connection and two from the reconnect.
  ASSERT_TRUE(wait_event("bridge-ready", 1));
  pid_t pid = peer_pids().at(0);
  app().call("stop_all_agents");
  // The peer's own "ready" on the new connection plus the reconnect's announcement.
  ASSERT_TRUE(wait_event("bridge-ready", 3));
  EXPECT_TRUE(tap_->has("⚠️ UDS-Verbindung getrennt — versuche Reconnect..."));
  EXPECT_TRUE(tap_->has("🔄 UDS Reconnect Versuch 1/3..."));
  EXPECT_TRUE(tap_->has("✅ UDS Reconnect erfolgreich"));
  EXPECT_EQ(status()["daemon_pid"], pid);
  EXPECT_EQ(app().call("set_model", {{"model", "sonnet"}}), "sonnet");
  ASSERT_TRUE(wait_requests(2));
  // The request numbers run on across the reconnect: the stop was req-1, so this one is req-2 and
  // not a new req-1.
  EXPECT_EQ(requests()[1], R"({"command":"set-model","id":"req-2","model":"sonnet"})");
  EXPECT_TRUE(events().named("bridge-disconnected").empty());
}

TEST_F(BridgeConnect, TheStatusNamesTheProcessThatServesTheLink) {
  script(R"({"on":{"stop":[{"close":true}]}})");
  ASSERT_EQ(start(), "");
  pid_t first = peer_pids().at(0);
  ASSERT_EQ(status()["daemon_pid"], first);
  // A second daemon takes the socket path and leaves the pid file naming the first one.
  script(R"({"writePid":false,"on":{"stop":[{"close":true}]}})");
  // Spawned directly, because start_bridge would find the running link and launch nothing.
  auto second = bridge_process::spawn_daemon({"node", script_path_.string(), "--socket", sock()}, root_, threads());
  // Until the second daemon owns the path, a probe may reach the first one or fail. Only a peer
  // pid equal to the new process proves that the next reconnect will end up there.
  ASSERT_TRUE(wait_until([&] {
    try {
      return open_daemon_socket(sock(), std::chrono::seconds(2)).peer_pid == static_cast<std::uint32_t>(second.pid);
    } catch (const CommandError&) {
      return false;
    }
  }));
  std::uint32_t named = 0;
  std::ifstream(ctx().paths.daemon_pid_file) >> named;
  ASSERT_EQ(named, static_cast<std::uint32_t>(first));
  // The first daemon drops the link; the reconnect reaches the second one.
  app().call("stop_all_agents");
  ASSERT_TRUE(wait_until([&] { return tap_->has("✅ UDS Reconnect erfolgreich"); }));
  // The pid file still names the first daemon, so this value can only come from the process at the
  // other end of the socket.
  EXPECT_EQ(status()["daemon_pid"], second.pid);
}

TEST_F(BridgeConnect, ErrorOutputIsReadToItsEndWhateverItsBytes) {
  // A line that is not UTF-8, then another line once a request came: the writer has no handler
  // for a closed pipe, so it lives on only while its error output is still read.
  const std::string actions =
      R"("onConnect":[{"stderrHex":"6b61707574742dff0a"}],"on":{"set-model":[{"stderr":"noch da\n"},{"echo":true}]})";
  struct Case {
    bool child_mode;
    const char* prefix;
  } cases[] = {{true, "🔌 Bridge stderr: "}, {false, "🔌 Daemon: "}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.prefix);
    // A child leaves no reconnect behind when it goes.
    kill_peers();
    bridge().link.lock()->connection = Disconnected{};
    events().clear();
    script("{" + std::string(c.child_mode ? R"("noSocket":true,)" : "") + actions + "}");
    ASSERT_EQ(start(), "");
    ASSERT_EQ(state_mode(), c.child_mode ? "stdio" : "uds");
    // The invalid byte is replaced by U+FFFD, the bytes EF BF BD, and the rest of the line is
    // kept. Dropping the line or ending the logger here would lose the later output too.
    ASSERT_TRUE(wait_until([&] { return tap_->has(std::string(c.prefix) + "kaputt-\xEF\xBF\xBD"); }));
    EXPECT_EQ(app().call("set_model", {{"model", "haiku"}}), "haiku");
    // The peer writes to its error output before it echoes the request, so this event shows that
    // it survived that write.
    ASSERT_TRUE(wait_event("peer-request"));
    EXPECT_TRUE(wait_until([&] { return tap_->has(std::string(c.prefix) + "noch da"); }));
    EXPECT_EQ(status()["connected"], true);
  }
}

TEST_F(BridgeConnect, AnnouncesTheLossAfterThreeFailedReconnects) {
  struct Case {
    const char* script;
    int attempts;  // attempt lines expected
  };
  const Case cases[] = {
      {R"({"on":{"stop":[{"exit":0}]}})", 0},                      // socket removed
      {R"({"on":{"stop":[{"exit":0,"keepSocket":true}]}})", 3},  // socket left, nobody listens
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.script);
    events().clear();
    // The log keeps growing over both cases, so the counts are compared with their values before
    // the case began.
    int attempts_before = tap_->count("🔄 UDS Reconnect Versuch");
    int failures_before =
        tap_->count("⚠️ UDS Reconnect fehlgeschlagen: UDS-Verbindung fehlgeschlagen: Connection refused");
    script(c.script);
    ASSERT_EQ(start(), "");
    app().call("stop_all_agents");
    ASSERT_TRUE(wait_event("bridge-disconnected"));
    EXPECT_TRUE(events().named("bridge-disconnected")[0].payload.is_null());
    // With the socket gone there is nothing to try and the loss is announced without an attempt. A
    // socket nobody listens on is tried three times and refused each time.
    EXPECT_EQ(tap_->count("🔄 UDS Reconnect Versuch") - attempts_before, c.attempts);
    EXPECT_EQ(tap_->count("⚠️ UDS Reconnect fehlgeschlagen: UDS-Verbindung fehlgeschlagen: Connection refused") -
                  failures_before,
              c.attempts);
    // Checked without a wait, as is the state below: the message must be logged and the link
    // dropped before the event goes out.
    EXPECT_TRUE(tap_->has("❌ UDS Reconnect endgültig fehlgeschlagen"));
    EXPECT_EQ(state_mode(), "disconnected");
    EXPECT_EQ(app().call_error("set_ollama_config"), "Bridge nicht verbunden");
    std::error_code ec;
    fs::remove(sock(), ec);
  }
}

TEST_F(BridgeConnect, OverlappingStartsStartOneDaemonWithOneReader) {
  std::vector<std::thread> starters;
  // Sized before the threads start, so each one writes to its own element and the vector never
  // moves. The index is captured by value because the loop goes on changing it.
  std::vector<std::string> errors(4);
  for (int i = 0; i < 4; ++i) starters.emplace_back([&, i] { errors[i] = start(); });
  for (auto& t : starters) t.join();
  for (const auto& e : errors) EXPECT_EQ(e, "");
  EXPECT_EQ(peer_pids().size(), 1u);
  EXPECT_EQ(tap_->count("🔌 Starte Bridge-Daemon"), 1);
  // Of the four starts one builds the link and the other three wait for it and find it in place,
  // so 1 and 3 add up to all of them.
  EXPECT_EQ(tap_->count("🔌 Bridge bereits verbunden"), 3);
  EXPECT_EQ(tap_->count("✅ UDS-Verbindung hergestellt"), 1);
  EXPECT_EQ(threads().live(), 3u);  // the reader, the daemon's output logger and its reaper
}

TEST_F(BridgeConnect, AReaderOfAReplacedLinkLeavesTheNewerLinkAlone) {
  script(R"({"on":{"stop":[{"closeOthers":true}]}})");
  ASSERT_EQ(start(), "");
  bridge().link.lock()->connection = Disconnected{};
  ASSERT_EQ(start(), "");  // the same daemon again: a second link and reader
  // Taken while both readers run. The count must fall by exactly one when the older reader ends.
  std::size_t live = threads().live();
  app().call("stop_all_agents");  // the daemon closes the first link only
  ASSERT_TRUE(wait_until([&] { return threads().live() == live - 1; }));
  // The older reader has to end silently. Treating the end of its own stream as a loss would drop
  // the newer link or start a needless reconnect.
  EXPECT_FALSE(tap_->has("⚠️ UDS-Verbindung getrennt"));
  EXPECT_EQ(state_mode(), "uds");
  EXPECT_EQ(app().call("set_model", {{"model", "opus"}}), "opus");
  ASSERT_TRUE(wait_requests(2));
}

TEST_F(BridgeConnect, AWriteToADaemonThatStoppedReadingTimesOut) {
  script(R"({"onConnect":[{"event":"ready","payload":{}}],"on":{"stop":[{"stopReading":true}]}})");
  ASSERT_EQ(start(), "");
  app().call("stop_all_agents");
  // Until the stop has been recorded the peer may still be reading and could drain part of the
  // large line.
  ASSERT_TRUE(wait_requests(1));
  // Far larger than a socket buffer, so the write must stall part way and run into its time limit.
  std::string big(32 * 1024 * 1024, 'x');
  try {
    send_daemon_request(bridge(), daemon_request::Message{big, std::nullopt, std::nullopt});
    FAIL() << "a 32 MiB line went into a daemon that reads nothing";
  } catch (const CommandError& e) {
    EXPECT_STREQ(e.what(), "Bridge liest nicht mehr: Schreiben nach 5 s abgebrochen");
  }
  // The torn link is dropped; its reader connects again with a clean stream.
  EXPECT_TRUE(wait_until([&] { return tap_->has("✅ UDS Reconnect erfolgreich"); }));
  EXPECT_EQ(app().call("get_current_model"), "opus");
}

TEST_F(BridgeConnect, AChildThatStoppedReadingLosesOnlyTheCutRequest) {
  short_socket_wait();
  // Both modes meet the same stall, but a child's pipe cannot be reopened like a socket. The link
  // is kept, and the cut line has to be closed off before the next request.
  script(R"({"noSocket":true,"on":{"stop":[{"stopReading":true}],"set-model":[{"echo":true}]}})");
  ASSERT_EQ(start(), "");
  ASSERT_EQ(state_mode(), "stdio");
  ASSERT_TRUE(wait_until([&] { return running_peers_by_start().size() == 2; }));
  pid_t child = running_peers_by_start()[1];
  app().call("stop_all_agents");
  ASSERT_TRUE(wait_requests(1));
  try {
    send_daemon_request(bridge(),
                        daemon_request::Message{std::string(32 * 1024 * 1024, 'x'), std::nullopt, std::nullopt});
    FAIL() << "a 32 MiB line went into a child that reads nothing";
  } catch (const CommandError& e) {
    EXPECT_STREQ(e.what(), "Bridge liest nicht mehr: Schreiben nach 5 s abgebrochen");
  }
  // The child reads again: the next request arrives whole, on a line of its own.
  ASSERT_EQ(::kill(child, SIGUSR1), 0);
  ASSERT_TRUE(wait_event("peer-resumed"));
  EXPECT_EQ(app().call("set_model", {{"model", "haiku"}}), "haiku");
  ASSERT_TRUE(wait_event("peer-request"));
  // The cut message used up req-2 although it failed, so the next request is req-3.
  EXPECT_EQ(events().named("peer-request")[0].payload.dump(),
            R"({"command":"set-model","id":"req-3","model":"haiku"})");
  auto lines = requests();
  // The stop, the cut message and the new request. Without a line break after the cut text the
  // last two would run together and only two lines would arrive.
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[1].rfind(R"({"command":"message","id":"req-2","message":"xxx)", 0), 0u);
  // The text of the message alone is 32 MiB, so a shorter line shows that it was cut and that the
  // rest was not sent later.
  EXPECT_LT(lines[1].size(), 32u * 1024 * 1024);
  EXPECT_EQ(state_mode(), "stdio");
}

}  // namespace
}  // namespace tandrel::test
