/*
 * Each test gets a work folder, a peer script and a log in its sandbox, and their paths travel to
 * the application through driver_options_. SetUp() has to come first because it assigns the
 * environment list, to which start_mariadb() then appends. launch() and reload() end in the same
 * two-stage wait, so a test goes on from a settled page.
 */
#include "peer_app_test.h"

#include <fstream>
#include <sstream>

namespace e2e {

namespace fs = std::filesystem;

void PeerAppTest::SetUp() {
  DriverTest::SetUp();
  // A skip inside the base SetUp() would leave only that function, so this one has to stop by
  // itself.
  if (!display_ready()) return;
  if (find_program("node").empty()) GTEST_SKIP() << "node is not installed";
  work_ = sandbox_.root() / "work";
  fs::create_directories(work_);
  script_ = sandbox_.root() / "peer.json";
  log_ = sandbox_.root() / "peer.log";
  write_script(Json::object());
  driver_options_.working_dir = work_;
  driver_options_.env = {"PEER_SCRIPT=" + script_.string(), "PEER_LOG=" + log_.string()};
}

bool PeerAppTest::start_mariadb() {
  std::vector<std::string> env = mariadb_.start(sandbox_.home());
  driver_options_.env.insert(driver_options_.env.end(), env.begin(), env.end());
  return !env.empty();
}

void PeerAppTest::install_daemon() {
  fs::create_directories(work_ / "scripts");
  fs::copy_file(TANDREL_TEST_PEER, work_ / "scripts" / "zavora-daraza.js", fs::copy_options::overwrite_existing);
}

void PeerAppTest::write_script(const Json& on, const Json& extra) {
  Json script = {{"onConnect", Json::array({{{"event", "ready"}}})}, {"on", on}, {"default", Json::array()}};
  // A key in `extra` replaces the built-in one of the same name, so {"default": [...]} overrides
  // the empty list.
  for (auto& [k, v] : extra.items()) script[k] = v;
  std::ofstream(script_) << script.dump();
}

std::vector<std::string> PeerAppTest::peer_requests(const std::string& command) {
  std::vector<std::string> out;
  std::istringstream in(read_text(log_));
  for (std::string line; std::getline(in, line);) {
    // With exceptions off, a malformed line gives a discarded value, which is not an object and is
    // skipped.
    Json j = Json::parse(line, nullptr, false);
    if (j.is_object() && j.value("command", "") == command) out.push_back(j.value("message", ""));
  }
  return out;
}

void PeerAppTest::launch() {
  if (!driver_) {
    ASSERT_NO_FATAL_FAILURE(start_driver(driver_options_));
  }
  ASSERT_NO_FATAL_FAILURE(start_app());
  Json rect = {{"x", 0}, {"y", 0}, {"width", width_}, {"height", height_}};
  driver_->request("POST", sid() + "/window/rect", &rect);
  wait_laid_out();
}

void PeerAppTest::reload() {
  ASSERT_TRUE(driver_->reload(kStartTimeout));
  wait_laid_out();
}

void PeerAppTest::wait_laid_out() {
  ASSERT_TRUE(eventually([&] { return count(ready_selector_) == 1; }, kStepTimeout)) << app_output();
  // The version badge appears once the start-up chain has wired the events.
  ASSERT_TRUE(eventually([&] { return count("[data-testid=version]") == 1; }, kStepTimeout)) << app_output();
}

}  // namespace e2e
