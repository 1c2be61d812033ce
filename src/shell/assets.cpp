// The embedded web UI: lookup by path, decompression per request, and the request rules of the
// application's scheme.
#include "shell/assets.h"

#include <brotli/decode.h>

#include <unordered_map>

#include "shell/embedded_assets.h"
#include "util/text.h"

namespace tandrel {

struct AssetTable::Index {
  std::unordered_map<std::string_view, std::size_t> by_path;
};

AssetTable::AssetTable(std::vector<AssetEntry> entries) : entries_(std::move(entries)) {
  auto index = std::make_shared<Index>();
  index->by_path.reserve(entries_.size());
  for (std::size_t i = 0; i < entries_.size(); ++i) index->by_path.emplace(entries_[i].path, i);
  index_ = std::move(index);
}

namespace {

AssetTable over_blob(std::span<const embedded_ui::File> files) {
  std::vector<AssetEntry> entries;
  const unsigned char* blob = embedded_ui::blob();
  for (const auto& f : files) entries.push_back({f.path, {reinterpret_cast<const char*>(blob) + f.offset, f.size}});
  return AssetTable(std::move(entries));
}

}  // namespace

const AssetTable& AssetTable::embedded() {
  static const AssetTable table = over_blob(embedded_ui::files());
  return table;
}

const AssetTable& AssetTable::page_scripts() {
  static const AssetTable table = over_blob(embedded_ui::page_scripts());
  return table;
}

const std::vector<std::string_view>& AssetTable::script_hashes() {
  static const std::vector<std::string_view> hashes = [] {
    auto h = embedded_ui::script_hashes();
    return std::vector<std::string_view>(h.begin(), h.end());
  }();
  return hashes;
}

namespace {

// The whole stream, or nothing when it is corrupt, truncated or followed by stray bytes.
std::optional<std::string> decompress(std::string_view compressed) {
  std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)> state(
      BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), &BrotliDecoderDestroyInstance);
  if (!state) return std::nullopt;
  std::string out;
  std::size_t avail_in = compressed.size();
  auto next_in = reinterpret_cast<const std::uint8_t*>(compressed.data());
  for (;;) {
    std::size_t avail_out = 0;
    BrotliDecoderResult r =
        BrotliDecoderDecompressStream(state.get(), &avail_in, &next_in, &avail_out, nullptr, nullptr);
    std::size_t n = 0;
    const std::uint8_t* chunk = BrotliDecoderTakeOutput(state.get(), &n);
    out.append(reinterpret_cast<const char*>(chunk), n);
    if (r == BROTLI_DECODER_RESULT_SUCCESS) {
      if (avail_in != 0) return std::nullopt;
      return out;
    }
    if (r == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) continue;
    return std::nullopt;  // an error, or input that ends inside the stream
  }
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// "%XX" → the byte; a "%" not followed by two hex digits stays as it is.
std::string percent_decode(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size() && hex_value(s[i + 1]) >= 0 && hex_value(s[i + 2]) >= 0) {
      out += static_cast<char>(hex_value(s[i + 1]) * 16 + hex_value(s[i + 2]));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

bool ends_with(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

std::string mime_for(std::string_view path) {
  static constexpr std::pair<std::string_view, std::string_view> kinds[] = {
      {".html", "text/html"},    {".js", "text/javascript"},    {".mjs", "text/javascript"},
      {".css", "text/css"},      {".json", "application/json"}, {".map", "application/json"},
      {".svg", "image/svg+xml"}, {".png", "image/png"},         {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},   {".gif", "image/gif"},         {".webp", "image/webp"},
      {".ico", "image/x-icon"},  {".woff2", "font/woff2"},      {".woff", "font/woff"},
      {".ttf", "font/ttf"},      {".otf", "font/otf"},          {".wasm", "application/wasm"},
      {".txt", "text/plain"},    {".xml", "application/xml"},
  };
  for (const auto& [ext, mime] : kinds)
    if (ends_with(path, ext)) return std::string(mime);
  return "application/octet-stream";
}

// The path part of a request: scheme and host, query and fragment dropped.
std::string_view request_path(std::string_view uri) {
  if (auto scheme_end = uri.find("://"); scheme_end != std::string_view::npos &&
                                         uri.substr(0, scheme_end).find_first_of("/?#") == std::string_view::npos) {
    uri.remove_prefix(scheme_end + 3);
    auto path_start = uri.find_first_of("/?#");
    uri = path_start == std::string_view::npos ? std::string_view{} : uri.substr(path_start);
  }
  if (auto end = uri.find_first_of("?#"); end != std::string_view::npos) uri = uri.substr(0, end);
  return uri;
}

}  // namespace

std::optional<std::string> AssetTable::read(std::string_view path) const {
  auto it = index_->by_path.find(path);
  if (it == index_->by_path.end()) return std::nullopt;
  return decompress(entries_[it->second].brotli);
}

AssetResponse resolve_asset(const AssetTable& table, std::string_view uri) {
  std::string_view raw = request_path(uri);
  if (!raw.empty() && raw.back() == '/') raw.remove_suffix(1);
  std::string path = text::to_utf8_lossy(percent_decode(raw));
  if (path.empty())
    path = "index.html";
  else if (path.front() == '/')
    path.erase(0, 1);

  const std::string candidates[] = {"/" + path, "/" + path + ".html", "/" + path + "/index.html", "/index.html"};
  for (const auto& key : candidates) {
    if (auto body = table.read(key)) return {200, mime_for(key), std::move(*body)};
  }
  return {500, "text/plain", "Datei nicht gefunden: " + path};
}

}  // namespace tandrel
