#pragma once
// The throw-away MariaDB server of tests/support/mariadb.sh, for the knowledge base of the
// application under test: started on request, stopped when its owner goes away.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "driver_test.h"
#include "e2e_support.h"

namespace e2e {

class TestMariaDb {
 public:
  TestMariaDb() = default;
  TestMariaDb(const TestMariaDb&) = delete;
  TestMariaDb& operator=(const TestMariaDb&) = delete;
  ~TestMariaDb() {
    if (!dir_.empty()) run_program({script(), "stop", dir_.string()}, {"PATH=/usr/sbin:/usr/bin:/sbin:/bin"});
  }

  // Starts the server; answers the environment entries that lead the application to it, none
  // when there is no server to start.
  std::vector<std::string> start(const std::filesystem::path& home) {
    if (find_program("mariadbd").empty() && !std::filesystem::exists("/usr/sbin/mariadbd")) return {};
    dir_ = std::filesystem::path("/var/tmp") / ("tandrel-e2e-mariadb-" + std::to_string(::getpid()));
    // Installed but not started is a fault of the test set-up, never a reason to skip quietly.
    if (run_program({script(), "start", dir_.string()},
                    {"PATH=/usr/sbin:/usr/bin:/sbin:/bin", "HOME=" + home.string()}) != 0) {
      ADD_FAILURE() << "the test MariaDB server in " << dir_ << " did not start";
      return {};
    }
    std::vector<std::string> env;
    std::istringstream in(read_text(dir_ / "connection.env"));
    for (std::string line; std::getline(in, line);)
      if (line.find('=') != std::string::npos) env.push_back(line);
    return env;
  }

 private:
  static std::string script() {
    const auto source = std::filesystem::path(TANDREL_TEST_PEER).parent_path().parent_path().parent_path();
    return (source / "tests/support/mariadb.sh").string();
  }
  std::filesystem::path dir_;
};

}  // namespace e2e
