#pragma once
// The HTTPS test update server (tests/peers/update-server.js) with a CA made for the run.
#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "test_app.h"

namespace tandrel::test {

class UpdateServer {
 public:
  static constexpr const char* kOwner = "quellnor";
  static constexpr const char* kToken = "0123456789abcdef0123456789abcdef01234567";

  UpdateServer();
  ~UpdateServer();

  std::string host() const { return "127.0.0.1:" + std::to_string(port_); }
  int second_port() const { return second_port_; }
  std::filesystem::path ca_file() const { return dir_ / "ca.pem"; }
  std::filesystem::path root() const { return dir_ / "root"; }
  std::string base() const;  // package base URL with the trailing slash
  // Puts a file into the served folder.
  void put(const std::string& name, const std::string& content) const;
  // How the file `name` goes out from now on ("trickle", "held", …; empty: as its name says).
  void set_mode(const std::string& name, const std::string& mode) const;
  // Requests seen so far (server, path, authorization), and forgetting them.
  std::vector<nlohmann::json> requests() const;
  void clear_requests() const;

 private:
  TempDir dir_holder_;
  std::filesystem::path dir_;
  pid_t pid_ = -1;
  int port_ = 0, second_port_ = 0;
};

std::string read_file(const std::filesystem::path& p);
std::string sha256_hex(const std::string& data);

}  // namespace tandrel::test
