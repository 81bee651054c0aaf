#!/bin/sh
# sim-token.sh: one simulated, factory-blank KR460 token for the examples,
# served in the background until its server (process id in DIR/serve.pid) is
# stopped: kill "$(cat DIR/serve.pid)".
#
#   examples/sim-token.sh DIR [SIMULATOR]
#
# SIMULATOR is the kr460-sim command: the argument, else $KR460_SIM, else the
# installed kr460-sim on PATH, else this tree's build/release/simulator/kr460-sim.
# Makes the PIN files DIR/user.pin (12345678) and DIR/dev.pin (24 x "D"),
# mode 0600, the token t0 in DIR/store, its eight issuing files in DIR/files,
# and serves it into DIR/sim over its socket and over loopback TCP (Wine).
# Prints the settings that point the library at it.
set -eu
[ $# -ge 1 ] || { echo "usage: sim-token.sh DIR [SIMULATOR]" >&2; exit 2; }
dir=$1
sim=${2:-${KR460_SIM:-$(command -v kr460-sim || echo "$(dirname "$0")/../build/release/simulator/kr460-sim")}}
[ -x "$sim" ] || { echo "sim-token.sh: no simulator at $sim (give its path)" >&2; exit 2; }
umask 077
mkdir -p "$dir"
printf 12345678 >"$dir/user.pin"
printf DDDDDDDDDDDDDDDDDDDDDDDD >"$dir/dev.pin"
rm -rf "$dir/store" "$dir/sim"
mkdir "$dir/store"
"$sim" create --store "$dir/store" t0 --user-pin-file "$dir/user.pin" \
  --dev-pin-file "$dir/dev.pin" --pin-hash-rounds 1 >/dev/null
"$sim" issuing-files "$dir/files"
"$sim" serve --store "$dir/store" --sim-dir "$dir/sim" --tcp </dev/null >"$dir/serve.log" 2>&1 &
echo $! >"$dir/serve.pid"
i=0
until [ -f "$dir/sim/t0.tcp" ]; do
  i=$((i + 1))
  [ $i -lt 500 ] || { cat "$dir/serve.log" >&2; exit 1; }
  sleep 0.02
done
echo "KR460_BACKENDS=sim KR460_SIM_DIR=$dir/sim"
