#!/usr/bin/env bash
# demo.sh BUILD DEMO - what `make demo` shows: a sample archive made by the
# system tar (a directory, a name longer than the 50 characters the module
# displays) plus one member in the extended header layout, listed and
# partly extracted into its tree by the tarhost built in BUILD.  Everything is made anew
# in DEMO.
set -euo pipefail
build=$(cd "$1" && pwd)
demo=$2

rm -rf "$demo"
mkdir -p "$demo/src/docs/guides/installing-on-older-systems" "$demo/out"
cd "$demo"
printf 'Read me first.\n' >src/docs/readme.txt
printf 'Notes for the next release.\n' >src/notes.txt
printf '1. Unpack.\n2. Run.\n3. Enjoy.\n' >src/docs/guides/installing-on-older-systems/step-by-step.txt
head -c 100000 /dev/zero | tr '\0' 'x' >src/docs/filler.bin
tar --format=gnu --sort=name --owner=0 --group=0 --mtime='2024-03-01 12:00:00' \
    -cf sample.tar -C src docs notes.txt
printf 'Written by the old archiver, in its own header layout.\n' >legacy.txt
touch -d '1999-06-30 08:15:00' legacy.txt
"$build/make-extended-sample" sample.tar legacy/report-1999.txt legacy.txt

# Each step as a user would type it, then what it printed.
show() {
  printf '\n$ %s\n' "$*"
  if [[ $1 == tarhost ]]; then
    shift
    "$build/tarhost" "$@"
  else
    "$@"
  fi
}
echo "demo archive: $demo/sample.tar (system tar, plus one extended-layout member)"
show tarhost list sample.tar
show tarhost list -l sample.tar
show tarhost list --entries sample.tar
show tarhost extract sample.tar -C out -v docs/readme.txt 7 \
  ...es/installing-on-older-systems/step-by-step.txt
show ls -lR out
show cat out/docs/readme.txt out/legacy/report-1999.txt
