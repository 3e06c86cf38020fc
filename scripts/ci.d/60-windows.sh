# The 32-bit Windows DLL: cross build with mingw-w64, then every test program
# under Wine through CTest.
set -euo pipefail
root=${TESSIC_ROOT:-$(cd "$(dirname "$0")/../.." && pwd)}
jobs=${TESSIC_JOBS:-$(nproc)}
cd "$root"
cmake --preset mingw-i686
cmake --build --preset mingw-i686 -j "$jobs"

# One 32-bit prefix inside the build directory. The persistent wineserver and
# the services that the first wine start spawns must not hold CTest's pipes:
# start them here with every descriptor detached, and stop them at the end.
export WINEPREFIX="$root/build/mingw-i686/wine-prefix" WINEARCH=win32 WINEDEBUG=-all
mkdir -p "$WINEPREFIX"
# (A server left running for this prefix by an interrupted run serves as well.)
wineserver -p </dev/null >/dev/null 2>&1 || true
trap 'wineserver -k </dev/null >/dev/null 2>&1; wineserver -w </dev/null >/dev/null 2>&1 || true' EXIT
wine cmd /c exit </dev/null >/dev/null 2>&1
# Under Wine a test program now and then ends with a segfault after every
# one of its tests has passed (seen about once in a few hundred programs, on
# pure table tests as well; never reproduced in hundreds of reruns), so a
# failed program is run once more; a test that fails twice fails the phase.
ctest --preset mingw-i686 -j "$jobs" --repeat until-pass:2
