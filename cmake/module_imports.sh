#!/bin/sh
# module_imports.sh <module.so> <out-dir> <archive-list>: the symbols the module leaves undefined
# that the archives named in <archive-list> (one a line) define, as a dynamic symbol list
# (exports.list) and as a linker script that keeps them in the program's link (keep.ld).
set -eu
module=$1
out=$2
shift 2
mkdir -p "$out"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
nm -D --undefined-only --format=posix "$module" | awk '{ sub(/@.*/, "", $1); print $1 }' | sort -u >"$tmp/wanted"
# Global definitions only (weak ones too: inline functions the module did not instantiate).
nm --defined-only --extern-only --format=posix $(cat "$1") 2>/dev/null |
  awk 'NF >= 2 && $2 ~ /^[A-Za-z]$/ && $2 !~ /^[UwvN]$/ { print $1 }' | sort -u >"$tmp/held"
comm -12 "$tmp/wanted" "$tmp/held" >"$tmp/imports"
{
  echo "{"
  sed 's/.*/  "&";/' "$tmp/imports"
  echo "};"
} >"$out/exports.list.new"
{
  echo "/* Kept in the program for its window module. */"
  sed 's/.*/EXTERN("&")/' "$tmp/imports"
} >"$out/keep.ld.new"
mv "$out/exports.list.new" "$out/exports.list"
mv "$out/keep.ld.new" "$out/keep.ld"
