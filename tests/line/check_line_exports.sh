#!/usr/bin/env bash
# libtessic_line exports exactly the functions its header declares: each
# TESSIC_LINE_API function, and nothing else (no C++ symbol of the code
# underneath, no symbol of the tool).
#   check_line_exports.sh <libtessic_line.so> <tessic_line.h>
set -euo pipefail
lib=$1 header=$2
exports=$(nm -D --defined-only "$lib" | awk '{print $3}' | grep -v '^$' | sort -u)
declared=$(grep -o '^TESSIC_LINE_API [^(]*(' "$header" | sed 's/($//; s/.*[ *]//' | sort -u)
if [ "$exports" != "$declared" ]; then
  echo "exports of $lib differ from the functions $header declares:"
  diff <(echo "$declared") <(echo "$exports") || true
  exit 1
fi
echo "exports: $(echo "$exports" | wc -l) functions, those of the header"
