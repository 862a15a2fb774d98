#!/usr/bin/env bash
# README's install section shows the shell commands the bench runs: every file in
# Tests/Bench/Shell/Commands/ appears there, line for line, as the indented block after a line
# "<!-- shell commands: Tests/Bench/Shell/Commands/NAME -->", and every such line names one.
#   check-readme-commands.sh REPOSITORY
set -euo pipefail

source=${1:?usage: check-readme-commands.sh REPOSITORY}
readme=$source/README.md
failures=0
fail() { echo "check-readme-commands.sh: $1" >&2; failures=$((failures + 1)); }

# The block after each marker: its indented lines without the four blanks, up to the first
# line that is neither indented nor empty.
blocks=$(awk '
  /^<!-- shell commands: .* -->$/ { name = $4; print "@" name; inblock = 1; next }
  inblock && /^    / { print substr($0, 5); next }
  inblock && /^$/ { next }
  { inblock = 0 }' "$readme")

shown=()
while IFS= read -r name; do
  shown+=("$name")
  [ -f "$source/$name" ] || { fail "README shows $name, which does not exist"; continue; }
  block=$(awk -v n="@$name" '/^@/ { on = ($0 == n) ; next } on' <<<"$blocks")
  wanted=$(tr -d '\r' <"$source/$name")
  if [ "$block" != "$wanted" ]; then
    fail "README's block for $name differs from the file (<) and must be its copy (>):"
    diff <(echo "$wanted") <(echo "$block") >&2 || true
  fi
done < <(grep '^@' <<<"$blocks" | cut -c2-)

for file in "$source"/Tests/Bench/Shell/Commands/*.nsh; do
  name=Tests/Bench/Shell/Commands/$(basename "$file")
  count=0
  for seen in "${shown[@]}"; do [ "$seen" != "$name" ] || count=$((count + 1)); done
  [ "$count" -eq 1 ] || fail "README shows $name $count times instead of once"
done
[ "$failures" -eq 0 ] || exit 1
echo "README shows the bench's shell commands: ${#shown[@]} blocks"
