#include "update_server.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <openssl/evp.h>

#include <fstream>
#include <sstream>
#include <stdexcept>

#include <fmt/format.h>

#include "util/child.h"

extern char** environ;

namespace tandrel::test {
namespace fs = std::filesystem;

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::string sha256_hex(const std::string& data) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(data.data(), data.size(), md, &len, EVP_sha256(), nullptr);
  std::string out;
  for (unsigned i = 0; i < len; ++i) out += fmt::format("{:02x}", md[i]);
  return out;
}

namespace {
void openssl(const std::vector<std::string>& args, const fs::path& cwd) {
  std::vector<std::string> argv{"openssl"};
  argv.insert(argv.end(), args.begin(), args.end());
  RunOptions in_folder;
  in_folder.cwd = cwd.string();
  auto r = run_and_wait(argv, in_folder);
  if (!r.success()) throw std::runtime_error("openssl failed: " + r.err);
}
}  // namespace

UpdateServer::UpdateServer() : dir_(dir_holder_.path()) {
  fs::create_directories(root());
  {
    std::ofstream ext(dir_ / "ext.cnf");
    ext << "subjectAltName=IP:127.0.0.1,DNS:localhost\nbasicConstraints=CA:FALSE\n"
           "keyUsage=digitalSignature,keyEncipherment\nextendedKeyUsage=serverAuth\n";
  }
  openssl({"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", "ca.key", "-out", "ca.pem", "-days", "2",
           "-subj", "/CN=Tandrel Test CA"},
          dir_);
  openssl({"req", "-newkey", "rsa:2048", "-nodes", "-keyout", "server.key", "-out", "server.csr", "-subj",
           "/CN=127.0.0.1"},
          dir_);
  openssl({"x509", "-req", "-in", "server.csr", "-CA", "ca.pem", "-CAkey", "ca.key", "-CAcreateserial", "-out",
           "server.pem", "-days", "2", "-extfile", "ext.cnf"},
          dir_);

  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  std::string script = std::string(TANDREL_SOURCE_DIR) + "/tests/peers/update-server.js";
  std::vector<std::string> argv{"node",    script,
                                "--cert",  (dir_ / "server.pem").string(),
                                "--key",   (dir_ / "server.key").string(),
                                "--root",  root().string(),
                                "--owner", kOwner,
                                "--token", kToken,
                                "--log",   (dir_ / "requests.log").string()};
  std::vector<char*> args;
  for (auto& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  int rc = posix_spawnp(&pid_, "node", &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(fds[1]);
  if (rc != 0) {
    ::close(fds[0]);
    throw std::runtime_error("node could not be started");
  }
  std::string line;
  char c;
  while (::read(fds[0], &c, 1) == 1 && c != '\n') line += c;
  ::close(fds[0]);
  if (std::sscanf(line.c_str(), "READY %d %d", &port_, &second_port_) != 2)
    throw std::runtime_error("update server did not start: " + line);
}

UpdateServer::~UpdateServer() {
  if (pid_ > 0) {
    ::kill(pid_, SIGTERM);
    int st;
    ::waitpid(pid_, &st, 0);
  }
}

std::string UpdateServer::base() const {
  return fmt::format("https://{}/api/packages/{}/generic/tandrel/latest/", host(), kOwner);
}

void UpdateServer::put(const std::string& name, const std::string& content) const {
  std::ofstream out(root() / name, std::ios::binary | std::ios::trunc);
  out << content;
}

void UpdateServer::set_mode(const std::string& name, const std::string& mode) const {
  if (mode.empty())
    fs::remove(root() / (name + ".mode"));
  else
    put(name + ".mode", mode);
}

std::vector<nlohmann::json> UpdateServer::requests() const {
  std::vector<nlohmann::json> out;
  std::istringstream in(read_file(dir_ / "requests.log"));
  for (std::string line; std::getline(in, line);)
    if (!line.empty()) out.push_back(nlohmann::json::parse(line));
  return out;
}

void UpdateServer::clear_requests() const { fs::remove(dir_ / "requests.log"); }

}  // namespace tandrel::test
