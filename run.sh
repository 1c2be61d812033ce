#!/usr/bin/env bash
# Builds Tandrel (installing what is missing) and starts it.
set -euo pipefail
cd "$(dirname "$0")"
tools/setup.sh
build_dir=${TANDREL_BUILD_DIR:-build}
cmake --build "$build_dir" --target tandrel
exec "$build_dir/tandrel" "$@"
