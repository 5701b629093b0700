#!/usr/bin/env bash
# count_kill_leftovers.sh - kills a host at random moments of its extractions
# and counts what each kill left beside the extracted file.  The many-run
# measurement behind the README's account of a killed host, run by hand; the
# suite's KilledHostTest does a few such kills every time.
#
#   count_kill_leftovers.sh [options] repeat-new|repeat-replace HOST MODULE
#   count_kill_leftovers.sh [options] tree TARHOST MODULE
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
#
# tree runs tarhost itself: extract --all of an archive of 40 members in 8
# directories, each with a name longer than the module lists (so each goes
# through a scratch directory), killed at a random moment up to MS after it
# started.  It counts the scratch directories and module files each kill
# left, and whether the next run into the same directory removed them.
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
if [[ $mode == tree ]]; then
  python3 - "$work/tree.tar" "$size" <<'PY'
import io, sys, tarfile
with tarfile.open(sys.argv[1], "w", format=tarfile.GNU_FORMAT) as tar:
    for i in range(40):
        data = bytes((i + j) % 251 for j in range(int(sys.argv[2])))
        info = tarfile.TarInfo("dir%d/%s%02d.bin" % (i % 8, "a-name-longer-than-the-module-lists-" * 2, i))
        info.size = len(data)
        tar.addfile(info, io.BytesIO(data))
PY
  for ((run = 1; run <= runs; run++)); do
    dir=$work/run$run
    mkdir "$dir"
    "$host" --module "$module" extract "$work/tree.tar" --all -C "$dir" 2>/dev/null &
    pid=$!
    sleep "$(awk -v r="$RANDOM" -v m="$delay" 'BEGIN { printf "%.4f", r / 32768 * m / 1000 }')"
    kill -9 "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
    scratch=$(find "$dir" -name '.tarhost-names-*' -type d | wc -l)
    inside=$(find "$dir" -path '*/.tarhost-names-*/*' -type f | wc -l)
    temporary=$(find "$dir" -name '.tarreader-*' | wc -l)
    key="scratch directories $scratch, module files in them $inside, temporary files $temporary"
    if ((scratch > 0)); then
      "$host" --module "$module" extract "$work/tree.tar" --all -C "$dir" >/dev/null 2>&1 || true
      after=$(find "$dir" -name '.tarhost-names-*' | wc -l)
      key+=", left after the next run $after"
    fi
    outcomes[$key]=$((${outcomes[$key]:-0} + 1))
    rm -rf "$dir"
  done
  echo "$runs kills of tree runs (sigkill, 40 members of $size bytes, within ${delay} ms):"
  for key in "${!outcomes[@]}"; do printf '%5d  %s\n' "${outcomes[$key]}" "$key"; done | sort -k2
  exit 0
fi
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
