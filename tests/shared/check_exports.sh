#!/usr/bin/env bash
# The shared library exports exactly one symbol: create_tessic_vtool.
set -euo pipefail
lib=$1
exports=$(nm -D --defined-only "$lib" | awk '{print $3}' | grep -v '^$' | sort -u)
if [ "$exports" != "create_tessic_vtool" ]; then
  echo "unexpected exports of $lib:"; echo "$exports"; exit 1
fi
echo "exports: $exports"
