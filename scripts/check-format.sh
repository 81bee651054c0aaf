#!/usr/bin/env bash
# Checks that the C and C++ files follow .clang-format: every tracked file, or
# only the files named on the command line. Prints the files clang-format
# would change and exits 1 when there are any, 0 when there are none, 2 when
# it cannot check. CLANG_FORMAT names the program (default clang-format-14,
# the version the style was made with, else clang-format).
#
#   scripts/check-format.sh                   # every tracked C/C++ file
#   scripts/check-format.sh host/main.cpp     # just these
#   git ls-files -z '*.c' '*.cc' '*.cpp' '*.h' '*.hpp' | xargs -0 clang-format-14 -i   # format them
set -euo pipefail
cd "$(dirname "$0")/.."

if [ -n "${CLANG_FORMAT:-}" ]; then
  cf=$CLANG_FORMAT
elif command -v clang-format-14 >/dev/null 2>&1; then
  cf=clang-format-14
else
  cf=clang-format
fi
command -v "$cf" >/dev/null 2>&1 ||
  { echo "check-format: $cf is missing (Debian package clang-format)" >&2; exit 2; }

files=()
if [ $# -gt 0 ]; then
  files=("$@")
else
  while IFS= read -r -d '' f; do files+=("$f"); done \
    < <(git ls-files -z '*.c' '*.cc' '*.cpp' '*.h' '*.hpp')
fi
[ ${#files[@]} -gt 0 ] || exit 0

tmp=$(mktemp -d "${TMPDIR:-/tmp}/kr460-check-format.XXXXXX")
trap 'rm -rf "$tmp"' EXIT

# One clang-format per file, several at a time; a file that formatting would
# change (or that clang-format cannot read) is listed.
export cf
printf '%s\0' "${files[@]}" |
  xargs -0 -n 1 -P "$(nproc)" sh -c '
    if [ ! -f "$1" ]; then echo "$1 (no such file)"
    elif ! "$cf" --style=file --dry-run --Werror "$1" >/dev/null 2>&1; then echo "$1"; fi' sh >"$tmp/differ"

if [ -s "$tmp/differ" ]; then
  echo "check-format: $(wc -l <"$tmp/differ") file(s) differ from .clang-format ($("$cf" --version | sed 's/.*version //')):"
  sort "$tmp/differ"
  exit 1
fi
echo "check-format: ${#files[@]} file(s) follow .clang-format"
