#!/usr/bin/env bash
# Installs a built tree into a staging prefix and builds the C session example
# against the installed files twice, with pkg-config and with find_package,
# running each build. It installs under umask 002, as many users' own
# accounts do, and checks that the installed tree keeps its own modes and that
# the installed library reads the settings file beside it.
# Usage: check_install.sh [build-dir]
set -euo pipefail
umask 002
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build_dir="${1:-$here/build}"

work="$(mktemp -d)"
# cmake --install writes its list of installed files into the build folder:
# the manifest of a real install (root's, after a system-wide one) is set
# aside within that folder, which keeps its owner, and put back at the end.
manifest="$build_dir/install_manifest.txt"
kept_manifest="$build_dir/install_manifest.txt.kept-by-check-install"
finish() {
  if [ -e "$kept_manifest" ]; then mv -f "$kept_manifest" "$manifest"; else rm -f "$manifest"; fi
  rm -rf "$work"
}
trap finish EXIT
if [ -e "$manifest" ]; then mv "$manifest" "$kept_manifest"; fi
stage="$work/stage"
cmake --install "$build_dir" --prefix "$stage"
libdir="$(dirname "$(find "$stage" -name 'libtevlib.so' -print -quit)")"

echo "== the installed tree's modes"
find "$stage" -printf '%m %p\n'
# Folders 0755, files 0644, the library itself 0755 (links have no mode).
wrong="$(find "$stage" \( -type d ! -perm 0755 \) -o \( -type f -name 'libtevlib.so.*' ! -perm 0755 \) \
  -o \( -type f ! -name 'libtevlib.so.*' ! -perm 0644 \))"
[ -z "$wrong" ] || { echo "installed with the wrong mode:" >&2; echo "$wrong" >&2; exit 1; }

# The examples keep their files in a private root, away from the real home.
mkdir -m 700 "$work/root" "$work/root/tmp" "$work/root/home" "$work/root/data" "$work/root/machine" \
  "$work/root/runtime"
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

# A session reads the settings: a file the library does not trust is logged
# as not used, so the installed one, seen as untrusted once its folder is made
# writable by others (a group of the owner alone would still be trusted), must
# be used without that line as installed.
settings_refusals() {
  rm -f "$work/root/tmp/Zolan.log"
  run_example env LD_LIBRARY_PATH="$libdir" "$work/tev_example_pkg_config" >/dev/null
  iconv -f UTF-16LE -t UTF-8 "$work/root/tmp/Zolan.log" | grep -c "Settings file $libdir/tevlib.conf not used" || true
}
echo "== the installed library reads its tevlib.conf"
chmod o+w "$libdir"
[ "$(settings_refusals)" -gt 0 ] || { echo "the library did not look for $libdir/tevlib.conf" >&2; exit 1; }
chmod o-w "$libdir"
[ "$(settings_refusals)" -eq 0 ] || { echo "the installed library did not use $libdir/tevlib.conf" >&2; exit 1; }

echo "== the session example, built with find_package(tevlib)"
cmake -S "$here/examples/installed" -B "$work/find_package" -DCMAKE_PREFIX_PATH="$stage" \
  -DCMAKE_C_FLAGS="-Wall -Wextra -Werror" >/dev/null
cmake --build "$work/find_package"
loads_staged_library "$work/find_package/tev_example"
run_example "$work/find_package/tev_example"
