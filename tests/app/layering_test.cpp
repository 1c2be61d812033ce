// The folders of src/ form layers: a folder includes only itself and the folders below it.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <string>

namespace tandrel {
namespace {
namespace fs = std::filesystem;

// Folder → the folders it may include besides itself. The assembly (app) sees everything.
const std::map<std::string, std::set<std::string>>& layers() {
  // The table is built on the first call and then shared, so the iterators compared in the test
  // belong to one object. Rows are not followed any further: bridge names util itself, although
  // its memory row already does.
  static const std::map<std::string, std::set<std::string>> table = {
      {"util", {}},
      {"runtime", {"util"}},
      {"command", {"runtime", "util"}},
      {"store", {"command", "runtime", "util"}},
      {"guard", {"store", "command", "runtime", "util"}},
      {"memory", {"store", "command", "runtime", "util"}},
      {"bridge", {"memory", "store", "command", "runtime", "util"}},
      {"desktop", {"command", "runtime", "util"}},
      {"update", {"store", "command", "runtime", "util"}},
      {"shell", {"command", "runtime", "util"}},
      {"app", {"shell", "update", "desktop", "bridge", "memory", "guard", "store", "command", "runtime", "util"}},
  };
  return table;
}

TEST(Layering, EveryIncludeBetweenFoldersFollowsTheLayerTable) {
  const fs::path src = fs::path(TANDREL_SOURCE_DIR) / "src";
  // Only quoted includes with a folder before a slash match; "gate.h" or a system header in angle
  // brackets passes unseen.
  const std::regex include(R"re(^\s*#\s*include\s*"([a-z_]+)/)re");
  std::set<std::string> seen_folders;
  std::vector<std::string> wrong;
  for (const auto& entry : fs::recursive_directory_iterator(src)) {
    if (!entry.is_regular_file()) continue;
    const auto ext = entry.path().extension();
    if (ext != ".h" && ext != ".cpp") continue;
    // The first part of the relative path is the layer, so store/a/b.h counts as store. A file
    // lying directly in src/ yields its own name and is reported as having no row.
    const std::string folder = fs::relative(entry.path(), src).begin()->string();
    seen_folders.insert(folder);
    const auto layer = layers().find(folder);
    // The row must exist before the lines are read, since the check below dereferences it.
    if (layer == layers().end()) {
      wrong.push_back(folder + "/ has no row in the layer table");
      continue;
    }
    std::ifstream in(entry.path());
    std::string line;
    for (int number = 1; std::getline(in, line); ++number) {
      std::smatch m;
      if (!std::regex_search(line, m, include)) continue;
      const std::string target = m[1];
      if (target != folder && !layer->second.count(target))
        wrong.push_back(fs::relative(entry.path(), src).string() + ":" + std::to_string(number) + " includes " +
                        target + "/");
    }
  }
  // Folders without a row are reported above, so with none of those, equal counts mean that both
  // sets are the same.
  EXPECT_EQ(seen_folders.size(), layers().size()) << "a folder of the table is gone from src/";
  std::string report;
  for (const auto& w : wrong) report += w + "\n";
  EXPECT_TRUE(wrong.empty()) << report;
}

}  // namespace
}  // namespace tandrel
