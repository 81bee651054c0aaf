#!/bin/sh
# The packages signed: a throwaway CA and a code-signing certificate under it
# (its key encrypted, the passphrase in a file, the CA after the certificate
# as its chain), package.sh run with KR460_SIGN_* over the built files into
# a folder of its own, then every .exe and .dll inside both installers (7z,
# msiextract), the NSIS uninstaller and the installers themselves verified
# against that CA with osslsigncode. The build's own outputs must stay
# unsigned. No Wine.
#
# Environment: KR460_PACKAGE_CONF (package.conf), KR460_EXE (the build's
# kr460.exe), KR460_SIGNING_WORK (a scratch folder).
set -eu
for tool in openssl osslsigncode 7z msiextract; do
  command -v $tool >/dev/null || { echo "SKIP: $tool is missing (scripts/bootstrap.sh)"; exit 77; }
done
here=$(cd "$(dirname "$0")" && pwd)
package=$here/../../../packaging/windows/package.sh
work=$KR460_SIGNING_WORK
rm -rf "$work"
mkdir -p "$work/ca"
ca=$work/ca
fail=0
check() { # TEXT COMMAND...: counts a failure
  text=$1
  shift
  if "$@"; then echo "ok: $text"; else echo "FAIL: $text"; fail=$((fail + 1)); fi
}

openssl req -x509 -newkey rsa:2048 -nodes -keyout "$ca/ca.key" -out "$ca/ca.pem" -days 2 \
  -subj "/CN=kr460 test CA" -addext basicConstraints=critical,CA:TRUE \
  -addext keyUsage=critical,keyCertSign,cRLSign 2>/dev/null
printf 'test passphrase\n' >"$ca/pass"
openssl req -newkey rsa:2048 -keyout "$ca/sign.key" -passout "file:$ca/pass" -out "$ca/sign.csr" \
  -subj "/CN=kr460 test signer" 2>/dev/null
printf 'basicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature\nextendedKeyUsage=codeSigning\n' \
  >"$ca/ext.cnf"
openssl x509 -req -in "$ca/sign.csr" -CA "$ca/ca.pem" -CAkey "$ca/ca.key" -CAcreateserial -days 2 \
  -extfile "$ca/ext.cnf" -out "$ca/sign.crt" 2>/dev/null
cat "$ca/sign.crt" "$ca/ca.pem" >"$ca/chain.pem"

verified() { osslsigncode verify -CAfile "$ca/ca.pem" -in "$1" 2>&1 | grep -q '^Succeeded$'; }
unsigned() { ! verified "$1"; }

# Half a configuration is refused.
check "a certificate without a key is refused" \
  sh -c "KR460_SIGN_CERT='$ca/chain.pem' sh '$package' '$KR460_PACKAGE_CONF' '$work/half' 2>&1 |
         grep -q 'set both KR460_SIGN_CERT and KR460_SIGN_KEY'"

out=$work/out
KR460_SIGN_CERT=$ca/chain.pem KR460_SIGN_KEY=$ca/sign.key KR460_SIGN_PASS_FILE=$ca/pass \
  sh "$package" "$KR460_PACKAGE_CONF" "$out" >"$work/package.log" 2>&1 ||
  { cat "$work/package.log"; exit 1; }
check "package.sh says it signs" grep -q "^windows-package: signing with" "$work/package.log"

setup=$(ls "$out"/kr460-setup-*.exe)
msi=$(ls "$out"/kr460-*-x64.msi)
check "the NSIS installer is signed" verified "$setup"
check "the MSI is signed" verified "$msi"

mkdir -p "$work/nsis" "$work/msi"
(cd "$work/nsis" && 7z x "$setup" >/dev/null)
(cd "$work/msi" && msiextract "$msi" >/dev/null)
for tree in nsis msi; do
  n=0
  find "$work/$tree" -type f \( -iname '*.exe' -o -iname '*.dll' \) | sort >"$work/$tree.list"
  while IFS= read -r f; do
    check "$tree: ${f#"$work/$tree/"} is signed" verified "$f"
    n=$((n + 1))
  done <"$work/$tree.list"
  check "$tree holds images" test $n -ge 3
done
check "the NSIS uninstaller is there" test -f "$work/nsis/Uninstall.exe"
check "the NSIS plug-ins are there" test -f "$work/nsis/\$PLUGINSDIR/nsExec.dll"
# The check itself tells: the build's own kr460.exe stayed unsigned.
check "the build's kr460.exe is unsigned" unsigned "$KR460_EXE"

if [ $fail -ne 0 ]; then
  echo "$fail failed"
  exit 1
fi
echo "all signed"
