# The Debian packages: built by CPack from a tree with the prefix /usr,
# checked by lintian (no errors), installed with dpkg, then used as a user
# would: the licence check of what the installed files load, the manual
# pages, `tessic-vtool demo`, the README's host example built through
# pkg-config and CMake against the installed files and run, the line
# analysis's C example and a recording analysed by the Python package. The packages are
# removed at the end, whatever happened (and a run interrupted before that is
# mended by the next one: dpkg -i replaces what is there).
set -euo pipefail
root=${TESSIC_ROOT:-$(cd "$(dirname "$0")/../.." && pwd)}
jobs=${TESSIC_JOBS:-$(nproc)}
cd "$root"
build=build/package
packages=(libtessic-vtool0 libtessic-line1 libtessic-vtool-dev tessic-vtool python3-tessic)

# Debian's hardening flags, as a package build has them (fortified calls,
# stack protector, read-only relocations bound at start); none of them
# touches floating point.
eval "$(DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags --export=sh)"
# The exception log stamps its records with the build's date (__DATE__):
# taken from the last commit (GCC reads SOURCE_DATE_EPOCH), so that two
# builds of one commit carry the same stamp; and not warned about.
CPPFLAGS=${CPPFLAGS//-Wdate-time/}
SOURCE_DATE_EPOCH=$(git log -1 --format=%ct 2>/dev/null || date +%s)
export SOURCE_DATE_EPOCH
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_INSTALL_PREFIX=/usr \
  -DCMAKE_CXX_FLAGS="$CPPFLAGS $CXXFLAGS" -DCMAKE_EXE_LINKER_FLAGS="$LDFLAGS" -DCMAKE_SHARED_LINKER_FLAGS="$LDFLAGS" \
  -DTESSIC_ZSH_COMPLETION_DIR=share/zsh/vendor-completions \
  -DTESSIC_WERROR=ON -DTESSIC_BUILD_TESTS=OFF -DTESSIC_BUILD_BENCH=OFF >/dev/null
cmake --build "$build" -j "$jobs"
rm -rf "$build/packages"
(cd "$build" && cpack --config CPackConfig.cmake >/dev/null)
debs=("$build"/packages/*.deb)
[ ${#debs[@]} -eq ${#packages[@]} ] || { echo "70-packages: expected ${#packages[@]} packages, got: ${debs[*]}" >&2; exit 1; }
for deb in "${debs[@]}"; do
  echo "--- $(basename "$deb")"
  dpkg-deb -c "$deb" | awk '{print $6 ($7 ? " " $7 " " $8 : "")}'
done
# Warnings are shown; an error fails the phase.
lintian --fail-on error --tag-display-limit 0 "${debs[@]}" 2>&1 | grep -v '^running with root privileges'

sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
work=$(mktemp -d)
remove_packages() {
  $sudo dpkg --purge "${packages[@]}" >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap remove_packages EXIT
$sudo dpkg -i "${debs[@]}"

multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH 2>/dev/null || gcc -print-multiarch)
scripts/check_linked_licences.sh /usr/bin/tessic-vtool "/usr/lib/$multiarch/libtessic_vtool.so.0" \
  "/usr/lib/$multiarch/libtessic_line.so.1"
for page in tessic-vtool tessic-vtool-analyze tessic-vtool-synth tessic-vtool-demo tessic-vtool-listen; do
  man -w "$page" >/dev/null
done
[ -f /usr/share/bash-completion/completions/tessic-vtool ]
[ -f /usr/share/zsh/vendor-completions/_tessic-vtool ]
[ -f /usr/lib/systemd/system/tessic-vtool-listen@.service ] || [ -f /lib/systemd/system/tessic-vtool-listen@.service ]

cd "$work"
export HOME="$work" TESSIC_VAXO_INI="$work/tessic_vaxo.ini"
tessic-vtool demo

# The README's host example, as written there, against the installed files.
awk '/^```cpp$/ { n++; if (n == 1) { keep = 1; next } } /^```$/ { keep = 0 } keep' "$root/README.md" > host_example.cpp
grep -q 'int main' host_example.cpp || { echo "70-packages: no host example in README.md" >&2; exit 1; }
# shellcheck disable=SC2046  # pkg-config's flags are words
c++ -std=c++20 -Wall -Wextra -Werror host_example.cpp $(pkg-config --cflags --libs tessic_vtool) -o host_example
cat > CMakeLists.txt <<'CMAKE'
cmake_minimum_required(VERSION 3.25)
project(host_example LANGUAGES CXX)
find_package(tessic_vtool REQUIRED)
add_executable(host_example_cmake host_example.cpp)
target_link_libraries(host_example_cmake PRIVATE tessic_vtool::tessic_vtool)
CMAKE
cmake -S . -B cmake-build -G Ninja >/dev/null
cmake --build cmake-build >/dev/null
tessic-vtool synth -o call.wav --number 5551234567 --dtmf 123# >/dev/null
sox call.wav -t raw - > call.raw
for example in ./host_example ./cmake-build/host_example_cmake; do
  out=$("$example" < call.raw)
  echo "$example: $out"
  grep -q '^caller ID: 80 ' <<< "$out"
  [ "$(grep -o '^key .' <<< "$out" | tr -d '\n')" = "key 1key 2key 3key #" ]
done
# The line analysis's C example (docs/line-api.md), as written there,
# against the installed library and header.
awk '/^```c$/ { n++; if (n == 1) { keep = 1; next } } /^```$/ { keep = 0 } keep' "$root/docs/line-api.md" > line_example.c
grep -q 'int main' line_example.c || { echo "70-packages: no C example in docs/line-api.md" >&2; exit 1; }
cc -std=c99 -Wall -Wextra -Werror line_example.c -ltessic_line -o line_example
out=$(./line_example < call.raw)
grep -q '"event":"caller_id"' <<< "$out"
[ "$(grep -c '"event":"dtmf"' <<< "$out")" -eq 4 ]
echo "line example: $(wc -l <<< "$out") events"
# The Python package, by the system's python3, over the installed library.
out=$(/usr/bin/python3 -c '
import sys, tessic
assert tessic.__file__.startswith("/usr/lib/python3/dist-packages/tessic/"), tessic.__file__
events = list(tessic.analyze(sys.argv[1]))
print(tessic.library_version(), " ".join(e["event"] for e in events))
' call.wav)
echo "python3-tessic: $out"
grep -q ' caller_id' <<< "$out"
[ "$(grep -o ' dtmf' <<< "$out" | wc -l)" -eq 4 ]
cd "$root"
remove_packages
trap - EXIT
for p in "${packages[@]}"; do
  if dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q installed; then
    echo "70-packages: $p is still installed" >&2; exit 1
  fi
done
# Nothing left behind (the byte-compiled modules included).
[ ! -e /usr/lib/python3/dist-packages/tessic ] || { echo "70-packages: /usr/lib/python3/dist-packages/tessic is left" >&2; exit 1; }
echo "70-packages: built, checked, installed, used and removed: ${packages[*]}"
