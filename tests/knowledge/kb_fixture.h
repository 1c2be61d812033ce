#pragma once
// The test MariaDB server (started by tests/support/mariadb.sh) and helpers around it.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "memory/kb_client.h"
#include "memory/kb_settings.h"
#include "memory/knowledge_base.h"
#include "test_app.h"

namespace tandrel::test {

// The CLAUDE_MYSQL_* values of the running test server; empty when there is none.
const std::map<std::string, std::string>& kb_server_env();

// A row to seed; times in "%Y-%m-%d %H:%M:%S[.ffffff]".
struct SeedEntry {
  std::string category = "tipp";
  std::string title;
  std::string content;
  std::optional<std::string> tags = std::nullopt;
  std::int32_t priority = 2;
  std::string status = "active";
  std::optional<std::string> related_ids = std::nullopt;
  std::optional<std::string> source = std::nullopt;
  std::string created_at = "2024-05-01 09:30:00";
  std::string updated_at = "2024-05-01 09:30:00";
};

// What `fn` printed on standard output.
inline std::string stdout_of(const std::function<void()>& fn) {
  testing::internal::CaptureStdout();
  fn();
  return testing::internal::GetCapturedStdout();
}

// A loopback address on port 3306 where nothing listens.
std::string closed_host();

// A socket listening on port 3306 of a loopback address of its own that never answers:
// the kernel accepts the connection, nobody ever sends the server greeting.
class SilentServer {
 public:
  SilentServer();
  ~SilentServer();
  const std::string& host() const { return host_; }

 private:
  int fd_ = -1;
  std::string host_;
};

// A server on port 3306 of a loopback address of its own that greets every connection, takes
// any login and then never answers again: reads and writes of statements run into their limit.
class StallingServer {
 public:
  StallingServer();
  ~StallingServer();
  const std::string& host() const { return host_; }

 private:
  void serve();

  int fd_ = -1;
  std::string host_;
  std::thread thread_;
  std::mutex mutex_;
  std::vector<int> clients_;
};

// A name server on UDP port 53 of a loopback address of its own that never answers. Binding
// port 53 needs root: without it `ok()` is false.
class SilentNameServer {
 public:
  SilentNameServer();
  ~SilentNameServer();
  bool ok() const { return fd_ >= 0; }
  const std::string& host() const { return host_; }

 private:
  int fd_ = -1;
  std::string host_;
};

// The knowledge commands on a knowledge base state of their own, with the production waits until
// a test shortens them there.
struct KnowledgeApp : TestApp {
  KnowledgeApp();
  Shared<KnowledgeBase>& knowledge() { return *app.knowledge; }
};

// Every knowledge test: the CLAUDE_MYSQL_* variables point at the test server, the `knowledge`
// table is empty and the hint cache holds nothing.
class KbTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // The test server's settings, as the environment gives them.
  KbSettings settings() const;
  kb::Connection admin() const;
  std::int64_t seed(const SeedEntry& e);
  std::string cell_text(const std::string& sql, std::int64_t id);
};

}  // namespace tandrel::test
