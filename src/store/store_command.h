#pragma once
// Store commands: short work on the database that a page waits for, such as saving a message.
// Handing such a call to a worker and its answer back costs more than the work itself, so it is
// answered at once on the calling thread while the database is free; when another call holds the
// database, it waits for it on a worker instead, never on the calling thread. The function takes
// the database itself, held locked for it:
//
//   void save_message_cmd(Database& db, ChatMessage message);
//   define_store(t, "save_message", save_message_cmd, {"message"});
//
// A commit made at once leaves the WAL checkpoint to a later commit on a worker.
#include <cstddef>
#include <optional>
#include <string>
#include <utility>

#include "command/define.h"
#include "store/database.h"

namespace tandrel {

template <class R, class... P, std::size_t N>
void define_store(CommandTable& t, std::string name, R (*fn)(Database&, P...), const char* const (&keys)[N]) {
  static_assert(!define_detail::TextResult<R>::value, "a store command answers a value");
  CommandEntry e =
      define_detail::entry(std::move(name), fn, define_detail::key_array(keys), CommandMode::Store, Outside{});
  auto store = [](AppContext& app, Args& a) -> Shared<Database>& {
    return define_detail::Inject<Shared<Database>&>::get(app, a);
  };
  e.try_now = [store, body = e.fn](AppContext& app, Args& a) -> std::optional<Json> {
    auto db = store(app, a).try_lock();
    if (!db) return std::nullopt;
    Database::CheckpointsLater later;
    a.hold(&**db);
    return body(app, a);
  };
  e.fn = [store, body = std::move(e.fn)](AppContext& app, Args& a) {
    auto db = store(app, a).lock();
    a.hold(&*db);
    return body(app, a);
  };
  t.add(std::move(e));
}

}  // namespace tandrel
