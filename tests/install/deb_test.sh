#!/usr/bin/env bash
# Builds the Debian package as `make package` does (a Release tree of its own
# for the prefix /usr, kept in WORK_DIR between runs), checks its control data
# and contents and what lintian says, installs it into a scratch root with
# dpkg --root (the maintainer scripts run outside the root, so they leave udev
# and the registrations alone but write the browser host manifests into the
# root), runs kr460 and treecopy from that root's PATH, and purges it again,
# which leaves no file behind (the manifests included).
# Usage: deb_test.sh SOURCE_DIR WORK_DIR [SANITIZED]
# CC and CXX name the compilers; CMAKE_BUILD_PARALLEL_LEVEL the build's jobs.
set -euo pipefail
source=$1 work=$2 sanitized=${3:-OFF}
prefix=/usr

if [ "$sanitized" = ON ]; then
  echo "deb_test: skipped: a sanitizer build is never packaged (its programs need the" \
       "sanitizer run-time); the release build's test checks the package"
  exit 77
fi

tmp=$(mktemp -d "${TMPDIR:-/tmp}/kr460-deb-test.XXXXXX")
trap 'rm -rf "$tmp"' EXIT
fail() { echo "deb_test: $*" >&2; exit 1; }

# The package's own tree, built as `make package` builds it (what is
# installed, no tests).
tree=$work/tree
cmake -S "$source" -B "$tree" -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=$prefix -DKR460_TESTS=OFF \
      -DCMAKE_C_COMPILER="${CC:-cc}" -DCMAKE_CXX_COMPILER="${CXX:-c++}" >"$tmp/build.log" 2>&1 &&
  cmake --build "$tree" -j "${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}" >>"$tmp/build.log" 2>&1 ||
  { tail -50 "$tmp/build.log" >&2; fail "the package's tree does not build"; }
libdir=$(sed -n 's/^CMAKE_INSTALL_LIBDIR:[A-Z]*=//p' "$tree/CMakeCache.txt")
[ -n "$libdir" ] || fail "no CMAKE_INSTALL_LIBDIR in the package's tree"

(cd "$tree" && cpack -G DEB -B "$tmp/out" >"$tmp/cpack.log" 2>&1) ||
  { cat "$tmp/cpack.log" >&2; fail "cpack failed"; }
debs=("$tmp"/out/kr460_*.deb)
[ ${#debs[@]} -eq 1 ] && [ -f "${debs[0]}" ] || fail "no single kr460_*.deb"
deb=${debs[0]}

# Control data: name, maintainer, dependencies, maintainer scripts, the
# ldconfig trigger and shlibs of the two controls.
dpkg-deb -f "$deb" Package | grep -qx kr460 || fail "package name"
maintainer=$(dpkg-deb -f "$deb" Maintainer)
grep -qE '^[^<>]+ <[^@<>]+@[^@<>.]+\.[^@<>]+>$' <<<"$maintainer" && ! grep -q localhost <<<"$maintainer" ||
  fail "Maintainer is not a real name and address: $maintainer"
version=$(dpkg-deb -f "$deb" Version)
[ "$(dpkg-parsechangelog -l "$source/CHANGELOG" -S Version)" = "$version" ] ||
  fail "CHANGELOG's latest entry is not version $version"
depends=$(dpkg-deb -f "$deb" Depends)
for d in libhidapi-hidraw0 libssl3; do
  grep -qE "(^|, )$d( |,|$)" <<<"$depends" || fail "Depends lacks $d: $depends"
done
info=$(dpkg-deb -I "$deb")
for s in postinst prerm postrm; do
  grep -qE "^ +[0-9]+ bytes, +[0-9]+ lines +\* +$s( |$)" <<<"$info" || fail "no executable $s"
done
mkdir "$tmp/control"
dpkg-deb -e "$deb" "$tmp/control"
grep -qx "activate-noawait ldconfig" "$tmp/control/triggers" || fail "no ldconfig trigger"
for m in kr460app kr460issuer; do
  grep -qE "^lib$m 1 kr460 " "$tmp/control/shlibs" || fail "shlibs lacks lib$m"
done

# Contents: everything below the prefix, nothing under /etc.
listing=$(dpkg-deb -c "$deb")
contents=$(awk '{print $6}' <<<"$listing" | sed 's|^\./|/|')
outside=$(grep -vE "^$prefix(/|$)|^/$" <<<"$contents" || true)
[ -z "$outside" ] || fail "the package holds files outside $prefix: $outside"
for f in "$prefix/bin/kr460" "$prefix/bin/kr460-sim" "$prefix/bin/treecopy" \
         "$prefix/$libdir/libkr460app.so.1.0.0" "$prefix/$libdir/libkr460issuer.so.1.0.0" \
         "$prefix/$libdir/libkr460_tokenlib.a" "$prefix/include/kr460/kr460.h" \
         "$prefix/$libdir/cmake/kr460/kr460Config.cmake" "$prefix/$libdir/pkgconfig/kr460-app.pc" \
         "$prefix/share/man/man1/kr460.1.gz" "$prefix/share/man/man5/kr460-settings.5.gz" \
         "$prefix/share/kr460/web/manifest.json" "$prefix/share/kr460/web/kr460.xpi" \
         "$prefix/libexec/kr460/kr460-native-host" \
         "$prefix/share/kr460/native-messaging-hosts/chromium/org.kr460.host.json" \
         "$prefix/share/kr460/native-messaging-hosts/firefox/org.kr460.host.json" \
         "$prefix/lib/udev/rules.d/70-kr460.rules" \
         "$prefix/share/doc/kr460/copyright" "$prefix/share/doc/kr460/changelog.gz"; do
  grep -qx "$f" <<<"$contents" || fail "$f is not in the package"
done
grep -qF ".$prefix/$libdir/libkr460app.so.1 -> libkr460app.so.1.0.0" <<<"$listing" ||
  fail "libkr460app.so.1 is not a link to the library"

# lintian: warnings are shown, errors fail.
if ! lintian --fail-on error --tag-display-limit 0 "$deb" >"$tmp/lintian.log" 2>&1; then
  cat "$tmp/lintian.log" >&2
  fail "lintian reports errors"
fi
echo "deb_test: lintian:"
grep -v 'running with root privileges' "$tmp/lintian.log" || echo "  (nothing)"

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
for place in chromium:etc/chromium/native-messaging-hosts chromium:etc/opt/chrome/native-messaging-hosts \
             firefox:usr/lib/mozilla/native-messaging-hosts; do
  d=${place#*:}
  cmp -s "$root/$d/org.kr460.host.json" \
         "$root$prefix/share/kr460/native-messaging-hosts/${place%%:*}/org.kr460.host.json" ||
    fail "postinst did not put the ${place%%:*} host manifest into /$d"
  grep -qF "\"path\": \"$prefix/libexec/kr460/kr460-native-host\"," "$root/$d/org.kr460.host.json" ||
    fail "/$d/org.kr460.host.json: path"
done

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
