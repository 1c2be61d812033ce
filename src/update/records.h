/*
 * Holds two plain records, each paired with a constexpr describe overload that maps field names to
 * member pointers. The std::type_identity argument is only a tag: it selects the overload by type,
 * without needing an object of the record.
 */
#pragma once
// The self-update's records: the check result and the manifest on the server.
#include <cstdint>
#include <optional>
#include <string>
#include <type_traits>

#include "command/record.h"

namespace tandrel {

// A default-constructed value means no update, with all details absent.
struct UpdateInfo {
  bool available = false;
  std::string current_version;
  std::optional<std::string> latest_version;
  std::optional<std::string> release_notes;
  std::optional<std::string> download_url;
  // 64 bits wide, like the lengths and limits of the download code.
  std::optional<std::uint64_t> download_size;
  std::optional<std::string> sha256;
  std::optional<std::string> bundle_url;
  std::optional<std::string> bundle_sha256;
};

// The strings are independent of the member names, so renaming a member leaves its described name
// as it was. A new member has to be added here by hand to be described.
constexpr auto describe(std::type_identity<UpdateInfo>) {
  return record<UpdateInfo>("UpdateInfo", field("available", &UpdateInfo::available),
                            field("current_version", &UpdateInfo::current_version),
                            field("latest_version", &UpdateInfo::latest_version),
                            field("release_notes", &UpdateInfo::release_notes),
                            field("download_url", &UpdateInfo::download_url),
                            field("download_size", &UpdateInfo::download_size), field("sha256", &UpdateInfo::sha256),
                            field("bundle_url", &UpdateInfo::bundle_url),
                            field("bundle_sha256", &UpdateInfo::bundle_sha256));
}

// The plain strings start out empty, the others absent. The type does not tie a file name to its
// hash: binary_filename can be set while binary_sha256 is not, so code that uses a pair has to
// check both.
struct UpdateManifest {
  std::string version;
  std::string filename;
  std::string sha256;
  std::optional<std::string> binary_filename;
  std::optional<std::string> binary_sha256;
  std::optional<std::string> bundle_filename;
  std::optional<std::string> bundle_sha256;
  std::optional<std::string> notes;
  std::optional<std::string> released_at;
};

// As above, the list is kept by hand and must follow the struct.
constexpr auto describe(std::type_identity<UpdateManifest>) {
  using M = UpdateManifest;
  return record<M>("UpdateManifest", field("version", &M::version), field("filename", &M::filename),
                   field("sha256", &M::sha256), field("binary_filename", &M::binary_filename),
                   field("binary_sha256", &M::binary_sha256), field("bundle_filename", &M::bundle_filename),
                   field("bundle_sha256", &M::bundle_sha256), field("notes", &M::notes),
                   field("released_at", &M::released_at));
}

}  // namespace tandrel
