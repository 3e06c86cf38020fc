#!/usr/bin/env bash
# The public headers compile on their own: the line analysis's as C99 and as
# C++17, the tool's (a C++ interface) as C++17, without a warning.
#   check_headers.sh <C compiler> <C++ compiler> <include dir>
set -euo pipefail
cc=$1 cxx=$2 inc=$3
flags=(-Wall -Wextra -Wpedantic -Werror -fsyntax-only -I "$inc")
# Each as the one include of a translation unit.
printf '#include "tessic_line.h"\n' | "$cc" -std=c99 "${flags[@]}" -x c -
printf '#include "tessic_line.h"\n' | "$cxx" -std=c++17 "${flags[@]}" -x c++ -
printf '#include "tessic_vtool.h"\n' | "$cxx" -std=c++17 "${flags[@]}" -x c++ -
# Both in one C++ translation unit, as a host that uses both includes them.
printf '#include "tessic_vtool.h"\n#include "tessic_line.h"\nint main() { return tessic_line_version() == nullptr; }\n' |
  "$cxx" -std=c++17 "${flags[@]}" -x c++ -
echo "headers compile as C99 and C++17"
