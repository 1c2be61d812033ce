#!/usr/bin/env bash
# Installs whatever is missing on a Debian 12 machine (apt packages by name), then configures
# the build. npm packages of the web UI are installed by the build itself (npm ci).
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(
  build-essential cmake ninja-build ccache pkg-config git
  libgtk-3-dev libwebkit2gtk-4.1-dev libfontconfig-dev webkit2gtk-driver libayatana-appindicator3-dev libx11-dev
  libsqlite3-dev sqlite3 libmariadb-dev mariadb-server libcurl4-openssl-dev libssl-dev
  libbrotli-dev brotli zlib1g-dev libpng-dev nlohmann-json3-dev libboost1.81-dev libfmt-dev libicu-dev libgtest-dev
  xvfb xauth xdotool dbus dbus-x11 imagemagick xclip scrot ffmpeg libnotify-bin fonts-noto-color-emoji openssl
  ca-certificates clang-format-19
)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
command -v node >/dev/null && command -v npm >/dev/null || missing+=(nodejs npm)
if ((${#missing[@]})); then
  echo "Installing: ${missing[*]}"
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo=sudo
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${missing[@]}" </dev/null
fi

# The web UI's build tools need Node.js 20.19 or newer; Debian 12's own nodejs is 18. A newer
# one comes from the npm registry as the package "node" (into npm's global prefix, /usr/local).
node_recent() {
  node -e 'const [a, b] = process.versions.node.split(".").map(Number); process.exit(a > 20 || (a === 20 && b >= 19) ? 0 : 1)'
}
if ! node_recent; then
  echo "Installing Node.js 20 from the npm registry (found $(node --version))"
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo=sudo
  $sudo npm install -g --no-audit --no-fund --loglevel=error node@20 </dev/null
  hash -r
  node_recent || { echo "Node.js 20.19 or newer is needed; found $(node --version) at $(command -v node)" >&2; exit 1; }
fi

build_dir=${TANDREL_BUILD_DIR:-build}
cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE="${TANDREL_BUILD_TYPE:-RelWithDebInfo}" \
  -DTANDREL_WERROR="${TANDREL_WERROR:-OFF}" >/dev/null
