#!/usr/bin/env bash
# Runs a command with every folder the library uses (temp, home, data, config,
# cache, runtime and the machine-wide root) moved into a fresh owner-only
# folder, removed afterwards: a test run leaves the caller's folders as they were.
# Usage: run_in_private_root.sh command [argument...]
set -euo pipefail
root="$(mktemp -d "${TMPDIR:-/tmp}/tevlib-test-XXXXXX")"
trap 'rm -rf "$root"' EXIT
mkdir -m 700 "$root/tmp" "$root/home" "$root/data" "$root/config" "$root/cache" "$root/runtime" "$root/machine"
env -u VOR_ENVIRONMENT TMPDIR="$root/tmp" HOME="$root/home" XDG_DATA_HOME="$root/data" \
  XDG_CONFIG_HOME="$root/config" XDG_CACHE_HOME="$root/cache" XDG_RUNTIME_DIR="$root/runtime" \
  TEVLIB_MACHINE_ROOT="$root/machine" "$@"
