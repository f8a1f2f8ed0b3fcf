#!/usr/bin/env bash
# tools/check_unreached passes on the tree, and in a copy of it fails on a function planted where
# nothing names it (in a source file and in a header, free and member), on one only a test names,
# and on a line of the allow-list whose function is reached again; a planted function that the
# product calls passes.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
check=$root/tools/check_unreached
allow=$root/tools/unreached_allowed.txt
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

"$check" >/dev/null

fresh_copy() {
    rm -rf "$work/tree"
    mkdir -p "$work/tree/desktop-app"
    # A tree of links to the sources; a file the test plants into becomes its own copy first.
    cp -rs "$root/desktop-app/src" "$work/tree/desktop-app/src"
    for top in libs platform quor-pallo-core quor-voice-pack; do cp -rs "$root/$top" "$work/tree/$top"; done
    cp "$allow" "$work/allowed.txt"
}

own() {  # <path under the copy>: the file, no longer a link to the tree's
    local path=$work/tree/$1
    if [ -L "$path" ]; then cp --remove-destination "$(readlink "$path")" "$path"; fi
    echo "$path"
}

run() { "$check" --root "$work/tree" --allow "$work/allowed.txt" 2>&1; }

expect_fault() {  # <what> <text the report must hold>: in the report of the planted copy
    grep -qF -- "$2" <<<"$report" || { echo "FAIL: $1: report lacks '$2':"; echo "$report"; exit 1; }
    echo "ok: $1"
}

# One copy holds every planted fault; each must be reported.
fresh_copy
cat >>"$(own desktop-app/src/shell/deep_link.cpp)" <<'CPP'
namespace orvane::shell {
int planted_unused_helper(int value) { return value + 1; }
}
CPP
cat >>"$(own libs/base/include/base/result.hpp)" <<'CPP'
struct PlantedHolder {
    [[nodiscard]] const std::string& planted_unused_accessor() const noexcept { return text_; }
    std::string text_;
};
CPP
echo 'int planted_tested_only(int value) { return value; }' >>"$(own platform/src/linux/thread.cpp)"
mkdir -p "$work/tree/platform/tests"
echo 'int probe() { return planted_tested_only(1); }' >"$work/tree/platform/tests/planted_test.cpp"
# One reader, no pipe: awk leaving at the first line would end a writer before it with SIGPIPE,
# which pipefail turns into this test's failure.
first=$(awk '!/^#/ && NF {print $1; exit}' "$allow")
if [ -n "$first" ]; then
    file=$(grep -E "^$first[[:space:]]" "$allow" | sed 's/.*# *//; s/:.*//')
    printf '\nnamespace planted { void reach_it() { (void)&%s; } }\n' "$first" >>"$(own "$file")"
fi
if report=$(run); then echo "FAIL: the planted faults were not reported"; exit 1; fi
expect_fault "an unused free function" "desktop-app/src/shell/deep_link.cpp:"
expect_fault "an unused member defined in a header" "planted_unused_accessor is defined and nothing"
expect_fault "a function only a test calls" "planted_tested_only is defined and nothing"
[ -z "$first" ] || expect_fault "an allow-list line whose function is reached again" \
    "$first is no longer unreached (reached, or gone): take it off"

# A planted function the product calls is reached (its caller stands on the list).
fresh_copy
cat >>"$(own desktop-app/src/shell/deep_link.cpp)" <<'CPP'
namespace orvane::shell {
static int planted_reached_helper(int value) { return value + 1; }
int planted_caller_of_it(int value) { return planted_reached_helper(value); }
}
CPP
echo 'planted_caller_of_it  # the planted caller itself' >>"$work/allowed.txt"
out=$(run) || { echo "FAIL: a function the product calls was reported:"; echo "$out"; exit 1; }
echo "ok: a function the product calls"
