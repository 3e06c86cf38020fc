#!/usr/bin/env bash
# The README's recipe for archives over many hosts, run on this machine: GNU
# parallel over several local job slots (a login file of ':' entries) must
# give, merged, exactly what one analyze gives over the same files.
# Arguments: the tessic-vtool program, a scratch folder.
set -euo pipefail
program=$1
dir=$2/parallel_recipe
rm -rf "$dir"
mkdir -p "$dir/archive"
cd "$dir"

# An archive of calls, one with a space in its name, and one file that is no audio.
keys=(1 22 333 4 55 6 7 88 9 0 12 345)
for i in "${!keys[@]}"; do
  name="archive/call $i.wav"
  [ "$i" -ne 3 ] && name="archive/call$i.wav"
  "$program" synth -o "$name" --datetime 03141592 --number "55501$i" --dtmf "${keys[$i]}" >/dev/null
done
echo "not audio" > archive/notes.wav
find archive -name '*.wav' | sort > files.txt

# The recipe (README, "Archives on many hosts"), with three local slots: ':'
# is this machine without ssh.
printf '2/:\n1/:\n' > hosts.txt
set +e
parallel --will-cite --sshloginfile hosts.txt --keep-order -n 4 \
  "$program" analyze --json --jobs 2 :::: files.txt > merged.jsonl 2> parallel.err
parallel_status=$?
"$program" analyze --json --files-from files.txt > single.jsonl 2> single.err
single_status=$?
set -e

fail=0
# parallel's status counts the jobs that failed: the one holding notes.wav.
if [ "$parallel_status" -ne 1 ] || [ "$single_status" -ne 1 ]; then
  echo "exit status: parallel $parallel_status, single $single_status (want 1 and 1)"; fail=1
fi
if ! cmp -s merged.jsonl single.jsonl; then
  echo "merged output differs from one analyze:"; diff merged.jsonl single.jsonl | head -20; fail=1
fi
summaries=$(grep -c '"event":"summary"' merged.jsonl || true)
ok=$(grep -c '"event":"summary","ok":true' merged.jsonl || true)
if [ "$summaries" -ne 13 ] || [ "$ok" -ne 12 ]; then
  echo "summaries: $summaries ($ok ok), want 13 (12 ok)"; fail=1
fi
if [ "$fail" -ne 0 ]; then
  echo "--- parallel's standard error"; cat parallel.err
  echo "0 passed, 1 failed"
  exit 1
fi
echo "parallel recipe: $(wc -l < merged.jsonl) JSON lines from 3 job slots, the same as one analyze"
echo "1 passed, 0 failed"
