#!/usr/bin/env bash
# The manual pages and the shell completions against the program itself:
# every option that `COMMAND --help` lists is in that command's page, among
# the bash completion's words for it and in the zsh completion's list for it;
# every page formats without a warning; the zsh file parses (where zsh is).
#   check_manuals.sh PROGRAM MAN_DIR BASH_COMPLETION ZSH_COMPLETION
set -euo pipefail
program=$1 man_dir=$2 completion=$3 zsh_completion=$4
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# shellcheck source=/dev/null
source "$completion"
complete_words() {  # the completion's words for `tessic-vtool WORD... CURRENT`
  COMP_WORDS=(tessic-vtool "$@")
  COMP_CWORD=$(( ${#COMP_WORDS[@]} - 1 ))
  COMPREPLY=()
  _tessic_vtool
  printf '%s\n' "${COMPREPLY[@]}"
}

if command -v zsh >/dev/null && ! zsh -n "$zsh_completion"; then fail "$zsh_completion does not parse"; fi
# The zsh completion's specs for a command: its case branch, and the call
# options synth and demo share.
zsh_specs() {
  awk -v c="$1" '$1 ~ "^(" c ")(\\|[a-z]+)?\\)$" { on = 1 } on { print } on && /;;/ { exit }' "$zsh_completion"
  case $1 in synth|demo) sed -n '/^_tessic_vtool_call_options=(/,/^)/p' "$zsh_completion";; esac
}

for command in analyze synth demo listen; do
  page="$man_dir/tessic-vtool-$command.1"
  [ -f "$page" ] || { fail "no page $page"; continue; }
  if warnings=$(LC_ALL=C.UTF-8 groff -man -ww -z "$page" 2>&1) && [ -z "$warnings" ]; then :; else
    fail "$page: groff: $warnings"
  fi
  # Long options as --help lists them, "-o,--output TEXT" and "--json" alike.
  options=$("$program" "$command" --help | grep -oE '^  (-[a-zA-Z],)?--[a-z][a-z-]*' | grep -oE -- '--[a-z-]+' | sort -u)
  [ -n "$options" ] || fail "$command --help lists no option"
  words=$(complete_words "$command" -)
  # The page writes a hyphen in an option as \- (roff).
  # demo takes synth's call options, which synth's page describes.
  pages=("$page")
  [ "$command" = demo ] && pages+=("$man_dir/tessic-vtool-synth.1")
  text=$(sed 's/\\-/-/g' "${pages[@]}")
  specs=$(zsh_specs "$command")
  for option in $options; do
    [ "$option" = --help ] && continue
    grep -qF -- "$option" <<< "$text" || fail "$command: $option is not in $page"
    grep -qxF -- "$option" <<< "$words" || fail "$command: $option is not completed"
    grep -qE -- "(^|[',{*])$option([[}]|$)" <<< "$specs" || fail "$command: $option is not in the zsh completion"
  done
  echo "ok: $command ($(wc -w <<< "$options") options)"
done
grep -qxF analyze <<< "$(complete_words '')" || fail "the commands are not completed"
page="$man_dir/tessic-vtool.1"
if warnings=$(LC_ALL=C.UTF-8 groff -man -ww -z "$page" 2>&1) && [ -z "$warnings" ]; then :; else fail "$page: $warnings"; fi
[ $failures -eq 0 ]
