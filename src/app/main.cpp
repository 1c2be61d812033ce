#include <csignal>

#include "app/app.h"

namespace {
// A write to a reader that has gone away (stdout piped into a closed pager, a peer socket) must
// give EPIPE, never end the application. A handler rather than SIG_IGN: a caught signal is reset
// to its default on exec, so programs we start see the ordinary SIGPIPE behaviour.
void on_broken_pipe(int) {}

void survive_broken_pipes() {
  struct sigaction action{};
  action.sa_handler = on_broken_pipe;
  action.sa_flags = SA_RESTART;
  sigemptyset(&action.sa_mask);
  sigaction(SIGPIPE, &action, nullptr);
}
}  // namespace

int main(int argc, char** argv) {
  survive_broken_pipes();
  tandrel::apply_environment_rule();
  return tandrel::run(argc, argv);
}
