#!/bin/sh
# The installer under Wine, in a prefix of its own (the other Windows tests
# keep build-tree registrations in theirs, which an install and an
# uninstall would replace and remove).
#
#  1. `wine reg export` of HKCR, HKCU\Software and HKLM\Software: "before".
#  2. An install that fails in its last step (the machine's browser host
#     folder cannot be made) exits 2 and leaves nothing behind.
#  3. Machine-wide (/S /AllUsers /D=C:\kr460, a folder that everyone may
#     write to beforehand): the folder and the files in it closed to others
#     (kr460.exe secure-folder; under Wine the DACL is the mode), the
#     controls under HKLM\Software\Classes naming them, the "Apps &
#     features" entry, the browser host keys under HKLM; a JScript session
#     by Wine's cscript through the installed KR460App.dll against a Linux
#     `kr460-sim serve --tcp`.
#  4. An uninstall whose unregistering fails (KR460App.dll replaced by a
#     program) exits 2 and keeps every file and the entry; with the DLL
#     back, it removes everything (run as `Uninstall.exe /S _?=FOLDER`, so
#     that it runs in place and the test gets its exit status; that form
#     leaves the running Uninstall.exe and its folder, as NSIS documents).
#  5. Per user (/S /CurrentUser): %LOCALAPPDATA%\Programs\kr460, the
#     controls under HKCU\Software\Classes only, the entry and the browser
#     host keys under HKCU (no cscript session: Wine 8's COM reads the
#     machine's classes only, HKCU\Software\Classes is not merged into its
#     HKEY_CLASSES_ROOT); an issuing file put beside KeyIssuer.DLL; then the entry's QuietUninstallString as "Apps &
#     features" runs it (the uninstaller returns at once and goes on from a
#     copy in %TEMP%: the test waits for the entry and the files to go).
#     Only the issuing file and its folders stay.
#  6. The exports again: equal to "before". One key is left out of the
#     comparison: HKCU\Software\Wine\Temporary System Parameters, the
#     volatile copy of the desktop settings that Wine makes when the first
#     windowed program of a wineserver starts (here: the installer).
#
# Environment: WINEPREFIX (the test's own prefix, made here when missing or
# left unclean by an earlier run), KR460_SETUP (the installer), KR460_SIM
# (the Linux kr460-sim), KR460_APP / KR460_ISSUER / KR460_EXE (the build's
# files, which the installed ones must equal), KR460_BUILD (the Windows
# build folder, for the type libraries, IDL files and headers),
# KR460_INSTALLER_WORK.
set -eu
: "${WINEPREFIX:?}" "${KR460_SETUP:?}" "${KR460_SIM:?}" "${KR460_INSTALLER_WORK:?}"
: "${KR460_APP:?}" "${KR460_ISSUER:?}" "${KR460_EXE:?}" "${KR460_BUILD:?}"
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
here=$(cd "$(dirname "$0")" && pwd)
work=$KR460_INSTALLER_WORK
rm -rf "$work"
mkdir -p "$work"
chmod 700 "$work"

APP_CLSID='{9222986D-9A56-4324-99E0-FDAC970EE0B0}'
ISSUER_CLSID='{FDE438C5-7862-406B-892F-4D2D7F4A1C80}'
ENTRY='Software\Microsoft\Windows\CurrentVersion\Uninstall\kr460'
BROWSER_KEYS='Software\Google\Chrome\NativeMessagingHosts\org.kr460.host
Software\Microsoft\Edge\NativeMessagingHosts\org.kr460.host
Software\Mozilla\NativeMessagingHosts\org.kr460.host'

status=0
fail() { echo "FAIL: $*"; status=1; }
die() { echo "FAIL: $*"; status=1; exit 1; }
. "$here/wine_registry.sh"
[ -f "$WINEPREFIX/system.reg" ] || new_prefix
start_server
# A step that stops the script (set -e) says so, rather than ending silently.
trap 'rc=$?; kill $server 2>/dev/null || true; wineserver -k 2>/dev/null || true
      [ "$rc" -eq 0 ] || [ "$status" -ne 0 ] || echo "FAIL: a step of the test stopped it (exit $rc)"' EXIT
server=
localappdata=$(wine cmd /c echo %LOCALAPPDATA% | tr -d '\r')
programdata=$(wine cmd /c echo %ProgramData% | tr -d '\r')
temp=$(wine cmd /c echo %TEMP% | tr -d '\r')
# Where a failed step of a silent install or uninstall is told.
setup_log=$(unixpath "$temp\\kr460-setup.log")
rm -f "$setup_log"
show_setup_log() { [ ! -f "$setup_log" ] || cat "$setup_log"; }
default_machine_dir='C:\Program Files\kr460'
machine_dir='C:\kr460'
user_dir="$localappdata\\Programs\\kr460"
leftovers() {
  for d in "$default_machine_dir" "$machine_dir" "$user_dir" "$programdata\\kr460" "$localappdata\\kr460"; do
    [ ! -e "$(unixpath "$d")" ] || echo "$d"
  done
}
# Wine's cscript registers its own type library when it first runs in a
# prefix: a script that does nothing, before the first export.
printf 'WScript.Quit(0);\r\n' >"$work/nothing.js"
warm_up() { (cd "$work" && wine cscript //nologo nothing.js) >/dev/null 2>&1 || true; }
warm_up
snapshot before
if [ -n "$(leftovers)" ] || grep -qi kr460 "$work"/before-*.txt; then
  echo "the prefix holds an earlier run's files or keys: making it anew"
  new_prefix
  localappdata=$(wine cmd /c echo %LOCALAPPDATA% | tr -d '\r')
  user_dir="$localappdata\\Programs\\kr460"
  warm_up
  snapshot before
fi

# The simulator with one token.
printf 12345678 >"$work/user.pin"
printf DDDDDDDDDDDDDDDDDDDDDDDD >"$work/dev.pin"
chmod 600 "$work/user.pin" "$work/dev.pin"
serial=0000000000000460
"$KR460_SIM" create --store "$work/store" t0 --user-pin-file "$work/user.pin" \
  --dev-pin-file "$work/dev.pin" --serial $serial --pin-hash-rounds 1 >/dev/null
timeout --foreground 600 "$KR460_SIM" serve --store "$work/store" --sim-dir "$work/sim" --tcp \
  </dev/null >"$work/serve.log" 2>&1 &
server=$!
i=0
until [ -f "$work/sim/t0.tcp" ]; do
  i=$((i + 1))
  [ $i -lt 500 ] || { cat "$work/serve.log"; die "the simulator did not start"; }
  sleep 0.02
done

# The cscript session, with the three checks that Wine's cscript needs
# (exit status, the closing line, no script error in the wscript trace).
session() { # label
  rc=0
  (cd "$here" && KR460_BACKENDS=sim KR460_SIM_DIR="$(winpath "$work/sim")" KR460_TIMEOUT_MS=5000 \
    WINEDEBUG=-all,fixme+wscript wine cscript //nologo session.js $serial) \
    >"$work/$1.out" 2>"$work/$1.err" || rc=$?
  tr -d '\r' <"$work/$1.out" | sed "s/^/[$1] /"
  [ $rc -eq 0 ] || fail "[$1] cscript exited $rc"
  tr -d '\r' <"$work/$1.out" | grep -qx '[0-9]* passed, 0 failed' || fail "[$1] no clean closing line"
  ! grep -E 'OnScriptError|ParseScriptText failed|Could not get script text' "$work/$1.err" ||
    fail "[$1] script error (above)"
}

# Whether the uninstaller's copy of itself (in %TEMP%\~nsu*.tmp)
# still runs in this prefix: started without _?=, the uninstaller hands over
# to it and returns at once, and the copy goes on removing keys after the
# entry and Uninstall.exe are gone (the user's emptied parent keys), so only
# its end says the uninstall is over.
uninstaller_runs() {
  for p in /proc/[0-9]*; do
    case "$(tr '\0' ' ' <"$p/cmdline" 2>/dev/null)" in *'~nsu'*'.tmp\'*) ;; *) continue ;; esac
    tr '\0' '\n' <"$p/environ" 2>/dev/null | grep -qxF "WINEPREFIX=$WINEPREFIX" && return 0
  done
  return 1
}

# Runs a command line through cmd, which passes it unchanged (the
# uninstaller reads "_?=" only unquoted, spaces and all).
run_line() { # name line
  printf '@%s\r\n@exit /b %%ERRORLEVEL%%\r\n' "$2" >"$work/$1.bat"
  rc=0
  (cd "$work" && wine cmd /c "$1.bat") >"$work/$1.log" 2>&1 || rc=$?
  return $rc
}

# --- 2. A failed install takes back what it did.
: >"$(unixpath "$programdata\\kr460")"
rc=0
wine "$KR460_SETUP" /S /AllUsers || rc=$?
[ $rc -eq 2 ] || fail "the failing install exited $rc, not 2"
grep -q 'install-browser-host' "$setup_log" 2>/dev/null ||
  fail "kr460-setup.log does not name the failed step"
rm -f "$setup_log"
rm -f "$(unixpath "$programdata\\kr460")"
[ -z "$(leftovers)" ] || fail "the failing install left $(leftovers)"
for c in $APP_CLSID $ISSUER_CLSID; do
  ! has_key "HKCR\\CLSID\\$c" || fail "the failing install left the registration of $c"
done
! has_key "HKLM\\$ENTRY" || fail "the failing install left its entry"
# --- 3. Machine-wide, into a folder of its own that everyone may write to.
inst=$(unixpath "$machine_dir")
mkdir -m 777 "$inst"
rc=0
wine "$KR460_SETUP" /S /AllUsers "/D=$machine_dir" || rc=$?
[ $rc -eq 0 ] || die "the machine-wide install exited $rc: $(show_setup_log)"
# Wine shows a DACL as the owner and others mode bits (the group bits stay).
[ -z "$(find "$inst" -perm /002)" ] || fail "others may write to $(find "$inst" -perm /002 | head -3)"
(cd "$inst" && find . -maxdepth 1 | sort) >"$work/top.txt"
printf '%s\n' . ./KR460App.dll ./KR460App.tlb ./LICENSE ./README.txt ./Uninstall.exe ./docs \
  ./include ./issuer ./kr460.exe ./treecopy.exe ./web | diff - "$work/top.txt" ||
  fail "the install folder holds other files (above)"
[ "$(LC_ALL=C ls "$inst/issuer" | tr '\n' ' ')" = "KeyIssuer.DLL KeyIssuer.tlb " ] ||
  fail "issuer\\ holds $(ls "$inst/issuer" | tr '\n' ' ')"
[ "$(LC_ALL=C ls "$inst/include" | tr '\n' ' ')" = "KR460App.h KR460App.idl KeyIssuer.h KeyIssuer.idl " ] ||
  fail "include\\ holds $(ls "$inst/include" | tr '\n' ' ')"
for d in windows controls troubleshooting; do
  [ -f "$inst/docs/$d.md" ] || fail "no docs\\$d.md"
done
# The Windows texts: every line ends in CR LF.
for f in README.txt docs/windows.md; do
  [ -s "$inst/$f" ] && [ "$(grep -vc "$(printf '\r')\$" "$inst/$f")" = 0 ] ||
    fail "$f does not have CR LF line ends"
done
grep -q "kr460 $(basename "$KR460_SETUP" .exe | sed 's/^kr460-setup-//') for Windows" "$inst/README.txt" ||
  fail "README.txt does not name the version"
# The development files are the build's.
for pair in KR460App.tlb:appcontrol/KR460App.tlb issuer/KeyIssuer.tlb:issuer/KeyIssuer.tlb \
  include/KR460App.h:appcontrol/KR460App.h include/KeyIssuer.idl:issuer/KeyIssuer.idl; do
  cmp -s "$KR460_BUILD/${pair#*:}" "$inst/${pair%%:*}" || fail "${pair%%:*} differs from the build's"
done
for f in web/manifest.json web/service_worker.js web/kr460.xpi web/example/index.html; do
  [ -f "$inst/$f" ] || fail "no $f"
done
cmp -s "$KR460_APP" "$inst/KR460App.dll" || fail "KR460App.dll differs from the build's"
cmp -s "$KR460_ISSUER" "$inst/issuer/KeyIssuer.DLL" || fail "KeyIssuer.DLL differs from the build's"
cmp -s "$KR460_EXE" "$inst/kr460.exe" || fail "kr460.exe differs from the build's"
expect_value "HKLM\\Software\\Classes\\CLSID\\$APP_CLSID\\InprocServer32" @ "$machine_dir\\KR460App.dll"
expect_value "HKLM\\Software\\Classes\\CLSID\\$ISSUER_CLSID\\InprocServer32" @ \
  "$machine_dir\\issuer\\KeyIssuer.DLL"
! has_key "HKCU\\Software\\Classes\\CLSID\\$APP_CLSID" || fail "a machine install registered per user"
version=$(basename "$KR460_SETUP" .exe | sed 's/^kr460-setup-//')
expect_value "HKLM\\$ENTRY" DisplayName "kr460 $version"
expect_value "HKLM\\$ENTRY" DisplayVersion "$version"
expect_value "HKLM\\$ENTRY" Publisher kr460
expect_value "HKLM\\$ENTRY" InstallLocation "$machine_dir"
expect_value "HKLM\\$ENTRY" UninstallString "\"$machine_dir\\Uninstall.exe\""
expect_value "HKLM\\$ENTRY" QuietUninstallString "\"$machine_dir\\Uninstall.exe\" /S"
expect_value "HKLM\\$ENTRY" NoModify 0x1
expect_value "HKLM\\$ENTRY" NoRepair 0x1
size=$(value "HKLM\\$ENTRY" EstimatedSize)
[ $((size)) -gt 1000 ] || fail "EstimatedSize is '$size'"
for k in $BROWSER_KEYS; do
  case "$k" in *Mozilla*) m=org.kr460.host.firefox.json ;; *) m=org.kr460.host.json ;; esac
  expect_value "HKLM\\$k" @ "$programdata\\kr460\\NativeMessagingHosts\\$m"
done
session machine

# --- 4. A failing uninstall keeps everything; then the real one.
(cd "$inst" && find . | sort) >"$work/installed.txt"
cp "$inst/KR460App.dll" "$work/KR460App.dll"
cp "$inst/treecopy.exe" "$inst/KR460App.dll"
rc=0
run_line uninstall-broken "\"$machine_dir\\Uninstall.exe\" /S _?=$machine_dir" || rc=$?
[ $rc -eq 2 ] || fail "the failing uninstall exited $rc, not 2"
(cd "$inst" && find . | sort) | diff "$work/installed.txt" - || fail "the failing uninstall removed files"
has_key "HKLM\\$ENTRY" || fail "the failing uninstall removed its entry"
grep -q 'unregister' "$setup_log" 2>/dev/null || fail "kr460-setup.log does not name the failed step"
rm -f "$setup_log"
cp "$work/KR460App.dll" "$inst/KR460App.dll"
rc=0
run_line uninstall-machine "\"$machine_dir\\Uninstall.exe\" /S _?=$machine_dir" || rc=$?
[ $rc -eq 0 ] || fail "the machine-wide uninstall exited $rc: $(show_setup_log)"
[ "$(cd "$inst" && find . | sort | tr '\n' ' ')" = ". ./Uninstall.exe " ] ||
  fail "the machine-wide uninstall left $(cd "$inst" && find . | tr '\n' ' ')"
rm -f "$inst/Uninstall.exe"
rmdir "$inst"

# --- 5. Per user.
rc=0
wine "$KR460_SETUP" /S /CurrentUser || rc=$?
[ $rc -eq 0 ] || die "the per-user install exited $rc: $(show_setup_log)"
uinst=$(unixpath "$user_dir")
[ -f "$uinst/KR460App.dll" ] && [ -f "$uinst/issuer/KeyIssuer.DLL" ] && [ -f "$uinst/kr460.exe" ] ||
  fail "the per-user install is incomplete"
expect_value "HKCU\\Software\\Classes\\CLSID\\$APP_CLSID\\InprocServer32" @ "$user_dir\\KR460App.dll"
expect_value "HKCU\\Software\\Classes\\CLSID\\$ISSUER_CLSID\\InprocServer32" @ \
  "$user_dir\\issuer\\KeyIssuer.DLL"
for c in $APP_CLSID $ISSUER_CLSID; do
  ! has_key "HKLM\\Software\\Classes\\CLSID\\$c" || fail "the per-user install registered $c machine-wide"
done
expect_value "HKCU\\$ENTRY" InstallLocation "$user_dir"
! has_key "HKLM\\$ENTRY" || fail "the per-user install made a machine entry"
for k in $BROWSER_KEYS; do
  case "$k" in *Mozilla*) m=org.kr460.host.firefox.json ;; *) m=org.kr460.host.json ;; esac
  expect_value "HKCU\\$k" @ "$localappdata\\kr460\\NativeMessagingHosts\\$m"
  ! has_key "HKLM\\$k" || fail "the per-user install wrote HKLM\\$k"
done
printf 'station data' >"$uinst/issuer/0001.bin"
quiet=$(value "HKCU\\$ENTRY" QuietUninstallString)
run_line uninstall-user "$quiet" || fail "'$quiet' exited $?"
i=0
while uninstaller_runs || has_key "HKCU\\$ENTRY" || [ -e "$uinst/Uninstall.exe" ]; do
  i=$((i + 1))
  [ $i -lt 200 ] || die "the per-user uninstall did not finish in 60 s"
  sleep 0.3
done
[ "$(cd "$uinst" && find . | sort | tr '\n' ' ')" = ". ./issuer ./issuer/0001.bin " ] ||
  fail "the per-user uninstall left $(cd "$uinst" && find . | tr '\n' ' ') (only the issuing file may stay)"
[ "$(cat "$uinst/issuer/0001.bin")" = 'station data' ] || fail "the issuing file changed"
rm -f "$uinst/issuer/0001.bin"
rmdir "$uinst/issuer" "$uinst"
# NSIS's copy of the uninstaller, which Windows deletes at its next start.
rm -rf "$(unixpath "$(wine cmd /c echo %TEMP% | tr -d '\r')")"/~nsu*.tmp

# --- 6. Nothing of the project is left.
[ -z "$(leftovers)" ] || fail "files left: $(leftovers)"
snapshot after
for f in "$work"/before-*.txt; do
  a=$work/after-${f#"$work"/before-}
  diff "$f" "$a" >"$a.diff" || { head -40 "$a.diff"; fail "$(basename "$f" .txt | sed 's/^before-//') differs after the uninstalls (above)"; }
done
[ $status -eq 0 ] && echo "installer: install, session and uninstall, machine-wide and per user: passed"
exit $status
