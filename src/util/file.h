#pragma once
// Reading a whole file without ever waiting on what stands in its place.
#include <cstddef>
#include <filesystem>
#include <limits>
#include <string>
#include <string_view>

namespace tandrel::fileio {

struct ReadRules {
  bool follow_links = true;
  // Anything but a regular file (a FIFO, a device, a folder) is refused before it is read and,
  // for a device, before it is even opened.
  bool regular_only = true;
  std::size_t limit = std::numeric_limits<std::size_t>::max();
  // Past the limit, the first `limit` bytes are the answer (FileRead::cut) instead of EFBIG.
  bool prefix = false;
};

struct FileRead {
  std::string data;
  int error = 0;  // 0, or the errno of the step that failed (EINVAL: not a regular file; EFBIG: past the limit)
  bool cut = false;  // ReadRules::prefix: the file goes on past `data`
  explicit operator bool() const { return error == 0; }
};

// The file is opened non-blocking, so a FIFO without a writer never holds up the caller.
FileRead read_whole_file(const std::filesystem::path& path, const ReadRules& rules = {});

// Makes the folder (missing parents with the usual modes) as the user's alone: made 0700, and
// an existing one that others may enter is tightened to that. Failures are left to whoever uses
// the folder next.
void make_private_dir(const std::filesystem::path& dir);

// Takes the group's and others' permissions away from a regular file that has any; `create`
// makes a missing one with mode 0600. Failures are left to whoever opens the file next.
void make_private_file(const std::filesystem::path& file, bool create);

// A folder of our own under `parent` (mode 0700, a random name that begins with `prefix`), removed
// with everything in it when this goes. Throws std::system_error when it cannot be made.
class PrivateDir {
 public:
  PrivateDir(const std::filesystem::path& parent, std::string_view prefix);
  ~PrivateDir();
  PrivateDir(const PrivateDir&) = delete;
  PrivateDir& operator=(const PrivateDir&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

}  // namespace tandrel::fileio
