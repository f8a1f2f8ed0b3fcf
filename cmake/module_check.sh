#!/bin/sh
# module_check.sh <program> <module.so>: fails, naming them, if the module leaves undefined any
# symbol that neither the program exports nor a library the module loads defines (a symbol that
# would otherwise fail only when the window first calls it).
set -eu
program=$1
module=$2
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
# Strong undefined references only: weak ones may stay unresolved.
nm -D --undefined-only --format=posix "$module" | awk '$2 == "U" { sub(/@.*/, "", $1); print $1 }' | sort -u >"$tmp/wanted"
{
  nm -D --defined-only --format=posix "$program"
  ldd "$module" | awk '$2 == "=>" && $3 ~ /^\// { print $3 } $1 ~ /^\// { print $1 }' |
    while read -r lib; do nm -D --defined-only --format=posix "$lib"; done
} | awk '{ sub(/@.*/, "", $1); print $1 }' | sort -u >"$tmp/found"
comm -23 "$tmp/wanted" "$tmp/found" >"$tmp/missing"
if [ -s "$tmp/missing" ]; then
  echo "$module needs symbols that $program does not export:" >&2
  head -n 20 "$tmp/missing" >&2
  exit 1
fi
