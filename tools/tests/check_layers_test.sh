#!/usr/bin/env bash
# tools/check_layers passes on the tree, and fails on each include planted against the order in a
# copy of it: upward (in each spelling of an include), sideways (same level), from a folder the
# table does not know, a module entry included outside program/ and main/, and a reader of the
# state registry that is not on its list (or a listed one that stopped reading it).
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

expect_clean() {  # <what>
    local out
    out=$("$check" --src "$work/src" 2>&1) || { echo "FAIL: $1 was reported:"; echo "$out"; exit 1; }
    echo "ok: $1"
}

fresh_copy() { rm -rf "$work/src"; cp -r "$root/desktop-app/src" "$work/src"; }

fresh_copy
echo '#include "program/program.hpp"' >>"$work/src/delivery/gate.hpp"
expect_fault "an upward include" "delivery/gate.hpp:"

fresh_copy
echo '#include "llm/llm_config.hpp"' >>"$work/src/shell/deep_link.cpp"
expect_fault "an include on the same level" "includes llm/ (level 4) from shell/ (level 4)"

fresh_copy
mkdir "$work/src/newcomer" && echo '#include "app_core/app_identity.hpp"' >"$work/src/newcomer/a.cpp"
expect_fault "a folder the table lacks" "newcomer/: not in"

# Every spelling of an upward include is read.
for include in '#include <program/program.hpp>' '#include"program/program.hpp"' \
    '#  include "program/program.hpp"' '#include "../program/program.hpp"'; do
    fresh_copy
    echo "$include" >>"$work/src/delivery/gate.hpp"
    expect_fault "an upward include spelled $include" "delivery/gate.hpp:"
done

fresh_copy
echo '#include "../../program/program.hpp"' >>"$work/src/shell/deep_link.cpp"
expect_fault "a relative include that leaves the tree" 'includes "../../program/program.hpp", which leaves'

# A relative include inside its own folder, and one downwards, are in order.
fresh_copy
mkdir -p "$work/src/voice_input/inner"
echo '#include "../state.hpp"' >"$work/src/voice_input/inner/a.cpp"
echo '#include "../../delivery/gate.hpp"' >>"$work/src/voice_input/inner/a.cpp"
expect_clean "relative includes in order"

# Only program/ and main/ include a module entry (and its own folder).
fresh_copy
echo '#pragma once' >"$work/src/delivery/module.hpp"
echo '#include "delivery/module.hpp"' >"$work/src/voice_input/planted.cpp"
expect_fault "a module entry included by a feature" "includes delivery/module.hpp: only program/ and main/"
fresh_copy
echo '#pragma once' >"$work/src/delivery/module.hpp"
echo '#include "delivery/module.hpp"' >"$work/src/delivery/planted.cpp"
echo '#include <delivery/module.hpp>' >>"$work/src/program/program.cpp"
echo '#include "delivery/module.hpp"' >>"$work/src/main/main.cpp"
expect_clean "a module entry included by its own folder, program/ and main/"

# The state registry: only the listed readers outside app_core/ and program/, and the list shrinks.
fresh_copy
echo '#include "base/state_registry.hpp"' >"$work/src/delivery/planted.hpp"
expect_fault "a reader of the registry not on the list" \
    "delivery/planted.hpp:1: includes base/state_registry.hpp and is not on"
fresh_copy
echo '#include<base/state_registry.hpp>' >"$work/src/delivery/planted.hpp"
expect_fault "a reader of the registry spelled with <>" \
    "delivery/planted.hpp:1: includes base/state_registry.hpp and is not on"
fresh_copy
listed=$(grep -v '^#' "$root/tools/state_registry_readers.txt" | head -n 1)
sed -i '/base\/state_registry.hpp/d' "$work/src/$listed"
expect_fault "a listed reader that stopped reading the registry" \
    "$listed no longer includes base/state_registry.hpp: take it off the list"
fresh_copy
echo '#include "base/state_registry.hpp"' >>"$work/src/app_core/app_identity.hpp"
expect_clean "app_core/ reading the registry"
