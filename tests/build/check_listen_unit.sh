#!/usr/bin/env bash
# The listen service's template unit as systemd reads it: an instance of it
# verifies (every directive known, the program there), and the sandbox keeps
# the sound devices reachable while closing the rest.
#   check_listen_unit.sh SYSTEMD_ANALYZE UNIT PROGRAM
set -euo pipefail
analyze=$1 unit=$2 program=$3
work=$(mktemp -d "${TESSIC_TEST_TMP:-/tmp}/listen-unit.XXXXXX")
trap 'rm -rf "$work"' EXIT
# The unit names the installed program; point an instance at the built one.
sed "s|^ExecStart=[^ ]*|ExecStart=$program|" "$unit" > "$work/tessic-vtool-listen@test.service"
failures=0
if ! out=$(SYSTEMD_LOG_LEVEL=warning "$analyze" verify --man=no "$work/tessic-vtool-listen@test.service" 2>&1); then
  echo "FAIL: systemd-analyze verify: $out"; failures=$((failures + 1))
elif grep -q 'tessic-vtool-listen' <<< "$out"; then
  echo "FAIL: systemd-analyze verify warns: $out"; failures=$((failures + 1))
fi
for line in DevicePolicy=closed "DeviceAllow=char-alsa rw" SupplementaryGroups=audio DynamicUser=yes \
            ProtectSystem=strict NoNewPrivileges=yes "EnvironmentFile=/"; do
  grep -q "^$line" "$unit" || { echo "FAIL: no $line"; failures=$((failures + 1)); }
done
grep -q '^PrivateDevices=yes' "$unit" && { echo "FAIL: PrivateDevices would hide /dev/snd"; failures=$((failures + 1)); }
[ $failures -eq 0 ] && echo "ok: $unit"
[ $failures -eq 0 ]
