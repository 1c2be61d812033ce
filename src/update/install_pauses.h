#pragma once
// The pauses of installing an update before the restart; tests shorten them.
#include <chrono>

namespace tandrel::update {

struct InstallPauses {
  // After "update-preparing", so that the page can show it before the application goes.
  std::chrono::milliseconds before_install{2000};
  // After a lock file that came back is removed once more.
  std::chrono::milliseconds after_lock_removed{100};
};
// The pauses of every installation started from now on.
void set_install_pauses(const InstallPauses& pauses);
InstallPauses install_pauses();

}  // namespace tandrel::update
