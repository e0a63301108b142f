#!/usr/bin/env bash
# Installs whatever the build, the tests and `make run` need and is not there yet:
# Debian packages by name, then the npm packages pinned in package-lock.json.
# Safe to run again: it only acts on what is missing.
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(
  # toolchain; a compiler cache and a fast linker, which CMakeLists.txt uses when present; the
  # C++ style's keeper (make format)
  cmake g++ make pkg-config curl ccache mold clang-format
  # host: window, web view, bridge services, compressed assets
  libgtk-3-dev libwebkit2gtk-4.1-dev libegl-dev libdbus-1-dev libbrotli-dev brotli
  bubblewrap xdg-dbus-proxy
  # server: network, crypto, storage
  libboost-dev nlohmann-json3-dev libsodium-dev libssl-dev libsqlite3-dev libpq-dev zlib1g-dev
  libcurl4-openssl-dev
  # tests; the fuzzers' compiler and its libFuzzer and sanitizer runtimes (make fuzz)
  clang libclang-rt-14-dev
  libgtest-dev libgmock-dev xvfb xauth x11-utils xdotool dbus dbus-x11 webkit2gtk-driver chromium
  chromium-headless-shell
  minisign postgresql redis-server
  sqlite3
  # the bad-network tests: a network namespace, random loss, a slow link
  iproute2 nftables
  # packages (make package) and their checks
  lintian dpkg-dev
  # the page's tests and vendored scripts
  nodejs npm
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
# A machine may carry its own Node.js outside Debian's packages; that one serves as well.
if command -v node >/dev/null && command -v npm >/dev/null; then
  filtered=()
  for p in "${missing[@]}"; do [[ $p == nodejs || $p == npm ]] || filtered+=("$p"); done
  missing=("${filtered[@]}")
fi

if ((${#missing[@]})); then
  echo "Installing Debian packages: ${missing[*]}"
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $sudo apt-get update -qq
  $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# npm ci only when a lockfile changed since the last install: the page's and the agent tool's
# (mcp/ is an npm package of its own).
for dir in . mcp; do
  stamp=$dir/node_modules/.quillbin-lock
  if [ ! -f "$stamp" ] || ! cmp -s "$dir/package-lock.json" "$stamp"; then
    (cd "$dir" && npm ci --no-audit --no-fund)
    cp "$dir/package-lock.json" "$stamp"
  fi
done
