#pragma once
// The application with the protocol peer as its bridge daemon: the peer finds its script and
// writes its log in the sandbox, and the app finds the daemon as "scripts/zavora-daraza.js" in
// its working directory (once install_daemon() put it there).
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "driver_test.h"
#include "test_mariadb.h"

namespace e2e {

class PeerAppTest : public DriverTest {
 protected:
  // The window size launch() sets, and the element whose presence says the layout is up.
  PeerAppTest(int width, int height, std::string ready_selector)
      : width_(width), height_(height), ready_selector_(std::move(ready_selector)) {}

  // Skips where node is missing; an empty peer script (it answers "ready" and nothing else).
  void SetUp() override;

  // The test MariaDB server for the knowledge base (stopped with the test); its connection goes
  // to the application through driver_options_, so call it before the first launch(). False
  // where there is none.
  bool start_mariadb();

  void install_daemon();
  // What the peer answers: `on` maps "command:message" to events; `extra` adds top-level keys.
  void write_script(const Json& on, const Json& extra = Json::object());
  // The messages of the requests the peer got for `command`, in order.
  std::vector<std::string> peer_requests(const std::string& command);

  // Starts the driver (once) with driver_options_, then the application; returns once the page
  // is laid out and the start-up chain is done.
  void launch();
  void reload();

  std::filesystem::path work_, script_, log_;
  DriverOptions driver_options_;  // a test may add to these before its first launch()

 private:
  void wait_laid_out();
  TestMariaDb mariadb_;
  int width_, height_;
  std::string ready_selector_;
};

}  // namespace e2e
