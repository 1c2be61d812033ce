// The capability check of the page calls: built-in operations by window label.
#include "shell/capabilities.h"

#include <algorithm>

namespace tandrel {

namespace {
constexpr std::string_view kPluginPrefix = "plugin:";
}

void AllowedCommands::grant(std::string_view group, std::initializer_list<std::string_view> operations,
                            std::span<const std::string_view> windows) {
  for (auto op : operations) {
    auto& labels = grants_[std::string(kPluginPrefix) + std::string(group) + "|" + std::string(op)];
    for (auto w : windows)
      if (std::find(labels.begin(), labels.end(), w) == labels.end()) labels.emplace_back(w);
  }
}

bool AllowedCommands::allows(std::string_view operation, std::string_view window_label, bool own_origin) const {
  // Only the application's own pages reach the backend at all: a page from elsewhere that ended
  // up in a window must not run commands in the user's name.
  if (!own_origin) return false;
  if (operation.substr(0, kPluginPrefix.size()) != kPluginPrefix) return true;
  auto it = grants_.find(operation);
  if (it == grants_.end()) return false;
  return std::find(it->second.begin(), it->second.end(), window_label) != it->second.end();
}

std::vector<std::string> AllowedCommands::operations() const {
  std::vector<std::string> out;
  out.reserve(grants_.size());
  for (const auto& [op, labels] : grants_) out.push_back(op);
  return out;
}

}  // namespace tandrel
