#!/usr/bin/env bash
# Writes the startup.nsh for one shell session to standard output, from a script in
# Tests/Bench/Shell/:
#   make-startup-nsh.sh Tests/Bench/Shell/persistent-install.nsh >VOLUME/startup.nsh
#
# In the script, "#include NAME" takes the lines of Shell/Commands/NAME (the commands that
# README's install section shows, checked by check-readme-commands.sh), other "#" lines are
# dropped, and each "#boot" line starts the commands of the next boot. A script of several boots
# gets a preamble that picks its boot by the marker files earlier boots left on the disk, since
# the shell runs the same startup.nsh after every reset. Lines end in CR LF.
set -euo pipefail

[ $# -eq 1 ] && [ -f "$1" ] || { echo "usage: make-startup-nsh.sh SCRIPT.nsh" >&2; exit 2; }
script=$1
shell_dir=$(dirname "$0")/Shell/Commands

boots=()
current=
started=0
while IFS= read -r line || [ -n "$line" ]; do
  line=${line%$'\r'}
  case "$line" in
    '#boot')
      [ "$started" -eq 0 ] || boots+=("$current")
      current= started=1
      ;;
    '#include '*)
      name=${line#'#include '}
      [ -f "$shell_dir/$name" ] || { echo "make-startup-nsh.sh: $script includes $name, not in $shell_dir" >&2; exit 1; }
      current+=$(tr -d '\r' <"$shell_dir/$name")$'\n'
      started=1
      ;;
    '#'* | '') ;;
    *) current+=$line$'\n' started=1 ;;
  esac
done <"$script"
boots+=("$current")

{
  if [ "${#boots[@]}" -eq 1 ]; then
    printf '%s' "${boots[0]}"
  else
    echo 'fs0:'
    for ((boot = ${#boots[@]}; boot > 1; boot--)); do
      printf 'if exist zelmo-boot-%d then\n  goto Boot%d\nendif\n' $((boot - 1)) "$boot"
    done
    for ((boot = 1; boot <= ${#boots[@]}; boot++)); do
      [ "$boot" -eq 1 ] || printf ':Boot%d\n' "$boot"
      printf 'echo %d > zelmo-boot-%d\n' "$boot" "$boot"
      printf '%s' "${boots[boot - 1]}"
      printf 'goto End\n'
    done
    echo ':End'
  fi
} | sed -e 's/$/\r/'
