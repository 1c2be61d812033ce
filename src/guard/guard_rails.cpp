#include "guard/guard_rails.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <limits>

#include <nlohmann/json.hpp>

#include "store/record_rows.h"
#include "util/text.h"

namespace tandrel {
namespace {

constexpr std::array<std::string_view, 5> kProductionPrefixes = {"/var/www/prod", "/var/www/production", "/opt/prod",
                                                                 "/home/prod", "/srv/prod"};

constexpr std::array<std::string_view, 13> kSafePrefixes = {
    "ls ", "pwd", "echo ", "cat ", "head ", "tail ", "wc ", "grep ", "find ", "which ", "whoami", "date", "uname"};

constexpr std::array<std::string_view, 6> kModeratePrefixes = {"npm ", "cargo ", "git ", "mkdir ", "touch ", "cp "};

// Characters that end one command and start another (or open a sub-shell) in a shell line.
constexpr std::string_view kChainChars = ";&|\n\r`()";

bool starts_with(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }
bool ends_with(std::string_view s, std::string_view p) {
  return s.size() >= p.size() && s.substr(s.size() - p.size()) == p;
}
bool contains(std::string_view s, std::string_view p) { return s.find(p) != std::string_view::npos; }

// Runs of blanks and tabs as one blank, so that "rm  -r" reads like "rm -r".
std::string collapse_blanks(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  bool in_run = false;
  for (char c : s) {
    if (c == ' ' || c == '\t') {
      if (!in_run) out.push_back(' ');
      in_run = true;
    } else {
      out.push_back(c);
      in_run = false;
    }
  }
  return out;
}

// One command part, lower-cased, trimmed and with blank runs collapsed.
std::string normalised_lower(std::string_view part) {
  return collapse_blanks(text::trim_unicode(text::to_lower_unicode(part)));
}

bool is_dangerous(std::string_view c) {
  return contains(c, "--force") || contains(c, " -f ") || starts_with(c, "sudo ") || starts_with(c, "su ") ||
         contains(c, "systemctl") || contains(c, "service ") || contains(c, "docker ") || contains(c, "kubectl") ||
         starts_with(c, "rm ") || starts_with(c, "mv ") || contains(c, "chmod ") || contains(c, "chown ");
}

// "-r" anywhere, or a short-option cluster such as "-fr" that holds an r.
bool is_recursive(std::string_view c) {
  if (contains(c, "-r")) return true;
  std::size_t pos = 0;
  while (pos < c.size()) {
    std::size_t end = c.find(' ', pos);
    if (end == std::string_view::npos) end = c.size();
    std::string_view word = c.substr(pos, end - pos);
    if (word.size() > 1 && word[0] == '-' && word[1] != '-' && contains(word, "r")) return true;
    pos = end + 1;
  }
  return false;
}

// The words of a part, split at blanks and tabs.
std::vector<std::string_view> words_of(std::string_view c) {
  std::vector<std::string_view> out;
  std::size_t pos = 0;
  while (pos < c.size()) {
    std::size_t start = c.find_first_not_of(" \t", pos);
    if (start == std::string_view::npos) break;
    std::size_t end = c.find_first_of(" \t", start);
    if (end == std::string_view::npos) end = c.size();
    out.push_back(c.substr(start, end - start));
    pos = end;
  }
  return out;
}

// An unquoted ">" that sends output into a file: ">", ">>", "&>", "2>", ">|", ">&name". Duplicating a
// descriptor (">&2", "2>&1", ">&-") and writing to /dev/null do not touch a file.
bool redirects_into_file(std::string_view c) {
  enum class State { Plain, Single, Double } state = State::Plain;
  for (std::size_t i = 0; i < c.size(); ++i) {
    char ch = c[i];
    if (state == State::Single) {
      if (ch == '\'') state = State::Plain;
      continue;
    }
    if (state == State::Double) {
      if (ch == '\\')
        ++i;
      else if (ch == '"')
        state = State::Plain;
      continue;
    }
    if (ch == '\\') {
      ++i;
      continue;
    }
    if (ch == '\'')
      state = State::Single;
    else if (ch == '"')
      state = State::Double;
    if (ch != '>') continue;
    std::size_t j = i + 1;
    if (j < c.size() && (c[j] == '>' || c[j] == '|')) ++j;
    bool duplicate = false;
    if (j < c.size() && c[j] == '&') {
      ++j;
      duplicate = true;
    }
    while (j < c.size() && (c[j] == ' ' || c[j] == '\t')) ++j;
    std::size_t end = j;
    while (end < c.size() && std::string_view(" \t<>").find(c[end]) == std::string_view::npos &&
           kChainChars.find(c[end]) == std::string_view::npos)
      ++end;
    std::string_view target = c.substr(j, end - j);
    const bool descriptor =
        target == "-" || (!target.empty() && target.find_first_not_of("0123456789") == std::string_view::npos);
    if (duplicate && descriptor) {
      i = end - 1;
      continue;
    }
    if (target != "/dev/null") return true;  // an empty or unreadable target counts as a file
    i = end - 1;
  }
  return false;
}

RiskLevel assess_bash_part(std::string_view c, const std::optional<std::string>& path);

// What a part may do beyond its first word: write files through a redirection or "tee", or delete
// or run commands through "find".
RiskLevel side_effect_floor(std::string_view c, const std::optional<std::string>& path) {
  RiskLevel floor = RiskLevel::Safe;
  if (redirects_into_file(c)) floor = RiskLevel::Moderate;
  auto words = words_of(c);
  if (!words.empty() && words[0] == "tee") floor = std::max(floor, RiskLevel::Moderate);
  if (!words.empty() && words[0] == "find") {
    for (std::size_t k = 1; k < words.size(); ++k) {
      std::string_view w = words[k];
      // Deleting whatever matched is a recursive delete.
      if (w == "-delete") return RiskLevel::Critical;
      if (w == "-exec" || w == "-execdir" || w == "-ok" || w == "-okdir") {
        floor = std::max(floor, RiskLevel::Moderate);
        // The command run on each match counts as a command of its own.
        std::size_t rest = static_cast<std::size_t>(w.data() + w.size() - c.data());
        std::string inner(text::trim_unicode(c.substr(rest)));
        if (!inner.empty()) floor = std::max(floor, assess_bash_part(inner, path));
      }
    }
  }
  return floor;
}

RiskLevel assess_bash_part(std::string_view c, const std::optional<std::string>& path) {
  const RiskLevel floor = side_effect_floor(c, path);
  for (auto p : kSafePrefixes)
    if (starts_with(c, p)) return floor;
  if (is_dangerous(c)) {
    bool prod = path && is_production_path(*path);
    if (starts_with(c, "rm ") && !is_recursive(c) && !prod) return std::max(floor, RiskLevel::Moderate);
    return RiskLevel::Critical;
  }
  for (auto p : kModeratePrefixes)
    if (starts_with(c, p)) return contains(c, "git push") ? RiskLevel::Critical : std::max(floor, RiskLevel::Moderate);
  return std::max(floor, RiskLevel::Moderate);
}

RiskLevel assess_bash(std::string_view command, const std::optional<std::string>& path) {
  // The line exactly as given is the floor: clean-up may only find more risk, never less, so
  // " ls -la" or "ls\t-la" (no "ls " prefix) stay moderate.
  std::string lowered = text::to_lower_unicode(command);
  RiskLevel worst = assess_bash_part(lowered, path);
  // The line as a whole counts too: its trailing blanks ("su ", "sudo ") and markers such as an
  // "-r" after the first command are lost when the line is cut into trimmed parts.
  std::string whole = collapse_blanks(lowered);
  whole.erase(0, std::min(whole.find_first_not_of(' '), whole.size()));
  worst = std::max(worst, assess_bash_part(whole, path));
  for (const auto& part : command_parts(command))
    worst = std::max(worst, assess_bash_part(normalised_lower(part), path));
  return worst;
}

// The pattern split at its one "*", or nothing when it holds none or several.
std::optional<std::pair<std::string_view, std::string_view>> split_at_star(std::string_view pattern) {
  auto pos = pattern.find('*');
  if (pos == std::string_view::npos || pattern.find('*', pos + 1) != std::string_view::npos) return std::nullopt;
  return std::make_pair(pattern.substr(0, pos), pattern.substr(pos + 1));
}

// An allowing pattern must not stretch its "*" over the joints of a chained command line:
// "npm install *" covers "npm install lodash", not "npm install lodash && rm -r src".
bool allow_fits(std::string_view pattern, std::string_view command, bool chained) {
  if (!glob_match(pattern, command)) return false;
  if (!chained || pattern == "*") return true;
  auto star = split_at_star(pattern);
  if (!star) return true;  // an exact pattern names this very line
  std::size_t fixed = star->first.size() + star->second.size();
  if (command.size() <= fixed) return true;
  std::string_view middle = command.substr(star->first.size(), command.size() - fixed);
  return middle.find_first_of(kChainChars) == std::string_view::npos;
}

// A denying pattern holds against the whole line and against each of its commands.
bool deny_fits(std::string_view pattern, std::string_view command, const std::vector<std::string>& parts) {
  if (glob_match(pattern, command)) return true;
  return std::any_of(parts.begin(), parts.end(), [&](const std::string& p) { return glob_match(pattern, p); });
}

}  // namespace

std::optional<PermissionType> permission_type_from_arg(std::string_view s) {
  if (s == "session") return PermissionType::Session;
  if (s == "permanent") return PermissionType::Permanent;
  return std::nullopt;
}

std::optional<PermissionAction> permission_action_from_arg(std::string_view s) {
  if (s == "allow") return PermissionAction::Allow;
  if (s == "deny") return PermissionAction::Deny;
  return std::nullopt;
}

const char* permission_type_name(PermissionType t) { return t == PermissionType::Session ? "Session" : "Permanent"; }
const char* permission_action_name(PermissionAction a) { return a == PermissionAction::Allow ? "Allow" : "Deny"; }
const char* permission_action_stored(PermissionAction a) { return a == PermissionAction::Allow ? "allow" : "deny"; }

const char* risk_json_text(RiskLevel r) {
  switch (r) {
    case RiskLevel::Safe: return "safe";
    case RiskLevel::Moderate: return "moderate";
    case RiskLevel::Critical: return "critical";
    case RiskLevel::Blocked: return "blocked";
  }
  return "moderate";
}

GuardRails GuardRails::with_defaults() {
  GuardRails g;
  g.blocked_patterns = {
      "rm -rf /",
      "rm -rf /*",
      "rm -rf ~",
      "git push --force origin main",
      "git push --force origin master",
      "git push -f origin main",
      "DROP DATABASE",
      "DROP TABLE",
      "TRUNCATE TABLE",
      "> /dev/sda",
      "mkfs.",
      "dd if=/dev/zero",
      ":(){:|:&};:",
  };
  return g;
}

void GuardRails::push_permission(Permission p) {
  if (p.permission_type == PermissionType::Permanent)
    permanent_permissions.push_back(std::move(p));
  else
    session_permissions.push_back(std::move(p));
}

const Permission* GuardRails::same_rule(const Permission& p) const {
  const auto& list = p.permission_type == PermissionType::Permanent ? permanent_permissions : session_permissions;
  for (const auto& q : list)
    if (q.pattern == p.pattern && q.tool == p.tool && q.path_pattern == p.path_pattern && q.action == p.action)
      return &q;
  return nullptr;
}

std::vector<Permission> GuardRails::all_permissions() const {
  std::vector<Permission> all = permanent_permissions;
  all.insert(all.end(), session_permissions.begin(), session_permissions.end());
  return all;
}

bool GuardRails::is_blocked(std::string_view command) const {
  std::string lowered = text::to_lower_unicode(command);
  // Extra blanks or tabs between the words do not hide a pattern.
  std::string collapsed = collapse_blanks(lowered);
  for (const auto& pattern : blocked_patterns) {
    std::string p = text::to_lower_unicode(pattern);
    if (contains(lowered, p) || contains(collapsed, p)) return true;
  }
  return false;
}

const Permission* GuardRails::find_permission(std::string_view tool, std::string_view command,
                                              const std::optional<std::string>& path) const {
  std::vector<std::string> parts = command_parts(command);
  bool chained = parts.size() > 1;
  auto fits = [&](const Permission& p) {
    if (p.tool && *p.tool != tool) return false;
    if (p.path_pattern && path && !glob_match(*p.path_pattern, *path)) return false;
    return p.action == PermissionAction::Allow ? allow_fits(p.pattern, command, chained)
                                               : deny_fits(p.pattern, command, parts);
  };
  for (const auto* list : {&session_permissions, &permanent_permissions})
    for (const auto& p : *list)
      if (fits(p)) return &p;
  return nullptr;
}

bool glob_match(std::string_view pattern, std::string_view text) {
  if (pattern == "*") return true;
  auto star = split_at_star(pattern);
  if (!star) return pattern == text;
  return starts_with(text, star->first) && ends_with(text, star->second);
}

bool is_production_path(std::string_view path) {
  auto under = [](std::string_view p) {
    return std::any_of(kProductionPrefixes.begin(), kProductionPrefixes.end(),
                       [&](std::string_view prefix) { return starts_with(p, prefix); });
  };
  if (under(path)) return true;
  std::string cleaned = std::filesystem::path(std::string(path)).lexically_normal().string();
  // POSIX keeps a leading "//" apart; it names the same root here.
  while (cleaned.size() > 1 && cleaned[0] == '/' && cleaned[1] == '/') cleaned.erase(0, 1);
  return under(cleaned);
}

std::vector<std::string> command_parts(std::string_view s) {
  // Where a quoted text was left for a command substitution, and how that substitution ends.
  enum class Open { Paren, DoubleParen, DoubleTick };
  enum class State { Plain, Single, Double };
  std::vector<std::string> parts;
  std::vector<Open> open;
  std::string cur;
  State state = State::Plain;
  auto flush = [&] {
    std::string_view t = text::trim_unicode(cur);
    if (!t.empty()) parts.emplace_back(t);
    cur.clear();
  };
  for (std::size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    char next = i + 1 < s.size() ? s[i + 1] : '\0';
    if (state == State::Single) {
      cur.push_back(c);
      if (c == '\'') state = State::Plain;
      continue;
    }
    if (state == State::Double) {
      if (c == '\\' && next) {
        cur.push_back(c);
        cur.push_back(s[++i]);
      } else if (c == '"') {
        cur.push_back(c);
        state = State::Plain;
      } else if (c == '$' && next == '(') {
        flush();
        ++i;
        open.push_back(Open::DoubleParen);
        state = State::Plain;
      } else if (c == '`') {
        flush();
        open.push_back(Open::DoubleTick);
        state = State::Plain;
      } else {
        cur.push_back(c);
      }
      continue;
    }
    switch (c) {
      case '\\':
        cur.push_back(c);
        if (next) cur.push_back(s[++i]);
        break;
      case '\'':
        cur.push_back(c);
        state = State::Single;
        break;
      case '"':
        cur.push_back(c);
        state = State::Double;
        break;
      case '(':
        flush();
        open.push_back(Open::Paren);
        break;
      case ')':
        flush();
        if (!open.empty()) {
          if (open.back() == Open::DoubleParen) state = State::Double;
          if (open.back() != Open::DoubleTick) open.pop_back();
        }
        break;
      case '`':
        flush();
        if (!open.empty() && open.back() == Open::DoubleTick) {
          open.pop_back();
          state = State::Double;
        }
        break;
      case '&': {
        // "2>&1", ">&2" and "&>" redirect; they do not start a command.
        char prev = i > 0 ? s[i - 1] : '\0';
        if (prev == '>' || prev == '<' || next == '>')
          cur.push_back(c);
        else
          flush();
        break;
      }
      case ';':
      case '|':
      case '\n':
      case '\r': flush(); break;
      default: cur.push_back(c);
    }
  }
  flush();
  return parts;
}

RiskLevel assess_risk(std::string_view tool, std::string_view command, const std::optional<std::string>& path) {
  if (tool == "Read" || tool == "Glob" || tool == "Grep" || tool == "WebFetch" || tool == "WebSearch")
    return RiskLevel::Safe;
  if (tool == "Edit" || tool == "Write" || tool == "NotebookEdit")
    return path && is_production_path(*path) ? RiskLevel::Critical : RiskLevel::Moderate;
  if (tool == "Bash") return assess_bash(command, path);
  return RiskLevel::Moderate;
}

std::string suggest_pattern(std::string_view command) {
  // A chained line is offered as it stands: a wildcard would cover more than was asked.
  if (command_parts(command).size() > 1) return std::string(command);
  if (starts_with(command, "npm install ")) return "npm install *";
  if (starts_with(command, "git commit ")) return "git commit *";
  if (starts_with(command, "cargo ")) {
    auto words = text::split_unicode_whitespace(command);
    if (words.size() >= 2) return "cargo " + std::string(words[1]) + " *";
  }
  return std::string(command);
}

void to_json(Json& j, PermissionType t) { j = permission_type_name(t); }
void to_json(Json& j, PermissionAction a) { j = permission_action_name(a); }

// Any case of the stored text; one that is neither action denies, so a damaged row never lets
// through what it was meant to stop.
void read_column(const Statement& st, int col, PermissionAction& out) {
  out = permission_action_from_arg(text::to_lower_unicode(st.text(col))).value_or(PermissionAction::Deny);
}
void bind_column(Statement& st, int idx, PermissionAction a) { st.bind(idx, permission_action_stored(a)); }

StoredPermission permission_from_row(const Statement& row) {
  StoredPermission out;
  Permission p;
  p.permission_type = PermissionType::Permanent;
  std::vector<std::string_view> unread;
  int col = 0;
  rows_detail::for_each_stored<Permission>([&](const auto& f) {
    try {
      read_column(row, col, p.*(f.member));
    } catch (const DbError& e) {
      if (!out.problem) out.problem = e.what();
      unread.push_back(f.column);
    }
    ++col;
  });
  auto is_unread = [&](std::string_view column) {
    return std::find(unread.begin(), unread.end(), column) != unread.end();
  };
  if (!is_unread("id")) out.id = p.id;
  if (unread.empty()) {
    out.permission = std::move(p);
    return out;
  }
  if (!is_unread("action") && p.action == PermissionAction::Allow) return out;
  // An unread field keeps its default: no tool and no path pattern are already the widest.
  p.action = PermissionAction::Deny;
  if (is_unread("pattern")) p.pattern = "*";
  if (is_unread("id")) p.id = "rowid:" + std::to_string(row.integer(col));
  out.permission = std::move(p);
  return out;
}

}  // namespace tandrel
