#!/usr/bin/env bash
# Installs the build and test dependencies from Debian's packages, then configures and builds.
# Safe to run again: apt skips what is installed, CMake reuses its build folder.
# Packages are installed only when one is missing, as root (through sudo for
# other users). Nothing it installs starts or enables a service: the tests'
# proxy is Debian's tinyproxy program alone, started by the tests themselves.
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build_dir="${1:-$here/build}"
build_type="${BUILD_TYPE:-RelWithDebInfo}"

packages=(
  cmake g++ make pkg-config
  libjsoncpp-dev libtinyxml2-dev libcurl4-openssl-dev libssl-dev
  libsqlite3-dev libxml2-dev libgtest-dev libgmock-dev libcpp-httplib-dev
  tinyproxy-bin
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ "${#missing[@]}" -gt 0 ]; then
  sudo_cmd=""
  if [ "$(id -u)" -ne 0 ]; then
    command -v sudo >/dev/null || {
      echo "setup.sh: missing packages (${missing[*]}) need root to install, and sudo is not available:" \
        "install them as root, or run this script as root" >&2
      exit 1
    }
    sudo_cmd="sudo"
  fi
  $sudo_cmd apt-get update
  DEBIAN_FRONTEND=noninteractive $sudo_cmd apt-get install -y --no-install-recommends "${missing[@]}"
fi

cmake -S "$here" -B "$build_dir" -DCMAKE_BUILD_TYPE="$build_type" ${CMAKE_EXTRA_ARGS:-}
cmake --build "$build_dir" -j"$(nproc)"
