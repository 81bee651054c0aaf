#!/bin/sh
# Runs a Windows test on Wine's HID bus, inside the hidraw world: run by
# kr460-hidraw-run SIM_DIR (the Linux build's tests/kr460-hidraw-run), which
# shows every interface of SIM_DIR as a /dev/hidrawN node.
#
# Serves factory-blank tokens (user PIN 12345678, developer PIN 24 x "D"):
# those of KR460_HID_TOKENS, NAME=SERIAL_BYTE each (serial 8 x the byte, in
# hex), by default t0=00, and a keyboard (046D:C31C) into SIM_DIR, then
# starts a Wine prefix of its own (WINEPREFIX) in this namespace: Wine's udev
# HID bus starts only with "Enable SDL"=0 under the winebus service, and
# lists the nodes that exist when it starts, so the server of the prefix is
# restarted once they are there. Then runs
#   flow TEST.exe     the test program, with the hid backend only
#   jscript SUITE.js  the controls registered, the suite's phase "one" by
#                     run_script.sh's checks (KR460_SCRIPT_HID=1)
# and stops the prefix's server. Environment: KR460_SIM (the Linux
# kr460-sim), KR460_HID_WORK (a folder whose sim/ is SIM_DIR); for jscript
# also what run_script.sh needs.
set -eu
mode=$1
shift
: "${KR460_SIM:?}" "${KR460_HID_WORK:?}" "${WINEPREFIX:?}"
export KR460_HID_TOKENS="${KR460_HID_TOKENS:-t0=00}"
work=$KR460_HID_WORK
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"

cleanup() {
  wineserver -k 2>/dev/null || true
  wineserver -w 2>/dev/null || true
  [ -z "${server:-}" ] || { kill "$server" 2>/dev/null; wait "$server" 2>/dev/null || true; }
}
trap cleanup EXIT

wait_for() { # test-expression...
  i=0
  until "$@"; do
    i=$((i + 1))
    [ $i -lt 500 ] || { echo "FAIL: timed out waiting for: $*" >&2; exit 1; }
    sleep 0.02
  done
}

# The prefix first: creating it starts Wine's services, before any node.
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  mkdir -p "$WINEPREFIX"
  wineboot -u </dev/null >/dev/null 2>&1
fi
wine reg add 'HKLM\System\CurrentControlSet\Services\winebus' /v "Enable SDL" /t REG_DWORD /d 0 \
  /f </dev/null >/dev/null 2>&1
if [ "$mode" = jscript ]; then
  # KeyIssuer reads the issuing files from beside its DLL.
  "$KR460_SIM" issuing-files "$(dirname "$KR460_ISSUER")" >/dev/null
  wine regsvr32 /s "$(winepath -w "$KR460_APP")" </dev/null >/dev/null 2>&1
  wine regsvr32 /s "$(winepath -w "$KR460_ISSUER")" </dev/null >/dev/null 2>&1
fi
wineserver -k 2>/dev/null || true
wineserver -w

start_tokens() {
  rm -rf "$work/store"
  mkdir -p "$work/store"
  printf 12345678 > "$work/user.pin"
  printf DDDDDDDDDDDDDDDDDDDDDDDD > "$work/dev.pin"
  chmod 600 "$work/user.pin" "$work/dev.pin"
  nodes=1
  for token in $KR460_HID_TOKENS; do
    byte=${token#*=}
    "$KR460_SIM" create --store "$work/store" "${token%%=*}" --user-pin-file "$work/user.pin" \
      --dev-pin-file "$work/dev.pin" --serial "$byte$byte$byte$byte$byte$byte$byte$byte" \
      --pin-hash-rounds 1 >/dev/null
    nodes=$((nodes + 1))
  done
  "$KR460_SIM" serve --store "$work/store" --sim-dir "$work/sim" --pose kbd,0x046D,0xC31C,0,0 \
    </dev/null >"$work/serve.log" 2>&1 &
  server=$!
  n=0
  while [ $n -lt $nodes ]; do
    wait_for test -c /dev/hidraw$n
    n=$((n + 1))
  done
}

# The HID bus starts with the server's first process, and lists the nodes.
start_prefix() {
  wineserver -p </dev/null >/dev/null 2>&1 || [ $? -eq 2 ]
  wine cmd /c exit </dev/null >/dev/null 2>&1
}

case $mode in
flow)
  start_tokens
  start_prefix
  export KR460_BACKENDS=hid KR460_TIMEOUT_MS=5000
  wine "$@"
  ;;
jscript)
  # run_script.sh serves its own tokens and starts the prefix once they are
  # nodes.
  KR460_SCRIPT_HID=1 sh "$(dirname "$0")/com/run_script.sh" "$@"
  ;;
*)
  echo "usage: $0 flow TEST.exe | jscript SUITE" >&2
  exit 2
  ;;
esac
