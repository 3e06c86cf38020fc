#!/usr/bin/env bash
# Runs some cases of a test program as an unprivileged user, for the cases
# that permissions must stop (an unreadable file, a read-only folder): they
# skip themselves under root, where permissions bind nothing, and the suite
# runs as root in CI. The program is copied to a scratch folder of the user's
# (the build tree may lie where the user cannot reach), and run there.
#
#   run_unprivileged.sh USER PROGRAM GTEST_FILTER
#
# Exit 77 (a skip) when not root (the cases then run in the program's own
# test) or when the user does not exist (scripts/setup.sh creates it);
# otherwise the program's status, and a failure when any case skipped.
set -uo pipefail
user=$1 program=$2 filter=$3
if [ "$(id -u)" -ne 0 ]; then
  echo "not root: these cases run unprivileged in the program's own test"
  exit 77
fi
if ! id -u "$user" >/dev/null 2>&1; then
  echo "no user $user to run as (scripts/setup.sh creates it)"
  exit 77
fi
if ! command -v setpriv >/dev/null; then
  echo "no setpriv to run as $user"
  exit 77
fi
# In /tmp, which every user can reach (TMPDIR may be a folder of root's).
scratch=$(mktemp -d /tmp/tessic-unprivileged.XXXXXX)
trap 'rm -rf "$scratch"' EXIT
cp "$program" "$scratch/"
mkdir "$scratch/tmp" "$scratch/home"
chown -R "$user:" "$scratch"
chmod 755 "$scratch"
output=$(cd "$scratch" && TESSIC_TEST_TMP="$scratch/tmp" HOME="$scratch/home" \
  setpriv --reuid="$user" --regid="$(id -g "$user")" --clear-groups \
  "$scratch/$(basename "$program")" --gtest_filter="$filter" 2>&1)
status=$?
printf '%s\n' "$output"
if [ "$status" -ne 0 ]; then exit "$status"; fi
if grep -q '^\[  SKIPPED \]' <<<"$output" || ! grep -q '^\[  PASSED  \]' <<<"$output"; then
  echo "run as $user, a case still skipped or none ran"
  exit 1
fi
