#include "app/app.h"

#include <pthread.h>

#include <cstdlib>
#include <exception>
#include <memory>

#include <fmt/format.h>

#include "app/app_context.h"
#include "app/commands.h"
#include "app/setup.h"
#include "bridge/bridge.h"
#include "command/command.h"
#include "command/context.h"
#include "command/dispatcher.h"
#include "desktop/states.h"
#include "guard/guard_rails.h"
#include "memory/hooks.h"
#include "memory/kb_settings.h"
#include "memory/knowledge_base.h"
#include "runtime/runtime.h"
#include "shell/gtk_shell.h"
#include "store/database.h"
#include "update/state.h"
#include "util/lock_file.h"
#include "util/log.h"

namespace tandrel {

namespace {

struct ContextJob {
  ApplicationConfig result;
  std::exception_ptr error;
};

// The generated context is built on a thread of its own with an 8 MiB stack.
ApplicationConfig generate_context_on_big_stack() {
  ContextJob job;
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, 8 * 1024 * 1024);
  pthread_t thread;
  auto body = [](void* p) -> void* {
    auto* j = static_cast<ContextJob*>(p);
    try {
      j->result = generate_context();
    } catch (...) {
      log::err("⚠️ Der generierte App-Kontext ist beim Erstellen fehlgeschlagen");
      j->error = std::current_exception();
    }
    return nullptr;
  };
  int rc = pthread_create(&thread, &attr, body, &job);
  pthread_attr_destroy(&attr);
  if (rc != 0) throw std::runtime_error("unable to create thread with 8MiB stack");
  pthread_join(thread, nullptr);
  if (job.error) std::rethrow_exception(job.error);
  return std::move(job.result);
}

}  // namespace

int run(int argc, char** argv) {
  AppContext app;
  app.paths = Paths::defaults();
  app.guard = make_shared_state<GuardRails>(GuardRails::with_defaults());
  app.hooks = make_shared_state<HookManager>(HookManager::with_defaults());
  app.clipboard = make_shared_state<ClipboardWatcher>();
  app.ide = make_shared_state<IdeConnector>();
  app.xvfb = make_shared_state<XvfbDisplay>();
  app.program_limits = make_shared_state<ProgramLimits>();
  app.presentation = make_shared_state<PresentationDeck>();
  app.update = make_shared_state<UpdateState>();
  app.knowledge = make_shared_state<KnowledgeBase>();

  KbSettings kb = kb_settings_from_env();
  log::out(fmt::format("🗄️ MySQL Pool erstellt ({}:{})", kb.host, kb.port));

  CommandTable table;
  register_all_commands(table);
  Dispatcher dispatcher(table, app);

  ApplicationConfig config;
  try {
    config = generate_context_on_big_stack();
  } catch (const std::exception& e) {
    log::err(e.what());
    return EXIT_FAILURE;
  }
  app.paths.data_dir = app_data_dir(config.identifier.c_str());

  // The setup step blocks the main loop, and with it the page's first requests: its slow parts
  // that need no main thread are begun ahead, the tray's while GTK starts, the database's once
  // there is a display, while the window is built. The setup step takes their outcome in its own
  // order of steps and lines.
  GtkShell::prepare_tray_async();
  std::shared_ptr<DatabaseOpening> database;

  Runtime runtime;
  app.runtime = &runtime;

  ShellHooks hooks;
  hooks.dispatch = [&dispatcher](CommandCall call, ReplyFn reply) {
    return dispatcher.invoke(std::move(call), std::move(reply));
  };
  hooks.setup = [&app, &database](Shell& shell) { return setup_app(app, shell, database.get()); };
  hooks.on_exit = [&app] {
    remove_lock_file(app.paths.lock_file);
    log::out("🔒 Lock-Datei aufgeräumt, App beendet. Bridge-Daemon läuft weiter.");
  };

  std::unique_ptr<GtkShell> shell;
  try {
    shell = std::make_unique<GtkShell>(config, runtime, std::move(hooks));
  } catch (const std::exception& e) {
    log::err(fmt::format("Fehler beim Erstellen der App: {}", e.what()));
    return EXIT_FAILURE;
  }
  database = begin_opening_database(app);
  app.events = shell.get();
  app.windows = shell.get();
  app.bridge = std::make_shared<Bridge>(app.paths, *app.events, app.knowledge);
  int status = shell->run(argc, argv);
  // Tasks still running and the bridge readers are not waited for.
  std::fflush(stdout);
  std::_Exit(status);
}

}  // namespace tandrel
