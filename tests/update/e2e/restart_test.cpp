// The real executable updates itself: checked, downloaded and verified from the test update
// server, put in place of its AppImage (a copy in a scratch folder), and started anew from there.
// It runs through WebKitWebDriver in a private mount namespace with its own /tmp.
#include <gtest/gtest.h>

#include <fstream>

#include "display_test.h"
#include "update_server.h"

namespace {

using namespace e2e;
namespace fs = std::filesystem;
using tandrel::test::UpdateServer;

// Prepares the update server, the AppImage copy and a listening WebDriver. The test itself starts
// the session, because the server's files must be in place before the application checks.
class SelfUpdate : public DisplayTest {
 protected:
  void SetUp() override {
    // A skip in SetUp also keeps the test body from running. TearDown still runs, hence its null
    // check.
    if (find_program("WebKitWebDriver").empty()) GTEST_SKIP() << "WebKitWebDriver is not installed";
    DisplayTest::SetUp();
    if (!display_ready()) return;
    server_ = std::make_unique<UpdateServer>();
    fs::create_directories(sandbox_.root() / "apps");
    target_ = sandbox_.root() / "apps" / "Tandrel.AppImage";
    fs::copy_file(tandrel_exe(), target_);
    std::vector<std::string> env = sandbox_.env(xvfb_->display());
    // The driver gets this variable and hands it on to the application it starts, which is how the
    // application learns which file to replace.
    env.push_back("APPIMAGE=" + target_.string());
    // Another process can take the free port before the driver binds it, so each attempt picks a
    // new port and a new driver process, five at most.
    for (int attempt = 0; attempt < 5 && !driver_; ++attempt) {
      std::vector<std::string> argv;
      // Where dbus-run-session is installed, it gives the driver and its children a session bus of
      // their own.
      if (!find_program("dbus-run-session").empty()) argv = {"dbus-run-session", "--"};
      port_ = free_port();
      argv.insert(argv.end(), {"WebKitWebDriver", "--port=" + std::to_string(port_)});
      driver_process_ = std::make_unique<Child>(argv, env, true);
      // An early exit ends the wait as well, so a driver that dies at once does not use up the
      // whole timeout.
      bool listening = eventually(
          [&] { return driver_process_->listens_on(port_) || driver_process_->wait_exit(0s).has_value(); },
          kStartTimeout);
      if (listening && driver_process_->listens_on(port_)) driver_ = std::make_unique<WebDriver>(port_);
    }
    ASSERT_TRUE(driver_) << driver_process_->out() << driver_process_->err();
    ASSERT_TRUE(driver_->wait_ready(kStartTimeout)) << driver_process_->err();
  }

  void TearDown() override {
    // The restarted application is outside the WebDriver session, so it is ended through the
    // process that launched the driver.
    if (driver_process_) driver_process_->kill_all();
  }

  void configure() {
    // The settings go in through the application's own command. The certificate path is translated
    // because the application sees a different /tmp from the test.
    for (auto [key, value] : {std::pair<std::string, std::string>{"update_host", server_->host()},
                              {"update_owner", UpdateServer::kOwner},
                              {"update_token", UpdateServer::kToken},
                              {"update_ca_file", private_tmp_path(server_->ca_file().string())}})
      ASSERT_EQ(driver_->invoke("set_setting", {{"key", key}, {"value", value}}).count("ok"), 1u) << key;
  }

  std::unique_ptr<UpdateServer> server_;
  fs::path target_;
  int port_ = 0;
  std::unique_ptr<Child> driver_process_;
  std::unique_ptr<WebDriver> driver_;
};

TEST_F(SelfUpdate, ReplacesItsAppImageAndRestartsFromIt) {
  // The new build: the real executable once more, served with its hash.
  std::string payload = tandrel::test::read_file(tandrel_exe());
  server_->put("Tandrel-new.AppImage", payload);
  // The version lies far in the future, so it counts as newer than the running build. The hash is
  // taken from the same bytes the server hands out.
  server_->put("update.json", Json({{"version", "20991231-2359"},
                                    {"filename", "Tandrel-new.AppImage"},
                                    {"sha256", tandrel::test::sha256_hex(payload)}})
                                  .dump());

  // The session starts the original executable and not the copy, so a process running from target_
  // can only come from the restart.
  driver_->start_session(private_tmp_path(tandrel_exe()), {"--automation"});
  ASSERT_TRUE(driver_->wait_page_ready(kStartTimeout));
  configure();

  Json check = driver_->invoke("check_for_update");
  ASSERT_TRUE(check.contains("ok")) << check;
  ASSERT_EQ(check["ok"]["available"], true) << check;
  // The address and hash are passed on from the answer to the check, so the two commands are
  // tested as a chain.
  Json path = driver_->invoke("download_update", {{"downloadUrl", check["ok"]["download_url"]},
                                                  {"expectedSha256", check["ok"]["sha256"]}});
  ASSERT_TRUE(path.contains("ok")) << path;
  EXPECT_EQ(path["ok"], (sandbox_.cache_home() / "de.quellnor.tandrel" / "update.AppImage").string());
  // This is the starting point for the wait below: nothing runs from the copy yet.
  EXPECT_FALSE(driver_process_->runs(target_.string()));

  // apply_update never answers: the process ends and starts anew.
  driver_->execute("window.__TANDREL_IPC__.invoke('apply_update', {updatePath: arguments[0]}); return true;",
                   Json::array({path["ok"]}));
  // The wait watches processes instead of the page, since the session's application goes away
  // during the restart.
  ASSERT_TRUE(eventually([&] { return driver_process_->runs(target_.string()); }, kStartTimeout))
      << driver_process_->out() << driver_process_->err();
  EXPECT_EQ(tandrel::test::read_file(target_), payload);
  // No backup copy may be left beside the AppImage once the replacement has succeeded.
  EXPECT_FALSE(fs::exists(target_.string() + ".backup"));
  const std::string out = driver_process_->out();
  // Both messages must be in the output: the installation notice and the one about the lock file
  // being cleared on exit.
  EXPECT_NE(out.find("✅ Update installiert (AppImage), starte neu..."), std::string::npos) << out;
  EXPECT_NE(out.find("🔒 Lock-Datei aufgeräumt, App beendet."), std::string::npos) << out;
}

}  // namespace
