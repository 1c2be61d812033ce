#pragma once
// The self-update's managed state: how long its transfers and its installation may wait, the
// check that runs, and the file the last download verified.
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <future>
#include <optional>
#include <string>

#include "update/https_client.h"
#include "update/records.h"

namespace tandrel {

namespace update {

// The pauses of installing an update before the restart.
struct InstallPauses {
  // After "update-preparing", so that the page can show it before the application goes.
  std::chrono::milliseconds before_install{2000};
  // After a lock file that came back is removed once more.
  std::chrono::milliseconds after_lock_removed{100};
};

// A check under way and the server settings it asks with.
struct RunningCheck {
  ServerConfig server;
  std::shared_future<UpdateInfo> answer;
  std::uint64_t number = 0;
};

// The file that the last successful download verified.
struct VerifiedDownload {
  std::filesystem::path path;
  std::string sha256;  // lowercase
  dev_t dev = 0;
  ino_t ino = 0;
};

}  // namespace update

struct UpdateState {
  // The defaults are the production values; tests shorten them.
  update::TransferLimits limits;
  update::InstallPauses pauses;

  // The check that calls made meanwhile with the same settings wait for (check.cpp).
  std::optional<update::RunningCheck> running_check;
  std::uint64_t checks_started = 0;
  // apply_update installs nothing else.
  std::optional<update::VerifiedDownload> verified;
};

}  // namespace tandrel
