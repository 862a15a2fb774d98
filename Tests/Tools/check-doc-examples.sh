#!/usr/bin/env bash
# The zelmo-boot examples in the pages are what the tool prints. After a line
#   <!-- zelmo-boot example in FOLDER -->
# comes an indented block: "$ COMMAND", then the output. COMMAND runs under bash in FOLDER (from
# the repository), with the built zelmo-boot first on PATH, standard error after standard
# output; the rest of the block must be its output, line for line.
#   check-doc-examples.sh [--update] REPOSITORY ZELMO_BOOT PAGE...
# --update rewrites each block's output from the tool instead.
set -euo pipefail

update=0
if [ "${1:-}" = --update ]; then update=1; shift; fi
source=${1:?usage: check-doc-examples.sh [--update] REPOSITORY ZELMO_BOOT PAGE...}
tool=${2:?usage: check-doc-examples.sh [--update] REPOSITORY ZELMO_BOOT PAGE...}
shift 2
[ $# -gt 0 ] || { echo "check-doc-examples.sh: no page given" >&2; exit 2; }
bin=$(mktemp -d)
trap 'rm -rf "$bin"' EXIT
ln -s "$(realpath "$tool")" "$bin/zelmo-boot"

failures=0
examples=0
run() { (cd "$source/$1" && PATH=$bin:$PATH bash -c "$2" 2>&1) | sed 's/[[:space:]]*$//' || true; }

for page in "$@"; do
  file=$source/$page
  out=$(mktemp)
  found=0
  # States: text, between the marker and the block, inside the block.
  state=text folder= command= block=()
  finish() {
    local got wanted
    got=$(run "$folder" "$command")
    wanted=$(printf '%s\n' "${block[@]+"${block[@]}"}" | sed -e :a -e '/^\n*$/{$d;N;ba' -e '}')
    if [ "$update" -eq 1 ]; then
      printf '    $ %s\n' "$command" >>"$out"
      sed 's/^\(.\)/    \1/' <<<"$got" >>"$out"
      echo >>"$out"
    elif [ "$got" != "$wanted" ]; then
      echo "check-doc-examples.sh: $page: the output of \"$command\" (>) is not the page's (<):" >&2
      diff <(echo "$wanted") <(echo "$got") >&2 || true
      failures=$((failures + 1))
    fi
    examples=$((examples + 1))
    found=$((found + 1))
  }
  while IFS= read -r line || [ -n "$line" ]; do
    if [ "$state" = block ]; then
      if [ -z "$line" ] || [ "${line:0:4}" = "    " ]; then
        block+=("${line:4}")
        continue
      fi
      finish
      state=text
    fi
    if [ "$state" = marker ]; then
      if [ -z "$line" ]; then
        [ "$update" -eq 0 ] || echo >>"$out"
        continue
      fi
      if [ "${line:0:6}" != '    $ ' ]; then
        echo "check-doc-examples.sh: $page: no \"    \$ COMMAND\" after the marker for $folder" >&2
        failures=$((failures + 1))
        state=text
      else
        command=${line:6}
        block=()
        state=block
        continue
      fi
    fi
    if [[ "$line" =~ ^'<!-- zelmo-boot example in '(.+)' -->'$ ]]; then
      folder=${BASH_REMATCH[1]}
      state=marker
    fi
    [ "$update" -eq 0 ] || printf '%s\n' "$line" >>"$out"
  done <"$file"
  [ "$state" != block ] || finish
  if [ "$update" -eq 1 ]; then
    mv "$out" "$file"
  else
    rm -f "$out"
  fi
  [ "$found" -gt 0 ] || { echo "check-doc-examples.sh: $page holds no zelmo-boot example" >&2; failures=$((failures + 1)); }
done
[ "$failures" -eq 0 ] || exit 1
echo "checked $examples zelmo-boot examples"
