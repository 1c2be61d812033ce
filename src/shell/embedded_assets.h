#pragma once
// The data that the build generates from the UI build (tools/embed_assets.cpp): one blob with
// every file Brotli-compressed and the window icon as raw RGBA, and the table over it.
#include <cstddef>
#include <span>
#include <string_view>

namespace tandrel::embedded_ui {

struct File {
  std::string_view path;  // "/index.html", "/_app/version.json", ...
  std::size_t offset;     // of the compressed bytes in blob()
  std::size_t size;
};

struct Image {
  int width;
  int height;
  std::size_t offset;  // of the RGBA pixels in blob()
  std::size_t size;
};

const unsigned char* blob();
std::span<const File> files();                      // sorted by path
std::span<const File> page_scripts();               // the shell's page scripts ("/ipc.js"), sorted
std::span<const std::string_view> script_hashes();  // one per ".js" file, in path order
Image window_icon();                                // decoded from icons/32x32.png

}  // namespace tandrel::embedded_ui
