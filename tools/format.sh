#!/usr/bin/env bash
# Formats the C++ code (clang-format) and the web UI (prettier), after applying eslint's own fixes.
#   tools/format.sh                     format everything
#   tools/format.sh --check [PART...]   change nothing; fail on a difference or a lint error
# PART is clang-format, eslint or prettier (all three when none is named). Every part runs; the
# script fails when one did, eslint also for an error that it cannot fix itself. The parts read
# only the sources: they need clang-format-19 (tools/setup.sh) and the UI's npm packages (npm ci,
# which the build runs).
set -uo pipefail
cd "$(dirname "$0")/.."

check=false
if [ "${1:-}" = --check ]; then
  check=true
  shift
fi
parts=("$@")
((${#parts[@]})) || parts=(clang-format eslint prettier)

# Other versions break some lines differently: the style is this version's.
clang_format=clang-format-19

cpp_sources() { find src tests bench tools \( -name '*.cpp' -o -name '*.h' \) -print0 | sort -z; }

ui_tool() {
  local tool=$1
  shift
  if [ ! -x "ui/node_modules/.bin/$tool" ]; then
    echo "$tool is missing: install the UI's npm packages (cd ui && npm ci)" >&2
    return 1
  fi
  (cd ui && "node_modules/.bin/$tool" "$@")
}

run_part() {
  case $1 in
    clang-format)
      if ! command -v "$clang_format" >/dev/null; then
        echo "$clang_format is missing: run tools/setup.sh" >&2
        return 1
      fi
      if $check; then
        cpp_sources | xargs -0 -n 40 -P "$(nproc)" "$clang_format" --dry-run -Werror --ferror-limit=1
      else
        cpp_sources | xargs -0 -n 40 -P "$(nproc)" "$clang_format" -i
      fi
      ;;
    eslint)
      if $check; then ui_tool eslint --max-warnings 0 .; else ui_tool eslint --fix --max-warnings 0 .; fi
      ;;
    prettier)
      if $check; then ui_tool prettier --check --log-level warn .; else ui_tool prettier --write --log-level warn .; fi
      ;;
    *)
      echo "unknown part: $1 (clang-format, eslint or prettier)" >&2
      return 2
      ;;
  esac
}

status=0
for part in "${parts[@]}"; do
  run_part "$part" || status=1
done
exit $status
