#include "memory/hooks.h"

namespace tandrel {

HookManager HookManager::with_defaults() {
  HookManager m;
  const Hook defaults[] = {
      {"load-sticky-context", "SessionStart", "Laedt Sticky-Context bei Session-Start", true},
      {"inject-knowledge-hints", "PreToolUse", "Injiziert relevante KB-Eintraege vor Tool-Ausfuehrung", true},
      {"save-failure-pattern", "PostToolUse", "Speichert Fehler-Pattern nach fehlgeschlagenen Tools", true},
      {"extract-critical-context", "BeforeCompacting", "Extrahiert kritischen Kontext vor Compacting", true},
      {"reinject-context", "AfterCompacting", "Injiziert Sticky+Project-Context nach Compacting", true},
  };
  for (const Hook& h : defaults) m.hooks[h.event].push_back(h);
  return m;
}

}  // namespace tandrel
