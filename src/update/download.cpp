/*
 * Streams a file from the update server to disk while hashing it, and records it as verified once
 * its digest matches. stream_download joins the HTTPS client's two callbacks to a BodyFile: a
 * success answer creates the file, then each piece is written, hashed and reported.
 * download_update supplies the cache file and progress events, and keeps the file only after the
 * last check. It locks the shared UpdateState twice and briefly, to clear the old record and copy
 * the limits, and to store the new record, so no lock is held during the transfer.
 */
#include "update/download.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <system_error>

#include <fmt/format.h>

#include "command/emit.h"
#include "command/record_json.h"
#include "update/server.h"
#include "update/state.h"
#include "util/child.h"
#include "util/identity.h"
#include "util/log.h"
#include "util/paths.h"
#include "util/text.h"

namespace tandrel {
namespace fs = std::filesystem;

namespace update {

Sha256::Sha256() : ctx_(EVP_MD_CTX_new(), EVP_MD_CTX_free) { EVP_DigestInit_ex(ctx_.get(), EVP_sha256(), nullptr); }

void Sha256::add(const void* data, std::size_t n) { EVP_DigestUpdate(ctx_.get(), data, n); }

std::string Sha256::hex() {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  // Finalising ends the context, which is why the digest can be taken only once. SHA-256 gives 32
  // bytes, so 64 hex characters.
  EVP_DigestFinal_ex(ctx_.get(), md, &len);
  std::string out;
  for (unsigned i = 0; i < len; ++i) out += fmt::format("{:02x}", md[i]);
  return out;
}

bool same_hex(std::string_view a, std::string_view b) {
  // Equal lengths are what make b[i] valid in the loop below.
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  return true;
}

bool write_all(int fd, const char* p, std::size_t n, int& err) {
  while (n > 0) {
    // write may take fewer bytes than asked: of 10000 it may take 4096, and the next round offers
    // the other 5904. After EINTR nothing was written, so the same bytes are offered again.
    ssize_t w = ::write(fd, p, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      err = errno;
      return false;
    }
    p += w;
    n -= static_cast<std::size_t>(w);
  }
  return true;
}

BodyFile::~BodyFile() {
  // An empty path means no file was ever adopted, so there is nothing to remove.
  if (!kept_ && !path_.empty()) ::unlink(path_.c_str());
}

void BodyFile::adopt(UniqueFd fd, fs::path path) {
  fd_ = std::move(fd);
  path_ = std::move(path);
}

bool BodyFile::append(const char* p, std::size_t n, int& err) {
  // Hash and size change only after the whole piece is written, so both describe the same bytes.
  if (!write_all(fd_.get(), p, n, err)) return false;
  hash_.add(p, n);
  size_ += n;
  return true;
}

// The descriptor is released first, so that fd_ cannot close the same number a second time. A
// close can still report an earlier write that failed late.
int BodyFile::close() { return ::close(fd_.release()) == 0 ? 0 : errno; }

std::uint64_t stream_download(const DownloadRequest& request, BodyFile& file) {
  const DownloadTexts& texts = request.texts;
  const std::uint64_t max_size = request.limits.max_download;
  std::optional<std::string> failure;
  std::uint64_t total = 0;

  BodySink sink;
  sink.start = [&](long status, std::optional<std::uint64_t> length) {
    // An error page is refused before the file is created, so its text never lands on disk.
    if (status < 200 || status > 299) {
      failure = texts.http + status_text(status);
      return false;
    }
    total = length.value_or(0);
    // Creating the file here rather than before the request means that a failed connection does
    // not empty an existing file.
    failure = request.create(file);
    return !failure;
  };
  sink.data = [&](const char* p, std::size_t n) {
    int err = 0;
    if (!file.append(p, n, err)) {
      failure = texts.write + os_error(err);
      return false;
    }
    if (request.on_piece) request.on_piece(file.size(), total);
    return true;
  };
  auto r =
      fetch(request.server, request.limits, {request.url, {}, std::nullopt, max_size, request.limits.min_download_rate},
            basic_auth(request.server), sink);
  // A refusal by the sink comes back as Stopped; the reason noted here is more exact and must win.
  if (failure) throw CommandError(*failure);
  switch (r.kind) {
    case FetchResult::SendFailed: throw CommandError(texts.send + r.error);
    case FetchResult::TooLarge:
      throw CommandError(fmt::format("{} ist größer als {} Bytes", texts.too_large, max_size));
    case FetchResult::ReceiveFailed: throw CommandError(texts.receive + r.error);
    case FetchResult::Stopped: throw CommandError(texts.stopped);
    case FetchResult::Done: break;
  }
  if (!file.is_open()) throw CommandError(texts.stopped);
  return total;
}

}  // namespace update

namespace {

// Filled by position, so the order must follow the fields of DownloadTexts.
constexpr update::DownloadTexts kUpdateFileTexts{"Download-HTTP-Fehler: ",  "Schreibfehler: ",
                                                 "Download-Fehler: ",       "Download-Fehler: die Datei",
                                                 "Download-Chunk-Fehler: ", "Download-Fehler: abgebrochen"};

// The cache folder's "update.AppImage", emptied if it is there; never a link.
std::optional<std::string> create_update_file(update::BodyFile& into) {
  auto dir = app_cache_dir(kAppIdentifier);
  if (!dir) return "Cache-Verzeichnis nicht gefunden: kein Home-Verzeichnis bekannt";
  std::error_code ec;
  fs::create_directories(*dir, ec);  // a failure shows up when the file is created
  fs::path path = *dir / "update.AppImage";
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0666));
  if (!fd) return "Datei erstellen fehlgeschlagen: " + os_error(errno);
  into.adopt(std::move(fd), path);
  return std::nullopt;
}

// The number whose shortest text reads back as the same 32-bit float: JSON gets "12.5", not the
// float's exact but long double value.
double shortest_double(float v) {
  char buf[64];
  // to_chars writes no terminating null, hence the string built up to `end`. 12.3f becomes "12.3"
  // and then 12.3, where a plain conversion would give 12.30000019.
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
  return std::strtod(std::string(buf, end).c_str(), nullptr);
}

void send_progress(EventSink& events, std::uint64_t downloaded, std::uint64_t total, float percent) {
  emit<"update-progress">(&events, UpdateProgressPayload{downloaded, total, shortest_double(percent)});
}

}  // namespace

std::string download_update(Shared<Database>& db, Shared<UpdateState>& state, EventSink& events,
                            std::string download_url, std::string expected_sha256) {
  const update::ServerConfig server = update::server_config(db);
  update::refuse_foreign_url(server, download_url, "Download verweigert");
  update::TransferLimits limits;
  {
    auto s = state.lock();
    // The download reuses the same path and empties the file, so the old record would describe
    // bytes that are gone. A failure from here on leaves no record.
    s->verified.reset();
    limits = s->limits;
  }

  update::BodyFile file;
  auto on_piece = [&](std::uint64_t received, std::uint64_t total) {
    // 512 of 2048 bytes give 25; an unknown length stays at 0 until the closing event.
    float percent = total > 0 ? static_cast<float>(received) / static_cast<float>(total) * 100.0f : 0.0f;
    send_progress(events, received, total, percent);
  };
  const std::uint64_t total =
      update::stream_download({server, limits, download_url, kUpdateFileTexts, create_update_file, on_piece}, file);

  // Without an announced length the received size stands in, so 5000 bytes end as 5000 of 5000.
  // This reports the end of the transfer, not of the verification.
  send_progress(events, file.size(), total > 0 ? total : file.size(), 100.0f);
  std::string digest = file.digest();
  if (!update::same_hex(digest, expected_sha256))
    throw CommandError(fmt::format("SHA256-Mismatch: erwartet {}, berechnet {}", expected_sha256, digest));
  // Asked of the open descriptor, not the path, so device and inode belong to the file that was
  // written.
  struct stat st{};
  if (::fstat(file.fd(), &st) != 0) throw CommandError("Metadata-Fehler: " + os_error(errno));
  if (::fchmod(file.fd(), 0755) != 0) throw CommandError("Permissions-Fehler: " + os_error(errno));
  if (int err = file.close()) throw CommandError("Schreibfehler: " + os_error(err));
  // Must come after the last check: each throw above leaves the file to BodyFile's destructor,
  // which removes it.
  file.keep();
  const fs::path path = file.path();
  state.lock()->verified = update::VerifiedDownload{path, digest, st.st_dev, st.st_ino};
  log::out("✅ Update heruntergeladen + verifiziert: " + text::debug_quoted(path.string()));
  return path.string();
}

}  // namespace tandrel
