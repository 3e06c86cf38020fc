#!/usr/bin/env bash
# The licence check of linked libraries, on the built program and on made-up
# ldd listings: each case, the status the check must end with.
#   check_linked_licences_cases.sh CHECKER PROGRAM...
set -euo pipefail
checker=$1
shift
work=$(mktemp -d "${TESSIC_TEST_TMP:-/tmp}/linked-licences.XXXXXX")
trap 'rm -rf "$work"' EXIT
# A stand-in for ldd printing the listing in $work/listing.
printf '#!/bin/sh\ncat "%s/listing"\n' "$work" > "$work/ldd"
chmod +x "$work/ldd"
failures=0

expect() {  # expect STATUS DESCRIPTION LISTING
  local want=$1 what=$2 got=0
  printf '%b' "$3" > "$work/listing"
  LDD="$work/ldd" "$checker" /bin/true > "$work/out" 2>&1 || got=$?
  if [ "$got" != "$want" ]; then
    echo "FAIL: $what: status $got, not $want"; cat "$work/out"; failures=$((failures + 1))
  else
    echo "ok: $what"
  fi
}

ok_lines='\tlinux-vdso.so.1 (0x00007ffd)\n\tlibsndfile.so.1 => /lib/x86_64-linux-gnu/libsndfile.so.1 (0x1)\n\t/lib64/ld-linux-x86-64.so.2 (0x2)\n'
expect 0 "allowed libraries only" "$ok_lines"
expect 1 "a GPL-only library among them" "$ok_lines\tlibfftw3.so.3 => /lib/x86_64-linux-gnu/libfftw3.so.3 (0x3)\n"
expect 1 "a library no line knows" "$ok_lines\tlibmystery.so.7 => /usr/lib/libmystery.so.7 (0x4)\n"
expect 1 "a library not found" "$ok_lines\tlibsoxr.so.0 => not found\n"
expect 0 "a static program" "\tstatically linked\n"

# The real programs, as built.
for file in "$@"; do
  if "$checker" "$file"; then echo "ok: $file"; else echo "FAIL: $file"; failures=$((failures + 1)); fi
done
[ $failures -eq 0 ]
