#include "app/slash_commands.h"

#include <algorithm>

#include "util/file.h"
#include "util/log.h"
#include "util/text.h"

namespace tandrel {
namespace fs = std::filesystem;
namespace {

const SlashCommand kBuiltins[] = {
    {"help", "Hilfe und verfügbare Commands anzeigen", "builtin", "builtin"},
    {"clear", "Chat-Verlauf leeren", "builtin", "builtin"},
    {"compact", "Konversation kompaktieren (Token sparen)", "builtin", "builtin"},
    {"model", "KI-Modell wechseln (Sonnet/Opus/Haiku)", "builtin", "builtin"},
    {"cost", "Aktuelle Token-Kosten anzeigen", "builtin", "builtin"},
    {"doctor", "System-Diagnose und Health-Check", "builtin", "builtin"},
    {"review", "Code-Review für aktuelles Projekt", "builtin", "builtin"},
};

// What is read of a command or skill file at most; real ones are a few kilobytes.
constexpr std::size_t kDescriptionBytes = 64 * 1024;

int category_rank(const std::string& c) {
  if (c == "builtin") return 0;
  if (c == "custom") return 1;
  if (c == "skill") return 2;
  return 3;
}

bool is_dir(const fs::path& p) {
  std::error_code ec;
  return fs::is_directory(p, ec);
}

// Entries of a folder in the order the directory yields them; a listing error ends the list.
std::vector<fs::path> list_dir(const fs::path& dir) {
  std::vector<fs::path> out;
  std::error_code ec;
  fs::directory_iterator it(dir, ec), end;
  while (!ec && it != end) {
    out.push_back(it->path());
    it.increment(ec);
  }
  return out;
}

std::string lossy(const fs::path& p) { return text::to_utf8_lossy(p.native()); }

}  // namespace

bool slash_command_is_less(const SlashCommand& a, const SlashCommand& b) {
  int ra = category_rank(a.category), rb = category_rank(b.category);
  if (ra != rb) return ra < rb;
  return a.name < b.name;  // std::string compares bytes as unsigned char
}

std::string read_command_description(const fs::path& file) {
  // A FIFO or device named *.md must never block the main thread: only regular files are read,
  // and of a long one only its start (a description is its first line that holds anything). The
  // last character of a start may be cut in two: it goes.
  auto read = fileio::read_whole_file(file, {.limit = kDescriptionBytes, .prefix = true});
  std::string_view content = read.data;
  if (read.cut) content = text::cut_utf8(content, content.size() - 1);
  if (!read || !text::is_valid_utf8(content)) return "Datei nicht lesbar";

  std::string_view rest = content;
  while (true) {
    std::size_t nl = rest.find('\n');
    std::string_view line = rest.substr(0, nl);
    if (nl != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    std::string_view trimmed = text::trim_unicode(line);
    if (!trimmed.empty()) {
      while (!trimmed.empty() && trimmed.front() == '#') trimmed.remove_prefix(1);
      return std::string(text::trim_unicode(trimmed));
    }
    if (nl == std::string_view::npos) break;
    rest.remove_prefix(nl + 1);
  }
  return "Keine Beschreibung";
}

std::vector<SlashCommand> list_slash_commands(const Paths& paths) {
  std::vector<SlashCommand> list(std::begin(kBuiltins), std::end(kBuiltins));
  const auto& home = paths.home;
  if (!home) {
    log::err("⚠️ HOME-Umgebungsvariable nicht gesetzt");
    return list;
  }
  fs::path claude = *home / ".claude";

  fs::path commands = claude / "commands";
  if (is_dir(commands)) {
    for (const fs::path& entry : list_dir(commands)) {
      // The extension is what follows the last dot; a name whose only dot leads has none.
      const std::string name = entry.filename().native();
      std::size_t dot = name.rfind('.');
      if (dot == std::string::npos || dot == 0 || name.compare(dot + 1, std::string::npos, "md") != 0) continue;
      list.push_back({text::to_utf8_lossy(name.substr(0, dot)), read_command_description(entry), "custom",
                      lossy(entry)});
    }
  }

  fs::path skills = claude / "skills";
  if (is_dir(skills)) {
    for (const fs::path& entry : list_dir(skills)) {
      if (!is_dir(entry)) continue;
      fs::path skill_file = entry / "SKILL.md";
      std::error_code ec;
      if (!fs::exists(skill_file, ec)) continue;
      list.push_back({lossy(entry.filename()), read_command_description(skill_file), "skill", lossy(skill_file)});
    }
  }

  std::stable_sort(list.begin(), list.end(), slash_command_is_less);
  return list;
}

}  // namespace tandrel
