#!/usr/bin/env bash
# The C example of docs/line-api.md compiles as written (C99, no warning),
# links against libtessic_line and prints the events of a synthesised call:
# the same events as analyze finds in it.
#   docs_example.sh <C compiler> <source dir> <library dir> <tessic-vtool> <work dir> [linker flags]
set -euo pipefail
cc=$1 src=$2 libdir=$3 program=$4 work=$5 ldflags=${6:-}
mkdir -p "$work"
dir=$(mktemp -d "$work/example.XXXXXX")
trap 'rm -rf "$dir"' EXIT
# The first C code block of the page.
awk '/^```c$/ { inside = 1; next } /^```$/ { if (inside) exit } inside { print }' "$src/docs/line-api.md" >"$dir/example.c"
test -s "$dir/example.c"
# shellcheck disable=SC2086
"$cc" -std=c99 -Wall -Wextra -Wpedantic -Werror -I "$src/include" "$dir/example.c" -o "$dir/example" \
  -L "$libdir" -ltessic_line -Wl,-rpath,"$libdir" $ldflags
export TESSIC_VAXO_INI="$dir/tessic_vaxo.ini"
"$program" synth -o "$dir/call.wav" --datetime 03141592 --dtmf 42 >/dev/null
rm "$dir/call.events"  # analyze would apply the events beside the audio
sox "$dir/call.wav" -t raw -e signed -b 16 -r 8000 -c 1 "$dir/call.raw"
"$dir/example" <"$dir/call.raw" >"$dir/events.json"
# analyze with the example's events: the line is plugged in at 0 and hears
# no other line event, so the same audio with no events file.
"$program" analyze --json "$dir/call.wav" | grep -v '"event":"summary"' | sed 's/^{"file":"[^"]*",/{/' >"$dir/analyze.json"
grep -E '"event":"(line_event|dtmf|caller_id)"' "$dir/events.json" >"$dir/timeline.json"
grep -q '"event":"caller_id"' "$dir/timeline.json"
grep -q '"key":"4"' "$dir/timeline.json"
if ! diff <(sort "$dir/analyze.json") <(sort "$dir/timeline.json"); then
  echo "the example's events differ from analyze's"; exit 1
fi
echo "the example compiles and prints $(wc -l <"$dir/events.json") events"
