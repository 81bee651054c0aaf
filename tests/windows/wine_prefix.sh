#!/bin/sh
# wine_prefix.sh DIR: makes DIR a new Wine prefix, as `wineboot -u` makes
# one (no Mono or Gecko; 64-bit unless WINEARCH says otherwise), unless DIR
# holds one already.
#
# A new prefix is a copy of a pristine one kept in the build cache,
# ${KR460_CACHE_DIR:-${XDG_CACHE_HOME:-$HOME/.cache}/kr460}/wine/prefix-KEY,
# where KEY is a hash of what wineboot's result depends on: Wine's version,
# its wine.inf, the machine type, WINEARCH and the DLL overrides used here
# (and this recipe's own version). The pristine prefix is made once, in a temporary
# folder renamed into place when complete, under a lock, so that prefixes
# made at the same time wait for one wineboot; a change of any input makes
# a new KEY. Without a usable cache the prefix is made in DIR directly.
set -eu
dir=${1:?usage: wine_prefix.sh DIR}
[ -f "$dir/system.reg" ] && exit 0
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"

# Without a display, so that the prefix does not depend on who made it.
boot() { # prefix
  mkdir -p "$1"
  WINEPREFIX=$1 DISPLAY= wineboot -u </dev/null >/dev/null 2>&1
  WINEPREFIX=$1 wineserver -w
  [ -f "$1/system.reg" ]
}

cache=${KR460_CACHE_DIR:-${XDG_CACHE_HOME:-${HOME:-}/.cache}/kr460}
if [ -z "${HOME:-}${XDG_CACHE_HOME:-}${KR460_CACHE_DIR:-}" ] || ! mkdir -p "$cache/wine" 2>/dev/null; then
  boot "$dir"
  exit 0
fi

wine_bin=$(command -v wine)
inf=
for d in "$(dirname "$(readlink -f "$wine_bin")")" "$(dirname "$wine_bin")"; do
  for f in "$d/../share/wine/wine.inf" "$d/../../share/wine/wine.inf"; do
    [ -z "$inf" ] && [ -f "$f" ] && inf=$f
  done
done
key=$({
  echo "recipe 1"
  wine --version
  uname -m
  echo "arch ${WINEARCH:-default}"
  echo "$WINEDLLOVERRIDES"
  if [ -n "$inf" ]; then sha256sum <"$inf"; else echo "no wine.inf"; fi
} | sha256sum | cut -c1-16)
pristine=$cache/wine/prefix-$key

(
  flock 9
  if [ ! -f "$pristine/system.reg" ]; then
    tmp=$cache/wine/tmp-$key-$$
    rm -rf "$tmp" "$pristine"
    boot "$tmp"
    mv "$tmp" "$pristine"
  fi
) 9>"$cache/wine/lock"

rm -rf "$dir"
mkdir -p "$(dirname "$dir")"
cp -a "$pristine" "$dir.tmp.$$"
mv "$dir.tmp.$$" "$dir"
