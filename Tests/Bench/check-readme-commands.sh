#!/usr/bin/env bash
# Keeps what README.md and the pages in docs/ show equal to the files the scripts and the bench
# use. Each mode prints one closing line when everything holds, and fails naming the page and line.
#
#   check-readme-commands.sh REPOSITORY commands   every file in Tests/Bench/Shell/Commands/ is
#       shown, line for line, as the indented block after a line
#       "<!-- shell commands: Tests/Bench/Shell/Commands/NAME -->" (a line may name several files,
#       whose lines follow each other in the block), and every such line names files that exist
#   check-readme-commands.sh REPOSITORY packages   every list in Tests/Packages/ is shown once, as
#       the block "apt-get install --no-install-recommends NAME..." after a line
#       "<!-- packages: Tests/Packages/LIST.txt -->"; the tests' list holds the demo's
#   check-readme-commands.sh REPOSITORY links      every relative link of the pages names a file
set -euo pipefail

source=${1:?usage: check-readme-commands.sh REPOSITORY commands|packages|links}
mode=${2:?usage: check-readme-commands.sh REPOSITORY commands|packages|links}
me=check-readme-commands.sh
failures=0
fail() { echo "$me: $1" >&2; failures=$((failures + 1)); }
# grep that finds nothing is fine; grep that fails (status 2) stops the check.
grep_lines() { grep "$@" || [ $? -eq 1 ]; }

pages=()
for page in "$source/README.md" "$source"/docs/*.md; do
  [ -f "$page" ] && pages+=("${page#"$source"/}")
done
[ "${#pages[@]}" -gt 0 ] || { echo "$me: no README.md or docs/*.md under $source" >&2; exit 1; }

# The blocks after each "<!-- KIND: NAME... -->" line of every page, as "@PAGE:LINE NAME..." then
# the block's indented lines without the four blanks, up to the first line that is neither
# indented nor empty.
blocks_of() {
  local kind=$1 page
  for page in "${pages[@]}"; do
    awk -v kind="$kind" -v page="$page" '
      $0 ~ "^<!-- " kind ": .* -->$" {
        names = $0; sub("^<!-- " kind ": ", "", names); sub(" -->$", "", names)
        print "@" page ":" FNR " " names; inblock = 1; next
      }
      inblock && /^    / { print substr($0, 5); next }
      inblock && /^$/ { next }
      { inblock = 0 }' "$source/$page"
  done
}

# Compares each shown block with what its files make of it (the function named by $2, one file
# after the other), and requires every file of the glob $3 to be shown; with $4 = once, exactly once.
check_blocks() {
  local kind=$1 expected_of=$2 glob=$3 how=${4:-} blocks headers where names name block wanted file count seen
  local shown=()
  blocks=$(blocks_of "$kind")
  headers=$(grep_lines '^@' <<<"$blocks")
  while read -r where names; do
    [ -n "$where" ] || continue
    wanted=
    for name in $names; do
      shown+=("$name")
      [ -f "$source/$name" ] || { fail "${where#@} shows $name, which does not exist"; continue 2; }
      wanted+=$("$expected_of" "$source/$name")$'\n'
    done
    wanted=${wanted%$'\n'}
    block=$(awk -v w="$where $names" '/^@/ { on = ($0 == w); next } on' <<<"$blocks")
    if [ "$block" != "$wanted" ]; then
      fail "${where#@}: the block for $names differs from the files (<) and must be their copy (>):"
      diff <(echo "$wanted") <(echo "$block") >&2 || true
    fi
  done <<<"$headers"
  for file in "$source"/$glob; do
    name=${file#"$source"/}
    count=0
    for seen in "${shown[@]}"; do [ "$seen" != "$name" ] || count=$((count + 1)); done
    if [ "$how" = once ]; then
      [ "$count" -eq 1 ] || fail "the pages show $name $count times instead of once"
    else
      [ "$count" -ge 1 ] || fail "the pages do not show $name"
    fi
  done
  checked=${#shown[@]}
}

command_lines() { tr -d '\r' <"$1"; }
# The names as the scripts read them.
package_names() { "$source/Tests/Bench/install-packages.sh" --print --list "$(basename "$1" .txt)"; }
install_line() { echo "apt-get install --no-install-recommends $(package_names "$1" | paste -s -d ' ')"; }

case "$mode" in
  commands)
    check_blocks "shell commands" command_lines "Tests/Bench/Shell/Commands/*.nsh"
    closing="the pages show the bench's shell commands: $checked files in their blocks" ;;
  packages)
    check_blocks packages install_line "Tests/Packages/*.txt" once
    # The tests run the demo's scenario and build what it builds.
    demo=$(package_names "$source/Tests/Packages/demo.txt")
    tests=$(package_names "$source/Tests/Packages/tests.txt")
    for package in $demo; do
      grep -q -x -F "$package" <<<"$tests" ||
        fail "Tests/Packages/tests.txt lacks $package, which the demo needs and the tests run too"
    done
    closing="the pages show the package lists: $checked lists" ;;
  links)
    checked=0
    for page in "${pages[@]}"; do
      folder=$(dirname "$page")
      links=$(grep_lines -n -o -E '\]\([^)#[:space:]][^)[:space:]]*\)' "$source/$page")
      while IFS= read -r link; do
        [ -n "$link" ] || continue
        line=${link%%:*} target=${link#*:\](} target=${target%)}
        case "$target" in *://* | mailto:*) continue ;; esac
        checked=$((checked + 1))
        [ -e "$source/$folder/${target%%#*}" ] || fail "$page:$line: the link $target names no file"
      done <<<"$links"
    done
    closing="the pages' relative links name files: $checked links" ;;
  *) echo "$me: unknown mode $mode" >&2; exit 2 ;;
esac
[ "$failures" -eq 0 ] || exit 1
echo "$closing"
