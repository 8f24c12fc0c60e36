#!/usr/bin/env bash
# The library exports exactly the functions the public header declares.
set -euo pipefail
lib="$1"
header="$2"
exported=$(nm -D --defined-only "$lib" | awk '$2 ~ /^[TtWwVvDdBbRr]$/ {print $3}' | sed 's/@.*//' | sort -u)
declared=$(grep -oE 'TEV_API [^(]*\b(TEV_[A-Za-z0-9]+)\(' "$header" | grep -oE 'TEV_[A-Za-z0-9]+\($' | tr -d '(' | sort -u)
if [ "$(echo "$declared" | wc -l)" -ne 28 ]; then
  echo "header declares $(echo "$declared" | wc -l) functions, expected 28"; exit 1
fi
if [ "$exported" != "$declared" ]; then
  echo "exported symbols differ from the header:"
  diff <(echo "$declared") <(echo "$exported") || true
  exit 1
fi
echo "28 exports, nothing else"
