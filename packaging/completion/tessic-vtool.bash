# bash completion of tessic-vtool: its commands, each command's options, and
# the values an option takes from a short list. Files otherwise.
_tessic_vtool() {
  local cur prev cmd i
  COMPREPLY=()
  cur=${COMP_WORDS[COMP_CWORD]}
  prev=${COMP_WORDS[COMP_CWORD - 1]}
  cmd=""
  for ((i = 1; i < COMP_CWORD; i++)); do
    case ${COMP_WORDS[i]} in
      analyze|analyse|synth|demo|listen) cmd=${COMP_WORDS[i]}; break;;
    esac
  done

  local call="--standard --cid-variant --number --name --datetime --sdmf --dtmf --tone-ms --pause-ms --level
    --dtmf-level --snr --seed"
  case $prev in
    --standard) mapfile -t COMPREPLY < <(compgen -W "bell202 v23 dtmf" -- "$cur"); return;;
    --cid-variant) mapfile -t COMPREPLY < <(compgen -W "a d danish" -- "$cur"); return;;
    --encoding) mapfile -t COMPREPLY < <(compgen -W "pcm16 alaw ulaw flac aiff" -- "$cur"); return;;
    --raw) mapfile -t COMPREPLY < <(compgen -W "s16le s16be u8 s8 ulaw alaw f32le slin mulaw pcmu pcma" -- "$cur"); return;;
    --out-dir) mapfile -t COMPREPLY < <(compgen -d -- "$cur"); return;;
    --device|-D)
      # The capture devices ALSA knows, as arecord lists them.
      mapfile -t COMPREPLY < <(compgen -W "default $(arecord -L 2>/dev/null | grep -v '^[[:space:]]')" -- "$cur")
      return;;
    --number|--name|--datetime|--dtmf|--tone-ms|--pause-ms|--level|--dtmf-level|--snr|--seed|--rate|--channels|\
    --jobs|-j|--lines|--period-ms|--duration|--command-timeout|--event)
      return;;
    --on-caller-id) mapfile -t COMPREPLY < <(compgen -c -- "$cur"); return;;
  esac

  local words
  case $cmd in
    "") words="analyze synth demo listen --help --version";;
    analyze|analyse) words="--json --events --event --out-dir --overwrite --no-agc --mask-dtmf --report --jobs
      --files-from --raw --rate --channels --help";;
    synth) words="-o --output --events --overwrite --encoding $call --help";;
    demo) words="--keep --report --overwrite $call --help";;
    listen) words="--device --lines --channels-as-lines --channels --rate --period-ms --json --events-from
      --on-caller-id --command-timeout --out-dir --no-agc --mask-dtmf --duration --help";;
  esac
  if [[ $cur == -* || -z $cmd ]]; then
    mapfile -t COMPREPLY < <(compgen -W "$words" -- "$cur")
  else
    mapfile -t COMPREPLY < <(compgen -f -- "$cur")
    compopt -o filenames 2>/dev/null
  fi
}
complete -F _tessic_vtool tessic-vtool
