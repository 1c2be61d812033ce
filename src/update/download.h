#pragma once
// Downloading from the update server: one streaming download, written to a file and hashed as it
// arrives, that the update file and the bundle both take; and the download command.
#include <openssl/evp.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "update/https_client.h"
#include "util/shared.h"
#include "util/unique_fd.h"

namespace tandrel {

class Database;
class EventSink;
struct UpdateState;

namespace update {

class Sha256 {
 public:
  Sha256();
  void add(const void* data, std::size_t n);
  // The digest in lowercase hex; once.
  std::string hex();

 private:
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx_;
};

// Two hex digests are the same, whatever the case of their letters.
bool same_hex(std::string_view a, std::string_view b);

// Writes all `n` bytes; false with `err` set when a write fails.
bool write_all(int fd, const char* p, std::size_t n, int& err);

// A file that a download writes: each piece is written and hashed as it arrives. The file goes
// again on every way out unless the download keeps it, so a failed one leaves no partial file.
class BodyFile {
 public:
  BodyFile() = default;
  BodyFile(const BodyFile&) = delete;
  BodyFile& operator=(const BodyFile&) = delete;
  ~BodyFile();
  // Takes the file just created at `path`, open for writing.
  void adopt(UniqueFd fd, std::filesystem::path path);
  bool is_open() const { return static_cast<bool>(fd_); }
  int fd() const { return fd_.get(); }
  const std::filesystem::path& path() const { return path_; }
  std::uint64_t size() const { return size_; }
  // Writes and hashes one piece; false with `err` set when the write fails.
  bool append(const char* p, std::size_t n, int& err);
  // The SHA-256 of everything appended, in lowercase hex; once.
  std::string digest() { return hash_.hex(); }
  // Closes the file: 0, or the errno of a failed close.
  int close();
  void keep() { kept_ = true; }

 private:
  UniqueFd fd_;
  std::filesystem::path path_;
  Sha256 hash_;
  std::uint64_t size_ = 0;
  bool kept_ = false;
};

// The words a download's failures begin with.
struct DownloadTexts {
  const char* http;       // an answer that is no success, before its status
  const char* write;      // a failed write, before the system's reason
  const char* send;       // a request that failed, before the client's reason
  const char* too_large;  // what was too large, before " ist größer als N Bytes"
  const char* receive;    // a body that broke off, before the client's reason
  const char* stopped;    // a body that ended without a file
};

// What one download needs besides its file.
struct DownloadRequest {
  const ServerConfig& server;
  const TransferLimits& limits;
  const std::string& url;
  const DownloadTexts& texts;
  // Creates the file in `into` once the server answers with a success; answers why it could not.
  std::function<std::optional<std::string>(BodyFile& into)> create;
  // After each piece: the bytes so far and the announced length (0: unknown). May be empty.
  std::function<void(std::uint64_t received, std::uint64_t total)> on_piece;
};

// Streams the file at the request's URL into `file`, at most the limits' `max_download` bytes
// and never slower than their floor; answers the announced length (0: unknown). Throws
// CommandError, and `file` then goes again.
std::uint64_t stream_download(const DownloadRequest& request, BodyFile& file);

}  // namespace update

// Downloads the update file into the cache folder and verifies it; answers its path.
std::string download_update(Shared<Database>& db, Shared<UpdateState>& state, EventSink& events,
                            std::string download_url, std::string expected_sha256);

}  // namespace tandrel
