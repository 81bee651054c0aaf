#!/bin/sh
# Runs a script suite with Wine's cscript against the Linux simulator over
# loopback TCP, in two phases: "one" with a single factory-blank token t0
# (issued by the suite itself), "two" with a second token t1 plugged in
# beside it (created with the customer seed "acme").
#
# Wine's cscript exits 0 after an uncaught error, a runtime or syntax error
# and even a missing script, so each phase passes only when cscript exits 0,
# the script printed its own closing line "N passed, 0 failed", and Wine's
# wscript trace shows none of OnScriptError, ParseScriptText failed and
# Could not get script text. Every "SIGN data signature modulus" line the
# script prints is checked with OpenSSL on the Linux side; phase one's
# "CODE code" line (the customer code that the seed "acme" gives) is phase
# two's argument.
#
# Usage: run_script.sh SUITE (a .js or .vbs file). Environment: the Wine
# settings of the test run, KR460_SIM (the Linux kr460-sim), KR460_SIGN_CHECK
# (win_sign_check), KR460_COM_WORK (a folder for the run). With
# KR460_SCRIPT_HID=1 (hid_world.sh, inside the hidraw world, with a stopped
# prefix of its own) the tokens are reached as HID devices on Wine's HID bus
# instead (hid backend), and only phase one runs: Wine's bus lists only the
# nodes that exist when the prefix's server starts, so t1 cannot come later.
set -eu
suite=$1
: "${KR460_SIM:?}" "${KR460_SIGN_CHECK:?}" "${KR460_COM_WORK:?}"
work=$KR460_COM_WORK/$(basename "$suite")
# On the HID bus the sim folder is the one the hidraw world follows: kept.
if [ -n "${KR460_SCRIPT_HID:-}" ]; then rm -rf "$work/store"; else rm -rf "$work"; fi
mkdir -p "$work/store"
chmod 700 "$work"
winpath() { printf 'Z:%s' "$1" | tr / '\\'; }

printf 12345678 > "$work/user.pin"
printf DDDDDDDDDDDDDDDDDDDDDDDD > "$work/dev.pin"
chmod 600 "$work/user.pin" "$work/dev.pin"
for t in "t0 0000000000000000" "t1 1111111111111111 --customer-seed acme"; do
  set -- $t
  name=$1 serial=$2
  shift 2
  "$KR460_SIM" create --store "$work/store" "$name" --user-pin-file "$work/user.pin" \
    --dev-pin-file "$work/dev.pin" --serial "$serial" --pin-hash-rounds 1 "$@" >/dev/null
done

timeout --foreground 600 "$KR460_SIM" serve --store "$work/store" --sim-dir "$work/sim" --tcp \
  </dev/null >"$work/serve.log" 2>&1 &
server=$!
trap 'kill $server 2>/dev/null; wait $server 2>/dev/null || true' EXIT
wait_for() { # test-expression...
  i=0
  until "$@"; do
    i=$((i + 1))
    [ $i -lt 500 ] || { echo "FAIL: timed out waiting for: $*" >&2; cat "$work/serve.log" >&2; exit 1; }
    sleep 0.02
  done
}
wait_for test -f "$work/sim/t0.tcp"
wait_for test -f "$work/sim/t1.tcp"
"$KR460_SIM" unplug --sim-dir "$work/sim" t1 >/dev/null
wait_for test ! -f "$work/sim/t1.tcp"

backend=sim
if [ -n "${KR460_SCRIPT_HID:-}" ]; then
  wait_for test -c /dev/hidraw0
  wait_for test ! -e /dev/hidraw1
  wineserver -p </dev/null >/dev/null 2>&1 || [ $? -eq 2 ]
  wine cmd /c exit </dev/null >/dev/null 2>&1
  backend=hid
fi
export KR460_BACKENDS=$backend KR460_SIM_DIR="$(winpath "$work/sim")" KR460_TIMEOUT_MS=5000
unset KR460_CONFIG KR460_CODEPAGE KR460_WEB_ORIGINS KR460_DEV_PIN_FILE 2>/dev/null || true
# The wscript trace shows the script errors that the exit status hides.
export WINEDEBUG=-all,fixme+wscript

status=0
run_phase() { # phase [argument]
  out=$work/$1.out err=$work/$1.err
  rc=0
  (cd "$(dirname "$suite")" && wine cscript //nologo "$(basename "$suite")" "$@") >"$out" 2>"$err" || rc=$?
  tr -d '\r' < "$out" | grep -v -E '^(SIGN|CODE) ' | sed "s/^/[$1] /"
  closing=$(tr -d '\r' < "$out" | grep -E '^[0-9]+ passed, [0-9]+ failed$' | tail -n 1)
  if [ "$rc" -ne 0 ]; then echo "FAIL [$1]: cscript exited $rc"; status=1; fi
  case "$closing" in
    *" passed, 0 failed") ;;
    "") echo "FAIL [$1]: no closing line: the script stopped early"; status=1 ;;
    *) echo "FAIL [$1]: $closing"; status=1 ;;
  esac
  if grep -E 'OnScriptError|ParseScriptText failed|Could not get script text' "$err"; then
    echo "FAIL [$1]: script error (above)"
    status=1
  fi
  signs=0
  for line in $(tr -d '\r' < "$out" | sed -n 's/^SIGN \([^ ]*\) \([^ ]*\) \([^ ]*\)$/\1,\2,\3/p'); do
    data=${line%%,*} rest=${line#*,}
    if ! "$KR460_SIGN_CHECK" "${data:--}" "${rest%%,*}" "${rest#*,}"; then
      echo "FAIL [$1]: the signature of '$data' does not verify under the exported key"
      status=1
    fi
    signs=$((signs + 1))
  done
  [ $signs -eq 0 ] || echo "[$1] $signs signatures verified with OpenSSL"
}

run_phase one
[ "$backend" = sim ] || exit $status
code=$(tr -d '\r' < "$work/one.out" | sed -n 's/^CODE \([0-9A-F]\{8\}\)$/\1/p')
[ -n "$code" ] || { echo "FAIL [one]: no customer code for phase two"; exit 1; }
"$KR460_SIM" plug --sim-dir "$work/sim" t1 >/dev/null
wait_for test -f "$work/sim/t1.tcp"
run_phase two "$code"
exit $status
