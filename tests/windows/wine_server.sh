#!/bin/sh
# The Wine side of the Windows test run, for the prefix in $WINEPREFIX only.
#   start: creates the prefix when it is missing (wine_prefix.sh: a copy of
#          the cached pristine prefix, or wineboot -u once, about 10 s) and
#          starts its wineserver, persistent, with Wine's service processes
#          warm, so that each test program starts in a few hundredths of a
#          second;
#   stop:  ends that wineserver and every Wine process of the prefix.
set -eu
: "${WINEPREFIX:?WINEPREFIX must name the test prefix}"
# No Mono or Gecko prompts, and no desktop menu entries for the prefix.
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"

case "${1:-}" in
start)
  sh "$(dirname "$0")/wine_prefix.sh" "$WINEPREFIX"
  # Exit status 2: a server of this prefix runs already, which will do.
  # Nothing that stays up may hold CTest's output pipe.
  wineserver -p </dev/null >/dev/null 2>&1 || [ $? -eq 2 ]
  wine cmd /c exit </dev/null >/dev/null 2>&1
  ;;
stop)
  wineserver -k || true
  wineserver -w || true
  ;;
*)
  echo "usage: $0 start|stop" >&2
  exit 2
  ;;
esac
