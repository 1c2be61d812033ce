#pragma once
// The lifecycle-hook state: hooks by event and the log of their executions.
#include <cstddef>
#include <deque>
#include <map>
#include <string>
#include <vector>

namespace tandrel {

struct Hook {
  std::string name;
  std::string event;
  std::string description;
  bool enabled = true;
};

struct HookExecution {
  std::string hook_name;
  std::string event;
  std::string timestamp;
  std::string summary;
};

struct HookManager {
  std::map<std::string, std::vector<Hook>> hooks;
  std::deque<HookExecution> executions;
  std::size_t max_executions = 500;

  // The five default hooks, one per event, all enabled; no executions.
  static HookManager with_defaults();
};

}  // namespace tandrel
