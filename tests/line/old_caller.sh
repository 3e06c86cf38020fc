#!/usr/bin/env bash
# An old caller still runs: a host written against the header of
# libtessic_line.so.1's first release (tests/line/abi/1.0/tessic_line.h) and
# linked where that release was installed (a stand-in with its unversioned
# exports) runs against today's library and prints the same events as
# analyze finds in the same call, by polling and by callback.
#   old_caller.sh <C compiler> <source dir> <library dir> <tessic-vtool> <work dir> [linker flags]
set -euo pipefail
cc=$1 src=$2 libdir=$3 program=$4 work=$5 ldflags=${6:-}
abi=$src/tests/line/abi
mkdir -p "$work"
dir=$(mktemp -d "$work/old-caller.XXXXXX")
trap 'rm -rf "$dir"' EXIT
mkdir "$dir/released"
flags=(-std=c99 -Wall -Wextra -Wpedantic -Werror -I "$abi/1.0")
# shellcheck disable=SC2086  # the linker flags are words
"$cc" "${flags[@]}" -fPIC -shared "$abi/library_1_0.c" -Wl,-soname,libtessic_line.so.1 \
  -o "$dir/released/libtessic_line.so" $ldflags
# shellcheck disable=SC2086
"$cc" "${flags[@]}" "$abi/old_caller.c" -o "$dir/old_caller" -L "$dir/released" -ltessic_line $ldflags

# It calls every function of that header, without a symbol version.
declared=$(grep -o '^TESSIC_LINE_API [^(]*(' "$abi/1.0/tessic_line.h" | sed 's/($//; s/.*[ *]//' | sort -u)
called=$(nm -D --undefined-only "$dir/old_caller" | awk '{print $2}' | grep '^tessic_line_' | sort -u)
if [ "$called" != "$declared" ]; then
  echo "the old caller does not call exactly the functions of the released header:"
  diff <(echo "$declared") <(echo "$called") || true
  exit 1
fi

export TESSIC_VAXO_INI="$dir/tessic_vaxo.ini"
"$program" synth -o "$dir/call.wav" --number 5551234567 --dtmf 42 >/dev/null
rm "$dir/call.events"  # analyze would apply the events beside the audio
sox "$dir/call.wav" -t raw -e signed -b 16 -r 8000 -c 1 "$dir/call.raw"
"$program" analyze --json "$dir/call.wav" | grep -v '"event":"summary"' | sed 's/^{"file":"[^"]*",/{/' |
  sort >"$dir/analyze.json"
grep -q '"event":"caller_id"' "$dir/analyze.json"
for mode in poll callback; do
  LD_LIBRARY_PATH="$libdir" "$dir/old_caller" "$mode" <"$dir/call.raw" >"$dir/$mode.json"
  grep -E '"event":"(line_event|dtmf|caller_id)"' "$dir/$mode.json" | sort >"$dir/$mode.timeline.json"
  if ! diff "$dir/analyze.json" "$dir/$mode.timeline.json"; then
    echo "the old caller's events ($mode) differ from analyze's"; exit 1
  fi
done
echo "the old caller runs against today's library: $(wc -l <"$dir/poll.json") events, by polling and by callback"
