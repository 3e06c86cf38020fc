#!/usr/bin/env bash
# scripts/demo.sh installs only some package groups: they must hold what the
# program preset's build needs. Configures that build in a scratch folder,
# takes every program, library and CMake package its cache found, and asks
# dpkg whose each one is: that package must be in one of demo.sh's groups
# or something those packages depend on (or an essential package).
#   check_demo_packages.sh SOURCE_DIR
# Exit 77 (skipped) where dpkg is not there.
set -euo pipefail
source_dir=$1
command -v dpkg-query >/dev/null || exit 77
work=$(mktemp -d "${TESSIC_TEST_TMP:-/tmp}/demo-packages.XXXXXX")
trap 'rm -rf "$work"' EXIT

groups=$(sed -n 's/^groups=(\(.*\))$/\1/p' "$source_dir/scripts/demo.sh")
[ -n "$groups" ] || { echo "FAIL: no groups=(...) line in scripts/demo.sh"; exit 1; }
wanted=()
for group in $groups; do
  while read -r pkg _; do
    case "$pkg" in ''|'#'*) continue;; esac
    wanted+=("${pkg%%:*}")
  done < "$source_dir/scripts/packages.d/$group.txt"
done

# What those packages bring: their dependencies, recursively, as installed.
declare -A allowed=()
queue=("${wanted[@]}")
while [ ${#queue[@]} -gt 0 ]; do
  pkg=${queue[0]}
  queue=("${queue[@]:1}")
  [ -n "${allowed[$pkg]:-}" ] && continue
  allowed[$pkg]=1
  deps=$(dpkg-query -W -f='${Depends}, ${Pre-Depends}' "$pkg" 2>/dev/null || true)
  for dep in $(tr ',|' '\n\n' <<< "$deps" | sed 's/([^)]*)//g; s/:[a-z0-9]*//g' | tr -d ' '); do
    [ -n "$dep" ] && [ -z "${allowed[$dep]:-}" ] && queue+=("$dep")
  done
done
while read -r pkg essential; do
  [ "$essential" = yes ] && allowed[$pkg]=1
done < <(dpkg-query -W -f='${Package} ${Essential}\n')

cmake -S "$source_dir" -B "$work/build" -G Ninja -DTESSIC_BUILD_TESTS=OFF -DTESSIC_BUILD_BENCH=OFF >/dev/null
found=$(grep -E '^[^:#/]+:FILEPATH=/|^[^:#/]+_DIR:PATH=/' "$work/build/CMakeCache.txt" | sed 's/^[^=]*=//')
failures=0
for path in $found; do
  real=$(readlink -f "$path")
  owner=$(dpkg-query -S "$real" 2>/dev/null | head -1 | cut -d: -f1 | cut -d, -f1) || true
  [ -n "$owner" ] || owner=$(dpkg-query -S "$path" 2>/dev/null | head -1 | cut -d: -f1 | cut -d, -f1) || true
  [ -n "$owner" ] || continue  # made by the build or by hand: no package to ask for
  if [ -z "${allowed[$owner]:-}" ]; then
    echo "FAIL: the program's build finds $path, from $owner, which demo.sh's groups ($groups) do not install"
    failures=$((failures + 1))
  fi
done
[ $failures -eq 0 ] && echo "ok: $(wc -w <<< "$found") things found, every one from the groups $groups"
[ $failures -eq 0 ]
