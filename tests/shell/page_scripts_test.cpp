// The page scripts as the shell injects them: the built files from the embedded table, run in
// JavaScriptCore with the settings the shell wraps around them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "shell/assets.h"
#include "shell/shell_impl.h"

namespace tandrel {
namespace {

// A JavaScriptCore context whose global object stands in for the page's window.
class Page {
 public:
  Page() : ctx_(jsc_context_new()) {
    run("var window = globalThis; var document = { baseURI: 'tandrel://localhost/',"
        " documentElement: { style: { setProperty: function () {} } } };");
  }
  ~Page() { g_object_unref(ctx_); }
  Page(const Page&) = delete;
  Page& operator=(const Page&) = delete;

  // The value of `script` as text; an exception fails the test.
  std::string run(const std::string& script) {
    JSCValue* v = jsc_context_evaluate(ctx_, script.c_str(), static_cast<gssize>(script.size()));
    if (JSCException* e = jsc_context_get_exception(ctx_)) {
      ADD_FAILURE() << jsc_exception_get_message(e) << "\nin: " << script.substr(0, 200);
      jsc_context_clear_exception(ctx_);
    }
    char* text = jsc_value_to_string(v);
    std::string out = text ? text : "";
    g_free(text);
    g_object_unref(v);
    return out;
  }

 private:
  JSCContext* ctx_;
};

TEST(PageScripts, AreEmbeddedButNotServed) {
  const auto& scripts = AssetTable::page_scripts();
  for (const char* path : {"/ipc.js", "/links.js"}) {
    auto body = scripts.read(path);
    ASSERT_TRUE(body) << path;
    EXPECT_NE(body->find("__tandrelPage"), std::string::npos) << path;
    EXPECT_FALSE(AssetTable::embedded().read(path)) << path;
    // The scheme answers with the page, not with the script.
    EXPECT_EQ(resolve_asset(AssetTable::embedded(), std::string("tandrel://localhost") + path).mime, "text/html");
  }
}

TEST(PageScripts, TheBridgeCarriesLabelAndTokenWhateverTheyHold) {
  const std::vector<std::string> labels = {"main",
                                           "a\"b\\c'd",
                                           "line\u2028break\u2029end\n",
                                           "</script><b>",
                                           "bad\xff"
                                           "byte",
                                           "ümlaut 🦊"};
  for (const auto& label : labels) {
    SCOPED_TRACE(label);
    Page page;
    page.run(
        "var sent = []; window.webkit = { messageHandlers: { tandrel: { postMessage: function (m) {"
        " sent.push(m); return Promise.reject(new Error('\\u0002null')); } } } };");
    std::string script = shell::ipc_page_script(label, label + "-token");
    EXPECT_EQ(script.find("\u2028"), std::string::npos);
    EXPECT_EQ(script.find("\u2029"), std::string::npos);
    page.run(script);
    std::string expected = label == "bad\xff"
                                    "byte"
                               ? "bad\uFFFDbyte"
                               : label;
    EXPECT_EQ(page.run("window.__TANDREL_IPC__.label"), expected);
    page.run("window.__TANDREL_IPC__.invoke('ping', {x: 1});");
    EXPECT_EQ(page.run("sent[0]"), expected + "-token\nping\n{\"x\":1}");
    // Injected again (a second user script): the first bridge stays.
    page.run(shell::ipc_page_script("other", "other"));
    EXPECT_EQ(page.run("window.__TANDREL_IPC__.label"), expected);
  }
}

TEST(PageScripts, AnEventReachesItsListenerAsItsJsonWhateverKeysItHolds) {
  struct Case {
    const char* payload;
    bool literal;  // may go into the delivery script as it stands
  };
  const Case cases[] = {
      {R"({"n":1,"text":"ä\u2028\"","list":[1,null,true]})", true},
      {R"(["__proto__",{"a":"__proto__"}])", true},  // as a value the word means nothing
      {R"({"__proto__x":1,"x__proto__":2})", true},
      {R"({"__proto__":{"polluted":1}})", false},
      {R"({"\u005f_proto__":{"polluted":1}})", false},
      {R"({"\u005F\u005Fproto\u005F\u005F":{"polluted":1}})", false},
      {R"({"a":[1,{"b":{"__pr\u006fto__":{"polluted":1}}}]})", false},
      {R"([{"x":{"__proto__":null}}])", false},
      {R"({"a":)", false},  // not JSON: the listener gets the text
  };
  using namespace std::string_literals;
  // A raw NUL after a value (or inside one) would end the reading early: such text goes as text.
  const std::string with_nul[] = {"1\0;x"s, "{\"a\":1}\0"s, "[\"a\0\"]"s};
  std::vector<std::pair<std::string, bool>> all;
  for (const Case& c : cases) all.emplace_back(c.payload, c.literal);
  for (const std::string& p : with_nul) all.emplace_back(p, false);
  for (const auto& [payload, literal] : all) {
    SCOPED_TRACE(shell::js_string(payload));
    EXPECT_EQ(shell::payload_usable_as_literal(payload), literal);
    Page page;
    page.run(
        "window.webkit = { messageHandlers: { tandrel: { postMessage: function (m) {"
        " return Promise.reject(new Error('\\u0002' + (m.indexOf('plugin:event|listen') >= 0 ? '7' : 'null'))); } } } };");
    page.run(shell::ipc_page_script("main", "t"));
    page.run("var got = []; window.__TANDREL_IPC__.listen('probe', function (e) { got.push(e.payload); });");
    page.run(shell::delivery_script({{"", "probe", payload, shell::payload_usable_as_literal(payload)}}, "main"));
    ASSERT_EQ(page.run("got.length"), "1");
    page.run("var text = " + shell::js_string(payload) + ";");
    // Every object as JSON.parse makes it: its own members only, the plain prototype.
    page.run(
        "function plain(v) { if (Array.isArray(v)) return v.every(plain);"
        " if (v && typeof v === 'object') return Object.getPrototypeOf(v) === Object.prototype &&"
        " Object.keys(v).every(function (k) { return plain(v[k]); }); return true; }"
        "var expected; try { expected = JSON.stringify(JSON.parse(text)); } catch (e) { expected = JSON.stringify(text); }");
    EXPECT_EQ(page.run("JSON.stringify(got[0]) === expected && plain(got[0]) && !({}).polluted"), "true")
        << page.run("JSON.stringify(got[0])");
  }
}

TEST(PageScripts, TheLinksScriptOpensExactlyTheShellsExternalSchemes) {
  Page page;
  // JavaScriptCore alone has no URL: enough of one for absolute addresses.
  page.run(
      "function URL(href) { var m = /^([a-z][a-z0-9+.-]*:)/i.exec(href); if (!m) throw new TypeError(href);"
      " this.protocol = m[1].toLowerCase(); this.href = href; }");
  page.run(
      "var opened = []; var handler = null;"
      "window.addEventListener = function (type, f) { if (type === 'click') handler = f; };"
      "window.__TANDREL_IPC__ = { invoke: function (cmd, args) { opened.push(cmd + ' ' + args.path);"
      " return Promise.resolve(null); } };");
  page.run(shell::shell_links_page_script());
  auto click = [&](const std::string& href) {
    page.run(
        "opened = []; handler({ defaultPrevented: false, button: 0, preventDefault: function () {},"
        " composedPath: function () { return [{ tagName: 'A', target: '_blank', href: '" +
        href + "' }]; } });");
    return page.run("opened.join(',')");
  };
  ASSERT_FALSE(shell::external_schemes().empty());
  for (std::string_view scheme : shell::external_schemes()) {
    std::string href = std::string(scheme) + ":x@example.invalid";
    EXPECT_EQ(click(href), "plugin:shell|open " + href) << scheme;
    EXPECT_TRUE(shell::is_external_scheme(href)) << scheme;
  }
  for (const char* href : {"ftp://example.invalid/", "file:///etc/passwd", "javascript:void(0)", "/settings"}) {
    EXPECT_EQ(click(href), "") << href;
    EXPECT_FALSE(shell::is_external_scheme(href)) << href;
  }
}

}  // namespace
}  // namespace tandrel
