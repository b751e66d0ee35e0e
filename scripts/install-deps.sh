#!/usr/bin/env bash
# Installs the Debian packages the build, the app and the tests need, and the
# front end's npm packages. Safe to run again: it only installs what is missing.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

build_pkgs=(
  build-essential cmake pkg-config
  libsqlite3-dev libcurl4-openssl-dev nlohmann-json3-dev libsodium-dev libssl-dev
  libasio-dev libhowardhinnant-date-dev libgtest-dev libgmock-dev
  libgtk-3-dev libwebkit2gtk-4.1-dev libsoup-3.0-dev libnotify-dev libbrotli-dev
  libcpp-httplib-dev brotli
)
run_pkgs=(libayatana-appindicator3-1 xdg-utils)
test_pkgs=(xvfb xauth dbus dbus-x11 libgl1-mesa-dri python3-dbusmock chromium nodejs npm
  webkit2gtk-driver python3-selenium python3)
# Only for long fuzz campaigns with AFL++ (tests/fuzz/README.md): Debian's
# afl++ tools, and the plugin headers to rebuild its GCC plugin for this gcc.
fuzz_pkgs=(afl++ gcc-12-plugin-dev)

want=("${build_pkgs[@]}" "${run_pkgs[@]}")
if [ "${1:-}" = "--test" ]; then want+=("${test_pkgs[@]}"); fi
if [ "${1:-}" = "--fuzz" ]; then want+=("${test_pkgs[@]}" "${fuzz_pkgs[@]}"); fi

missing=()
for p in "${want[@]}"; do
  # node and npm may come from another repository than Debian's; a working binary is enough.
  if [ "$p" = nodejs ] && command -v node >/dev/null; then continue; fi
  if [ "$p" = npm ] && command -v npm >/dev/null; then continue; fi
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  if [ "$(id -u)" -ne 0 ]; then
    echo "missing Debian packages (run as root to install): ${missing[*]}" >&2
    exit 1
  fi
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

if [ -f "$here/ui/package-lock.json" ]; then
  if [ ! -d "$here/ui/node_modules" ] || [ "$here/ui/package-lock.json" -nt "$here/ui/node_modules/.package-lock.json" ]; then
    (cd "$here/ui" && npm ci --no-audit --no-fund)
  fi
fi
