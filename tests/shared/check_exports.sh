#!/usr/bin/env bash
# The shared library exports exactly two symbols: create_tessic_vtool and the
# batch of several lines' blocks, tessic_handle_record_waves.
set -euo pipefail
lib=$1
exports=$(nm -D --defined-only "$lib" | awk '{print $3}' | grep -v '^$' | sort -u)
if [ "$exports" != "$(printf '%s\n' create_tessic_vtool tessic_handle_record_waves)" ]; then
  echo "unexpected exports of $lib:"; echo "$exports"; exit 1
fi
echo "exports: $exports"
