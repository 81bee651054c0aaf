#!/usr/bin/env bash
# Builds the Debian packages as `make package` does (a Release tree of its own
# for the prefix /usr, kept in WORK_DIR between runs) and checks them: each
# package's control data, contents and what lintian says. Then, as root, it
# installs the whole set on this machine with apt-get, uses it (kr460 list, a
# C program built with pkg-config and one with the CMake package, the Python
# module, kr460 demo, kr460 doctor where the command has it), purges it, and checks that
# the files under /usr, /etc and /var/lib/dpkg/info are exactly those that
# were there before. The packages are purged again whatever happens.
# Usage: deb_test.sh SOURCE_DIR WORK_DIR [SANITIZED]
# CC and CXX name the compilers; CMAKE_BUILD_PARALLEL_LEVEL the build's jobs.
set -euo pipefail
source=$1 work=$2 sanitized=${3:-OFF}
prefix=/usr
packages=(libkr460app1 libkr460issuer1 libkr460-dev kr460 kr460-sim python3-kr460)

if [ "$sanitized" = ON ]; then
  echo "deb_test: skipped: a sanitizer build is never packaged (its programs need the" \
       "sanitizer run-time); the release build's test checks the packages"
  exit 77
fi

tmp=$(mktemp -d "${TMPDIR:-/tmp}/kr460-deb-test.XXXXXX")
installed=no
known() { dpkg-query -W -f='${db:Status-Status}' "$1" 2>/dev/null | grep -qv '^not-installed$'; }
cleanup() {
  if [ $installed = yes ]; then
    local left=()
    for p in "${packages[@]}"; do if known "$p"; then left+=("$p"); fi; done
    if [ ${#left[@]} -gt 0 ]; then
      DEBIAN_FRONTEND=noninteractive apt-get purge -y -o DPkg::Lock::Timeout=600 "${left[@]}" \
        >>"$tmp/apt.log" 2>&1 || { cat "$tmp/apt.log" >&2; echo "deb_test: could not purge ${left[*]}" >&2; }
    fi
  fi
  rm -rf "$tmp"
}
trap cleanup EXIT
fail() { echo "deb_test: $*" >&2; exit 1; }

# The packages' own tree, built as `make package` builds it (what is
# installed, no tests).
tree=$work/tree
cmake -S "$source" -B "$tree" -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=$prefix -DKR460_TESTS=OFF \
      -DCMAKE_C_COMPILER="${CC:-cc}" -DCMAKE_CXX_COMPILER="${CXX:-c++}" >"$tmp/build.log" 2>&1 &&
  cmake --build "$tree" -j "${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}" >>"$tmp/build.log" 2>&1 ||
  { tail -50 "$tmp/build.log" >&2; fail "the packages' tree does not build"; }
libdir=$(sed -n 's/^CMAKE_INSTALL_LIBDIR:[A-Z]*=//p' "$tree/CMakeCache.txt")
[ -n "$libdir" ] || fail "no CMAKE_INSTALL_LIBDIR in the packages' tree"

(cd "$tree" && cpack -G DEB -B "$tmp/out" >"$tmp/cpack.log" 2>&1) ||
  { cat "$tmp/cpack.log" >&2; fail "cpack failed"; }
version=$(dpkg-parsechangelog -l "$source/CHANGELOG" -S Version)
declare -A deb
for p in "${packages[@]}"; do
  arch=$(dpkg --print-architecture)
  [ "$p" = python3-kr460 ] && arch=all
  deb[$p]=$tmp/out/${p}_${version}_$arch.deb
  [ -f "${deb[$p]}" ] || fail "no ${p}_${version}_$arch.deb (is the CHANGELOG's latest entry this version?)"
done
n=$(find "$tmp/out" -maxdepth 1 -name '*.deb' | wc -l)
[ "$n" -eq ${#packages[@]} ] || fail "$n packages instead of ${#packages[@]}"

# Control data of each package.
field() { dpkg-deb -f "${deb[$1]}" "$2"; }
has_dep() { grep -qE "(^|, )$2( |,|$)" <<<"$(field "$1" Depends)" || fail "$1: Depends lacks $2: $(field "$1" Depends)"; }
for p in "${packages[@]}"; do
  [ "$(field "$p" Package)" = "$p" ] || fail "$p: Package field"
  [ "$(field "$p" Version)" = "$version" ] || fail "$p: Version is not $version"
  [ "$(field "$p" Source)" = kr460 ] || fail "$p: Source is not kr460"
  maintainer=$(field "$p" Maintainer)
  grep -qE '^[^<>]+ <[^@<>]+@[^@<>.]+\.[^@<>]+>$' <<<"$maintainer" && ! grep -q localhost <<<"$maintainer" ||
    fail "$p: Maintainer is not a real name and address: $maintainer"
done
exact="(= $version)"
for p in kr460 libkr460-dev python3-kr460; do
  has_dep $p "libkr460app1 \\$exact"
  has_dep $p "libkr460issuer1 \\$exact"
done
for p in libkr460app1 libkr460issuer1 kr460; do has_dep $p libhidapi-hidraw0; done
has_dep kr460-sim libssl3
has_dep libkr460-dev libhidapi-dev
has_dep python3-kr460 python3:any

for p in "${packages[@]}"; do
  mkdir "$tmp/control-$p"
  dpkg-deb -e "${deb[$p]}" "$tmp/control-$p"
done
for pair in libkr460app1:kr460app libkr460issuer1:kr460issuer; do
  p=${pair%%:*} lib=${pair#*:} c=$tmp/control-${pair%%:*}
  grep -qx "activate-noawait ldconfig" "$c/triggers" || fail "$p: no ldconfig trigger"
  grep -qx "lib$lib 1 $p (>= $version)" "$c/shlibs" || fail "$p: shlibs: $(cat "$c/shlibs")"
  head -1 "$c/symbols" | grep -qx "lib$lib.so.1 $p #MINVER#" || fail "$p: symbols file"
  for s in postinst postrm prerm; do [ ! -e "$c/$s" ] || fail "$p has a $s (ldconfig runs by trigger)"; done
done
for s in postinst prerm postrm; do [ -x "$tmp/control-kr460/$s" ] || fail "kr460: no executable $s"; done
for s in postinst prerm; do [ -x "$tmp/control-python3-kr460/$s" ] || fail "python3-kr460: no $s"; done

# Contents: everything below the prefix, each package's files where they belong.
contents() { dpkg-deb -c "${deb[$1]}" | awk '{print $6}' | sed 's|^\./|/|'; }
expect() {
  local p=$1; shift
  local list
  list=$(contents "$p")
  for f in "$@" "$prefix/share/doc/$p/copyright" "$prefix/share/doc/$p/changelog.gz"; do
    grep -qx "$f" <<<"$list" || fail "$f is not in $p"
  done
  outside=$(grep -vE "^$prefix(/|$)|^/$" <<<"$list" || true)
  [ -z "$outside" ] || fail "$p holds files outside $prefix: $outside"
}
L=$prefix/$libdir
expect libkr460app1 "$L/libkr460app.so.1.0.0" "$L/libkr460app.so.1"
expect libkr460issuer1 "$L/libkr460issuer.so.1.0.0" "$L/libkr460issuer.so.1"
expect libkr460-dev "$L/libkr460app.so" "$L/libkr460issuer.so" "$L/libkr460_tokenlib.a" \
  "$prefix/include/kr460/kr460.h" "$prefix/include/kr460/kr460app.h" "$prefix/include/kr460/keyissuer.h" \
  "$L/cmake/kr460/kr460Config.cmake" "$L/pkgconfig/kr460-app.pc" "$L/pkgconfig/kr460-issuer.pc" \
  "$prefix/share/doc/libkr460-dev/examples/kr460app_demo.c"
expect kr460 "$prefix/bin/kr460" "$prefix/bin/treecopy" "$prefix/lib/udev/rules.d/70-kr460.rules" \
  "$prefix/share/man/man1/kr460.1.gz" "$prefix/share/man/man5/kr460-settings.5.gz" \
  "$prefix/share/kr460/web/manifest.json" "$prefix/share/kr460/web/kr460.xpi" \
  "$prefix/libexec/kr460/kr460-native-host" \
  "$prefix/share/kr460/native-messaging-hosts/chromium/org.kr460.host.json" \
  "$prefix/share/kr460/native-messaging-hosts/firefox/org.kr460.host.json"
expect kr460-sim "$prefix/bin/kr460-sim" "$prefix/share/man/man1/kr460-sim.1.gz"
expect python3-kr460 "$prefix/lib/python3/dist-packages/kr460/__init__.py" \
  "$prefix/lib/python3/dist-packages/kr460/py.typed"
# What users install holds no simulator, the libraries no headers.
if contents kr460 | grep -q 'kr460-sim'; then fail "the kr460 package holds the simulator"; fi
if contents libkr460app1 | grep -qE '\.h$|\.so$'; then fail "libkr460app1 holds development files"; fi
dpkg-deb -c "${deb[libkr460app1]}" | grep -qF ".$L/libkr460app.so.1 -> libkr460app.so.1.0.0" ||
  fail "libkr460app.so.1 is not a link to the library"

# lintian: no error and no warning on any package, and no hardening-no-* hint.
if ! lintian -I --fail-on error,warning --tag-display-limit 0 "${deb[@]}" >"$tmp/lintian.log" 2>&1; then
  cat "$tmp/lintian.log" >&2
  fail "lintian reports errors or warnings"
fi
if grep -q 'hardening-no-' "$tmp/lintian.log"; then
  cat "$tmp/lintian.log" >&2
  fail "lintian finds binaries that are not hardened"
fi
echo "deb_test: lintian -I (information only; the static libraries' .comment sections counted):"
grep -v -e 'running with root privileges' -e 'static-library-has-unneeded-sections' "$tmp/lintian.log" |
  sed 's/^/  /' || true
echo "  static-library-has-unneeded-sections: $(grep -c 'static-library-has-unneeded-sections' "$tmp/lintian.log" || true)"

# Installing on this machine: only as root, and never over packages of the
# same names that someone installed.
if [ "$(id -u)" -ne 0 ]; then
  echo "deb_test: skipped: installing the packages with apt-get needs root (the packages were checked)"
  exit 77
fi
for p in "${packages[@]}"; do
  if known "$p"; then
    echo "deb_test: skipped: $p is already on this machine; the test would replace and purge it"
    exit 77
  fi
done

# One installing test on the machine at a time, from any tree.
exec 9>/run/lock/kr460-deb-test.lock
flock -w 1200 9 || fail "another deb_test holds /run/lock/kr460-deb-test.lock"
snapshot() { find /usr /etc /var/lib/dpkg/info -xdev 2>/dev/null | LC_ALL=C sort; }
# The packages' dependencies are on the machine already (scripts/bootstrap.sh):
# apt installs these six and nothing else, so that purging them restores it.
apt=(env DEBIAN_FRONTEND=noninteractive apt-get -y --no-install-recommends -o DPkg::Lock::Timeout=600)
"${apt[@]}" install -s "${deb[@]}" >"$tmp/apt-plan.log" 2>&1 ||
  { cat "$tmp/apt-plan.log" >&2; fail "apt-get cannot install the packages"; }
others=$(sed -n 's/^Inst \([^ ]*\) .*/\1/p' "$tmp/apt-plan.log" | grep -vxF "$(printf '%s\n' "${packages[@]}")" || true)
[ -z "$others" ] || fail "installing would bring further packages (add them to scripts/bootstrap.sh): $others"
snapshot >"$tmp/before"
installed=yes
"${apt[@]}" install "${deb[@]}" >"$tmp/apt.log" 2>&1 </dev/null ||
  { cat "$tmp/apt.log" >&2; fail "apt-get install ./*.deb"; }
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" | grep -q "install ok installed" || fail "$p is not installed"
done

# What postinst put in place.
for place in chromium:/etc/chromium/native-messaging-hosts chromium:/etc/opt/chrome/native-messaging-hosts \
             firefox:/usr/lib/mozilla/native-messaging-hosts; do
  cmp -s "${place#*:}/org.kr460.host.json" \
         "$prefix/share/kr460/native-messaging-hosts/${place%%:*}/org.kr460.host.json" ||
    fail "postinst did not put the ${place%%:*} host manifest into ${place#*:}"
done
for m in libkr460app.so.1 libkr460issuer.so.1; do
  grep -rqF "$L/$m" /etc/kr460/registry || fail "postinst did not register $m in /etc/kr460/registry"
done

# Usable: a simulated token served by the installed simulator, seen by the
# command, a C program built with pkg-config, one built with the CMake
# package, and the Python module.
export KR460_BACKENDS=sim KR460_SIM_DIR=$tmp/sim KR460_CONFIG=$tmp/kr460.conf KR460_REGISTRY=$tmp/registry
: >"$KR460_CONFIG"
printf '12345678' >"$tmp/user.pin"
printf 'DEVELOPER-PIN-0123456789' >"$tmp/dev.pin"
chmod 600 "$tmp"/*.pin
serial=0011223344556677
kr460-sim create --store "$tmp/store" t1 --user-pin-file "$tmp/user.pin" \
  --dev-pin-file "$tmp/dev.pin" --serial $serial >/dev/null
kr460-sim serve --store "$tmp/store" --sim-dir "$KR460_SIM_DIR" >"$tmp/sim.log" 2>&1 &
sim_pid=$!
trap 'kill $sim_pid 2>/dev/null; wait $sim_pid 2>/dev/null; cleanup' EXIT
for _ in $(seq 100); do [ -S "$KR460_SIM_DIR/t1.sock" ] && break; sleep 0.1; done
[ -S "$KR460_SIM_DIR/t1.sock" ] || { cat "$tmp/sim.log" >&2; fail "the simulator did not start"; }

kr460 list | grep -q $serial || fail "kr460 list does not show the token"
kr460 demo >"$tmp/demo.log" 2>&1 || { cat "$tmp/demo.log" >&2; fail "kr460 demo (with the packaged kr460-sim)"; }
mkdir -p "$tmp/consumer"
pc_flags=$(pkg-config --cflags --libs kr460-app kr460-issuer) || fail "pkg-config kr460-app kr460-issuer"
# shellcheck disable=SC2086 # flags are words
"${CC:-cc}" -std=c11 -Wall -Werror "$source/tests/install/consumer/consumer.c" $pc_flags \
  -o "$tmp/consumer/consumer_pkgconfig" || fail "a C program does not build with pkg-config"
cmake -S "$source/tests/install/consumer" -B "$tmp/consumer/cmake" -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_CXX_COMPILER="${CXX:-c++}" >"$tmp/consumer.log" 2>&1 &&
  cmake --build "$tmp/consumer/cmake" >>"$tmp/consumer.log" 2>&1 ||
  { cat "$tmp/consumer.log" >&2; fail "a program does not build with the CMake package"; }
"$tmp/consumer/consumer_pkgconfig" $serial || fail "the pkg-config program failed"
"$tmp/consumer/cmake/consumer_cmake" $serial || fail "the CMake package's program failed"
# Debian's own python3 (a python3 earlier on PATH, pyenv's say, has other
# paths); nothing may write byte code below /usr but the package's postinst.
PYTHONDONTWRITEBYTECODE=1 /usr/bin/python3 -c "import kr460, sys; sys.exit(not kr460.__file__.startswith('/usr/lib/python3/dist-packages/'))" ||
  fail "Debian's python3 cannot import kr460 from the package"
if kr460 --help 2>/dev/null | grep -qE '^ +doctor( |$)'; then
  kr460 doctor >"$tmp/doctor.log" 2>&1 || { cat "$tmp/doctor.log" >&2; fail "kr460 doctor"; }
else
  echo "deb_test: note: this kr460 has no doctor command yet; not checked"
fi
mkdir -p "$tmp/src"
echo data >"$tmp/src/file"
treecopy "$tmp/src" "$tmp/dst" && [ "$(cat "$tmp/dst/file")" = data ] || fail "treecopy"
kill $sim_pid
wait $sim_pid 2>/dev/null || true
trap cleanup EXIT

# Purged, nothing is left and nothing is gone.
"${apt[@]}" purge "${packages[@]}" >>"$tmp/apt.log" 2>&1 </dev/null ||
  { cat "$tmp/apt.log" >&2; fail "apt-get purge"; }
installed=no
for p in "${packages[@]}"; do
  if known "$p"; then
    fail "$p is still known to dpkg after purging"
  fi
done
snapshot >"$tmp/after"
if ! diff "$tmp/before" "$tmp/after" >"$tmp/left"; then
  cat "$tmp/left" >&2
  fail "installing and purging changed the files under /usr, /etc or /var/lib/dpkg/info (> left, < gone)"
fi
echo "deb_test: ok"
