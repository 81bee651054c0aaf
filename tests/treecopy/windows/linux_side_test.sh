#!/bin/sh
# treecopy.exe under Wine, with what only the Linux side can set up:
#   - a copy cut short by a file-size limit on the Wine process (SIGXFSZ
#     ignored, so that the write fails): the old target stays whole, a new
#     file does not appear, no temporary file is left, and the exit status
#     is still 0;
#   - a destination reached through a symbolic link into the source (Wine
#     shows the link as the folder it leads to, and resolves it): refused,
#     nothing created.
# usage: linux_side_test.sh TREECOPY_EXE SCRATCH_DIR
set -eu
exe=$1
dir=$2
rm -rf "$dir"
mkdir -p "$dir"
fail=0
check() {  # what, expected, actual
  if [ "$2" != "$3" ]; then
    echo "FAIL $1: expected [$2], got [$3]"
    fail=1
  else
    echo "ok   $1"
  fi
}
run() {  # treecopy.exe under a 64 KiB file-size limit; prints the exit status
  status=0
  (trap '' XFSZ; exec prlimit --fsize=65536 wine "$exe" "$@") </dev/null >/dev/null 2>&1 || status=$?
  echo "$status"
}

mkdir -p "$dir/src" "$dir/out" "$dir/fresh"
head -c 262144 /dev/zero | tr '\0' n >"$dir/src/big"
printf fits >"$dir/src/small"
head -c 8192 /dev/zero | tr '\0' o >"$dir/out/big"
old=$(cat "$dir/out/big")
w=$(winepath -w "$dir")

check "replace cut short: exit status" 0 "$(run "$w\\src\\big" "$w\\out")"
check "replace cut short: old target whole" "$old" "$(cat "$dir/out/big")"
check "replace cut short: nothing else" "big" "$(ls -A "$dir/out" | tr '\n' ' ' | sed 's/ $//')"

check "directory cut short: exit status" 0 "$(run "$w\\src" "$w\\fresh")"
check "directory cut short: only the file that fits" "small" "$(ls -A "$dir/fresh" | tr '\n' ' ' | sed 's/ $//')"
check "directory cut short: its contents" "fits" "$(cat "$dir/fresh/small")"

ln -s src "$dir/link-to-src"
ln -s "$dir/src" "$dir/absolute-link"
before=$(cd "$dir" && find . | sort)
for destination in 'link-to-src\x' 'absolute-link\new\deeper' 'link-to-src'; do
  status=0
  wine "$exe" "$w\\src" "$w\\$destination" </dev/null >/dev/null 2>&1 || status=$?
  check "through a link into the source ($destination): exit status" 0 "$status"
done
check "through a link into the source: nothing created" "$before" "$(cd "$dir" && find . | sort)"

status=0
wine "$exe" "$w\\src" </dev/null >/dev/null 2>&1 || status=$?
check "one argument: exit status -1 (255 on the Linux side)" 255 "$status"

[ "$fail" -eq 0 ] && rm -rf "$dir"
exit "$fail"
