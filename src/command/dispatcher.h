#pragma once
// Routes every command call of the web UI by exact name: the inline commands on the calling
// (main) thread, those that wait on the outside world on the runtime's blocking pool, every
// other one as a task on the runtime's workers.
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace tandrel {

using Json = nlohmann::ordered_json;
class CommandTable;
struct AppContext;

struct CommandCall {
  std::string name;
  std::string args_json;  // the arguments object as JSON text
  std::string window_label;
  // An answer longer than this comes as one gzip member of its JSON text in Latin-1 form
  // (gzip_json; 0: never).
  std::size_t gzip_above = 0;
};

// Answers a call exactly once: ok with the result's JSON text (or its gzip member, see
// CommandCall), or not ok with the error text.
// Called on a runtime thread for task and blocking commands; the shell moves it to the main thread.
using ReplyFn = std::function<void(bool ok, std::string body)>;

class Dispatcher {
 public:
  Dispatcher(const CommandTable& table, AppContext& app) : table_(table), app_(app) {}

  // False: not a command of this application (the shell rejects the call itself).
  bool invoke(CommandCall call, ReplyFn reply);

  // In-process call on the calling thread, for tests and internal callers: the result, or a
  // CommandError with the error text. An unknown name is a CommandError as well.
  Json call(std::string_view name, const Json& args);

 private:
  const CommandTable& table_;
  AppContext& app_;
};

}  // namespace tandrel
