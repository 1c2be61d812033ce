/*
 * Looks up, decompresses and answers brotli-compressed UI files, first with a small table made by
 * hand, then with the one compiled into the executable. The fixture fills two maps, the plain
 * contents and the stored bytes; table() builds an AssetTable from the stored bytes, and the tests
 * compare what read and resolve_asset return with the plain contents. Entries put in through
 * add_raw have no plain content, because they are meant to fail on reading. The tests on the
 * embedded table use no fixture and compute the expected script hashes again from the decompressed
 * files.
 */
#include <brotli/encode.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <map>
#include <regex>
#include <string>
#include <vector>

#include "shell/assets.h"

namespace tandrel {
namespace {

std::string brotli(const std::string& in) {
  std::size_t size = BrotliEncoderMaxCompressedSize(in.size()) + 16;
  std::string out(size, '\0');
  // `size` goes in as the room in `out` and comes back as the number of bytes written, which is
  // why the string is cut to it afterwards. Without the cut, zero bytes would trail the stream,
  // and trailing bytes are what makes an entry unreadable.
  EXPECT_TRUE(BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, in.size(),
                                    reinterpret_cast<const std::uint8_t*>(in.data()), &size,
                                    reinterpret_cast<std::uint8_t*>(out.data())));
  out.resize(size);
  return out;
}

// Gives the form a Content-Security-Policy uses for a script hash: the Base64 of the SHA-256
// digest after `sha256-`, with the single quotes being part of the value.
std::string script_hash(const std::string& content) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(content.data(), content.size(), md, &len, EVP_sha256(), nullptr);
  // For the 32 digest bytes this is 4 * ((32 + 2) / 3) + 1 = 45: 44 Base64 characters and the NUL
  // that EVP_EncodeBlock writes behind them. Its return value leaves out the NUL, so the resize
  // ends at 44.
  std::string b64(4 * ((len + 2) / 3) + 1, '\0');
  b64.resize(static_cast<std::size_t>(EVP_EncodeBlock(reinterpret_cast<unsigned char*>(b64.data()), md,
                                                      static_cast<int>(len))));
  return "'sha256-" + b64 + "'";
}

// A small table built like the embedded one; the strings live as long as the fixture.
class Assets : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string big(100000, 'x');
    add("/index.html", "<!doctype html><title>Tandrel</title>");
    add("/_app/immutable/entry/start.abc.js", "export const start = 1;");
    add("/_app/version.json", R"({"version":"1776781231462"})");
    add("/_app/immutable/assets/0.x.css", "body{}");
    add("/dir/index.html", "dir index");
    add("/page.html", "page");
    add("/caf\xC3\xA9.css", "cafe");
    // The literal is split because a hex escape takes every hex digit that follows: `\xBDb` would
    // be read as one escape.
    add("/a\xEF\xBF\xBD"
        "b.txt",
        "replacement");
    add("/100%.txt", "percent");
    add("/icon.svg", "<svg/>");
    add("/font.woff2", "wOF2");
    add("/blob.bin", "bytes");
    add("/big.js", big);
    // A corrupt page and the folder page behind it.
    add_raw("/broken.html", "not a brotli stream at all");
    add("/broken/index.html", "broken folder");
    // One byte short, so the stream never reaches its end; the next entry is a whole stream with
    // one byte too many. Both must be refused, not served in part.
    add_raw("/truncated.js", brotli(big).substr(0, brotli(big).size() - 1));
    add_raw("/trailing.js", brotli("ok") + "x");
    // Zero stored bytes are not a compressed empty file, since even empty content has a brotli
    // stream of at least one byte. The entry therefore counts as broken.
    add_raw("/empty.js", "");
  }

  void add(const std::string& path, const std::string& content) {
    contents_[path] = content;
    add_raw(path, brotli(content));
  }
  void add_raw(const std::string& path, std::string compressed) { stored_[path] = std::move(compressed); }

  // The map hands out its entries sorted by path, the order the embedded table is checked for too.
  // `with_index` drops just the start page; `/dir/index.html` stays in.
  AssetTable table(bool with_index = true) const {
    std::vector<AssetEntry> entries;
    for (const auto& [path, bytes] : stored_)
      if (with_index || path != "/index.html") entries.push_back({path, bytes});
    return AssetTable(std::move(entries));
  }

  std::map<std::string, std::string> contents_;
  std::map<std::string, std::string> stored_;
};

TEST_F(Assets, ResolvesRequestsByTheSchemeRules) {
  struct Case {
    std::string uri;
    std::string served;  // key of the file whose content is answered
    std::string mime;
  };
  const std::vector<Case> cases = {
      {"/", "/index.html", "text/html"},
      {"tandrel://localhost/", "/index.html", "text/html"},
      {"tandrel://localhost", "/index.html", "text/html"},
      {"", "/index.html", "text/html"},
      {"/index.html", "/index.html", "text/html"},
      // query and fragment are ignored
      {"/_app/immutable/entry/start.abc.js?v=1", "/_app/immutable/entry/start.abc.js", "text/javascript"},
      {"tandrel://localhost/_app/immutable/entry/start.abc.js#frag", "/_app/immutable/entry/start.abc.js",
       "text/javascript"},
      {"/_app/immutable/assets/0.x.css?a=1#b", "/_app/immutable/assets/0.x.css", "text/css"},
      {"/_app/immutable/entry/start.abc.js/", "/_app/immutable/entry/start.abc.js", "text/javascript"},
      {"/_app/version.json", "/_app/version.json", "application/json"},
      {"/icon.svg", "/icon.svg", "image/svg+xml"},
      {"/font.woff2", "/font.woff2", "font/woff2"},
      {"/blob.bin", "/blob.bin", "application/octet-stream"},
      // route paths and missing files get the start page
      {"/chat-window", "/index.html", "text/html"},
      {"tandrel://localhost/presentation?x=1", "/index.html", "text/html"},
      {"/favicon.png", "/index.html", "text/html"},
      {"/no/such/route/", "/index.html", "text/html"},
      {"/?only=query", "/index.html", "text/html"},
      // ".html" and "/index.html" are tried before the start page
      {"/page", "/page.html", "text/html"},
      {"/page/", "/page.html", "text/html"},
      {"/dir", "/dir/index.html", "text/html"},
      {"/dir/", "/dir/index.html", "text/html"},
      // percent-escapes, invalid UTF-8 becoming U+FFFD
      {"/caf%C3%A9.css", "/caf\xC3\xA9.css", "text/css"},
      {"/caf%c3%a9.css", "/caf\xC3\xA9.css", "text/css"},
      {"/a%FFb.txt",
       "/a\xEF\xBF\xBD"
       "b.txt",
       "text/plain"},
      {"/100%25.txt", "/100%.txt", "text/plain"},
      {"/%69ndex.html", "/index.html", "text/html"},
      // only one trailing slash goes
      {"/dir//", "/index.html", "text/html"},
      // a corrupt entry counts as missing: the next candidate answers
      {"/broken", "/broken/index.html", "text/html"},
      {"/broken.html", "/index.html", "text/html"},
      {"/truncated.js", "/index.html", "text/html"},
      {"/trailing.js", "/index.html", "text/html"},
      {"/empty.js", "/index.html", "text/html"},
  };
  const AssetTable t = table();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.uri);
    // Candidates are tried in turn: for `/broken`, the path itself is missing, `/broken.html` does
    // not decompress, and `/broken/index.html` answers. The type belongs to the file served, not
    // to the one asked for, so `/truncated.js` comes back as text/html.
    AssetResponse r = resolve_asset(t, c.uri);
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.mime, c.mime);
    EXPECT_EQ(r.body, contents_.at(c.served));
  }
}

// Takes away the last fallback. The error text must hold the path after decoding and without its
// query, so `/a%20b?x` is looked for as `a b`, and the bare `/` as `index.html`.
TEST_F(Assets, WithoutAStartPageAnswers500NamingThePath) {
  const AssetTable t = table(false);
  for (const auto& [uri, named] : std::vector<std::pair<std::string, std::string>>{
           {"/chat-window", "chat-window"}, {"/", "index.html"}, {"/a%20b?x", "a b"}}) {
    SCOPED_TRACE(uri);
    AssetResponse r = resolve_asset(t, uri);
    EXPECT_EQ(r.status, 500);
    EXPECT_EQ(r.mime, "text/plain");
    EXPECT_NE(r.body.find(named), std::string::npos) << r.body;
  }
  // Files that exist are still served.
  EXPECT_EQ(resolve_asset(t, "/page").body, "page");
}

TEST_F(Assets, ReadDecompressesEveryTimeAndRefusesBrokenStreams) {
  const AssetTable t = table();
  auto first = t.read("/big.js");
  auto second = t.read("/big.js");
  ASSERT_TRUE(first && second);
  EXPECT_EQ(*first, contents_.at("/big.js"));
  EXPECT_EQ(*first, *second);

  // The last path lacks its leading slash: read wants the exact key and does none of the tidying
  // that resolve_asset does.
  for (const char* path : {"/broken.html", "/truncated.js", "/trailing.js", "/empty.js", "/missing", "index.html"}) {
    SCOPED_TRACE(path);
    EXPECT_FALSE(t.read(path).has_value());
  }
  // Broken entries are still listed; they are found out on reading, not when the table is built.
  EXPECT_EQ(t.entries().size(), stored_.size());
}

// The table compiled into the executable, from the real UI build.
TEST(EmbeddedAssets, HoldsTheUiBuildWithItsShellFiles) {
  const AssetTable& t = AssetTable::embedded();
  std::vector<std::string> paths;
  for (const auto& e : t.entries()) paths.emplace_back(e.path);

  auto html = t.read("/index.html");
  ASSERT_TRUE(html);
  EXPECT_NE(html->find("<html lang=\"de\">"), std::string::npos);
  EXPECT_NE(html->find("<title>Tandrel</title>"), std::string::npos);
  EXPECT_NE(html->find("/favicon.png"), std::string::npos);

  auto version = t.read("/_app/version.json");
  ASSERT_TRUE(version);
  // regex_match must cover the whole file, so even a trailing newline would fail here.
  EXPECT_TRUE(std::regex_match(*version, std::regex(R"(\{"version":"\d{13}"\})"))) << *version;

  auto env = t.read("/_app/env.js");
  ASSERT_TRUE(env);
  EXPECT_NE(env->find("export const env"), std::string::npos);

  // The two entry modules and one module per route node.
  for (const std::string prefix : {"/_app/immutable/entry/start.", "/_app/immutable/entry/app.",
                                   "/_app/immutable/nodes/0.", "/_app/immutable/nodes/1.", "/_app/immutable/nodes/2.",
                                   "/_app/immutable/nodes/3.", "/_app/immutable/nodes/4."}) {
    SCOPED_TRACE(prefix);
    // The part between prefix and `.js` changes with the build, hence the search by prefix. The
    // dot closing each prefix keeps `nodes/1.` from matching a `nodes/10.` file. Two matches would
    // fail just as none does.
    EXPECT_EQ(std::count_if(paths.begin(), paths.end(),
                            [&](const std::string& p) { return p.starts_with(prefix) && p.ends_with(".js"); }),
              1);
  }

  // A route page is the start page, served as HTML.
  AssetResponse page = resolve_asset(t, "tandrel://localhost/chat-window");
  EXPECT_EQ(page.status, 200);
  EXPECT_EQ(page.mime, "text/html");
  EXPECT_EQ(page.body, *html);
}

TEST(EmbeddedAssets, ScriptHashesCoverEveryScriptInBuildOrder) {
  const AssetTable& t = AssetTable::embedded();
  std::vector<std::string> expected;
  std::vector<std::string> paths;
  for (const auto& e : t.entries()) {
    paths.emplace_back(e.path);
    if (!e.path.ends_with(".js")) continue;
    auto content = t.read(e.path);
    ASSERT_TRUE(content) << e.path;
    // Collected in table order, so the comparison by index below checks the order of the hashes as
    // well as their values.
    expected.push_back(script_hash(*content));
  }
  EXPECT_TRUE(std::is_sorted(paths.begin(), paths.end()));
  // Without this, a table with no scripts and no hashes would pass the rest unnoticed.
  ASSERT_FALSE(expected.empty());
  const auto& hashes = AssetTable::script_hashes();
  ASSERT_EQ(hashes.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(hashes[i], expected[i]);
    // One quote, 7 characters of `sha256-`, 44 of Base64 and the closing quote make 53.
    EXPECT_EQ(hashes[i].size(), 53u);
  }
  // Nothing for style sheets, the page or the JSON file.
  for (const char* path : {"/index.html", "/_app/version.json"}) {
    auto content = t.read(path);
    ASSERT_TRUE(content);
    EXPECT_EQ(std::count(hashes.begin(), hashes.end(), script_hash(*content)), 0) << path;
  }
}

}  // namespace
}  // namespace tandrel
