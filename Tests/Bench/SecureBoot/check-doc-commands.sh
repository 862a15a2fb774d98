#!/usr/bin/env bash
# A page shows the commands the bench runs: every file in COMMANDS appears in DOC, line for line,
# as the indented block after a line "<!-- commands: PATH -->" (PATH relative to REPOSITORY), and
# every such line names one of them, once.
#   check-doc-commands.sh REPOSITORY DOC COMMANDS
set -euo pipefail

source=${1:?usage: check-doc-commands.sh REPOSITORY DOC COMMANDS} doc=$source/${2:?} commands=${3:?}
failures=0
fail() { echo "check-doc-commands.sh: $1" >&2; failures=$((failures + 1)); }
[ -f "$doc" ] || { fail "no page $doc"; exit 1; }

# The block after each marker: its indented lines without the four blanks, up to the first line
# that is neither indented nor empty.
blocks=$(awk '
  /^<!-- commands: .* -->$/ { print "@" $3; inblock = 1; next }
  inblock && /^    / { print substr($0, 5); next }
  inblock && /^$/ { next }
  { inblock = 0 }' "$doc")

shown=()
while IFS= read -r name; do
  [ -n "$name" ] || continue
  shown+=("$name")
  [ -f "$source/$name" ] || { fail "$2 shows $name, which does not exist"; continue; }
  block=$(awk -v n="@$name" '/^@/ { on = ($0 == n); next } on' <<<"$blocks")
  wanted=$(tr -d '\r' <"$source/$name")
  if [ "$block" != "$wanted" ]; then
    fail "$2's block for $name differs from the file (<) and must be its copy (>):"
    diff <(echo "$wanted") <(echo "$block") >&2 || true
  fi
done < <(grep '^@' <<<"$blocks" | cut -c2- || true)

files=("$source/$commands"/*)
[ -e "${files[0]}" ] || fail "no files in $commands"
for file in "${files[@]}"; do
  [ -e "$file" ] || continue
  name=$commands/$(basename "$file")
  count=0
  for seen in "${shown[@]}"; do [ "$seen" != "$name" ] || count=$((count + 1)); done
  [ "$count" -eq 1 ] || fail "$2 shows $name $count times instead of once"
done
[ "$failures" -eq 0 ] || exit 1
echo "$2 shows the bench's commands: ${#shown[@]} blocks"
