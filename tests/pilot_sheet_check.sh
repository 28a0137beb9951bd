#!/usr/bin/env bash
# The pilot's sheet says all that the README's pilot text says: its paragraph for a pilot and
# "Run it on the goggles" but for "Build the binary". Every code span there (commands, log
# lines, refusals, lists, status figures), every line of its code blocks and every rule of the
# sweep list must be in the sheet, whitespace aside; building the binary must not.
#
#   pilot_sheet_check.sh README.md SHEET WORK_DIR
set -uo pipefail
readme=$1
sheet=$2
work=$3
rm -rf "$work"
mkdir -p "$work"

fail() {
    echo "pilot's sheet: $*" >&2
    exit 1
}
squeeze() { tr -s ' \n\t' '   '; }

[ -s "$sheet" ] || fail "no sheet $sheet"
awk '/^\*\*For a pilot\.\*\*/ { par = 1 } par { print; if ($0 == "") par = 0; next }
     /^## / { run = ($0 == "## Run it on the goggles"); skip = 0; next }
     run && /^### / { skip = ($0 == "### Build the binary") }
     run && !skip' "$readme" >"$work/pilot.md"
[ -s "$work/pilot.md" ] || fail "no pilot sections found in $readme"
flat=$(squeeze <"$sheet")
grep -q "^Build the binary$" "$sheet" && fail "the sheet holds the section for building the binary"
spans=0
while IFS= read -r span; do
    span=${span//\\|/|}
    span=${span% }
    [ -n "$span" ] || continue
    spans=$((spans + 1))
    [[ $flat == *"$span"* ]] || fail "the sheet lacks the README's \"$span\""
done < <(awk '/^```/ { code = !code; next } !code' "$work/pilot.md" | squeeze |
    grep -o '`[^`]*`' | tr -d '`')
# And every line of its code blocks.
while IFS= read -r line; do
    [ -n "$line" ] || continue
    spans=$((spans + 1))
    [[ $flat == *"$line"* ]] || fail "the sheet lacks the README's command \"$line\""
done < <(awk '/^```/ { code = !code; next }
               code { gsub(/[ \t]+/, " "); sub(/^ /, ""); sub(/ $/, ""); print }' "$work/pilot.md")
rules=$(awk '/^### The sweep list$/ { on = 1; next } on && /^##/ { on = 0 }
             on && /^- / { if (rule != "") print rule; rule = $0; next }
             on && rule != "" && /^  / { rule = rule " " $0; next }
             on && rule != "" { print rule; rule = "" }' "$readme")
[ -n "$rules" ] || fail "no sweep-list rules found in the README"
while IFS= read -r rule; do
    rule=$(squeeze <<<"${rule//\`/}")
    rule=${rule% }
    [[ $flat == *"$rule"* ]] || fail "the sheet lacks the sweep-list rule \"$rule\""
done <<<"$rules"
echo "the pilot's sheet holds the README's $spans code spans and lines and $(wc -l <<<"$rules") sweep-list rules"
