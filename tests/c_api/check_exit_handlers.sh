#!/usr/bin/env bash
# exit() runs every registered destructor while detached request workers still
# run, so the library registers exactly one: the shut-down announcement, which
# destroys nothing. Any other function that registers one (a static object with
# a destructor) names an object that a worker could use after its destruction.
set -euo pipefail
lib="$1"
registering=$(objdump -d -C --no-show-raw-insn "$lib" |
  awk '/^[0-9a-f]+ <.*>:$/ { fn = $0; sub(/^[0-9a-f]+ </, "", fn); sub(/>:$/, "", fn) }
       /(call|jmp).*<__cxa_atexit@plt>/ { print fn }' | sort -u)
expected="_GLOBAL__sub_I_library_state.cpp"
if [ "$registering" != "$expected" ]; then
  echo "functions that register exit-time destructors (expected only $expected):"
  echo "$registering"
  exit 1
fi
echo "one exit-time destructor: the shut-down announcement"
