// The scripts the shell puts into every page of the application, at document start. They are
// built from ui/src/page-bridge and embedded with the UI; each built file is wrapped in a
// function whose one parameter carries the settings the script is given.
#include <span>
#include <stdexcept>
#include <string>

#include <nlohmann/json.hpp>

#include "shell/assets.h"
#include "shell/shell_impl.h"

namespace tandrel::shell {

namespace {

std::string replace_all(std::string text, std::string_view key, const std::string& value) {
  for (std::size_t at = text.find(key); at != std::string::npos; at = text.find(key, at + value.size()))
    text.replace(at, key.size(), value);
  return text;
}

const std::string& built_script(const char* path) {
  // Decompressed once: every window gets the same text.
  static const std::string ipc = AssetTable::page_scripts().read("/ipc.js").value_or("");
  static const std::string links = AssetTable::page_scripts().read("/links.js").value_or("");
  const std::string& script = std::string_view(path) == "/ipc.js" ? ipc : links;
  if (script.empty()) throw std::logic_error(std::string("page script missing from the build: ") + path);
  return script;
}

std::string with_settings(const std::string& script, const nlohmann::json& settings) {
  // ASCII only: nothing in the settings can end the script's line or string early.
  return "(function (__tandrelPage) {\n" + script + "})(" +
         settings.dump(-1, ' ', true, nlohmann::json::error_handler_t::replace) + ");\n";
}

}  // namespace

std::string js_string(std::string_view text) {
  std::string out = nlohmann::json(std::string(text)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  // Line and paragraph separators are legal in JSON but end a line in older script parsers.
  out = replace_all(std::move(out), "\u2028", "\\u2028");
  return replace_all(std::move(out), "\u2029", "\\u2029");
}

std::string ipc_page_script(std::string_view label, std::string_view token) {
  return with_settings(built_script("/ipc.js"), {{"token", std::string(token)}, {"label", std::string(label)}});
}

std::string shell_links_page_script() {
  nlohmann::json protocols = nlohmann::json::array();
  for (std::string_view scheme : external_schemes()) protocols.push_back(std::string(scheme) + ":");
  return with_settings(built_script("/links.js"), {{"externalSchemes", std::move(protocols)}});
}

}  // namespace tandrel::shell
