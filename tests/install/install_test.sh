#!/usr/bin/env bash
# Installs the build tree with DESTDIR and another prefix, checks what lands
# where, then uses the installed copy as an outside project would: a consumer
# through find_package(kr460) and one through pkg-config, both run against a
# simulated token served by the installed kr460-sim; the installed kr460 and
# treecopy run from PATH; the browser host files match what kr460 writes.
# Every installed file lies below the prefix.
# Usage: install_test.sh BUILD_DIR SOURCE_DIR LIBDIR UDEV_RULES_DIR [COMPILER_FLAGS]
# (UDEV_RULES_DIR below the prefix, or absolute)
set -euo pipefail
build=$1 source=$2 libdir=$3 udev_dir=$4 flags=${5:-}

tmp=$(mktemp -d "${TMPDIR:-/tmp}/kr460-install-test.XXXXXX")
sim_pid=
cleanup() {
  if [ -n "$sim_pid" ]; then kill "$sim_pid" 2>/dev/null || true; wait "$sim_pid" 2>/dev/null || true; fi
  rm -rf "$tmp"
}
trap cleanup EXIT
fail() { echo "install_test: $*" >&2; exit 1; }

stage=$tmp/stage prefix=/opt/kr460
root=$stage$prefix
env -u DESTDIR DESTDIR="$stage" cmake --install "$build" --prefix "$prefix" >"$tmp/install.log" ||
  { cat "$tmp/install.log" >&2; fail "cmake --install failed"; }

# What lands where: below the prefix and nowhere else.
outside=$(find "$stage" -mindepth 1 \( -type f -o -type l \) -not -path "$root/*")
case $udev_dir in
  /*) rules=$stage$udev_dir/70-kr460.rules
      outside=$(grep -vxF "$rules" <<<"$outside" || true) ;;
  *) rules=$root/$udev_dir/70-kr460.rules ;;
esac
[ -z "$outside" ] || fail "installed outside the prefix $prefix: ${outside//$stage/}"
for f in bin/kr460 bin/kr460-sim bin/treecopy "libexec/kr460/kr460-native-host"; do
  [ -x "$root/$f" ] || fail "$f is missing or not executable"
done
for m in kr460app kr460issuer; do
  [ -f "$root/$libdir/lib$m.so.1.0.0" ] || fail "lib$m.so.1.0.0 missing"
  [ "$(readlink "$root/$libdir/lib$m.so.1")" = "lib$m.so.1.0.0" ] || fail "lib$m.so.1 link"
  [ "$(readlink "$root/$libdir/lib$m.so")" = "lib$m.so.1" ] || fail "lib$m.so link"
  readelf -d "$root/$libdir/lib$m.so.1.0.0" | grep -q "SONAME.*\[lib$m.so.1\]" || fail "lib$m soname"
done
for f in "$libdir/libkr460_tokenlib.a" "$libdir/libkr460_crypto.a" "$libdir/libkr460_platform.a" \
         include/kr460/kr460.h include/kr460/errors.h include/kr460/automation.h \
         include/kr460/kr460app.h include/kr460/kr460app.hpp include/kr460/keyissuer.h \
         include/kr460/keyissuer.hpp "$libdir/cmake/kr460/kr460Config.cmake" \
         "$libdir/cmake/kr460/kr460ConfigVersion.cmake" "$libdir/pkgconfig/kr460-app.pc" \
         "$libdir/pkgconfig/kr460-issuer.pc" share/kr460/web/manifest.json \
         share/kr460/web/service_worker.js share/kr460/web/kr460.xpi \
         share/man/man1/kr460.1.gz share/man/man1/kr460-sim.1.gz \
         share/man/man1/treecopy.1.gz share/man/man5/kr460-settings.5.gz \
         share/doc/kr460/copyright share/doc/kr460/changelog.gz; do
  [ -f "$root/$f" ] || fail "$f missing"
done
[ -f "$rules" ] || fail "udev rules missing from $udev_dir"
# Firefox's package holds the very files Chromium loads unpacked.
mkdir "$tmp/xpi"
python3 -m zipfile -e "$root/share/kr460/web/kr460.xpi" "$tmp/xpi" || fail "kr460.xpi is not a zip"
for f in manifest.json page_api.js relay.js service_worker.js; do
  cmp -s "$tmp/xpi/$f" "$root/share/kr460/web/$f" || fail "kr460.xpi: $f differs from share/kr460/web/$f"
done
grep -qx "prefix=$prefix" "$root/$libdir/pkgconfig/kr460-app.pc" || fail "kr460-app.pc names another prefix"

# The browser host files are what `kr460 install-browser-host` writes, for the
# installed paths.
mkdir -p "$tmp/home"
HOME=$tmp/home "$root/bin/kr460" install-browser-host --user-data-dir "$tmp/ud" >/dev/null
HOME=$tmp/home XDG_DATA_HOME=$tmp/home/data \
  "$root/bin/kr460" install-browser-host --browser firefox >/dev/null
for form in chromium:"$tmp/ud/NativeMessagingHosts" firefox:"$tmp/home/.mozilla/native-messaging-hosts"; do
  m=$root/share/kr460/native-messaging-hosts/${form%%:*}/org.kr460.host.json
  [ -f "$m" ] || fail "${m#"$root"/} missing"
  grep -qF "\"path\": \"$prefix/libexec/kr460/kr460-native-host\"," "$m" || fail "$m: path"
  diff <(sed 's|"path": ".*"|"path": LAUNCHER|' "$m") \
       <(sed 's|"path": ".*"|"path": LAUNCHER|' "${form#*:}/org.kr460.host.json") ||
    fail "$m differs from the manifest kr460 writes"
done
diff <(sed "s|'$prefix/bin/kr460'|'$root/bin/kr460'|" "$root/libexec/kr460/kr460-native-host") \
     "$tmp/ud/NativeMessagingHosts/kr460-native-host" || fail "the launcher differs from the one kr460 writes"

# A simulated token, served by the installed simulator on a private folder.
export KR460_BACKENDS=sim KR460_SIM_DIR=$tmp/sim KR460_CONFIG=$tmp/kr460.conf KR460_REGISTRY=$tmp/registry
: >"$KR460_CONFIG"
printf '12345678' >"$tmp/user.pin"
printf 'DEVELOPER-PIN-0123456789' >"$tmp/dev.pin"
chmod 600 "$tmp"/*.pin
serial=0011223344556677
"$root/bin/kr460-sim" create --store "$tmp/store" t1 --user-pin-file "$tmp/user.pin" \
  --dev-pin-file "$tmp/dev.pin" --serial $serial >/dev/null
"$root/bin/kr460-sim" serve --store "$tmp/store" --sim-dir "$KR460_SIM_DIR" >"$tmp/sim.log" 2>&1 &
sim_pid=$!
for _ in $(seq 100); do [ -S "$KR460_SIM_DIR/t1.sock" ] && break; sleep 0.1; done
[ -S "$KR460_SIM_DIR/t1.sock" ] || { cat "$tmp/sim.log" >&2; fail "the simulator did not start"; }

# The consumers, built against the installed tree only: one through the CMake
# package, one with the compiler and pkg-config alone (the sysroot points
# pkg-config's paths into the staged tree).
cmake -S "$source/tests/install/consumer" -B "$tmp/consumer" -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_CXX_COMPILER="${CXX:-c++}" \
    -DCMAKE_PREFIX_PATH="$root" -DCMAKE_CXX_FLAGS="$flags" -DCMAKE_EXE_LINKER_FLAGS="$flags" \
    >"$tmp/consumer.log" 2>&1 && cmake --build "$tmp/consumer" >>"$tmp/consumer.log" 2>&1 ||
  { cat "$tmp/consumer.log" >&2; fail "the consumer of the CMake package does not build"; }
pc_flags=$(PKG_CONFIG_PATH=$root/$libdir/pkgconfig PKG_CONFIG_SYSROOT_DIR=$stage \
           pkg-config --cflags --libs kr460-app kr460-issuer) || fail "pkg-config kr460-app kr460-issuer"
# shellcheck disable=SC2086 # flags are words
"${CC:-cc}" -std=c11 -Wall -Werror $flags "$source/tests/install/consumer/consumer.c" $pc_flags \
   -o "$tmp/consumer/consumer_pkgconfig" || fail "the pkg-config consumer does not build"
for c in consumer_cmake consumer_pkgconfig; do
  LD_LIBRARY_PATH=$root/$libdir "$tmp/consumer/$c" $serial || fail "$c failed"
done

# The installed commands from PATH.
export PATH=$root/bin:$PATH
kr460 list | grep -q $serial || fail "kr460 list does not show the token"
mkdir -p "$tmp/src/sub"
echo data >"$tmp/src/sub/file"
treecopy "$tmp/src" "$tmp/dst/a" && [ "$(cat "$tmp/dst/a/sub/file")" = data ] || fail "treecopy"
echo "install_test: ok"
