// The scripts the shell puts into every page of the application, at document start. They are
// built from ui/src/page-bridge and embedded with the UI; each built file is wrapped in a
// function whose one parameter carries the settings the script is given.
#include <span>
#include <stdexcept>
#include <string>

#include <nlohmann/json.hpp>

#include "shell/assets.h"
#include "shell/fonts.h"
#include "shell/shell_impl.h"
#include "util/json_dump.h"

namespace tandrel::shell {

namespace {

std::string replace_all(std::string text, std::string_view key, const std::string& value) {
  for (std::size_t at = text.find(key); at != std::string::npos; at = text.find(key, at + value.size()))
    text.replace(at, key.size(), value);
  return text;
}

// A built script from the embedded table; the build always puts both there.
std::string built_script(const char* path) {
  auto script = AssetTable::page_scripts().read(path);
  if (!script || script->empty()) throw std::logic_error(std::string("page script missing from the build: ") + path);
  return std::move(*script);
}

std::string with_settings(const std::string& script, const nlohmann::json& settings) {
  return "(function (__tandrelPage) {\n" + script + "})(" + js_literal(settings) + ");\n";
}

}  // namespace

std::string js_literal(const nlohmann::json& value) {
  // Line and paragraph separators are legal in JSON but end a line in older script parsers.
  std::string out = replace_all(dump_json(value), "\u2028", "\\u2028");
  return replace_all(std::move(out), "\u2029", "\\u2029");
}

std::string js_string(std::string_view text) { return js_literal(nlohmann::json(std::string(text))); }

// Decompressed once: every window gets the same text.
std::string ipc_page_script(std::string_view label, std::string_view token) {
  static const std::string script = built_script("/ipc.js");
  return with_settings(script, {{"token", std::string(token)},
                                {"label", std::string(label)},
                                {"fonts", installed_font_families()}});
}

std::string shell_links_page_script() {
  nlohmann::json protocols = nlohmann::json::array();
  for (std::string_view scheme : external_schemes()) protocols.push_back(std::string(scheme) + ":");
  static const std::string script = built_script("/links.js");
  return with_settings(script, {{"externalSchemes", std::move(protocols)}});
}

std::string page_errors_script() {
  static const std::string script = with_settings(built_script("/errors.js"), nlohmann::json::object());
  return script;
}

}  // namespace tandrel::shell
