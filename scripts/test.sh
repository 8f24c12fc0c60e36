#!/usr/bin/env bash
# Sets up (installs, configures, builds) when needed and runs every test.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build_dir="${1:-$here/build}"
if [ ! -f "$build_dir/CMakeCache.txt" ]; then
  bash "$here/scripts/setup.sh" "$build_dir"
else
  cmake --build "$build_dir" -j"$(nproc)"
fi
ctest --test-dir "$build_dir" --output-on-failure -j"$(nproc)"
