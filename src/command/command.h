#pragma once
// The command table: every command of the application by exact name, with its declared
// arguments (camelCase key, TypeScript type, optional) and result type. The table is the one
// machine-readable list of commands: the dispatcher decodes arguments from it and the UI's
// TypeScript command map is written from it.
#include <nlohmann/json_fwd.hpp>

#include <functional>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "runtime/outside.h"
#include "util/gzip.h"

namespace tandrel {

using Json = nlohmann::ordered_json;

struct AppContext;
class Args;

// The failure side of a command: the (German) text that answers the call. text() is that text
// whole; what() ends at its first NUL, which an outside error text (the IDE's) may hold.
class CommandError : public std::runtime_error {
 public:
  explicit CommandError(const std::string& text) : std::runtime_error(text), text_(text) {}
  explicit CommandError(const char* text) : CommandError(std::string(text)) {}
  const std::string& text() const { return text_; }

 private:
  std::string text_;
};

enum class CommandMode {
  Inline,    // answered at once on the calling (main) thread
  Task,      // run as a task on the asynchronous runtime
  Store,     // short work on the store: answered at once on the calling thread while the store
             // is free (a worker's round trip costs more than the work), else run as a task
  Blocking,  // waits on the outside world (HTTPS, child programs, the knowledge base, the bridge
             // daemon, the IDE): run on the runtime's blocking pool, so it holds no worker,
             // within the share of the service it waits on
};

// Named TypeScript interfaces met while naming the types of arguments and results.
struct TsTypes {
  std::map<std::string, std::string> interfaces;  // name → body ("{ id: string; … }")
};
using TsNamer = std::string (*)(TsTypes&);

struct ArgSpec {
  const char* key;  // camelCase, as the page sends it
  bool optional;    // absent or null allowed
  TsNamer ts;
};

// The erased form the dispatcher runs: decodes the arguments, calls the function, answers JSON.
using CommandFn = std::function<Json(AppContext&, Args&)>;
// The same for a command that writes its answer as JSON text itself.
using CommandTextFn = std::function<std::string(AppContext&, Args&)>;
// Runs the command only if it need not wait for its state; nullopt when that is held.
using CommandTryFn = std::function<std::optional<Json>(AppContext&, Args&)>;

// How the caller takes a large answer: one longer than `gzip_above` bytes as gzip_json's member
// (0: always as JSON text).
struct AnswerTarget {
  std::size_t gzip_above = 0;
};

// A result of type T already written as JSON text, byte for byte what writing the T would give
// (e.g. straight from database rows, without building the value). The page sees a T. A large
// one is compressed while it is written when the caller takes it so.
template <class T>
class AnswerText {
 public:
  explicit AnswerText(AnswerTarget target = {}) : text_(target.gzip_above) {}
  void append(std::string_view piece) { text_.append(piece); }
  std::string take() { return text_.take(); }

 private:
  CompressingText text_;
};

struct CommandEntry {
  std::string name;
  CommandFn fn;
  CommandTextFn text_fn;  // set for AnswerText results: the dispatcher answers this text as it stands
  CommandTryFn try_now;   // set for Store commands
  CommandMode mode = CommandMode::Task;
  Outside waits_on{};  // the service a Blocking command waits on
  std::vector<ArgSpec> args;  // in parameter order
  TsNamer result = nullptr;
};

class CommandTable {
 public:
  // Adds a command; a name given twice is a programming error and throws std::logic_error.
  // Commands are defined through `define` (command/define.h), which fills in the declaration.
  void add(CommandEntry entry);
  // Exact, case-sensitive, whole-name match.
  const CommandEntry* find(std::string_view name) const;
  std::size_t size() const { return entries_.size(); }
  std::vector<std::string> names() const;  // sorted
  std::vector<const CommandEntry*> entries() const;  // sorted by name

 private:
  std::unordered_map<std::string, CommandEntry> entries_;
};

// The TypeScript module with the `Commands` map of every command in `t`.
std::string typescript_command_map(const CommandTable& t);

}  // namespace tandrel
