#!/usr/bin/env bash
# libtessic_line exports exactly the functions its header declares: each
# TESSIC_LINE_API function, and nothing else (no C++ symbol of the code
# underneath, no symbol of the tool), each with its version.
#   check_line_exports.sh <libtessic_line.so> <tessic_line.h>
set -euo pipefail
lib=$1 header=$2
# Each under the version node TESSIC_LINE_1.0 (the version script's), which
# is itself listed as an absolute symbol.
nodes=$(nm -D --defined-only "$lib" | awk '$2 == "A" {print $3}' | sort -u)
if [ "$nodes" != "TESSIC_LINE_1.0" ]; then
  echo "version nodes of $lib: ${nodes:-none}, expected TESSIC_LINE_1.0"; exit 1
fi
unversioned=$(nm -D --defined-only "$lib" | awk '$2 != "A" && $3 !~ /@@?TESSIC_LINE_1\.0$/ {print $3}')
if [ -n "$unversioned" ]; then
  echo "exports of $lib outside the version node TESSIC_LINE_1.0:"; echo "$unversioned"; exit 1
fi
exports=$(nm -D --defined-only "$lib" | awk '$2 != "A" {print $3}' | sed 's/@.*//' | grep -v '^$' | sort -u)
declared=$(grep -o '^TESSIC_LINE_API [^(]*(' "$header" | sed 's/($//; s/.*[ *]//' | sort -u)
if [ "$exports" != "$declared" ]; then
  echo "exports of $lib differ from the functions $header declares:"
  diff <(echo "$declared") <(echo "$exports") || true
  exit 1
fi
echo "exports: $(echo "$exports" | wc -l) functions, those of the header"
