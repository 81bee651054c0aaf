#!/bin/sh
# The Windows Installer package under Wine, in a prefix of its own:
#
#  1. `wine reg export` of HKCR, HKCU\Software and HKLM\Software: "before".
#  2. An older package of the same tree (package.sh with version 0.0.9)
#     installs with WEB_ORIGINS into INSTALLDIR=C:\kr460, a folder that
#     everyone may write to beforehand: its entry, the policy value, the
#     folder and its files closed to others (kr460.exe secure-folder; under
#     Wine the DACL is the mode).
#  3. The build's package upgrades it in place (INSTALLDIR, WEB_ORIGINS and
#     BACKENDS given anew, as a deployment passes them): one entry, the newer version's, with its support link and
#     publisher; the files equal to the package's stage; the browser host
#     (launcher naming the installed kr460.exe, manifests, the three HKLM
#     keys); the policy values; the controls' registry keys equal, key by
#     key, to those that `kr460.exe register` (DllRegisterServer) writes
#     over them for the installed DLLs (only HELPDIR differs: an installer's
#     folder path ends in "\"); a cscript session creates both controls.
#  4. `msiexec /x` removes it: no file, no key; the exports equal "before".
#
# Environment: WINEPREFIX, KR460_MSI (the build's package), KR460_STAGE (the
# files it holds), KR460_PACKAGE_CONF (package.conf), KR460_INSTALLER_WORK.
set -eu
: "${WINEPREFIX:?}" "${KR460_MSI:?}" "${KR460_STAGE:?}" "${KR460_PACKAGE_CONF:?}"
: "${KR460_INSTALLER_WORK:?}"
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
here=$(cd "$(dirname "$0")" && pwd)
work=$KR460_INSTALLER_WORK
rm -rf "$work"
mkdir -p "$work"
chmod 700 "$work"

status=0
fail() { echo "FAIL: $*"; status=1; }
die() { echo "FAIL: $*"; status=1; exit 1; }
. "$here/wine_registry.sh"
# A new prefix every run (about 8 s): an earlier run's leftovers must not
# hide in "before".
new_prefix
trap 'rc=$?; wineserver -k 2>/dev/null || true
      [ "$rc" -eq 0 ] || [ "$status" -ne 0 ] || echo "FAIL: a step of the test stopped it (exit $rc)"' EXIT

UNINSTALL='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall'
POLICY='HKLM\Software\Policies\KR460'
BROWSER_KEYS='Software\Google\Chrome\NativeMessagingHosts\org.kr460.host
Software\Microsoft\Edge\NativeMessagingHosts\org.kr460.host
Software\Mozilla\NativeMessagingHosts\org.kr460.host'
# Every key the two controls' registration writes, below HKLM\Software\Classes.
CLASS_KEYS='KR460App.KR460.1 KR460App.KR460 CLSID\{9222986D-9A56-4324-99E0-FDAC970EE0B0}
TypeLib\{BA76FCA8-CC44-4678-B483-B305198CACB2} Interface\{FC91CB94-6BA4-48E9-919C-F418CC5B2D9A}
WOW6432Node\Interface\{FC91CB94-6BA4-48E9-919C-F418CC5B2D9A}
KeyIssuer.KR460.1 KeyIssuer.KR460 CLSID\{FDE438C5-7862-406B-892F-4D2D7F4A1C80}
TypeLib\{5DD5E228-67E6-4D2A-96FE-9587C9AF3015} Interface\{56C071CE-8F55-4525-A9D0-CBD3B7537AB3}
WOW6432Node\Interface\{56C071CE-8F55-4525-A9D0-CBD3B7537AB3}'
inst='C:\kr460'
hosts='C:\ProgramData\kr460\NativeMessagingHosts'

product_code() { msiinfo export "$1" Property | tr -d '\r' | sed -n 's/^ProductCode\t//p'; }
msiexec() { # what...: exit status of msiexec
  wine msiexec "$@" /qn /l*v "$(winpath "$work/msiexec-$step.log")" >"$work/msiexec-$step.out" 2>&1
}
# The controls' keys as one text (a missing key as such), HELPDIR's
# trailing "\" dropped.
class_keys() { # name
  : >"$work/$1.txt"
  for k in $CLASS_KEYS; do
    f=$work/$1-key.reg
    if wine reg export "HKLM\\Software\\Classes\\$k" "$(winpath "$f")" /y >/dev/null 2>&1; then
      iconv -f UTF-16 -t UTF-8 "$f" | tr -d '\r' | sed 1d >>"$work/$1.txt"
    else
      echo "missing: $k" >>"$work/$1.txt"
    fi
  done
  sed -i '/\\HELPDIR\]$/{n;s/\\\\"$/"/}' "$work/$1.txt"
}

# --- 1. What a first cscript and a first msiexec make in a new prefix
# (cscript's own type library, the Installer keys) comes before "before".
echo 'WScript.Quit(0);' >"$work/nothing.js"
(cd "$work" && wine cscript //nologo nothing.js) >/dev/null 2>&1 || true
wine msiexec /x '{00000000-0000-0000-0000-000000000000}' /qn >/dev/null 2>&1 || true
# Windows has HKLM\Software\Policies\Microsoft; a new prefix has an empty
# Policies key, which the removal of the last value below it would take.
wine reg add 'HKLM\Software\Policies\Microsoft' /f >/dev/null
snapshot before

# --- 2. The older package.
sh "$here/../../../packaging/windows/package.sh" "$KR460_PACKAGE_CONF" "$work/old" 0.0.9 \
  >"$work/package-old.log" 2>&1 || { cat "$work/package-old.log"; die "cannot make the older package"; }
old=$work/old/kr460-0.0.9-x64.msi
old_code=$(product_code "$old")
new_code=$(product_code "$KR460_MSI")
[ -n "$old_code" ] && [ "$old_code" != "$new_code" ] || die "product codes '$old_code' / '$new_code'"
step=old
old_dir=$(unixpath "$inst")
mkdir -p "$old_dir"
chmod 777 "$old_dir"
msiexec /i "$(winpath "$old")" WEB_ORIGINS=https://a.example "INSTALLDIR=$inst" ||
  die "installing 0.0.9 exited $?"
[ -f "$old_dir/kr460.exe" ] || fail "0.0.9 is not in C:\kr460"
[ -z "$(find "$old_dir" -perm -o+w)" ] || fail "others may write to $(find "$old_dir" -perm -o+w | head -3)"
expect_value "$UNINSTALL\\$old_code" DisplayVersion 0.0.9
expect_value "$POLICY" web_origins https://a.example

# --- 3. The upgrade.
step=new
msiexec /i "$(winpath "$KR460_MSI")" WEB_ORIGINS="https://a.example,https://b.example" BACKENDS=hid \
  "INSTALLDIR=$inst" ||
  die "upgrading to the build's package exited $?"
! has_key "$UNINSTALL\\$old_code" || fail "the older version's entry stayed after the upgrade"
[ -z "$(find "$old_dir" -perm -o+w)" ] || fail "others may write to $(find "$old_dir" -perm -o+w | head -3)"
expect_value "$UNINSTALL\\$new_code" DisplayName kr460
expect_value "$UNINSTALL\\$new_code" DisplayVersion "$(sed -n "s/^PKG_VERSION='\(.*\)'$/\1/p" "$KR460_PACKAGE_CONF")"
expect_value "$UNINSTALL\\$new_code" Publisher kr460
expect_value "$UNINSTALL\\$new_code" HelpLink https://kr460.example/support
expect_value "$POLICY" web_origins "https://a.example,https://b.example"
expect_value "$POLICY" backends hid
[ -z "$(value "$POLICY" timeout_ms)$(value "$POLICY" codepage)" ] ||
  fail "a policy value that no property gave was written"
diff -r "$KR460_STAGE" "$(unixpath "$inst")" >"$work/files.diff" ||
  { head -20 "$work/files.diff"; fail "the installed files are not the package's (above)"; }
for k in $BROWSER_KEYS; do
  case "$k" in *Mozilla*) m=org.kr460.host.firefox.json ;; *) m=org.kr460.host.json ;; esac
  expect_value "HKLM\\$k" @ "$hosts\\$m"
  [ -f "$(unixpath "$hosts\\$m")" ] || fail "$hosts\\$m is missing"
done
grep -qF "\"$inst\\kr460.exe\" native-host" "$(unixpath "$hosts\\org.kr460.host.bat")" ||
  fail "the launcher does not run the installed kr460.exe"
class_keys msi
wine "$(unixpath "$inst")/kr460.exe" register "$inst\\KR460App.dll" >/dev/null 2>&1 ||
  fail "kr460.exe register KR460App.dll failed"
wine "$(unixpath "$inst")/kr460.exe" register "$inst\\issuer\\KeyIssuer.DLL" >/dev/null 2>&1 ||
  fail "kr460.exe register KeyIssuer.DLL failed"
class_keys registered
grep -q '^missing' "$work/msi.txt" && fail "keys missing after the install: $(grep '^missing' "$work/msi.txt")"
diff "$work/registered.txt" "$work/msi.txt" >"$work/classes.diff" ||
  { head -30 "$work/classes.diff"; fail "the package's registration differs from DllRegisterServer's (above)"; }
cat >"$work/create.js" <<'EOF'
var app = new ActiveXObject("KR460App.KR460");
var issuer = new ActiveXObject("KeyIssuer.KR460");
WScript.Echo("created " + typeof app + " " + typeof issuer);
WScript.Quit(0);
EOF
(cd "$work" && wine cscript //nologo create.js 2>&1) | tr -d '\r' | grep -qx 'created object object' ||
  fail "cscript cannot create the installed controls"

# --- 4. The removal.
step=remove
msiexec /x "$(winpath "$KR460_MSI")" || fail "msiexec /x exited $?"
! has_key "$UNINSTALL\\$new_code" || fail "the entry stayed after the removal"
[ ! -e "$(unixpath "$inst")" ] || fail "$inst stayed: $(find "$(unixpath "$inst")" | head -5)"
[ -z "$(ls -A "$(unixpath "$hosts")" 2>/dev/null)" ] || fail "$hosts still holds $(ls "$(unixpath "$hosts")")"
snapshot after
# Windows Installer's own keys, which a first installation makes (empty once
# nothing is installed) and every Windows has.
for f in "$work"/before-*.txt "$work"/after-*.txt; do
  awk '/^\[HKEY_(CLASSES_ROOT|LOCAL_MACHINE\\Software\\Classes)\\Installer(\\(Features|Products|UpgradeCodes))?\]$/ ||
       /^\[HKEY_LOCAL_MACHINE\\Software\\Microsoft\\Windows\\CurrentVersion\\Installer\\(UpgradeCodes|UserData(\\S-1-5-18(\\Components|\\Products)?)?)\]$/ {
         held = $0; next }
       held != "" && $0 == "" { held = ""; next }
       held != "" { print held; held = "" }
       { print }' "$f" >"$f.tmp" && mv "$f.tmp" "$f"
done
for f in "$work"/before-*.txt; do
  a=$work/after-${f#"$work"/before-}
  diff "$f" "$a" >"$a.diff" || { head -40 "$a.diff"; fail "$(basename "$f" .txt | sed 's/^before-//') differs after the removal (above)"; }
done
[ $status -eq 0 ] && echo "msi: install, upgrade, registration and removal: passed"
exit $status
