#!/bin/sh
# KeyIssuer's two messages.
#   display:    run under Xvfb (xvfb-run): a Wine prefix of its own whose
#               wineserver starts with the display; each call's modal box
#               must appear with the right text (read back from the box's
#               static control), a PNG screenshot of it is kept, xdotool
#               presses OK, and only then does the call return its status
#               (-11 for a PIN of the wrong length, -12 with no token).
#   no-display: in the test run's prefix, which has no display: the box
#               cannot be shown, the call returns its status at once and the
#               text goes to the debugger output.
# Environment: the Wine settings of the test run (for no-display),
# KR460_X11_PREFIX (the display test's prefix), KR460_ISSUER (the DLL),
# KR460_PROBE (win_message_probe.exe), KR460_SIM (the Linux kr460-sim),
# KR460_MSG_WORK (a folder for the run and the screenshots).
set -eu
: "${KR460_ISSUER:?}" "${KR460_PROBE:?}" "${KR460_SIM:?}" "${KR460_MSG_WORK:?}"
mode=${1:-}
work=$KR460_MSG_WORK/$mode
rm -rf "$work"
mkdir -p "$work/store"
chmod 700 "$work"
winpath() { printf 'Z:%s' "$1" | tr / '\\'; }
fail() { echo "FAIL: $*"; exit 1; }

NOT_ONE='检测到多支KR460，初始化时要求电脑上只能插1支KR460'
PIN_LENGTH='开发商密码输入长度不合法，请检查'
DEV_PIN=DDDDDDDDDDDDDDDDDDDDDDDD

# One factory-blank token, served over TCP.
printf 12345678 > "$work/user.pin"
printf %s "$DEV_PIN" > "$work/dev.pin"
chmod 600 "$work/user.pin" "$work/dev.pin"
"$KR460_SIM" create --store "$work/store" t0 --user-pin-file "$work/user.pin" \
  --dev-pin-file "$work/dev.pin" --serial 0000000000000000 --pin-hash-rounds 1 >/dev/null
timeout --foreground 600 "$KR460_SIM" serve --store "$work/store" --sim-dir "$work/sim" --tcp \
  </dev/null >"$work/serve.log" 2>&1 &
server=$!
cleanup() {
  kill $server 2>/dev/null || true
  wait $server 2>/dev/null || true
  [ "$mode" != display ] || wineserver -k 2>/dev/null || true
}
trap cleanup EXIT
wait_for() {
  i=0
  until "$@"; do
    i=$((i + 1))
    [ $i -lt 500 ] || fail "timed out waiting for: $*"
    sleep 0.02
  done
}
wait_for test -f "$work/sim/t0.tcp"
export KR460_BACKENDS=sim KR460_SIM_DIR="$(winpath "$work/sim")" KR460_TIMEOUT_MS=5000
probe=$(winpath "$KR460_PROBE")
dll=$(winpath "$KR460_ISSUER")
checks=0

# A call and its output file; checks the status.
expect_status() { # out want
  grep -q -x "status $2" "$1" || fail "status: $(cat "$1"), want $2"
}

case "$mode" in
display)
  : "${DISPLAY:?run under xvfb-run}" "${KR460_X11_PREFIX:?}"
  export WINEPREFIX=$KR460_X11_PREFIX
  sh "$(dirname "$0")/../wine_prefix.sh" "$WINEPREFIX"
  # A server that started without this display would go on failing.
  wineserver -k 2>/dev/null || true
  wineserver -w 2>/dev/null || true
  wineserver -p </dev/null >/dev/null 2>&1
  # Unmanaged windows close at once without a window manager.
  wine reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /d N /f >/dev/null 2>&1

  box() { # name method pin text status
    out=$work/$1.out
    rm -f "$out"
    wine "$probe" call "$dll" "$2" "$3" "$(winpath "$out")" </dev/null >/dev/null 2>&1 &
    call=$!
    wid=$(timeout 60 xdotool search --sync --name '^KeyIssuer$' | head -n 1) ||
      fail "$1: no message box appeared"
    sleep 0.3
    [ ! -s "$out" ] || fail "$1: the call returned before OK was pressed: $(cat "$out")"
    # The window may be mapped before its text is in place (a loaded machine).
    tries=0
    until wine "$probe" box-text KeyIssuer "$(winpath "$work/$1.text")" </dev/null >/dev/null 2>&1; do
      tries=$((tries + 1))
      [ "$tries" -lt 20 ] || fail "$1: cannot read the box's text"
      sleep 0.5
    done
    [ "$(cat "$work/$1.text")" = "$4" ] || fail "$1: the box says '$(cat "$work/$1.text")', want '$4'"
    import -window root "$work/$1.png"
    xdotool windowfocus --sync "$wid" key Return
    wait $call || fail "$1: the call failed"
    expect_status "$out" "$5"
    ! grep -q '^debug ' "$out" || fail "$1: the text went to the debugger as well: $(cat "$out")"
    echo "$1: the box showed '$4' ($work/$1.png); after OK the call gave $5"
    checks=$((checks + 1))
  }
  box init-pin-length InitKR460 short "$PIN_LENGTH" -11
  box reset-pin-length ResetPIN "$(printf %25s | tr ' ' D)" "$PIN_LENGTH" -11
  "$KR460_SIM" unplug --sim-dir "$work/sim" t0 >/dev/null
  wait_for test ! -f "$work/sim/t0.tcp"
  box init-no-token InitKR460 "$DEV_PIN" "$NOT_ONE" -12
  ;;
no-display)
  : "${WINEPREFIX:?}"
  [ -z "${DISPLAY:-}" ] || fail "DISPLAY is set: this test needs a prefix without a display"
  quiet() { # name method pin text status
    out=$work/$1.out
    timeout 60 wine "$probe" call "$dll" "$2" "$3" "$(winpath "$out")" </dev/null >/dev/null 2>&1 ||
      fail "$1: the call failed or did not return at once"
    expect_status "$out" "$5"
    grep -q -x -F "debug $4" "$out" || fail "$1: no debugger output '$4': $(cat "$out")"
    echo "$1: no box could be shown; the call gave $5 and the text went to the debugger output"
    checks=$((checks + 1))
  }
  quiet init-pin-length InitKR460 short "$PIN_LENGTH" -11
  "$KR460_SIM" unplug --sim-dir "$work/sim" t0 >/dev/null
  wait_for test ! -f "$work/sim/t0.tcp"
  quiet reset-no-token ResetPIN "$DEV_PIN" "$NOT_ONE" -12
  ;;
*)
  echo "usage: $0 display|no-display" >&2
  exit 2
  ;;
esac
echo "$checks message checks passed"
