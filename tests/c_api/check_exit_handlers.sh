#!/usr/bin/env bash
# exit() runs every registered destructor while detached request workers still
# run, so the library registers exactly one: the shut-down announcement, which
# destroys nothing. Any other registration (a static object with a destructor)
# names an object that a worker could use after its destruction.
set -euo pipefail
lib="$1"
# One line per place that registers a destructor, named by its function.
sites=$(objdump -d -C --no-show-raw-insn "$lib" |
  awk '/^[0-9a-f]+ <.*>:$/ { fn = $0; sub(/^[0-9a-f]+ </, "", fn); sub(/>:$/, "", fn) }
       /(call|jmp).*<__cxa_atexit@plt>/ { print fn }')
# An optimised build names the announcement's translation unit; a debug build
# registers it from the unit's static-initialisation function.
if [ "$(printf '%s\n' "$sites" | grep -c .)" -ne 1 ] ||
   ! printf '%s\n' "$sites" | grep -qE '^(_GLOBAL__sub_I_library_state\.cpp|__static_initialization_and_destruction_0\(int, int\))$'; then
  echo "places that register exit-time destructors (expected only the shut-down announcement):"
  printf '%s\n' "$sites"
  exit 1
fi
echo "one exit-time destructor: the shut-down announcement"
