#pragma once
// The command table: every command of the application by exact name.
#include <nlohmann/json_fwd.hpp>

#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace tandrel {

using Json = nlohmann::ordered_json;

struct AppContext;
class Args;

// The failure side of a command: the (German) text that answers the call.
class CommandError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

using CommandFn = std::function<Json(AppContext&, Args&)>;

enum class CommandMode {
  Inline,  // answered at once on the calling (main) thread
  Task,    // run as a task on the asynchronous runtime
};

struct CommandEntry {
  std::string name;
  CommandFn fn;
  CommandMode mode = CommandMode::Task;
};

class CommandTable {
 public:
  // Adds a command; a name given twice is a programming error and throws std::logic_error.
  void add(std::string name, CommandFn fn, CommandMode mode = CommandMode::Task);
  // Exact, case-sensitive, whole-name match.
  const CommandEntry* find(std::string_view name) const;
  std::size_t size() const { return entries_.size(); }
  std::vector<std::string> names() const;

 private:
  std::unordered_map<std::string, CommandEntry> entries_;
};

}  // namespace tandrel
