#!/usr/bin/env bash
# Builds everything (installing what is missing) and runs every test. The tests start the
# services they need themselves: Xvfb for the windows, a private MariaDB server for the
# knowledge base.
set -euo pipefail
cd "$(dirname "$0")"
tools/setup.sh
build_dir=${TANDREL_BUILD_DIR:-build}
cmake --build "$build_dir"
ctest --test-dir "$build_dir" --output-on-failure -j "$(nproc)" "$@"
