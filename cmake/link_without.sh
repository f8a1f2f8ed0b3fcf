#!/bin/sh
# link_without.sh <list> -- <link command...>: runs the link command without the archives named,
# one absolute path a line, in <list>. The command runs in the build directory, which relative
# paths on it are relative to.
set -eu
list=$1
shift 2
for arg; do
  shift
  case $arg in
    *.a) case $arg in /*) path=$arg ;; *) path=$PWD/$arg ;; esac
         if grep -qxF -- "$path" "$list"; then continue; fi ;;
  esac
  set -- "$@" "$arg"
done
exec "$@"
