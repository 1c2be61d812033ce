#pragma once
// The embedded web UI: Brotli-compressed files by path, and how a request path is answered.
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tandrel {

struct AssetEntry {
  std::string_view path;     // "/index.html", "/_app/version.json", ...
  std::string_view brotli;   // compressed bytes
};

class AssetTable {
 public:
  explicit AssetTable(std::vector<AssetEntry> entries);
  // The table compiled into the executable.
  static const AssetTable& embedded();
  // The page scripts compiled into the executable ("/ipc.js"): injected, never served.
  static const AssetTable& page_scripts();

  // Decompressed content of `path`; nothing when missing or when the stream is corrupt.
  std::optional<std::string> read(std::string_view path) const;
  const std::vector<AssetEntry>& entries() const { return entries_; }
  // The script hashes ("'sha256-…'") of the build, in build order.
  static const std::vector<std::string_view>& script_hashes();

 private:
  std::vector<AssetEntry> entries_;
  struct Index;
  std::shared_ptr<const Index> index_;
};

struct AssetResponse {
  int status = 200;
  std::string mime;
  std::string body;
};

// Answers one request of the application's scheme: query and fragment dropped, one trailing
// "/" removed, percent-decoded, then "/p", "/p.html", "/p/index.html", "/index.html".
AssetResponse resolve_asset(const AssetTable& table, std::string_view uri);

}  // namespace tandrel
