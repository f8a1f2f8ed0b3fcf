#!/usr/bin/env bash
# tools/check_layers passes on the tree, and fails on each include planted against the order in a
# copy of it: upward, sideways (same level), and from a folder the table does not know.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
check=$root/tools/check_layers
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

"$check" >/dev/null

expect_fault() {  # <what> <text the report must hold>
    local out
    if out=$("$check" --src "$work/src" 2>&1); then
        echo "FAIL: $1 was not reported"; exit 1
    fi
    grep -qF -- "$2" <<<"$out" || { echo "FAIL: $1: report lacks '$2':"; echo "$out"; exit 1; }
    echo "ok: $1"
}

fresh_copy() { rm -rf "$work/src"; cp -r "$root/desktop-app/src" "$work/src"; }

fresh_copy
echo '#include "program/program.hpp"' >>"$work/src/delivery/gate.hpp"
expect_fault "an upward include" "delivery/gate.hpp:"

fresh_copy
echo '#include "llm/llm_config.hpp"' >>"$work/src/shell/dotenv.cpp"
expect_fault "an include on the same level" "includes llm/ (level 4) from shell/ (level 4)"

fresh_copy
mkdir "$work/src/newcomer" && echo '#include "app_core/app_identity.hpp"' >"$work/src/newcomer/a.cpp"
expect_fault "a folder the table lacks" "newcomer/: not in"
