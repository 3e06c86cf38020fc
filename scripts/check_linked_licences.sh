#!/usr/bin/env bash
# Fails when a program or library given loads a shared library that
# scripts/licences/linked.txt denies or does not know. Every library ldd lists
# (the whole tree of dependencies) is looked up by soname; the first line
# whose pattern matches decides.
#   scripts/check_linked_licences.sh FILE...
# LDD names the program that lists the libraries (default ldd).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
list=${TESSIC_LINKED_LIST:-$here/licences/linked.txt}
ldd_program=${LDD:-ldd}
[ $# -gt 0 ] || { echo "usage: $0 FILE..." >&2; exit 2; }

verdicts=() patterns=() licences=()
while read -r verdict pattern licence; do
  case "$verdict" in ''|'#'*) continue;; esac
  verdicts+=("$verdict") patterns+=("$pattern") licences+=("$licence")
done < "$list"

status=0
for file in "$@"; do
  if ! out=$("$ldd_program" "$file" 2>&1); then
    echo "check_linked_licences: $file: ldd failed: $out" >&2
    status=1
    continue
  fi
  while read -r name arrow target _; do
    [ -n "$name" ] || continue
    case "$name" in statically|not) continue;; esac  # "statically linked", "not a dynamic executable"
    if [ "${arrow:-}" = "=>" ] && [ "${target:-}" = not ]; then
      echo "check_linked_licences: $file needs $name, which is not found" >&2
      status=1
      continue
    fi
    soname=${name##*/}
    found=""
    for i in "${!patterns[@]}"; do
      # shellcheck disable=SC2053  # the pattern is a glob on purpose
      if [[ $soname == ${patterns[$i]} ]]; then found=$i; break; fi
    done
    if [ -z "$found" ]; then
      echo "check_linked_licences: $file loads $soname, whose licence is not in $list" >&2
      status=1
    elif [ "${verdicts[$found]}" != allow ]; then
      echo "check_linked_licences: $file loads $soname (${licences[$found]}): not allowed in what we ship" >&2
      status=1
    fi
  done <<< "$out"
done
[ $status -ne 0 ] || echo "check_linked_licences: $# file(s), every library allowed"
exit $status
