#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, only those that
# are missing. Each file in scripts/packages.d/ lists one group, one package a
# line ('#' starts a comment). Needs root (or sudo) on Debian 12.
#   scripts/setup.sh            every group (the whole test suite)
#   scripts/setup.sh GROUP...   only these (scripts/demo.sh: what the program needs)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
lists=()
if [ $# -eq 0 ]; then
  lists=("$here"/packages.d/*.txt)
else
  for group in "$@"; do
    [ -f "$here/packages.d/$group.txt" ] || { echo "setup: no package group '$group' in $here/packages.d" >&2; exit 2; }
    lists+=("$here/packages.d/$group.txt")
  done
fi
want=()
for list in "${lists[@]}"; do
  [ -e "$list" ] || continue
  while read -r pkg _; do
    [ -z "$pkg" ] || [ "${pkg:0:1}" = "#" ] && continue
    want+=("$pkg")
  done < "$list"
done
missing=()
for pkg in "${want[@]}"; do
  dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed" || missing+=("$pkg")
done
if [ ${#missing[@]} -gt 0 ]; then
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  # Architecture-qualified packages (name:i386) need their architecture enabled first.
  for pkg in "${missing[@]}"; do
    case "$pkg" in *:*) arch=${pkg##*:}
      dpkg --print-foreign-architectures | grep -qx "$arch" || $sudo dpkg --add-architecture "$arch";;
    esac
  done
  echo "setup: installing ${missing[*]}"
  # Several set-ups may run at once (worktrees, parallel jobs): wait for dpkg's lock.
  lock=(-o DPkg::Lock::Timeout=900)
  $sudo apt-get "${lock[@]}" update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get "${lock[@]}" install -y -qq --no-install-recommends "${missing[@]}"
fi
# An unprivileged user for the tests that permissions must stop, which skip
# themselves under root (tests/support/run_unprivileged.sh); needed only
# where the tests run as root. Made once; a set-up running at the same time
# may have made it first.
test_user=tessic-test
if [ "$(id -u)" -eq 0 ] && ! id -u "$test_user" >/dev/null 2>&1; then
  useradd --system --user-group --no-create-home --home-dir /nonexistent --shell /usr/sbin/nologin "$test_user" \
    2>/dev/null || id -u "$test_user" >/dev/null
fi
