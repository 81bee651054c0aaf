#!/bin/sh
# Runs an example of examples/ (token.js, issue.vbs with Wine's cscript; a
# built example program such as token_com.exe by itself) against a token of examples/sim-token.sh over loopback TCP, with
# the PINs that sim-token.sh gives it. Wine's cscript exits 0 even after a
# script error, so the example passes only when it exits 0, printed its own
# last line "NAME: done" and Wine's wscript trace shows no script error.
#
# Usage: run_example.sh EXAMPLE. Environment: the Wine settings of the test
# run, KR460_SIM (the Linux kr460-sim), KR460_COM_WORK (a folder for the run).
set -eu
example=$1
name=$(basename "$example")
: "${KR460_SIM:?}" "${KR460_COM_WORK:?}"
work=$KR460_COM_WORK/$name
here=$(dirname "$0")
sh "$here/../../../examples/sim-token.sh" "$work" "$KR460_SIM" >/dev/null
trap 'kill "$(cat "$work/serve.pid")" 2>/dev/null || true' EXIT
winpath() { printf 'Z:%s' "$1" | tr / '\\'; }
export KR460_BACKENDS=sim KR460_SIM_DIR="$(winpath "$work/sim")" KR460_TIMEOUT_MS=5000
unset KR460_CONFIG KR460_CODEPAGE KR460_WEB_ORIGINS KR460_DEV_PIN_FILE 2>/dev/null || true
export WINEDEBUG=-all,fixme+wscript
rc=0
case $name in
*.exe) run() { wine "$example" "$@"; } ;;
*) run() { wine cscript //nologo "$name" "$@"; } ;;
esac
(cd "$(dirname "$example")" && run "$(cat "$work/user.pin")" "$(cat "$work/dev.pin")") \
  >"$work/out" 2>"$work/err" || rc=$?
tr -d '\r' <"$work/out"
status=0
[ "$rc" -eq 0 ] || { echo "FAIL: the example exited $rc"; status=1; }
tr -d '\r' <"$work/out" | tail -n 1 | grep -qx "$name: done" || { echo "FAIL: no closing line"; status=1; }
if grep -E 'OnScriptError|ParseScriptText failed|Could not get script text' "$work/err"; then
  echo "FAIL: script error (above)"
  status=1
fi
exit $status
