#pragma once
// The application's managed states and services as one object that every command receives.
// Only forward declarations here: each subsystem's header defines its own state type.
#include <memory>

#include "util/paths.h"
#include "util/shared.h"

namespace tandrel {

class EventSink;
class Runtime;
class WindowHost;
class Database;
struct ClaudeState;
struct GuardRails;
struct HookManager;
struct ClipboardWatcher;
struct IdeConnector;

struct AppContext {
  Paths paths;
  EventSink* events = nullptr;   // never null once assembled
  Runtime* runtime = nullptr;    // the asynchronous runtime shared with the shell
  WindowHost* windows = nullptr; // window operations; null when running without a shell

  SharedPtr<ClaudeState> claude;
  SharedPtr<GuardRails> guard;
  SharedPtr<HookManager> hooks;
  SharedPtr<ClipboardWatcher> clipboard;
  SharedPtr<IdeConnector> ide;
  SharedPtr<Database> db;  // registered by the setup step
};

}  // namespace tandrel
