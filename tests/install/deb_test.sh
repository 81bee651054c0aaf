#!/usr/bin/env bash
# Builds the Debian package of the build tree with CPack, checks its control
# data and contents, installs it into a scratch root with dpkg --root (the
# maintainer scripts run outside the root, so they leave udev and the
# registrations alone), runs kr460 and treecopy from that root's PATH, and
# purges it again.
# Usage: deb_test.sh BUILD_DIR PREFIX LIBDIR UDEV_RULES_DIR [SANITIZED]
set -euo pipefail
build=$1 prefix=$2 libdir=$3 udev_dir=$4 sanitized=${5:-OFF}

if [ "$sanitized" = ON ]; then
  echo "deb_test: skipped: a sanitizer build is never packaged (its programs need the" \
       "sanitizer run-time); the release build's test checks the package"
  exit 77
fi

tmp=$(mktemp -d "${TMPDIR:-/tmp}/kr460-deb-test.XXXXXX")
trap 'rm -rf "$tmp"' EXIT
fail() { echo "deb_test: $*" >&2; exit 1; }

(cd "$build" && cpack -G DEB -B "$tmp/out" >"$tmp/cpack.log" 2>&1) ||
  { cat "$tmp/cpack.log" >&2; fail "cpack failed"; }
debs=("$tmp"/out/kr460_*.deb)
[ ${#debs[@]} -eq 1 ] && [ -f "${debs[0]}" ] || fail "no single kr460_*.deb"
deb=${debs[0]}

# Control data: name, dependencies, maintainer scripts.
dpkg-deb -f "$deb" Package | grep -qx kr460 || fail "package name"
depends=$(dpkg-deb -f "$deb" Depends)
for d in libhidapi-hidraw0 libssl3; do
  grep -qE "(^|, )$d( |,|$)" <<<"$depends" || fail "Depends lacks $d: $depends"
done
info=$(dpkg-deb -I "$deb")
for s in postinst prerm postrm; do
  grep -qE "^ +[0-9]+ bytes, +[0-9]+ lines +\* +$s( |$)" <<<"$info" || fail "no executable $s"
done

# Contents.
listing=$(dpkg-deb -c "$deb")
contents=$(awk '{print $6}' <<<"$listing" | sed 's|^\./|/|')
for f in "$prefix/bin/kr460" "$prefix/bin/kr460-sim" "$prefix/bin/treecopy" \
         "$prefix/$libdir/libkr460app.so.1.0.0" "$prefix/$libdir/libkr460issuer.so.1.0.0" \
         "$prefix/$libdir/libkr460_tokenlib.a" "$prefix/include/kr460/kr460.h" \
         "$prefix/$libdir/cmake/kr460/kr460Config.cmake" "$prefix/$libdir/pkgconfig/kr460-app.pc" \
         "$prefix/share/man/man1/kr460.1.gz" "$prefix/share/man/man5/kr460-settings.5.gz" \
         "$prefix/share/kr460/web/manifest.json" "$prefix/libexec/kr460/kr460-native-host" \
         "$udev_dir/70-kr460.rules" /etc/chromium/native-messaging-hosts/org.kr460.host.json; do
  grep -qx "$f" <<<"$contents" || fail "$f is not in the package"
done
grep -qF ".$prefix/$libdir/libkr460app.so.1 -> libkr460app.so.1.0.0" <<<"$listing" ||
  fail "libkr460app.so.1 is not a link to the library"

# Install into a scratch root, run from its PATH, purge.
root=$tmp/root
mkdir -p "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/updates"
: >"$root/var/lib/dpkg/status"
dpkg_root() {
  dpkg --root="$root" --log=/dev/null --force-not-root --force-depends \
       --force-script-chrootless "$@" >>"$tmp/dpkg.log" 2>&1 ||
    { cat "$tmp/dpkg.log" >&2; fail "dpkg $*"; }
}
dpkg_root -i "$deb"
dpkg-query --root="$root" -W -f='${Status}' kr460 | grep -q "install ok installed" ||
  fail "kr460 is not installed in the scratch root"

export KR460_BACKENDS=sim KR460_SIM_DIR=$tmp/sim KR460_CONFIG=$tmp/kr460.conf KR460_REGISTRY=$tmp/registry
: >"$KR460_CONFIG"
export PATH=$root$prefix/bin:$PATH
kr460 demo >"$tmp/demo.log" 2>&1 || { cat "$tmp/demo.log" >&2; fail "kr460 demo from the package"; }
kr460 list >/dev/null || fail "kr460 list from the package"
mkdir -p "$tmp/src"
echo data >"$tmp/src/file"
treecopy "$tmp/src" "$tmp/dst" && [ "$(cat "$tmp/dst/file")" = data ] || fail "treecopy from the package"

dpkg_root -P kr460
left=$(find "$root" -mindepth 1 -not -path "$root/var/lib/dpkg*" -type f)
[ -z "$left" ] || fail "purging left files behind: $left"
echo "deb_test: ok"
