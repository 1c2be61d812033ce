#pragma once
// The bridge tests' harness: a TestApp with a Bridge, an application layout in a temp dir
// whose scripts/zavora-daraza.js is a copy of the protocol peer, the peer's control files, a tap
// on standard output for the log lines, and a teardown that ends every peer and bridge thread.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "bridge/bridge.h"
#include "command/context.h"
#include "stdout_tap.h"
#include "test_app.h"

namespace tandrel::test {

// Polls `done` (every 10 ms) until it holds or `limit` passes; answers the last outcome.
bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(20));

// The path of the protocol peer in the source tree.
std::filesystem::path peer_source();

class BridgeTest : public ::testing::Test {
 protected:
  BridgeTest();
  void SetUp() override;
  void TearDown() override;

  // Extra registrars (the bridge's commands are always there).
  virtual std::vector<Registrar> registrars() const { return {}; }
  // The bridge's waits: short ones, as the tests wait for the outcome they expect instead.
  virtual BridgeTimings timings() const;

  AppContext& ctx() { return app_->app; }
  Bridge& bridge() { return *app_->app.bridge; }
  // The bridge's threads (readers, loggers, reapers).
  const BridgeThreads& threads() { return bridge().threads; }
  // Replaces the bridge by one whose timings `change` alters; only before the test has used it.
  void rebuild_bridge(const std::function<void(BridgeTimings&)>& change);
  TestApp& app() { return *app_; }
  RecordingSink& events() { return app_->events; }

  // Writes the peer's control script (JSON text).
  void script(const std::string& json);
  // The request lines the peer received, in order.
  std::vector<std::string> requests() const;
  // Waits until the peer has received `n` request lines.
  bool wait_requests(std::size_t n);
  // Waits until an event of that name was recorded `n` times.
  bool wait_event(const std::string& name, std::size_t n = 1);
  // How many SIGTERMs the peers have received.
  std::size_t terms_received() const;
  // Process ids of every peer started so far.
  std::vector<pid_t> peer_pids() const;
  // The running peers in the order they were started. The pid file has them in the order
  // their scripts got going, which under load need not be the order the bridge started them.
  std::vector<pid_t> running_peers_by_start() const;
  // Ends every peer (SIGKILL) and waits until each is gone.
  void kill_peers();

  std::string state_mode();
  // For a daemon that never makes its socket: the wait for it ends after 100 ms (rebuild_bridge).
  void short_socket_wait();

  std::filesystem::path root_;         // the application layout: bin/, scripts/
  std::filesystem::path script_path_;  // root_/scripts/zavora-daraza.js
  std::filesystem::path control_;      // the peer's control files
  std::unique_ptr<TempDir> dir_;
  std::unique_ptr<TestApp> app_;
  std::unique_ptr<StdoutTap> tap_;
  std::optional<ScopedEnv> env_;
};

// The chat road's tests: the store's commands, and knowledge hints that find no server (a
// loopback address where nothing listens).
class BridgeChatTest : public BridgeTest {
 protected:
  std::vector<Registrar> registrars() const override;
  void SetUp() override;
  void TearDown() override;

 private:
  std::optional<ScopedEnv> kb_host_;
};

}  // namespace tandrel::test
