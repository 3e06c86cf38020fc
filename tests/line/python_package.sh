#!/usr/bin/env bash
# The Python package installs offline with pip into a fresh virtual
# environment (no index, no download), and its tests pass against the
# built library and program.
#   python_package.sh <python3> <source dir> <libtessic_line.so> <tessic-vtool> <work dir>
set -euo pipefail
python=$1 src=$2 lib=$3 program=$4 work=$5
mkdir -p "$work"
dir=$(mktemp -d "$work/python.XXXXXX")
trap 'rm -rf "$dir"' EXIT
# pytest from the system's packages; the package itself only from ./python.
"$python" -m venv --system-site-packages "$dir/venv"
"$dir/venv/bin/python" -m pip install --no-index --no-cache-dir --quiet "$src/python"
cd "$dir"  # not the source folder: the installed package is the one imported
TESSIC_LINE_LIBRARY=$lib TESSIC_VTOOL=$program \
  "$dir/venv/bin/python" -m pytest -q -p no:cacheprovider "$src/python/tests"
"$dir/venv/bin/python" -c "import tessic, sys; sys.exit(0 if tessic.__file__.startswith('$dir/venv') else 1)"
