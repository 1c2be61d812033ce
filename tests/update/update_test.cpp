// The self-update against a real HTTPS server on loopback (a CA made for the run): the check,
// the download with its progress and hash, the bundle update, and the refusals that keep the
// credentials on the update server and install only what was verified.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <mutex>
#include <set>

#include <fmt/format.h>

#include "app/commands.h"
#include "desktop/states.h"
#include "process_memory.h"
#include "runtime/runtime.h"
#include "silent_server.h"
#include "store/database.h"
#include "update/https_client.h"
#include "update/state.h"
#include "update/version.h"
#include "update_server.h"
#include "util/base64.h"
#include "util/child.h"
#include "util/gzip.h"
#include "util/unique_fd.h"

namespace tandrel::test {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Short enough for a test, long enough for a loaded machine to get through a TLS handshake.
constexpr update::TransferLimits kTestLimits{.connect = 5000ms, .stall = 5s};
// Generous: a wait that runs out is a failure of the test, never its measure.
constexpr auto kGiveUp = 120s;

const std::string kCurrent = kCurrentVersion;
constexpr const char* kNewer = "20991231-2359";

std::string manifest(const Json& fields) { return fields.dump(); }

class UpdateTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { server = std::make_unique<UpdateServer>(); }
  static void TearDownTestSuite() { server.reset(); }

  void SetUp() override {
    env = std::make_unique<ScopedEnv>(std::initializer_list<std::pair<const char*, const char*>>{
        {"HOME", (t.dir / "home").c_str()},
        {"XDG_CACHE_HOME", (t.dir / "cache").c_str()},
        {"TMPDIR", (t.dir / "tmp").c_str()},
        {"TANDREL_NIX_WRAPPER", nullptr},
        {"APPIMAGE", nullptr},
        {"TANDREL_BIN", nullptr},
        {"npm_config_audit", "false"},
        {"npm_config_fund", "false"},
        {"npm_config_update_notifier", "false"},
        {"npm_config_cache", (t.dir / "npm-cache").c_str()}});
    fs::create_directories(t.dir / "home");
    fs::create_directories(t.dir / "tmp");
    setting("update_host", server->host());
    setting("update_owner", UpdateServer::kOwner);
    setting("update_token", UpdateServer::kToken);
    setting("update_ca_file", server->ca_file().string());
    server->clear_requests();
    t.app.update = make_shared_state<UpdateState>();
    auto state = t.app.update->lock();
    state->limits = kTestLimits;
    state->pauses = {.before_install = 10ms, .after_lock_removed = 10ms};
  }

  void set_limits(const update::TransferLimits& limits) { t.app.update->lock()->limits = limits; }

  void setting(const std::string& key, const std::string& value) { t.app.db->lock()->set_setting(key, value); }
  fs::path cache_file() const { return t.dir / "cache" / "de.quellnor.tandrel" / "update.AppImage"; }
  fs::path bundle_dir() const { return t.dir / "home" / ".local/share/tandrel"; }

  // A small real ELF executable, served as `name`; answers its bytes.
  std::string put_elf(const std::string& name) {
    std::string elf = read_file("/bin/true");
    server->put(name, elf);
    return elf;
  }

  static std::unique_ptr<UpdateServer> server;
  TestApp t{{register_update_commands, register_desktop_commands}};
  std::unique_ptr<ScopedEnv> env;
};
std::unique_ptr<UpdateServer> UpdateTest::server;

TEST(UpdateVersion, NewerRule) {
  struct Case {
    std::string v;
    bool newer;
  } cases[] = {
      {kCurrent, false},
      {kCurrent + "1", true},
      {"9", true},
      {kCurrent.substr(0, 7), false},
      {"", false},
      {"20260421-1621", true},
      {"20260421-1619", false},
      {"20990101.0000", false},
      {"2099a101-0000", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_newer_version(c.v, kCurrent), c.newer) << c.v;
}

TEST_F(UpdateTest, CheckFillsTheResultFromTheManifest) {
  server->put("update.json", manifest({{"version", kCurrent},
                                       {"filename", "Tandrel.AppImage"},
                                       {"sha256", "AB12"},
                                       {"bundle_filename", "b.tar.gz"},
                                       {"bundle_sha256", "cd"},
                                       {"extra", 1}}));
  Json r = t.call("check_for_update");
  EXPECT_EQ(
      r.dump(),
      Json::parse(R"({"available":false,"current_version":")" + kCurrent + R"(","latest_version":")" + kCurrent +
                  R"(","release_notes":null,"download_url":")" + server->base() +
                  R"(Tandrel.AppImage","download_size":null,"sha256":"AB12","bundle_url":null,"bundle_sha256":null})")
          .dump());
  auto reqs = server->requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0]["authorization"],
            "Basic " + base64(std::string(UpdateServer::kOwner) + ":" + UpdateServer::kToken));

  server->put("update.json",
              manifest({{"version", kNewer}, {"filename", "T.AppImage"}, {"sha256", "ab"}, {"notes", "a\nb"}}));
  r = t.call("check_for_update");
  EXPECT_TRUE(r["available"]);
  EXPECT_EQ(r["release_notes"], "a\nb");
}

TEST_F(UpdateTest, CheckInNixWrapperMode) {
  ScopedEnv nix("TANDREL_NIX_WRAPPER", "1");
  server->put("update.json", manifest({{"version", kNewer}, {"filename", "T.AppImage"}, {"sha256", "ab"}}));
  Json r = t.call("check_for_update");
  EXPECT_FALSE(r["available"]);
  EXPECT_EQ(r["latest_version"], kNewer);
  EXPECT_EQ(
      r["release_notes"],
      "Update vorhanden, aber das Manifest enthält kein Binary für den Nix-Wrapper-Modus. Bitte manuell neu bauen.");
  EXPECT_TRUE(r["download_url"].is_null());

  server->put("update.json", manifest({{"version", kNewer},
                                       {"filename", "T.AppImage"},
                                       {"sha256", "ab"},
                                       {"binary_filename", "tandrel"},
                                       {"binary_sha256", "ef"},
                                       {"bundle_filename", "b.tar.gz"},
                                       {"bundle_sha256", nullptr}}));
  r = t.call("check_for_update");
  EXPECT_TRUE(r["available"]);
  EXPECT_EQ(r["download_url"], server->base() + "tandrel");
  EXPECT_EQ(r["sha256"], "ef");
  EXPECT_TRUE(r["bundle_url"].is_null());

  server->put("update.json", manifest({{"version", kNewer},
                                       {"filename", "T.AppImage"},
                                       {"sha256", "ab"},
                                       {"binary_filename", "tandrel"},
                                       {"binary_sha256", "ef"},
                                       {"bundle_filename", "b.tar.gz"},
                                       {"bundle_sha256", "99"}}));
  r = t.call("check_for_update");
  EXPECT_EQ(r["bundle_url"], server->base() + "b.tar.gz");
  EXPECT_EQ(r["bundle_sha256"], "99");
}

TEST_F(UpdateTest, CheckFailuresComeBackAsResultsOrManifestErrors) {
  server->put("update.json", manifest({{"version", kNewer}, {"filename", "T"}, {"sha256", "ab"}}));
  setting("update_token", "ffffffffffffffffffffffffffffffffffffffff");
  Json r = t.call("check_for_update");
  EXPECT_FALSE(r["available"]);
  EXPECT_EQ(r["release_notes"], "Update-Check fehlgeschlagen (HTTP 401 Unauthorized). Token konfiguriert: true");

  // Without a token no Authorization header goes out at all.
  setting("update_token", "");
  server->clear_requests();
  r = t.call("check_for_update");
  EXPECT_EQ(r["release_notes"], "Update-Check fehlgeschlagen (HTTP 401 Unauthorized). Token konfiguriert: false");
  ASSERT_EQ(server->requests().size(), 1u);
  EXPECT_TRUE(server->requests()[0]["authorization"].is_null());
  setting("update_token", UpdateServer::kToken);

  // Settings that cannot name a server: nothing is asked.
  struct Bad {
    const char* key;
    std::string value;
  } bad[] = {{"update_host", "evil.example/x"},
             {"update_host", "user@" + server->host()},
             {"update_owner", "a/b"},
             {"update_owner", ".."}};
  server->clear_requests();
  for (const auto& b : bad) {
    setting(b.key, b.value);
    r = t.call("check_for_update");
    EXPECT_TRUE(r["release_notes"].get<std::string>().starts_with("Update-Check fehlgeschlagen (Netzwerk): "))
        << b.value;
    setting("update_host", server->host());
    setting("update_owner", UpdateServer::kOwner);
  }
  EXPECT_TRUE(server->requests().empty());

  setting("update_owner", "someone-else");
  r = t.call("check_for_update");
  EXPECT_EQ(r["release_notes"], "Update-Check fehlgeschlagen (HTTP 404 Not Found). Token konfiguriert: true");
  setting("update_owner", UpdateServer::kOwner);

  // Certificates are checked: without the test CA the server is not trusted.
  setting("update_ca_file", "");
  r = t.call("check_for_update");
  EXPECT_FALSE(r["available"]);
  EXPECT_TRUE(r["latest_version"].is_null());
  EXPECT_TRUE(r["release_notes"].get<std::string>().starts_with("Update-Check fehlgeschlagen (Netzwerk): "))
      << r["release_notes"];
  setting("update_ca_file", server->ca_file().string());

  for (std::string body :
       {std::string("<html><body>Login</body></html>"), manifest({{"version", kNewer}, {"sha256", "ab"}}),
        manifest({{"version", 5}, {"filename", "T"}, {"sha256", "ab"}}),
        std::string(R"({"version":"1","version":"2","filename":"T","sha256":"ab"})"), std::string()}) {
    server->put("update.json", body);
    EXPECT_TRUE(t.call_error("check_for_update").starts_with("Manifest-JSON-Fehler: ")) << body;
  }
}

TEST_F(UpdateTest, TheManifestIsReadUpToOneMebibyte) {
  // A valid manifest of exactly `size` bytes (its notes fill it up).
  auto manifest_of_size = [](std::size_t size) {
    Json m{{"version", kNewer}, {"filename", "T.AppImage"}, {"sha256", "ab"}, {"notes", ""}};
    m["notes"] = std::string(size - m.dump().size(), 'n');
    return m.dump();
  };
  const std::size_t mib = std::size_t{1} << 20;
  server->put("update.json", manifest_of_size(mib));
  EXPECT_TRUE(t.call("check_for_update")["available"]);
  for (std::size_t size : {mib + 1, 2 * mib}) {
    server->put("update.json", manifest_of_size(size));
    EXPECT_EQ(t.call_error("check_for_update"), "Manifest-JSON-Fehler: das Manifest ist größer als 1048576 Bytes")
        << size;
  }
}

// A manifest nested 100,000 levels deep (200 KB) is refused like any broken one, one with 80,000
// keys besides its own (about 0.8 MB) is read as ever, and one long text is refused in few words.
TEST_F(UpdateTest, AManifestOfHostileShapeIsReadOrRefusedAndTheCheckGoesOn) {
  const std::string deep = R"({"version":)" + std::string(100000, '[') + std::string(100000, ']') +
                           R"(,"filename":"T.AppImage","sha256":"ab"})";
  server->put("update.json", deep);
  EXPECT_EQ(t.call_error("check_for_update"), "Manifest-JSON-Fehler: nested more than 256 levels deep");

  std::string wide = manifest({{"version", kNewer}, {"filename", "T.AppImage"}, {"sha256", "ab"}});
  wide.pop_back();
  for (int i = 0; i < 80000; ++i) wide += ",\"k" + std::to_string(i) + "\":0";
  wide += "}";
  server->put("update.json", wide);
  Json r = t.call("check_for_update");
  EXPECT_TRUE(r["available"]);
  EXPECT_EQ(r["latest_version"], kNewer);

  // A manifest that is one long text is refused with only the start of that text quoted.
  server->put("update.json", Json(std::string(1000000, 't')).dump());
  EXPECT_EQ(t.call_error("check_for_update"),
            "Manifest-JSON-Fehler: erwartet ein JSON-Objekt, gefunden string \"" + std::string(40, 't') + "...\"");
}

TEST_F(UpdateTest, DownloadStreamsWithProgressAndVerifies) {
  std::string elf = put_elf("Tandrel.AppImage");
  fs::create_directories(cache_file().parent_path());
  std::ofstream(cache_file()) << std::string(elf.size() * 2, 'x');  // an older, longer download
  std::string upper = sha256_hex(elf);
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  Json r = t.call("download_update", {{"downloadUrl", server->base() + "Tandrel.AppImage"}, {"expectedSha256", upper}});
  EXPECT_EQ(r, cache_file().string());
  EXPECT_EQ(read_file(cache_file()), elf);
  EXPECT_EQ(fs::status(cache_file()).permissions() & fs::perms::all, static_cast<fs::perms>(0755));
  auto ev = t.events.named("update-progress");
  ASSERT_GE(ev.size(), 2u);
  for (std::size_t i = 0; i + 1 < ev.size(); ++i) EXPECT_EQ(ev[i].payload["total"], elf.size());
  EXPECT_EQ(ev.back().payload.dump(), fmt::format(R"({{"downloaded":{0},"total":{0},"percent":100.0}})", elf.size()));
}

TEST_F(UpdateTest, DownloadWithoutLengthAndEmptyBody) {
  std::string elf = put_elf("chunked-Tandrel.AppImage");
  t.call("download_update",
         {{"downloadUrl", server->base() + "chunked-Tandrel.AppImage"}, {"expectedSha256", sha256_hex(elf)}});
  auto ev = t.events.named("update-progress");
  ASSERT_GE(ev.size(), 3u);
  for (std::size_t i = 0; i + 1 < ev.size(); ++i) {
    EXPECT_EQ(ev[i].payload["total"], 0);
    EXPECT_EQ(ev[i].payload["percent"], 0.0);
  }
  EXPECT_EQ(ev.back().payload["total"], elf.size());
  EXPECT_EQ(ev.back().payload["percent"], 100.0);

  t.events.clear();
  server->put("empty", "");
  t.call("download_update", {{"downloadUrl", server->base() + "empty"}, {"expectedSha256", sha256_hex("")}});
  ev = t.events.named("update-progress");
  ASSERT_EQ(ev.size(), 1u);
  EXPECT_EQ(ev[0].payload.dump(), R"({"downloaded":0,"total":0,"percent":100.0})");
}

TEST_F(UpdateTest, AFailedDownloadLeavesNoFileBehind) {
  constexpr std::uint64_t kBound = 256 * 1024;
  set_limits({.connect = kTestLimits.connect, .stall = kTestLimits.stall, .max_download = kBound});
  std::string elf = put_elf("Tandrel.AppImage");
  server->put("broken-Tandrel.AppImage", elf);
  const std::string past_bound(kBound + 1, 'p');
  server->put("past-bound", past_bound);
  server->put("chunked-past-bound", past_bound);
  const std::string wrong(64, 'a');
  const std::string too_large = "Download-Fehler: die Datei ist größer als 262144 Bytes";
  struct Case {
    const char* what;
    std::string file, sha256, error_start;
  } cases[] = {
      {"a wrong hash", "Tandrel.AppImage", wrong,
       "SHA256-Mismatch: erwartet " + wrong + ", berechnet " + sha256_hex(elf)},
      {"no such file", "missing", wrong, "Download-HTTP-Fehler: 404 Not Found"},
      {"the connection breaks after half of it", "broken-Tandrel.AppImage", sha256_hex(elf), "Download-Chunk-Fehler: "},
      {"announced larger than the bound", "past-bound", sha256_hex(past_bound), too_large},
      {"sent past the bound without a length", "chunked-past-bound", sha256_hex(past_bound), too_large},
      {"sent without end", "endless-Tandrel.AppImage", wrong, too_large},
  };
  for (const auto& c : cases) {
    std::string err =
        t.call_error("download_update", {{"downloadUrl", server->base() + c.file}, {"expectedSha256", c.sha256}});
    EXPECT_TRUE(err.starts_with(c.error_start)) << c.what << ": " << err;
    EXPECT_FALSE(fs::exists(cache_file())) << c.what;
  }

  // The disk takes no more (a file size limit stands in for a full one): what was written goes.
  {
    struct sigaction ignore{}, saved{};
    ignore.sa_handler = SIG_IGN;
    ::sigaction(SIGXFSZ, &ignore, &saved);
    rlimit before{};
    ::getrlimit(RLIMIT_FSIZE, &before);
    rlimit small = before;
    small.rlim_cur = 16 * 1024;
    ::setrlimit(RLIMIT_FSIZE, &small);
    std::string err = t.call_error("download_update", {{"downloadUrl", server->base() + "Tandrel.AppImage"},
                                                       {"expectedSha256", sha256_hex(elf)}});
    ::setrlimit(RLIMIT_FSIZE, &before);
    ::sigaction(SIGXFSZ, &saved, nullptr);
    EXPECT_EQ(err, "Schreibfehler: File too large (os error 27)");
    EXPECT_FALSE(fs::exists(cache_file()));
  }

  // A file of just the bound is taken whole.
  const std::string at_bound(kBound, 'b');
  server->put("at-bound", at_bound);
  t.call("download_update", {{"downloadUrl", server->base() + "at-bound"}, {"expectedSha256", sha256_hex(at_bound)}});
  EXPECT_EQ(read_file(cache_file()), at_bound);
}

TEST_F(UpdateTest, DownloadsOnlyFromTheUpdateServer) {
  put_elf("Tandrel.AppImage");
  std::string path = "/api/packages/quellnor/generic/tandrel/latest/Tandrel.AppImage";
  for (std::string url :
       {"http://" + server->host() + path, "https://127.0.0.1:" + std::to_string(server->second_port()) + path,
        "https://localhost:" + server->host().substr(10) + path, "https://user:pw@" + server->host() + path,
        std::string("file:///etc/passwd"), std::string("not a url")}) {
    std::string err = t.call_error("download_update", {{"downloadUrl", url}, {"expectedSha256", "ab"}});
    EXPECT_TRUE(err.starts_with("Download verweigert: ")) << url << ": " << err;
  }
  EXPECT_TRUE(server->requests().empty());

  ScopedEnv nix("TANDREL_NIX_WRAPPER", "1");
  std::string err = t.call_error("apply_bundle_update",
                                 {{"bundleUrl", "https://127.0.0.1:" + std::to_string(server->second_port()) + path},
                                  {"expectedSha256", "ab"}});
  EXPECT_TRUE(err.starts_with("Bundle-Download verweigert: ")) << err;
  EXPECT_TRUE(server->requests().empty());
  EXPECT_TRUE(t.events.named("bundle-progress").empty());
}

TEST(UpdateUrls, ShownWithoutTheirUserInfo) {
  struct Case {
    const char* url;
    const char* shown;
  } cases[] = {
      {"https://quellnor:0123abcd@host/api/x?y=1#z", "https://host/api/x?y=1#z"},
      {"https://0123abcd@host:8443/", "https://host:8443/"},
      {"https://a@b:0123abcd@host", "https://host"},
      {"http://u:0123abcd@host/x", "http://host/x"},
      {"https:/u:0123abcd@host/x", "https:/host/x"},
      {"https:\\\\u:0123abcd@host\\x", "https:\\\\host\\x"},
      {"https://u:0123 abcd@host/x", "https://host/x"},
      {"//u:0123abcd@host/x", "//host/x"},
      {"https://host/a@b", "https://host/a@b"},
      {"https://host/x?to=a@b", "https://host/x?to=a@b"},
      {"not a url", "not a url"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(update::without_userinfo(c.url), c.shown) << c.url;
}

TEST_F(UpdateTest, ARefusedUrlIsShownWithoutItsUserInfo) {
  const std::string secret = "sEcReT0123";
  std::string path = "/api/packages/quellnor/generic/tandrel/latest/Tandrel.AppImage";
  struct Case {
    const char* command;
    const char* key;
    std::string url;
  } cases[] = {
      {"download_update", "downloadUrl", "https://quellnor:" + secret + "@" + server->host() + path},
      {"download_update", "downloadUrl", "https://" + secret + "@" + server->host() + path},
      {"download_update", "downloadUrl", "http://quellnor:" + secret + "@" + server->host() + path},
      {"download_update", "downloadUrl", "https://quellnor:" + secret + "@" + server->host() + "/../etc/passwd"},
      {"apply_bundle_update", "bundleUrl", "https://quellnor:" + secret + "@" + server->host() + path},
  };
  ScopedEnv nix("TANDREL_NIX_WRAPPER", "1");
  for (const auto& c : cases) {
    std::string err = t.call_error(c.command, {{c.key, c.url}, {"expectedSha256", "ab"}});
    EXPECT_TRUE(err.find("verweigert: ") != std::string::npos) << err;
    EXPECT_EQ(err.find(secret), std::string::npos) << err;
    EXPECT_EQ(err.find("quellnor:"), std::string::npos) << err;
    EXPECT_NE(err.find(update::without_userinfo(c.url)), std::string::npos) << err;
  }
  EXPECT_TRUE(server->requests().empty());
}

TEST_F(UpdateTest, OnlyFilesOfThePackageFolderAreFetched) {
  put_elf("Tandrel.AppImage");
  server->put("update.json",
              manifest({{"version", kNewer}, {"filename", "../../../../../../etc/passwd"}, {"sha256", "ab"}}));
  std::string from_manifest = t.call("check_for_update")["download_url"];
  server->clear_requests();
  const std::string refused =
      "Download verweigert: nur Dateien im Paketordner /api/packages/quellnor/generic/tandrel/latest/ "
      "sind erlaubt (abgelehnt: ";
  for (std::string url : {from_manifest, server->base() + "../other/Tandrel.AppImage", server->base() + "./../x",
                          server->base() + "%2e%2e/%2E%2E/etc/passwd", server->base() + "..%2f..%2fetc%2fpasswd",
                          server->base() + "sub/.%2e/.%2E/x", server->base() + "..%5c..%5cx", server->base() + "%2e",
                          server->base(), server->base() + "x%00y"}) {
    EXPECT_EQ(t.call_error("download_update", {{"downloadUrl", url}, {"expectedSha256", "ab"}}), refused + url + ")")
        << url;
  }
  ScopedEnv nix("TANDREL_NIX_WRAPPER", "1");
  std::string err = t.call_error("apply_bundle_update",
                                 {{"bundleUrl", server->base() + "%2e%2e/b.tar.gz"}, {"expectedSha256", "ab"}});
  EXPECT_TRUE(err.starts_with("Bundle-Download verweigert: nur Dateien im Paketordner ")) << err;
  EXPECT_TRUE(server->requests().empty());
  EXPECT_TRUE(t.events.named("bundle-progress").empty());

  // Names that only look alike are files of the folder.
  for (std::string name : {"a..b", "..x", "x.."}) {
    std::string err =
        t.call_error("download_update", {{"downloadUrl", server->base() + name}, {"expectedSha256", "ab"}});
    EXPECT_EQ(err, "Download-HTTP-Fehler: 404 Not Found") << name;
  }
}

TEST_F(UpdateTest, CredentialsNeverFollowARedirectElsewhere) {
  std::string elf = put_elf("Tandrel.AppImage");
  t.call("download_update",
         {{"downloadUrl", server->base() + "redirect/Tandrel.AppImage"}, {"expectedSha256", sha256_hex(elf)}});
  auto reqs = server->requests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[0]["server"], "main");
  EXPECT_FALSE(reqs[0]["authorization"].is_null());
  EXPECT_EQ(reqs[1]["server"], "second");
  EXPECT_TRUE(reqs[1]["authorization"].is_null());

  // A hop off https is not taken at all.
  server->clear_requests();
  std::string err = t.call_error("download_update", {{"downloadUrl", server->base() + "redirect-http/Tandrel.AppImage"},
                                                     {"expectedSha256", sha256_hex(elf)}});
  EXPECT_TRUE(err.starts_with("Download-Fehler: ")) << err;
  EXPECT_EQ(server->requests().size(), 1u);
}

using Answer = std::pair<bool, std::string>;

TEST_F(UpdateTest, StalledChecksHoldNoWorkerAndEndAtTheConnectLimit) {
  // One stalled check per worker and twice that: the checks wait on a server that never
  // answers (the first asks it, the others share its answer), and another command is answered
  // while all of them still wait.
  set_limits({.connect = 3000ms, .stall = 1s});
  t.app.xvfb = make_shared_state<XvfbDisplay>();
  SilentServer silent;
  setting("update_host", silent.host());
  constexpr std::size_t kChecks = 8;
  std::vector<std::promise<Answer>> checks(kChecks);
  std::atomic<int> checks_answered{0};
  for (auto& c : checks)
    ASSERT_TRUE(t.dispatcher.invoke({"check_for_update", "{}", "main"},
                                    [&c, &checks_answered](bool ok, std::string body) {
                                      ++checks_answered;
                                      c.set_value({ok, std::move(body)});
                                    }));
  ASSERT_TRUE(silent.wait_for_connections(1));

  std::promise<Answer> status;
  ASSERT_TRUE(t.dispatcher.invoke({"xvfb_status", "{}", "main"},
                                  [&status](bool ok, std::string body) { status.set_value({ok, std::move(body)}); }));
  auto status_answer = status.get_future();
  ASSERT_EQ(status_answer.wait_for(kGiveUp), std::future_status::ready);
  EXPECT_EQ(checks_answered, 0) << "xvfb_status was answered only after stalled checks had ended";
  Answer status_result = status_answer.get();
  EXPECT_TRUE(status_result.first) << status_result.second;

  for (auto& c : checks) {
    auto answer = c.get_future();
    ASSERT_EQ(answer.wait_for(kGiveUp), std::future_status::ready);
    auto [ok, body] = answer.get();
    ASSERT_TRUE(ok) << body;
    Json r = Json::parse(body);
    EXPECT_FALSE(r["available"]);
    EXPECT_TRUE(r["latest_version"].is_null());
    EXPECT_TRUE(r["release_notes"].get<std::string>().starts_with(
        "Update-Check fehlgeschlagen (Netzwerk): Timeout was reached"))
        << r["release_notes"];
  }
}

TEST_F(UpdateTest, ChecksWhileOneRunsShareItsAnswerAndATricklingManifestIsCutAtTheLimit) {
  // Four bytes a second never trip the stall limit; the limit on the whole request ends it.
  set_limits({.connect = kTestLimits.connect, .stall = 1s, .manifest = 10s});
  server->put("update.json", manifest({{"version", kNewer}, {"filename", "T.AppImage"}, {"sha256", "ab"}}));
  server->set_mode("update.json", "trickle");
  constexpr std::size_t kChecks = 10;
  std::vector<std::promise<Answer>> checks(kChecks);
  for (auto& c : checks)
    ASSERT_TRUE(t.dispatcher.invoke({"check_for_update", "{}", "main"},
                                    [&c](bool ok, std::string body) { c.set_value({ok, std::move(body)}); }));
  std::set<std::string> answers;
  for (auto& c : checks) {
    auto answer = c.get_future();
    ASSERT_EQ(answer.wait_for(kGiveUp), std::future_status::ready);
    auto [ok, body] = answer.get();
    EXPECT_FALSE(ok);
    answers.insert(body);
  }
  ASSERT_EQ(answers.size(), 1u) << "the checks did not share one answer";
  EXPECT_TRUE(answers.begin()->starts_with("Manifest-JSON-Fehler: Timeout was reached")) << *answers.begin();
  EXPECT_EQ(server->requests().size(), 1u);

  // A check asked with other settings while one runs asks with its own, not with the running
  // one's settings: here without the test server's CA, which the running check has.
  set_limits({.connect = kTestLimits.connect, .stall = 1s, .manifest = 2s});
  // Shared: a failed assertion below leaves the test while the check still runs.
  auto running = std::make_shared<std::promise<Answer>>();
  ASSERT_TRUE(t.dispatcher.invoke({"check_for_update", "{}", "main"},
                                  [running](bool ok, std::string body) { running->set_value({ok, std::move(body)}); }));
  for (int i = 0; i < 500 && server->requests().size() < 2; ++i) std::this_thread::sleep_for(10ms);
  ASSERT_EQ(server->requests().size(), 2u) << "the running check did not reach the server";
  setting("update_ca_file", "");
  Json other = t.call("check_for_update");
  setting("update_ca_file", server->ca_file().string());
  ASSERT_TRUE(other.is_object()) << "the check took the running one's answer";
  EXPECT_FALSE(other["available"]);
  EXPECT_NE(other.value("release_notes", "").find("SSL certificate problem"), std::string::npos) << other;
  auto first = running->get_future();
  ASSERT_EQ(first.wait_for(kGiveUp), std::future_status::ready);
  EXPECT_TRUE(first.get().second.starts_with("Manifest-JSON-Fehler: Timeout was reached"));

  // Once it has answered, the next check asks anew.
  server->set_mode("update.json", "");
  EXPECT_TRUE(t.call("check_for_update")["available"]);
  EXPECT_EQ(server->requests().size(), 3u);
}

TEST_F(UpdateTest, HungChecksHoldOnlyTheUpdateServersShareOfThePool) {
  // Far more checks than the blocking pool has threads, against a server that takes the
  // connection and never answers: a blocking command of another service is still answered.
  set_limits({.connect = std::chrono::duration_cast<std::chrono::milliseconds>(kGiveUp), .stall = 60s});
  t.app.program_limits = make_shared_state<ProgramLimits>();
  auto silent = std::make_unique<SilentServer>();
  setting("update_host", silent->host());
  constexpr int kChecks = 300;
  // Shared with the replies: most of them come once the server is gone, after the assertions.
  auto checks_answered = std::make_shared<std::atomic<int>>(0);
  for (int i = 0; i < kChecks; ++i)
    ASSERT_TRUE(t.dispatcher.invoke({"check_for_update", "{}", "main"},
                                    [checks_answered](bool, std::string) { ++*checks_answered; }));
  ASSERT_TRUE(silent->wait_for_connections(1));

  // A screenshot of a display that does not exist: answered at once, whether a tool is there or not.
  auto screenshot = std::make_shared<std::promise<Answer>>();
  ASSERT_TRUE(t.dispatcher.invoke({"xvfb_screenshot", R"({"displayNum":97})", "main"},
                                  [screenshot](bool ok, std::string body) {
                                    screenshot->set_value({ok, std::move(body)});
                                  }));
  ASSERT_EQ(screenshot->get_future().wait_for(kGiveUp), std::future_status::ready);
  EXPECT_EQ(*checks_answered, 0) << "the other service was answered only once the checks had ended";

  // The server goes: the check that waited on it ends, and so do all the others.
  silent.reset();
  t.runtime.join();
  EXPECT_EQ(*checks_answered, kChecks);
}

TEST_F(UpdateTest, AServerThatStopsSendingFailsTheTransferAtItsStallLimit) {
  set_limits({.connect = kTestLimits.connect, .stall = 1s});
  std::string elf = put_elf("held-Tandrel.AppImage");
  server->put("held-bundle.tar.gz", elf);
  ScopedEnv nix("TANDREL_NIX_WRAPPER", "1");
  struct Case {
    const char* command;
    Json args;
    const char* error_start;
  } cases[] = {
      // No answer at all after the request.
      {"download_update",
       {{"downloadUrl", server->base() + "silent-Tandrel.AppImage"}, {"expectedSha256", "ab"}},
       "Download-Fehler: Timeout was reached"},
      // Half of the body, then nothing.
      {"download_update",
       {{"downloadUrl", server->base() + "held-Tandrel.AppImage"}, {"expectedSha256", "ab"}},
       "Download-Chunk-Fehler: Timeout was reached"},
      {"apply_bundle_update",
       {{"bundleUrl", server->base() + "held-bundle.tar.gz"}, {"expectedSha256", "ab"}},
       "Bundle-Body-Fehler: Timeout was reached"},
  };
  // All at once: each one waits on its own stalled transfer.
  std::vector<std::promise<Answer>> answers(std::size(cases));
  for (std::size_t i = 0; i < std::size(cases); ++i)
    ASSERT_TRUE(t.dispatcher.invoke({cases[i].command, cases[i].args.dump(), "main"},
                                    [&a = answers[i]](bool ok, std::string body) {
                                      a.set_value({ok, std::move(body)});
                                    }));
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    auto answer = answers[i].get_future();
    ASSERT_EQ(answer.wait_for(kGiveUp), std::future_status::ready);
    auto [ok, err] = answer.get();
    EXPECT_FALSE(ok);
    EXPECT_TRUE(err.starts_with(cases[i].error_start)) << cases[i].args.dump() << ": " << err;
    EXPECT_NE(err.find("Operation too slow"), std::string::npos) << err;
  }
  // What had arrived before the server stopped is gone.
  EXPECT_FALSE(fs::exists(cache_file()));
  EXPECT_TRUE(fs::is_empty(t.dir / "tmp"));
}

TEST_F(UpdateTest, ATricklingDownloadIsCutAtItsAverageRate) {
  // Four bytes a second never trip the stall limit; the average over the window ends it.
  set_limits({.connect = kTestLimits.connect, .stall = kTestLimits.stall, .min_download_rate = 64, .rate_window = 2s});
  std::string elf = put_elf("trickle-Tandrel.AppImage");
  server->put("trickle-bundle.tar.gz", elf);
  ScopedEnv nix("TANDREL_NIX_WRAPPER", "1");
  const std::string too_slow = "Operation too slow. Less than 64 bytes/sec on average over the last 2 seconds";
  struct Case {
    const char* command;
    Json args;
    std::string error;
  } cases[] = {
      {"download_update",
       {{"downloadUrl", server->base() + "trickle-Tandrel.AppImage"}, {"expectedSha256", sha256_hex(elf)}},
       "Download-Chunk-Fehler: " + too_slow},
      {"apply_bundle_update",
       {{"bundleUrl", server->base() + "trickle-bundle.tar.gz"}, {"expectedSha256", sha256_hex(elf)}},
       "Bundle-Body-Fehler: " + too_slow},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    EXPECT_EQ(t.call_error(c.command, c.args), c.error);
  }
  // What had arrived is gone.
  EXPECT_FALSE(fs::exists(cache_file()));
  EXPECT_TRUE(fs::is_empty(t.dir / "tmp"));
  // A download that comes in at speed is not held to the floor before its window is over.
  set_limits(
      {.connect = kTestLimits.connect, .stall = kTestLimits.stall, .min_download_rate = 1u << 30, .rate_window = 60s});
  std::string fast = put_elf("Tandrel.AppImage");
  EXPECT_EQ(t.call("download_update",
                   {{"downloadUrl", server->base() + "Tandrel.AppImage"}, {"expectedSha256", sha256_hex(fast)}}),
            cache_file().string());
}

TEST_F(UpdateTest, ChecksAreAnsweredWhileDownloadsHoldTheirShareOfThePool) {
  // More downloads than one service may run at once, each held by the server half-way.
  set_limits({.connect = kTestLimits.connect, .stall = kGiveUp});
  // A name of its own: the release below must not let go of another test's held file.
  std::string elf = put_elf("held-share.AppImage");
  server->put("update.json", manifest({{"version", kNewer}, {"filename", "T.AppImage"}, {"sha256", "ab"}}));
  const unsigned kDownloads = 2 * BlockingPoolLimits{}.per_service;
  auto downloads_answered = std::make_shared<std::atomic<unsigned>>(0);
  const Json args{{"downloadUrl", server->base() + "held-share.AppImage"}, {"expectedSha256", sha256_hex(elf)}};
  for (unsigned i = 0; i < kDownloads; ++i)
    ASSERT_TRUE(t.dispatcher.invoke({"download_update", args.dump(), "main"},
                                    [downloads_answered](bool, std::string) { ++*downloads_answered; }));
  const auto until = std::chrono::steady_clock::now() + kGiveUp;
  while (server->requests().size() < BlockingPoolLimits{}.per_service && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(10ms);
  ASSERT_GE(server->requests().size(), BlockingPoolLimits{}.per_service) << "the downloads did not reach the server";

  std::promise<Answer> check;
  ASSERT_TRUE(t.dispatcher.invoke({"check_for_update", "{}", "main"},
                                  [&check](bool ok, std::string body) { check.set_value({ok, std::move(body)}); }));
  auto answer = check.get_future();
  ASSERT_EQ(answer.wait_for(kGiveUp), std::future_status::ready);
  EXPECT_EQ(*downloads_answered, 0u) << "the check was answered only once downloads had ended";
  auto [ok, body] = answer.get();
  ASSERT_TRUE(ok) << body;
  EXPECT_TRUE(Json::parse(body)["available"]);

  // Let go, every download ends, those that waited for a thread too.
  server->put("held-share.AppImage.release", "");
  t.runtime.join();
  EXPECT_EQ(*downloads_answered, kDownloads);
}

TEST_F(UpdateTest, ACaFileThatIsNoRegularFileFailsTheCheckAtOnce) {
  server->put("update.json", manifest({{"version", kNewer}, {"filename", "T.AppImage"}, {"sha256", "ab"}}));
  const fs::path fifo = t.dir / "ca.fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  for (const fs::path& odd : {fifo, t.dir.path(), fs::path("/dev/zero")}) {
    SCOPED_TRACE(odd.string());
    setting("update_ca_file", odd.string());
    std::promise<Answer> check;
    ASSERT_TRUE(t.dispatcher.invoke({"check_for_update", "{}", "main"},
                                    [&check](bool ok, std::string body) { check.set_value({ok, std::move(body)}); }));
    auto answer = check.get_future();
    if (answer.wait_for(kGiveUp) != std::future_status::ready) {
      // Held by a reader that opened the FIFO: a writer that comes and goes lets it go.
      UniqueFd writer(::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC));
      answer.wait();
      FAIL() << "the check waited on " << odd;
    }
    auto [ok, body] = answer.get();
    ASSERT_TRUE(ok) << body;
    Json r = Json::parse(body);
    EXPECT_FALSE(r["available"]);
    EXPECT_TRUE(r["release_notes"].get<std::string>().starts_with(
        "Update-Check fehlgeschlagen (Netzwerk): Problem with the SSL CA cert"))
        << r["release_notes"];
  }
  setting("update_ca_file", server->ca_file().string());
  EXPECT_TRUE(t.call("check_for_update")["available"]);
}

class ApplyTest : public UpdateTest {
 protected:
  void SetUp() override {
    UpdateTest::SetUp();
    elf = put_elf("Tandrel.AppImage");
    fs::create_directories(t.dir / "apps");
    target = t.dir / "apps" / "Tandrel.AppImage";
    std::ofstream(target) << "\x7f"
                             "ELF old version";
    appimage = std::make_unique<ScopedEnv>("APPIMAGE", target.c_str());
  }
  std::string download() {
    return t
        .call("download_update",
              {{"downloadUrl", server->base() + "Tandrel.AppImage"}, {"expectedSha256", sha256_hex(elf)}})
        .get<std::string>();
  }
  std::string elf;
  fs::path target;
  std::unique_ptr<ScopedEnv> appimage;
};

TEST_F(ApplyTest, RefusesBeforeTouchingAnything) {
  const std::string unchanged = " — Abbruch, bestehende Installation unveraendert.";
  std::string path = download();
  fs::path other = t.dir / "other.AppImage";
  fs::copy_file(path, other);
  fs::path link = t.dir / "link.AppImage";
  fs::create_symlink(path, link);
  fs::path small = t.dir / "small";
  std::ofstream(small) << "abc";
  fs::path script = t.dir / "script";
  std::ofstream(script) << "#!/bin/sh\n";
  struct Case {
    std::string path, error;
  } cases[] = {
      {other.string(), "Update-Datei stammt nicht aus dem letzten verifizierten Download" + unchanged},
      {link.string(), "Update-Datei ist ein symbolischer Link" + unchanged},
      {small.string(),
       "Update-Datei ist zu klein (3 Bytes) — vermutlich abgebrochener Download. Bestehende Installation unveraendert."},
      {t.dir.path().string(),
       "Update-Datei ist keine regulaere Datei — Abbruch, bestehende Installation unveraendert."},
      {script.string(),
       "Update-Datei ist kein ausfuehrbares ELF-Binary (Magic: 23 21 2f 62). Bestehende Installation unveraendert."},
  };
  for (const auto& c : cases) EXPECT_EQ(t.call_error("apply_update", {{"updatePath", c.path}}), c.error) << c.path;

  // Changed after the download: the bytes no longer match what was verified.
  std::ofstream(path, std::ios::app) << "tampered";
  EXPECT_EQ(t.call_error("apply_update", {{"updatePath", path}}),
            "Update-Datei wurde seit dem verifizierten Download verändert" + unchanged);

  EXPECT_TRUE(t.events.named("update-preparing").empty());
  EXPECT_EQ(read_file(target),
            "\x7f"
            "ELF old version");
  std::vector<fs::path> left;
  for (auto& e : fs::directory_iterator(target.parent_path())) left.push_back(e.path());
  EXPECT_EQ(left, std::vector<fs::path>{target});  // no copy or backup left beside it

  appimage.reset();
  EXPECT_EQ(t.call_error("apply_update", {{"updatePath", path}}),
            "Update nur für AppImage- oder Nix-Wrapper-Builds verfügbar.\nFür Dev-Builds: `git pull` und manuell neu "
            "bauen.\nFür Nix-System: `tandrel-install` nach dem Build ausführen.");
  ScopedEnv nix("TANDREL_NIX_WRAPPER", "1");
  EXPECT_TRUE(t.call_error("apply_update", {{"updatePath", path}}).starts_with("Update nur für AppImage-"));
}

TEST_F(ApplyTest, InstallsTheVerifiedFileInTheTargetsFolder) {
  std::string path = download();
  std::ofstream(t.app.paths.lock_file) << "123";
  // No shell in this harness: the restart itself is the end-to-end test's part.
  EXPECT_EQ(t.call_error("apply_update", {{"updatePath", path}}), "Neustart nicht möglich: keine Desktop-Shell");
  EXPECT_EQ(t.events.named("update-preparing").size(), 1u);
  EXPECT_EQ(read_file(target), elf);
  EXPECT_EQ(fs::status(target).permissions() & fs::perms::all, static_cast<fs::perms>(0755));
  // Removed for the restart; the application that could not restart keeps running with it.
  EXPECT_EQ(read_file(t.app.paths.lock_file), std::to_string(::getpid()));
  std::vector<fs::path> left;
  for (auto& e : fs::directory_iterator(target.parent_path())) left.push_back(e.path());
  EXPECT_EQ(left, std::vector<fs::path>{target});
  // Installed once: the same download cannot be applied a second time.
  EXPECT_TRUE(t.call_error("apply_update", {{"updatePath", path}}).starts_with("Update-Datei nicht zugreifbar: "));
}

TEST_F(ApplyTest, ABackupThatCannotBeMadeLeavesTheTarget) {
  std::string path = download();
  std::ofstream(t.app.paths.lock_file) << ::getpid();
  fs::create_directories(target.string() + ".backup/in-the-way");
  EXPECT_EQ(t.call_error("apply_update", {{"updatePath", path}}),
            "Backup fehlgeschlagen (AppImage): Is a directory (os error 21)");
  EXPECT_EQ(read_file(target),
            "\x7f"
            "ELF old version");
  EXPECT_EQ(read_file(t.app.paths.lock_file), std::to_string(::getpid())) << "the lock file is written back";
  EXPECT_EQ(read_file(path), elf);  // the download stays for another try
  std::set<std::string> left;
  for (auto& e : fs::directory_iterator(target.parent_path())) left.insert(e.path().filename().string());
  EXPECT_EQ(left, (std::set<std::string>{"Tandrel.AppImage", "Tandrel.AppImage.backup"}));
}

TEST_F(ApplyTest, BackupFailureLeavesTheTarget) {
  if (::geteuid() == 0) GTEST_SKIP() << "root writes into a read-only folder";
  std::string path = download();
  fs::permissions(target.parent_path(), fs::perms::owner_read | fs::perms::owner_exec);
  std::string err = t.call_error("apply_update", {{"updatePath", path}});
  fs::permissions(target.parent_path(), fs::perms::owner_all);
  EXPECT_TRUE(err.starts_with("Update-Datei konnte nicht in den Ordner des Ziels kopiert werden (AppImage): ")) << err;
  EXPECT_EQ(read_file(target),
            "\x7f"
            "ELF old version");
}

// ---------------------------------------------------------------------------------------------
// Bundle

// One ustar member, written byte by byte so that any name and link can be made: a file ('0'),
// a hard link ('1'), a symbolic link ('2') or a folder ('5').
std::string tar_member(const std::string& name, char type, unsigned mode, const std::string& link = "",
                       const std::string& content = "") {
  char h[512] = {};
  std::memcpy(h, name.data(), std::min<std::size_t>(name.size(), 99));
  std::snprintf(h + 100, 8, "%07o", mode);
  std::snprintf(h + 108, 8, "%07o", 0u);
  std::snprintf(h + 116, 8, "%07o", 0u);
  std::snprintf(h + 124, 12, "%011o", static_cast<unsigned>(content.size()));
  std::snprintf(h + 136, 12, "%011o", 0u);
  std::memset(h + 148, ' ', 8);
  h[156] = type;
  std::memcpy(h + 157, link.data(), std::min<std::size_t>(link.size(), 99));
  std::memcpy(h + 257, "ustar", 6);
  std::memcpy(h + 263, "00", 2);
  unsigned sum = 0;
  for (unsigned char c : h) sum += c;
  std::snprintf(h + 148, 8, "%06o", sum);
  h[155] = ' ';
  std::string out(h, sizeof h);
  out += content;
  out.append((512 - content.size() % 512) % 512, '\0');
  return out;
}

std::string tar_gz(const std::vector<std::string>& members) {
  std::string tar;
  for (const auto& m : members) tar += m;
  tar.append(1024, '\0');
  return gzip_fast(tar);
}

class BundleTest : public UpdateTest {
 protected:
  void SetUp() override {
    UpdateTest::SetUp();
    nix = std::make_unique<ScopedEnv>("TANDREL_NIX_WRAPPER", "1");
    fs::path src = t.dir / "bundle-src";
    fs::create_directories(src / "lib");
    std::ofstream(src / "package.json") << R"({"name":"tandrel-bundle","version":"1.0.0","private":true})";
    std::ofstream(src / "package-lock.json")
        << R"({"name":"tandrel-bundle","version":"1.0.0","lockfileVersion":3,"requires":true,"packages":{"":{"name":"tandrel-bundle","version":"1.0.0"}}})";
    std::ofstream(src / "lib" / "daemon.js") << "new";
    fs::create_directories(src / "assets");
    std::ofstream(src / "assets" / "app.js") << "app";
    // Links that stay inside, and a program and a folder with set-id bits.
    fs::create_symlink("daemon.js", src / "lib" / "current.js");
    fs::create_symlink("../lib", src / "assets" / "lib");
    fs::create_directories(src / "bin");
    std::ofstream(src / "bin" / "tool") << "#!/bin/sh\n";
    fs::permissions(src / "bin" / "tool", static_cast<fs::perms>(06755));
    fs::permissions(src / "bin", static_cast<fs::perms>(02775));
    auto r = run_and_wait({"tar", "-czf", (t.dir / "bundle.tar.gz").string(), "-C", src.string(), "."});
    ASSERT_TRUE(r.success()) << r.err;
    bundle = read_file(t.dir / "bundle.tar.gz");
    server->put("bundle.tar.gz", bundle);
    // The previous bundle, with a file the new one lacks (voice models live here too).
    fs::create_directories(bundle_dir() / "lib");
    fs::create_directories(bundle_dir() / "models");
    std::ofstream(bundle_dir() / "lib" / "daemon.js") << "old";
    std::ofstream(bundle_dir() / "models" / "voice.onnx") << "model";
    std::ofstream(bundle_dir() / "assets") << "a file where the bundle has a folder";
  }
  Json args(const std::string& sha) {
    return {{"bundleUrl", server->base() + "bundle.tar.gz"}, {"expectedSha256", sha}};
  }
  std::vector<std::string> stages() {
    std::vector<std::string> out;
    for (auto& e : t.events.named("bundle-progress")) out.push_back(e.payload.get<std::string>());
    return out;
  }
  bool old_bundle_intact() {
    return read_file(bundle_dir() / "lib" / "daemon.js") == "old" &&
           read_file(bundle_dir() / "models" / "voice.onnx") == "model";
  }
  std::size_t tmp_files() { return static_cast<std::size_t>(std::distance(fs::directory_iterator(t.dir / "tmp"), {})); }
  std::unique_ptr<ScopedEnv> nix;
  std::string bundle;
};

TEST_F(BundleTest, UnpacksInstallsAndKeepsWhatTheBundleLacks) {
  EXPECT_TRUE(t.call("apply_bundle_update", args(sha256_hex(bundle))).is_null());
  EXPECT_EQ(stages(), (std::vector<std::string>{"download", "extract", "npm-install", "done"}));
  EXPECT_EQ(read_file(bundle_dir() / "lib" / "daemon.js"), "new");
  EXPECT_EQ(read_file(bundle_dir() / "models" / "voice.onnx"), "model");
  EXPECT_EQ(read_file(bundle_dir() / "assets" / "app.js"), "app");
  EXPECT_TRUE(fs::exists(bundle_dir() / "package-lock.json"));
  EXPECT_EQ(fs::read_symlink(bundle_dir() / "lib" / "current.js"), "daemon.js");
  EXPECT_EQ(read_file(bundle_dir() / "assets" / "lib" / "daemon.js"), "new");
  for (auto p : {bundle_dir() / "bin", bundle_dir() / "bin" / "tool"}) {
    auto perms = fs::status(p).permissions();
    EXPECT_EQ(perms & (fs::perms::set_uid | fs::perms::set_gid), fs::perms::none) << p;
    EXPECT_NE(perms & fs::perms::owner_exec, fs::perms::none) << p;
  }
  EXPECT_EQ(tmp_files(), 0u);
  for (auto& e : fs::directory_iterator(bundle_dir().parent_path()))
    EXPECT_EQ(e.path().filename(), "tandrel") << "staging left: " << e.path();
}

TEST_F(BundleTest, NothingOutsideNixWrapperMode) {
  nix.reset();
  EXPECT_TRUE(t.call("apply_bundle_update", args(sha256_hex(bundle))).is_null());
  EXPECT_TRUE(t.events.events().empty());
  EXPECT_TRUE(server->requests().empty());
}

TEST_F(BundleTest, FailuresLeaveThePreviousBundle) {
  std::string wrong(64, 'b');
  EXPECT_EQ(t.call_error("apply_bundle_update", args(wrong)),
            "Bundle-SHA256-Mismatch: erwartet " + wrong + ", bekommen " + sha256_hex(bundle));
  EXPECT_EQ(stages(), std::vector<std::string>{"download"});
  EXPECT_EQ(tmp_files(), 0u);
  EXPECT_TRUE(old_bundle_intact());

  // An archive tar rejects. tar reads a private archive (seen by a tar in front of the real
  // one), which is gone afterwards.
  t.events.clear();
  server->put("bundle.tar.gz", "not a tar archive");
  fs::path spy = t.dir / "spy";
  fs::create_directories(spy);
  std::ofstream(spy / "tar") << "#!/bin/sh\nfor a in \"$@\"; do case \"$a\" in *.tar.gz) stat -c %a \"$a\" > "
                             << (spy / "archive-mode") << ";; esac; done\nexec /usr/bin/tar \"$@\"\n";
  fs::permissions(spy / "tar", fs::perms::owner_all);
  {
    ScopedEnv path("PATH", (spy.string() + ":" + std::getenv("PATH")).c_str());
    std::string err = t.call_error("apply_bundle_update", args(sha256_hex("not a tar archive")));
    EXPECT_TRUE(err.starts_with("tar-Extract schlug fehl (exit status: 2")) << err;
  }
  EXPECT_EQ(read_file(spy / "archive-mode"), "600\n");
  EXPECT_EQ(stages(), (std::vector<std::string>{"download", "extract"}));
  EXPECT_EQ(tmp_files(), 0u);
  EXPECT_TRUE(old_bundle_intact());
  server->put("bundle.tar.gz", bundle);

  // npm missing, and npm failing with a long error output.
  fs::path bin = t.dir / "bin";
  fs::create_directories(bin);
  fs::create_symlink("/usr/bin/tar", bin / "tar");
  fs::create_symlink("/usr/bin/gzip", bin / "gzip");
  {
    ScopedEnv path("PATH", bin.c_str());
    t.events.clear();
    EXPECT_EQ(t.call_error("apply_bundle_update", args(sha256_hex(bundle))),
              "npm konnte nicht gestartet werden: No such file or directory (os error 2)");
    EXPECT_TRUE(old_bundle_intact());

    std::ofstream(bin / "npm")
        << "#!/bin/sh\ni=1\nwhile [ $i -le 25 ]; do echo \"line $i\" >&2; i=$((i+1)); done\nexit 3\n";
    fs::permissions(bin / "npm", fs::perms::owner_all);
    std::string err = t.call_error("apply_bundle_update", args(sha256_hex(bundle)));
    std::string want = "npm ci --omit=dev schlug fehl (exit status: 3): line 1";
    for (int i = 2; i <= 10; ++i) want += "\nline " + std::to_string(i);
    EXPECT_EQ(err, want);
    EXPECT_TRUE(old_bundle_intact());
  }
  for (auto& e : fs::directory_iterator(bundle_dir().parent_path()))
    EXPECT_EQ(e.path().filename(), "tandrel") << "staging left: " << e.path();
}

TEST_F(BundleTest, TheBundleGoesToDiskAsItArrivesAndNeverPastTheBound) {
  // A bundle far larger than what the download may hold in memory, with a wrong hash: it is
  // hashed on its way to the disk and removed again.
  constexpr std::size_t kLarge = 96u << 20;
  {
    std::string large(kLarge, 'L');
    server->put("large.tar.gz", large);
  }
  std::string wrong(64, 'c');
  // 96 MiB through TLS and onto the disk can pause for seconds on a loaded machine: the stall
  // limit is the application's own here, since this test is about memory, not about stalls.
  set_limits({.connect = kTestLimits.connect, .stall = update::TransferLimits{}.stall});
  reset_peak_memory();
  const std::uint64_t before = peak_memory_bytes();
  std::string err =
      t.call_error("apply_bundle_update", {{"bundleUrl", server->base() + "large.tar.gz"}, {"expectedSha256", wrong}});
  // The kernel syncs its per-thread page counts in batches: a later reading may be a page lower.
  const std::uint64_t after = peak_memory_bytes();
  const std::uint64_t grown = after > before ? after - before : 0;
  EXPECT_TRUE(err.starts_with("Bundle-SHA256-Mismatch: erwartet " + wrong)) << err;
  EXPECT_LT(grown, kLarge / 4) << "the download held " << grown << " bytes at its peak";
  EXPECT_EQ(tmp_files(), 0u);
  fs::remove(server->root() / "large.tar.gz");

  // A server that sends without end is cut off at the bound.
  set_limits({.connect = kTestLimits.connect, .stall = kTestLimits.stall, .max_download = 1u << 20});
  EXPECT_EQ(t.call_error("apply_bundle_update",
                         {{"bundleUrl", server->base() + "endless-bundle.tar.gz"}, {"expectedSha256", wrong}}),
            "Bundle-Download-Fehler: das Bundle ist größer als 1048576 Bytes");
  EXPECT_EQ(stages(), (std::vector<std::string>{"download", "download"}));
  EXPECT_EQ(tmp_files(), 0u);
  EXPECT_TRUE(old_bundle_intact());
}

TEST_F(BundleTest, LinksOutOfTheFolderAreRefused) {
  fs::path outside = t.dir / "home" / "outside";
  std::ofstream(outside) << "not the bundle's";
  const std::string file = tar_member("lib/daemon.js", '0', 0644, "", "new");
  struct Case {
    const char* what;
    std::vector<std::string> members;
    std::string error;
  } cases[] = {
      {"absolute link",
       {file, tar_member("lib/etc", '2', 0777, "/etc")},
       "Bundle abgelehnt: der Link \"lib/etc\" zeigt aus dem Ordner hinaus"},
      {"relative link",
       {file, tar_member("lib/out", '2', 0777, "../../../outside")},
       "Bundle abgelehnt: der Link \"lib/out\" zeigt aus dem Ordner hinaus"},
      {"dangling link",
       {file, tar_member("lib/later", '2', 0777, "../../../../nowhere/x")},
       "Bundle abgelehnt: der Link \"lib/later\" zeigt aus dem Ordner hinaus"},
      // Read word by word "a/b/up/../.." stays inside; followed, "up" is already one level up.
      {"through another link",
       {file, tar_member("a/b/", '5', 0755), tar_member("a/b/up", '2', 0777, ".."),
        tar_member("a/b/esc", '2', 0777, "up/../..")},
       "Bundle abgelehnt: der Link \"a/b/esc\" zeigt aus dem Ordner hinaus"},
      {"link to itself",
       {file, tar_member("lib/loop", '2', 0777, "loop")},
       "Bundle abgelehnt: der Link \"lib/loop\" zeigt aus dem Ordner hinaus"},
      {"hard link",
       {file, tar_member("lib/hard", '1', 0644, "../../../outside")},
       "tar-Extract schlug fehl (exit status: 2)"},
      {"hard link through a link",
       {file, tar_member("s", '2', 0777, outside.parent_path().string()), tar_member("h", '1', 0644, "s/outside")},
       "tar-Extract schlug fehl (exit status: 2)"},
  };
  for (const auto& c : cases) {
    t.events.clear();
    std::string archive = tar_gz(c.members);
    server->put("bundle.tar.gz", archive);
    EXPECT_EQ(t.call_error("apply_bundle_update", args(sha256_hex(archive))), c.error) << c.what;
    EXPECT_EQ(stages(), (std::vector<std::string>{"download", "extract"})) << c.what;
    EXPECT_TRUE(old_bundle_intact()) << c.what;
    EXPECT_EQ(tmp_files(), 0u) << c.what;
    for (auto& e : fs::directory_iterator(bundle_dir().parent_path()))
      EXPECT_EQ(e.path().filename(), "tandrel") << c.what << ": staging left: " << e.path();
  }
  EXPECT_EQ(read_file(outside), "not the bundle's");
  EXPECT_EQ(fs::hard_link_count(outside), 1u);
}

TEST_F(BundleTest, HomeUnset) {
  ScopedEnv home("HOME", nullptr);
  EXPECT_TRUE(t.call_error("apply_bundle_update", args(sha256_hex(bundle))).starts_with("$HOME nicht gesetzt: "));
  EXPECT_TRUE(t.events.events().empty());
}

}  // namespace
}  // namespace tandrel::test
