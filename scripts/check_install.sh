#!/usr/bin/env bash
# Installs a built tree into a staging prefix and builds the C session example
# against the installed files twice, with pkg-config and with find_package,
# running each build. Usage: check_install.sh [build-dir]
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build_dir="${1:-$here/build}"

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
stage="$work/stage"
cmake --install "$build_dir" --prefix "$stage"
libdir="$(dirname "$(find "$stage" -name 'libtevlib.so' -print -quit)")"

# The examples keep their files in a private root, away from the real home.
mkdir -p "$work/root/tmp" "$work/root/home" "$work/root/data" "$work/root/machine"
mkdir -m 700 "$work/root/runtime"
# Each build must load the staged library, not one of the build tree.
loads_staged_library() {
  env LD_LIBRARY_PATH="${2:-}" ldd "$1" | grep -q "libtevlib.so.10 => $libdir/" ||
    { echo "$1 does not load the installed libtevlib.so" >&2; exit 1; }
}
run_example() {
  env TMPDIR="$work/root/tmp" HOME="$work/root/home" XDG_DATA_HOME="$work/root/data" \
    XDG_RUNTIME_DIR="$work/root/runtime" TEVLIB_MACHINE_ROOT="$work/root/machine" "$@"
}

echo "== the session example, built with pkg-config"
PKG_CONFIG_PATH="$libdir/pkgconfig" \
  "${CC:-cc}" -std=c99 -Wall -Wextra -Werror -o "$work/tev_example_pkg_config" "$here/examples/tev_example.c" \
  $(PKG_CONFIG_PATH="$libdir/pkgconfig" pkg-config --cflags --libs tevlib)
loads_staged_library "$work/tev_example_pkg_config" "$libdir"
run_example env LD_LIBRARY_PATH="$libdir" "$work/tev_example_pkg_config"

echo "== the session example, built with find_package(tevlib)"
cmake -S "$here/examples/installed" -B "$work/find_package" -DCMAKE_PREFIX_PATH="$stage" \
  -DCMAKE_C_FLAGS="-Wall -Wextra -Werror" >/dev/null
cmake --build "$work/find_package"
loads_staged_library "$work/find_package/tev_example"
run_example "$work/find_package/tev_example"
