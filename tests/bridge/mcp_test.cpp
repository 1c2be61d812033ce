// The MCP servers of "~/.claude.json": listing, editing in place (unknown members, mode and links
// kept, replaced in one step) and telling the daemon.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "bridge/mcp_config.h"
#include "bridge/reader.h"
#include "bridge_fixture.h"
#include "process_memory.h"

namespace tandrel::test {
namespace {
namespace fs = std::filesystem;

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

class BridgeMcp : public BridgeTest {
 protected:
  fs::path home() { return dir_->path() / "home"; }
  fs::path file() { return home() / ".claude.json"; }
  void write(const std::string& text, fs::perms mode = fs::perms::owner_read | fs::perms::owner_write) {
    std::ofstream(file(), std::ios::binary | std::ios::trunc) << text;
    fs::permissions(file(), mode);
  }
  Json add(const std::string& name, const std::string& command = "npx", std::vector<std::string> args = {"-y"},
           Json env = Json::object()) {
    return app().call("add_mcp_server", {{"name", name}, {"command", command}, {"args", args}, {"env", env}});
  }
  std::string add_error(const std::string& name) {
    return app().call_error("add_mcp_server",
                            {{"name", name}, {"command", "c"}, {"args", Json::array()}, {"env", Json::object()}});
  }
  UniqueFd socket_link() {
    int fds[2];
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    bridge().link.lock()->connection = UdsConnection{std::nullopt, UniqueFd(fds[0]), 77};
    return UniqueFd(fds[1]);
  }
  static std::vector<nlohmann::json> lines(int fd) {
    std::string out;
    char buf[65536];
    for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, MSG_DONTWAIT)) > 0;) out.append(buf, static_cast<std::size_t>(n));
    std::vector<nlohmann::json> parsed;
    std::istringstream in(out);
    for (std::string l; std::getline(in, l);) parsed.push_back(nlohmann::json::parse(l));
    return parsed;
  }
};

TEST_F(BridgeMcp, WithoutAFileAddCreatesAPrivateOne) {
  EXPECT_EQ(app().call("list_mcp_servers").dump(), "[]");
  EXPECT_EQ(app().call_error("remove_mcp_server", {{"name", "fs"}}), "~/.claude.json nicht vorhanden");
  EXPECT_EQ(add("fs"), "MCP-Server 'fs' hinzugefügt");
  EXPECT_TRUE(tap_->has("✅ MCP-Server 'fs' hinzugefügt"));
  EXPECT_EQ(slurp(file()),
            "{\n  \"mcpServers\": {\n    \"fs\": {\n      \"args\": [\n        \"-y\"\n      ],\n      \"command\": "
            "\"npx\",\n      \"env\": {},\n      \"type\": \"stdio\"\n    }\n  }\n}");
  EXPECT_EQ(fs::status(file()).permissions() & fs::perms::mask, fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(app().call("list_mcp_servers").dump(),
            R"([{"name":"fs","type":"stdio","command":"npx","args":["-y"],"env":{}}])");
}

TEST_F(BridgeMcp, EditsKeepEveryOtherMemberTheModeAndTheLink) {
  const std::string original =
      R"({"zeta":{"b":2,"a":[3,{"y":1,"x":null}]},"numbers":[1,1.5,12345678901234567890,-3,1e300],)"
      R"("text":"ümlaut \"q\"","mcpServers":{"old":{"command":"o","custom":{"k":true}}},"alpha":false})";
  fs::path real_dir = dir_->path() / "dotfiles";
  fs::create_directories(real_dir);
  fs::path real = real_dir / "claude.json";
  std::ofstream(real, std::ios::binary) << original;
  fs::permissions(real,
                  fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
  fs::create_symlink(real, file());
  struct stat before{};
  ASSERT_EQ(::stat(real.c_str(), &before), 0);

  add("neu", "node", {"server.js", "--port", "1"}, {{"TOKEN", "x"}});

  EXPECT_TRUE(fs::is_symlink(fs::symlink_status(file())));
  struct stat after{};
  ASSERT_EQ(::stat(real.c_str(), &after), 0);
  EXPECT_NE(after.st_ino, before.st_ino);  // a new file took the old one's place
  EXPECT_EQ(after.st_mode & 07777, 0644u);
  std::string text = slurp(real);
  nlohmann::json expected = nlohmann::json::parse(original);
  expected["mcpServers"]["neu"] = {
      {"type", "stdio"}, {"command", "node"}, {"args", {"server.js", "--port", "1"}}, {"env", {{"TOKEN", "x"}}}};
  EXPECT_EQ(text, expected.dump(2));  // sorted at every level, two blanks, no final line feed
  EXPECT_EQ(nlohmann::json::parse(text)["numbers"][2].get<std::uint64_t>(), 12345678901234567890ull);
  for (const auto& e : fs::directory_iterator(real_dir)) EXPECT_EQ(e.path(), real) << "temp file left behind";

  // Replacing an entry replaces it whole; removing keeps the rest.
  add("old", "neu-o");
  EXPECT_EQ(nlohmann::json::parse(slurp(real))["mcpServers"]["old"].dump(),
            R"({"args":["-y"],"command":"neu-o","env":{},"type":"stdio"})");
  EXPECT_EQ(app().call("remove_mcp_server", {{"name", "old"}}), "MCP-Server 'old' entfernt");
  EXPECT_TRUE(tap_->has("🗑️ MCP-Server 'old' entfernt"));
  auto left = nlohmann::json::parse(slurp(real));
  EXPECT_FALSE(left["mcpServers"].contains("old"));
  EXPECT_EQ(left["zeta"], expected["zeta"]);
  EXPECT_EQ(app().call_error("remove_mcp_server", {{"name", "NEU"}}), "MCP-Server 'NEU' nicht gefunden");
}

TEST_F(BridgeMcp, ListsWhatItCanReadOfEachEntry) {
  write(R"({"mcpServers":{"b":{"command":"run","args":[1,"a",null],"env":{"A":"1","B":2},"type":"sse","url":"u"},)"
        R"("a":{},"c":"kein objekt"}})");
  EXPECT_EQ(app().call("list_mcp_servers").dump(),
            R"([{"name":"a","type":"stdio","command":"","args":[],"env":{}},)"
            R"({"name":"b","type":"sse","command":"run","args":["a"],"env":{"A":"1"}},)"
            R"({"name":"c","type":"stdio","command":"","args":[],"env":{}}])");
}

TEST_F(BridgeMcp, BrokenFilesAreLeftAsTheyAre) {
  struct Case {
    std::string content;
    const char* add;     // error of add_mcp_server ("" = succeeds)
    const char* remove;  // error of remove_mcp_server for "x"
    const char* list;    // answer or error start of list_mcp_servers
  };
  std::string deep = R"({"mcpServers":)";
  for (int i = 0; i < 100000; ++i) deep += R"({"a":)";
  deep += "1" + std::string(100000, '}') + "}";
  const Case cases[] = {
      // Nested deeper than any outside JSON may be (about 600 KB): unreadable like broken text.
      {deep, "Parsen fehlgeschlagen: nested more than 256 levels deep",
       "Parsen fehlgeschlagen: nested more than 256 levels deep",
       "~/.claude.json parsen fehlgeschlagen: nested more than 256 levels deep"},
      {"{kaputt", "Parsen fehlgeschlagen: ", "Parsen fehlgeschlagen: ", "~/.claude.json parsen fehlgeschlagen: "},
      {"[1,2]", "Config ist kein Objekt", "MCP-Server 'x' nicht gefunden", "[]"},
      {R"({"mcpServers":["x"]})", "mcpServers in ~/.claude.json ist kein Objekt", "MCP-Server 'x' nicht gefunden",
       "[]"},
      {R"({"mcpServers":"x"})", "mcpServers in ~/.claude.json ist kein Objekt", "MCP-Server 'x' nicht gefunden", "[]"},
      {"{\"a\":\"\xFF\"}", "Lesen fehlgeschlagen: ", "Lesen fehlgeschlagen: ", "~/.claude.json lesen fehlgeschlagen: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.content.substr(0, 40));
    write(c.content);
    EXPECT_EQ(add_error("x").rfind(c.add, 0), 0u);
    EXPECT_EQ(app().call_error("remove_mcp_server", {{"name", "x"}}).rfind(c.remove, 0), 0u);
    std::string list;
    try {
      list = app().dispatcher.call("list_mcp_servers", Json::object()).dump();
    } catch (const std::exception& e) {
      list = e.what();
    }
    EXPECT_EQ(list.rfind(c.list, 0), 0u) << list;
    EXPECT_EQ(slurp(file()), c.content);
  }
  // The daemon's "ready" reads the file too: that fails and is logged, and nothing else happens.
  write(deep);
  handle_bridge_line(bridge(), R"({"type":"event","event":"ready","payload":{}})");
  EXPECT_TRUE(
      tap_->has("⚠️ MCP-Configs senden fehlgeschlagen: ~/.claude.json parsen fehlgeschlagen: nested more "
                "than 256 levels deep"));

  // A null list of servers becomes an object.
  write(R"({"mcpServers":null})");
  add("x");
  EXPECT_TRUE(nlohmann::json::parse(slurp(file()))["mcpServers"].contains("x"));

  // A folder in the file's place cannot be read: that is a reading error, not an empty file.
  fs::remove(file());
  fs::create_directory(file());
  EXPECT_EQ(add_error("x"), "Lesen fehlgeschlagen: Is a directory");
  EXPECT_EQ(app().call_error("remove_mcp_server", {{"name", "x"}}), "Lesen fehlgeschlagen: Is a directory");
  EXPECT_EQ(app().call_error("list_mcp_servers"), "~/.claude.json lesen fehlgeschlagen: Is a directory");
  EXPECT_TRUE(fs::is_directory(file()));
  EXPECT_TRUE(fs::is_empty(file()));
}

// Whatever stands in the file's place, reading it ends at once: a device or a FIFO is no file,
// and a file larger than any real one is not read.
TEST_F(BridgeMcp, OnlyARegularFileOfBoundedSizeIsRead) {
  const fs::path fifo = dir_->path() / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const fs::path big = dir_->path() / "big.json";
  {
    std::ofstream(big) << "{}";
  }
  fs::resize_file(big, (std::size_t{256} << 20) + 1);  // sparse: nothing is written
  struct Case {
    fs::path target;
    const char* reason;
  } cases[] = {
      {"/dev/zero", "keine reguläre Datei"},
      {fifo, "keine reguläre Datei"},
      {big, "Datei größer als 256 MiB"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    fs::remove(file());
    fs::create_symlink(c.target, file());
    EXPECT_EQ(app().call_error("list_mcp_servers"), std::string("~/.claude.json lesen fehlgeschlagen: ") + c.reason);
    EXPECT_EQ(add_error("x"), std::string("Lesen fehlgeschlagen: ") + c.reason);
    EXPECT_EQ(app().call_error("remove_mcp_server", {{"name", "x"}}), std::string("Lesen fehlgeschlagen: ") + c.reason);
    handle_bridge_line(bridge(), R"({"type":"event","event":"ready","payload":{}})");
    EXPECT_TRUE(tap_->has(std::string("⚠️ MCP-Configs senden fehlgeschlagen: ~/.claude.json lesen fehlgeschlagen: ") +
                          c.reason));
    EXPECT_TRUE(fs::is_symlink(fs::symlink_status(file())));
  }
  // A regular file just inside the bound is read as ever.
  fs::remove(file());
  fs::resize_file(big, std::size_t{256} << 20);
  fs::rename(big, file());
  EXPECT_EQ(app().call_error("list_mcp_servers").rfind("~/.claude.json parsen fehlgeschlagen: ", 0), 0u);
}

TEST_F(BridgeMcp, WithoutHomeNothingIsTouched) {
  for (const char* home : std::initializer_list<const char*>{"", nullptr}) {
    SCOPED_TRACE(home ? "leer" : "nicht gesetzt");
    ctx().paths.home = home ? std::optional<fs::path>(home) : std::nullopt;
    EXPECT_EQ(app().call_error("list_mcp_servers"), "HOME nicht gesetzt");
    EXPECT_EQ(add_error("x"), "HOME nicht gesetzt");
    EXPECT_EQ(app().call_error("remove_mcp_server", {{"name", "x"}}), "HOME nicht gesetzt");
  }
  EXPECT_FALSE(fs::exists(".claude.json"));
}

TEST_F(BridgeMcp, TheDaemonLearnsEveryChangeAndTheListWhenReady) {
  // No link: the file still changes (the failed delivery used up req-1).
  EXPECT_EQ(add("offline"), "MCP-Server 'offline' hinzugefügt");

  UniqueFd far = socket_link();
  write(R"({"mcpServers":{"b":{"command":"x","extra":{"deep":[1]}},"a":{"type":"stdio","command":"y"}}})");
  handle_bridge_line(bridge(), R"({"type":"event","event":"ready","payload":{}})");
  EXPECT_TRUE(tap_->has("🔌 MCP-Hub: 2 Server gefunden: a, b"));
  auto sent = lines(far.get());
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].dump(),
            R"({"command":"set-mcp-servers","id":"req-2","servers":{"a":{"command":"y","type":"stdio"},)"
            R"("b":{"command":"x","extra":{"deep":[1]}}}})");

  app().call("remove_mcp_server", {{"name", "a"}});
  sent = lines(far.get());
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0]["servers"].dump(), R"({"b":{"command":"x","extra":{"deep":[1]}}})");

  // Removing the last server tells the daemon that none is left.
  app().call("remove_mcp_server", {{"name", "b"}});
  sent = lines(far.get());
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].dump(), R"({"command":"set-mcp-servers","id":"req-4","servers":{}})");

  // When the daemon reports ready with nothing configured, nothing is sent.
  handle_bridge_line(bridge(), R"({"type":"event","event":"ready","payload":{}})");
  EXPECT_TRUE(lines(far.get()).empty());

  // A failing delivery after ready is logged.
  write("{kaputt");
  handle_bridge_line(bridge(), R"({"type":"event","event":"ready","payload":{}})");
  EXPECT_TRUE(tap_->has("⚠️ MCP-Configs senden fehlgeschlagen: ~/.claude.json parsen fehlgeschlagen: "));
}

// The CLI's file grows with its history to tens of megabytes. Reading the servers builds only
// them: neither the commands nor the daemon's reconnects make the process hold the file's tree,
// and what a reading took is given back.
TEST_F(BridgeMcp, ALongFileIsReadWithoutItsTreeAndLeavesNothingBehind) {
  std::size_t size = 0;
  {
    std::string text = R"({"numStartups":12,"projects":{)";
    for (int p = 0; text.size() < (std::size_t{50} << 20); ++p) {
      text += (p ? ",\"/home/u/projekt" : "\"/home/u/projekt") + std::to_string(p) + R"(":{"history":[)";
      for (int h = 0; h < 200; ++h)
        text +=
            (h ? "," : "") + std::string(R"({"display":"Befehl )") + std::to_string(h) + R"(","pastedContents":{}})";
      text += R"(],"mcpServers":{"lokal":{"command":"x"}},"allowedTools":[]})";
    }
    text += R"(},"mcpServers":{"fs":{"type":"stdio","command":"npx","args":["-y","fs"],"env":{}}}})";
    size = text.size();
    write(text);
  }
  const std::string listed = R"([{"name":"fs","type":"stdio","command":"npx","args":["-y","fs"],"env":{}}])";
  ASSERT_EQ(app().invoke("list_mcp_servers", "{}"), std::make_pair(true, listed));
  const std::uint64_t settled = current_memory_bytes();

  reset_peak_memory();
  const std::uint64_t before = peak_memory_bytes();
  for (int i = 0; i < 6; ++i) ASSERT_EQ(app().invoke("list_mcp_servers", "{}"), std::make_pair(true, listed));
  // Each reading holds the text and little else (its tree would be several times the text).
  EXPECT_LT(peak_memory_bytes() - before, 3 * size) << "for a file of " << size << " bytes";

  // Every connection's "ready" sends the list again.
  script(R"({"onConnect":[{"event":"ready","payload":{}}],"on":{"stop":[{"close":true}]}})");
  start_bridge(bridge());
  auto sent = [&] {
    auto r = requests();
    return std::count_if(r.begin(), r.end(), [](const std::string& l) { return l.find("set-mcp-servers") != l.npos; });
  };
  ASSERT_TRUE(wait_until([&] { return sent() == 1; }));
  for (int i = 2; i <= 4; ++i) {
    app().call("stop_all_agents");
    ASSERT_TRUE(wait_until([&] { return sent() == i; })) << "reconnect " << i - 1;
  }
  EXPECT_TRUE(tap_->has("🔌 MCP-Hub: 1 Server gefunden: fs"));
  EXPECT_LT(peak_memory_bytes() - before, 3 * size);
  const std::uint64_t now = current_memory_bytes();
  EXPECT_LT(now, settled + size) << "held " << now - std::min(now, settled) << " bytes more";
}

}  // namespace
}  // namespace tandrel::test
