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
struct Bridge;
struct GuardRails;
struct HookManager;
struct ClipboardWatcher;
struct IdeConnector;
struct XvfbDisplay;
struct ProgramLimits;
struct PresentationDeck;
struct UpdateState;
struct KnowledgeBase;

struct AppContext {
  Paths paths;
  EventSink* events = nullptr;   // never null once assembled
  Runtime* runtime = nullptr;    // the asynchronous runtime shared with the shell
  WindowHost* windows = nullptr; // window operations; null when running without a shell

  std::shared_ptr<Bridge> bridge;  // locks its changing parts itself
  SharedPtr<GuardRails> guard;
  SharedPtr<HookManager> hooks;
  SharedPtr<ClipboardWatcher> clipboard;
  SharedPtr<IdeConnector> ide;
  SharedPtr<XvfbDisplay> xvfb;
  SharedPtr<ProgramLimits> program_limits;
  SharedPtr<PresentationDeck> presentation;
  SharedPtr<UpdateState> update;
  SharedPtr<KnowledgeBase> knowledge;
  SharedPtr<Database> db;  // registered by the setup step
};

}  // namespace tandrel

namespace tandrel {

// Where the dispatcher finds each managed state, and the answer when it is not there.
template <class S>
struct StateSlot;
template <>
struct StateSlot<Database> {
  static constexpr auto member = &AppContext::db;
  static constexpr const char* missing = "Datenbank nicht verfügbar";
};
template <>
struct StateSlot<GuardRails> {
  static constexpr auto member = &AppContext::guard;
  static constexpr const char* missing = "Guard Rails nicht verfügbar";
};
template <>
struct StateSlot<HookManager> {
  static constexpr auto member = &AppContext::hooks;
  static constexpr const char* missing = "Hook-Manager nicht verfügbar";
};
template <>
struct StateSlot<ClipboardWatcher> {
  static constexpr auto member = &AppContext::clipboard;
  static constexpr const char* missing = "Zwischenablage-Überwachung nicht verfügbar";
};
template <>
struct StateSlot<IdeConnector> {
  static constexpr auto member = &AppContext::ide;
  static constexpr const char* missing = "IDE-Verbindung nicht verfügbar";
};
template <>
struct StateSlot<XvfbDisplay> {
  static constexpr auto member = &AppContext::xvfb;
  static constexpr const char* missing = "Xvfb-Zustand nicht verfügbar";
};
template <>
struct StateSlot<ProgramLimits> {
  static constexpr auto member = &AppContext::program_limits;
  static constexpr const char* missing = "Programm-Zeitlimits nicht verfügbar";
};
template <>
struct StateSlot<PresentationDeck> {
  static constexpr auto member = &AppContext::presentation;
  static constexpr const char* missing = "Präsentationszustand nicht verfügbar";
};
template <>
struct StateSlot<UpdateState> {
  static constexpr auto member = &AppContext::update;
  static constexpr const char* missing = "Update-Zustand nicht verfügbar";
};
template <>
struct StateSlot<KnowledgeBase> {
  static constexpr auto member = &AppContext::knowledge;
  static constexpr const char* missing = "Wissensbasis-Zustand nicht verfügbar";
};

}  // namespace tandrel
