#include "util/file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <system_error>
#include <vector>

namespace tandrel::fileio {

FileRead read_whole_file(const std::filesystem::path& path, const ReadRules& rules) {
  FileRead r;
  struct stat st{};
  if (rules.regular_only) {
    int rc = rules.follow_links ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st);
    if (rc != 0) return {{}, errno};
    if (!S_ISREG(st.st_mode)) return {{}, EINVAL};
  }
  int flags = O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | (rules.follow_links ? 0 : O_NOFOLLOW);
  int fd = ::open(path.c_str(), flags);
  if (fd < 0) return {{}, errno};
  // Checked again on the open file: it may have been swapped since the look above.
  if (rules.regular_only && (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))) r.error = EINVAL;
  // A file already larger than the limit is not read at all, or only as far as the limit.
  if (r.error == 0 && rules.regular_only && !rules.prefix && static_cast<std::uintmax_t>(st.st_size) > rules.limit)
    r.error = EFBIG;
  // Read into one block of the file's size: growing by doubling would leave the smaller blocks
  // behind in the allocator, a file of tens of megabytes several times over.
  if (r.error == 0 && rules.regular_only && st.st_size > 0)
    r.data.reserve(std::min<std::uintmax_t>(static_cast<std::uintmax_t>(st.st_size), rules.limit));
  char buf[65536];
  while (r.error == 0 && !r.cut) {
    // One byte past the limit tells whether the file goes on.
    const std::size_t left = rules.limit - r.data.size();
    const std::size_t want = left < sizeof buf ? left + 1 : sizeof buf;
    ssize_t n = ::read(fd, buf, want);
    if (n < 0) {
      if (errno != EINTR) r.error = errno;
      continue;
    }
    if (n == 0) break;
    r.data.append(buf, static_cast<std::size_t>(n));
    if (r.data.size() > rules.limit) {
      if (rules.prefix) {
        r.data.resize(rules.limit);
        r.cut = true;
      } else {
        r.error = EFBIG;
      }
    }
  }
  ::close(fd);
  if (r.error) r.data.clear();
  return r;
}

void make_private_dir(const std::filesystem::path& dir) {
  std::error_code ignored;
  std::filesystem::path folder = dir.lexically_normal();
  if (!folder.has_filename()) folder = folder.parent_path();
  std::filesystem::create_directories(folder.parent_path(), ignored);
  if (::mkdir(folder.c_str(), 0700) == 0) return;
  struct stat st{};
  if (::stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & 077))
    ::chmod(folder.c_str(), st.st_mode & 07700);
}

void make_private_file(const std::filesystem::path& file, bool create) {
  // Non-blocking: whatever stands there (a FIFO) never holds up the open.
  int flags = O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | (create ? O_CREAT : 0);
  int fd = ::open(file.c_str(), flags, 0600);
  if (fd < 0) return;
  struct stat st{};
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 077)) ::fchmod(fd, st.st_mode & 07700);
  ::close(fd);
}

PrivateDir::PrivateDir(const std::filesystem::path& parent, std::string_view prefix) {
  std::string pattern = (parent / (std::string(prefix) + "XXXXXX")).string();
  std::vector<char> buf(pattern.begin(), pattern.end());
  buf.push_back('\0');
  if (!::mkdtemp(buf.data())) throw std::system_error(errno, std::generic_category(), "mkdtemp");
  path_ = buf.data();
}

PrivateDir::~PrivateDir() {
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

}  // namespace tandrel::fileio
