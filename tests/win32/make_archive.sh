#!/usr/bin/env bash
# make_archive.sh DIR - the end-to-end test's inputs, made natively by the
# system tar: DIR/e2e.tar, DIR/reference/ (the same archive unpacked by tar),
# DIR/manifest.txt ("size<TAB>name" per header, in archive order) and empty
# output directories for the Win32 host.
set -euo pipefail
dir=$1
rm -rf "$dir"
mkdir -p "$dir/src/docs" "$dir/src/data/deeper" "$dir/reference" "$dir/out-absolute" "$dir/out-relative"
cd "$dir/src"
printf 'The reader lists this file and extracts it.\r\nSecond line\n' > docs/readme.txt
: > data/empty.bin
# Sizes around the block size, the module's 2000-byte copy chunk and its
# 256 KiB output buffer, with bytes of every value.
head -c 512 /dev/urandom > data/one-block.bin
head -c 2001 /dev/urandom > data/chunk-and-one.bin
head -c 300007 /dev/urandom > data/deeper/large.bin
printf 'name with spaces\n' > 'data/deeper/with space.txt'
find . -exec touch -h -d @1700000000 {} +
tar --format=ustar --sort=name --owner=0 --group=0 --numeric-owner -cf ../e2e.tar docs data
cd ..
tar -xf e2e.tar -C reference
tar -tf e2e.tar | while IFS= read -r name; do
  if [[ $name == */ ]]; then size=0; else size=$(stat -c %s "reference/$name"); fi
  printf '%s\t%s\n' "$size" "$name"
done > manifest.txt
echo "made $dir/e2e.tar: $(wc -l < manifest.txt) headers"
