#!/usr/bin/env bash
# count_kill_leftovers.sh - kills a host at random moments of its extractions
# and counts what each kill left beside the extracted file.  The many-run
# measurement behind the README's account of a killed host, run by hand; the
# suite's KilledHostTest does a few such kills every time.
#
#   count_kill_leftovers.sh [options] repeat-new|repeat-replace HOST MODULE
#
#   --runs N        kills to make (default 150)
#   --size BYTES    the member's size (default 65536)
#   --delay-ms MS   each kill comes at a random moment up to MS after the
#                   host started extracting (default 50)
#   --way WAY       sigkill (default), or taskkill: Wine's taskkill /F, which
#                   ends the process with TerminateProcess
#   --wine SESSION  HOST and MODULE are Win32 programs, run through SESSION
#                   (tools/wine-session --prefix ...); paths are handed over
#                   as Wine spells them (Z: and backslashes)
#
# HOST is tests/programs/stalled_host, which extracts the member over and over
# (repeat-new removes the file before each extraction, repeat-replace keeps
# it).  Prints one line per kind of outcome and a total.
set -euo pipefail

runs=150 size=65536 delay=50 way=sigkill session=
while [[ ${1:-} == --* ]]; do
  case $1 in
    --runs) runs=$2 ;;
    --size) size=$2 ;;
    --delay-ms) delay=$2 ;;
    --way) way=$2 ;;
    --wine) session=$2 ;;
    *) echo "unknown option $1" >&2; exit 64 ;;
  esac
  shift 2
done
(($# == 3)) || { sed -n '2,20s/^# \{0,1\}//p' "$0" >&2; exit 64; }
mode=$1 host=$2 module=$3
[[ $way == taskkill && -z $session ]] && { echo "taskkill needs --wine" >&2; exit 64; }

member=member.bin
work=$(mktemp -d "${TMPDIR:-/tmp}/kill-leftovers.XXXXXX")
trap 'rm -rf "$work"' EXIT
# The member's bytes, as stalled_host makes them: byte i is i % 251.
python3 -c "import sys; sys.stdout.buffer.write(bytes(i % 251 for i in range($size)))" >"$work/expected"

system_path() { if [[ -n $session ]]; then local p=${1//\//\\}; echo "Z:$p"; else echo "$1"; fi; }
# What a file in the directory holds: empty, whole (the member), old (the
# file that was there before), or partial.
kind() {
  if [[ ! -s $1 ]]; then echo empty
  elif cmp -s "$1" "$work/expected"; then echo whole
  elif [[ $(cat "$1") == old ]]; then echo old
  else echo partial
  fi
}

declare -A outcomes=()
for ((run = 1; run <= runs; run++)); do
  dir=$work/run$run
  mkdir "$dir"
  [[ $mode == repeat-replace ]] && printf old >"$dir/$member"
  out=$work/out$run
  if [[ -n $session ]]; then
    $session run "$host" "$(system_path "$module")" "$(system_path "$dir")" "$member" "$mode" "$size" >"$out" &
  else
    "$host" "$module" "$dir" "$member" "$mode" "$size" >"$out" &
  fi
  pid=$!
  line=
  for ((i = 0; i < 2000; i++)); do
    line=$(head -n1 "$out" 2>/dev/null | tr -d '\r' || true)
    [[ $line == running* ]] && break
    sleep 0.01
  done
  [[ $line == running* ]] || { echo "run $run: the host did not start" >&2; kill -9 "$pid"; exit 1; }
  sleep "$(awk -v r="$RANDOM" -v m="$delay" 'BEGIN { printf "%.4f", r / 32768 * m / 1000 }')"
  case $way in
    sigkill) kill -9 "$pid" ;;
    taskkill) $session run taskkill /F /PID "${line#running }" >/dev/null 2>&1 || true ;;
  esac
  wait "$pid" 2>/dev/null || true
  # Under Wine the server closes a dead process's handles (and deletes
  # its marked files) a moment after the process is gone.
  for ((i = 0; i < 50; i++)); do
    [[ -z $(find "$dir" -mindepth 1 -name '.tarreader-*' -print -quit) ]] && break
    sleep 0.02
  done
  target=absent
  [[ -e $dir/$member ]] && target=$(kind "$dir/$member")
  left=
  while IFS= read -r -d '' file; do
    left+=" $(kind "$file")"
  done < <(find "$dir" -mindepth 1 ! -name "$member" -print0)
  key="target $target, left:${left:- nothing}"
  outcomes[$key]=$((${outcomes[$key]:-0} + 1))
  rm -rf "$dir" "$out"
done

echo "$runs kills ($way, $mode, $size bytes, within ${delay} ms${session:+, under Wine}):"
for key in "${!outcomes[@]}"; do printf '%5d  %s\n' "${outcomes[$key]}" "$key"; done | sort -k2
