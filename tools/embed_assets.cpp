// Build-time generator: turns the UI build folder into the asset table compiled into the
// executable.
//
//   embed_assets [--quality N] [--page-scripts DIR] DIST_DIR ICON_PNG OUT_DIR
//
// Writes OUT_DIR/embedded_assets.bin (every file Brotli-compressed, then the window icon as raw
// RGBA) and OUT_DIR/embedded_assets.cpp (the table of paths, offsets and sizes, the script
// hashes, and the blob pulled in with .incbin, which compiles in no time however large it is).
// The page scripts (the files of DIR) go into the same blob under a table of their own: the
// shell injects them into its pages, the application's scheme does not serve them.
#include <brotli/encode.h>
#include <openssl/evp.h>
#include <png.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {

struct Asset {
  std::string key;  // "/relative/path"
  fs::path file;
  std::string content;
  std::string compressed;
  std::size_t offset = 0;
};

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + p.string());
  std::ostringstream s;
  s << in.rdbuf();
  return std::move(s).str();
}

void write_file(const fs::path& p, std::string_view data) {
  // Written beside the target and renamed, so a compile never sees half a file.
  fs::path tmp = p;
  tmp += ".tmp";
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    out.write(data.data(), static_cast<std::streamsize>(data.size()));
    if (!out) throw std::runtime_error("cannot write " + tmp.string());
  }
  fs::rename(tmp, p);
}

bool ends_with(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

bool is_text(std::string_view key) {
  for (auto ext : {".html", ".js", ".mjs", ".css", ".json", ".svg", ".txt", ".map", ".xml"})
    if (ends_with(key, ext)) return true;
  return false;
}

std::string compress(const std::string& in, int quality, bool text) {
  std::size_t size = BrotliEncoderMaxCompressedSize(in.size());
  if (size == 0) size = in.size() + 1024;
  std::string out(size, '\0');
  if (!BrotliEncoderCompress(quality, BROTLI_DEFAULT_WINDOW, text ? BROTLI_MODE_TEXT : BROTLI_MODE_GENERIC, in.size(),
                             reinterpret_cast<const std::uint8_t*>(in.data()), &size,
                             reinterpret_cast<std::uint8_t*>(out.data())))
    throw std::runtime_error("Brotli compression failed");
  out.resize(size);
  return out;
}

std::string sha256(std::string_view data) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (!EVP_Digest(data.data(), data.size(), md, &len, EVP_sha256(), nullptr))
    throw std::runtime_error("SHA-256 failed");
  return std::string(reinterpret_cast<char*>(md), len);
}

std::string hex(std::string_view bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

std::string base64(std::string_view bytes) {
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
  out.resize(static_cast<std::size_t>(n));
  return out;
}

struct Rgba {
  int width = 0, height = 0;
  std::string pixels;
};

Rgba decode_png(const fs::path& p) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, p.c_str()))
    throw std::runtime_error("cannot read PNG " + p.string() + ": " + image.message);
  image.format = PNG_FORMAT_RGBA;
  Rgba out;
  out.width = static_cast<int>(image.width);
  out.height = static_cast<int>(image.height);
  out.pixels.resize(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, out.pixels.data(), 0, nullptr)) {
    std::string msg = image.message;
    png_image_free(&image);
    throw std::runtime_error("cannot decode PNG " + p.string() + ": " + msg);
  }
  return out;
}

// Every file under `dir` as "/relative/path", sorted.
std::vector<Asset> list_files(const fs::path& dir) {
  std::vector<Asset> out;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    if (!e.is_regular_file()) continue;
    Asset a;
    a.key = "/" + fs::relative(e.path(), dir).generic_string();
    a.file = e.path();
    out.push_back(std::move(a));
  }
  std::sort(out.begin(), out.end(), [](const Asset& x, const Asset& y) { return x.key < y.key; });
  return out;
}

// A C++ string literal for arbitrary text (keys are plain ASCII paths in practice).
std::string cpp_literal(std::string_view s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20 || c >= 0x7f) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\%03o", c);
      out += buf;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

// The same, for the assembler's .incbin operand.
std::string asm_literal(std::string_view s) {
  std::string out = "\\\"";
  for (char c : s) {
    if (c == '"' || c == '\\') out += "\\\\\\";
    out += c;
  }
  return out + "\\\"";
}

int run(int argc, char** argv) {
  int quality = 11;
  std::vector<std::string> positional;
  std::optional<fs::path> page_dir;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--quality" && i + 1 < argc)
      quality = std::clamp(std::atoi(argv[++i]), BROTLI_MIN_QUALITY, BROTLI_MAX_QUALITY);
    else if (a == "--page-scripts" && i + 1 < argc)
      page_dir = argv[++i];
    else
      positional.push_back(a);
  }
  if (positional.size() != 3) {
    std::cerr << "usage: embed_assets [--quality N] [--page-scripts DIR] DIST_DIR ICON_PNG OUT_DIR\n";
    return 2;
  }
  const fs::path dist = positional[0], icon_png = positional[1], out_dir = positional[2];
  if (!fs::is_directory(dist)) throw std::runtime_error("no UI build at " + dist.string());

  std::vector<Asset> assets = list_files(dist);
  if (std::none_of(assets.begin(), assets.end(), [](const Asset& a) { return a.key == "/index.html"; }))
    throw std::runtime_error("the UI build has no index.html");
  std::vector<Asset> page_scripts;
  if (page_dir) {
    if (!fs::is_directory(*page_dir)) throw std::runtime_error("no page scripts at " + page_dir->string());
    page_scripts = list_files(*page_dir);
  }

  // Largest first, so the big script modules don't end up last on one thread.
  std::vector<Asset*> order;
  for (auto* list : {&assets, &page_scripts}) {
    for (auto& a : *list) {
      a.content = read_file(a.file);
      order.push_back(&a);
    }
  }
  std::sort(order.begin(), order.end(),
            [](const Asset* x, const Asset* y) { return x->content.size() > y->content.size(); });
  std::atomic<std::size_t> next{0};
  std::exception_ptr failure;
  std::atomic<bool> failed{false};
  auto worker = [&] {
    for (std::size_t i; (i = next++) < order.size();) {
      try {
        order[i]->compressed = compress(order[i]->content, quality, is_text(order[i]->key));
      } catch (...) {
        if (!failed.exchange(true)) failure = std::current_exception();
      }
    }
  };
  unsigned n_threads = std::max(1u, std::min<unsigned>(std::thread::hardware_concurrency(), 16));
  std::vector<std::thread> threads;
  for (unsigned i = 0; i < n_threads; ++i) threads.emplace_back(worker);
  for (auto& t : threads) t.join();
  if (failure) std::rethrow_exception(failure);

  Rgba icon = decode_png(icon_png);

  std::string blob;
  std::size_t raw_total = 0;
  for (auto* list : {&assets, &page_scripts}) {
    for (auto& a : *list) {
      a.offset = blob.size();
      blob += a.compressed;
      raw_total += a.content.size();
    }
  }
  const std::size_t icon_offset = blob.size();
  blob += icon.pixels;

  fs::create_directories(out_dir);
  const fs::path bin_path = fs::absolute(out_dir / "embedded_assets.bin");
  write_file(bin_path, blob);

  std::ostringstream cpp;
  cpp << "// Generated by embed_assets from the UI build; do not edit.\n"
      << "// Blob SHA-256 (changes the translation unit whenever the blob changes): " << hex(sha256(blob)) << "\n"
      << "#include \"shell/embedded_assets.h\"\n\n"
      << "extern \"C\" const unsigned char tandrel_ui_blob[];\n"
      << "asm(\".pushsection .rodata.tandrel_ui, \\\"a\\\"\\n\"\n"
      << "    \".balign 16\\n\"\n"
      << "    \".globl tandrel_ui_blob\\n\"\n"
      << "    \".hidden tandrel_ui_blob\\n\"\n"
      << "    \"tandrel_ui_blob:\\n\"\n"
      << "    \".incbin " << asm_literal(bin_path.string()) << "\\n\"\n"
      << "    \".byte 0\\n\"\n"
      << "    \".popsection\\n\");\n\n"
      << "namespace tandrel::embedded_ui {\n\n"
      << "namespace {\n"
      << "constexpr File kFiles[] = {\n";
  for (const auto& a : assets)
    cpp << "    {" << cpp_literal(a.key) << ", " << a.offset << "u, " << a.compressed.size() << "u},\n";
  cpp << "};\n\n"
      << "constexpr File kPageScripts[] = {\n";
  for (const auto& a : page_scripts)
    cpp << "    {" << cpp_literal(a.key) << ", " << a.offset << "u, " << a.compressed.size() << "u},\n";
  if (page_scripts.empty()) cpp << "    {},\n";  // an array may not be empty
  cpp << "};\n\n"
      << "constexpr std::string_view kScriptHashes[] = {\n";
  std::size_t scripts = 0;
  for (const auto& a : assets) {
    if (!ends_with(a.key, ".js")) continue;
    cpp << "    " << cpp_literal("'sha256-" + base64(sha256(a.content)) + "'") << ",\n";
    ++scripts;
  }
  if (scripts == 0) cpp << "    {},\n";  // an array may not be empty; never a real build
  cpp << "};\n"
      << "}  // namespace\n\n"
      << "const unsigned char* blob() { return tandrel_ui_blob; }\n"
      << "std::span<const File> files() { return kFiles; }\n"
      << "std::span<const File> page_scripts() { return {kPageScripts, " << page_scripts.size() << "u}; }\n"
      << "std::span<const std::string_view> script_hashes() { return {kScriptHashes, " << scripts << "u}; }\n"
      << "Image window_icon() { return {" << icon.width << ", " << icon.height << ", " << icon_offset << "u, "
      << icon.pixels.size() << "u}; }\n\n"
      << "}  // namespace tandrel::embedded_ui\n";
  write_file(out_dir / "embedded_assets.cpp", cpp.str());

  std::cout << "embed_assets: " << assets.size() << " files, " << page_scripts.size() << " page scripts, " << raw_total
            << " → " << icon_offset << " bytes (Brotli " << quality << "), " << scripts << " script hashes, icon "
            << icon.width << "×" << icon.height << "\n";
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    return run(argc, argv);
  } catch (const std::exception& e) {
    std::cerr << "embed_assets: " << e.what() << "\n";
    return 1;
  }
}
