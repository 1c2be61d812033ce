#include "core/app.h"

int main(int argc, char** argv) {
  tandrel::apply_environment_rule();
  return tandrel::run(argc, argv);
}
