#!/bin/sh
# Makes the Windows packages into OUTDIR from the built files:
#   package.sh CONF OUTDIR [PKG_VERSION]
# CONF (packaging/windows/CMakeLists.txt writes it) sets VERSION, PKG_VERSION,
# MAKENSIS, NSI, FILES_NSH, WIXL, WXS, STAGE_LIST (lines "SOURCE<TAB>PATH",
# PATH below the install folder) and COPYRIGHT.
#
# 1. Every file of the list is copied to OUTDIR/stage/PATH; with signing on,
#    each .exe and .dll is signed on the way (the build's own outputs stay
#    as they are).
# 2. makensis makes OUTDIR/kr460-setup-PKG_VERSION.exe from the stage; with
#    signing on, NSIS signs its uninstaller (!uninstfinalize) and the
#    installer (!finalize) through this script.
# 3. wixl makes OUTDIR/kr460-PKG_VERSION-x64.msi from the stage; with signing
#    on, it is signed too.
#
# Signing is on when KR460_SIGN_CERT (a PEM certificate, its chain after it)
# and KR460_SIGN_KEY (its PEM private key) are set; KR460_SIGN_PASS_FILE
# names a file holding the passphrase of an encrypted key, and
# KR460_SIGN_TIMESTAMP_URL an RFC 3161 time-stamp server. Authenticode,
# SHA-256, by osslsigncode.
#
#   package.sh sign FILE     signs FILE in place (NSIS calls this)
#   package.sh state STAMP   writes what signing would use (or "unsigned")
#                            to STAMP when that changed: the build remakes
#                            the packages when STAMP is newer
set -eu

sign_file() { # IN OUT
  set -- "$1" "$2"
  pass=""
  if [ -n "${KR460_SIGN_PASS_FILE:-}" ]; then pass="-readpass ${KR460_SIGN_PASS_FILE}"; fi
  ts=""
  if [ -n "${KR460_SIGN_TIMESTAMP_URL:-}" ]; then ts="-ts ${KR460_SIGN_TIMESTAMP_URL}"; fi
  rm -f "$2"  # osslsigncode overwrites nothing
  # shellcheck disable=SC2086
  if ! log=$(osslsigncode sign -certs "$KR460_SIGN_CERT" -key "$KR460_SIGN_KEY" $pass $ts \
        -h sha256 -n kr460 -in "$1" -out "$2" 2>&1); then
    echo "package.sh: cannot sign $1: $log" >&2
    rm -f "$2"
    exit 1
  fi
}

signing() {
  if [ -n "${KR460_SIGN_CERT:-}" ] && [ -n "${KR460_SIGN_KEY:-}" ]; then return 0; fi
  if [ -n "${KR460_SIGN_CERT:-}" ] || [ -n "${KR460_SIGN_KEY:-}" ]; then
    echo "package.sh: set both KR460_SIGN_CERT and KR460_SIGN_KEY, or neither" >&2
    exit 1
  fi
  return 1
}

if [ "$1" = sign ]; then
  signing || exit 0
  sign_file "$2" "$2.signed"
  mv -f "$2.signed" "$2"
  exit 0
fi

if [ "$1" = state ]; then
  if signing; then
    now="signed $KR460_SIGN_CERT $KR460_SIGN_KEY ${KR460_SIGN_PASS_FILE:-} ${KR460_SIGN_TIMESTAMP_URL:-}"
    now="$now $(cat "$KR460_SIGN_CERT" "$KR460_SIGN_KEY" | sha256sum)"
  else
    now=unsigned
  fi
  if [ ! -f "$2" ] || [ "$(cat "$2")" != "$now" ]; then printf '%s\n' "$now" >"$2"; fi
  exit 0
fi

conf=$1
out=$2
# shellcheck disable=SC1090
. "$conf"
# A third argument: another package version (the upgrade test's).
if [ $# -ge 3 ]; then PKG_VERSION=$3; fi
here=$(cd "$(dirname "$0")" && pwd)
mkdir -p "$out"
stage=$out/stage
rm -rf "$stage"
mkdir -p "$stage"

if signing; then
  on=1
  echo "windows-package: signing with $KR460_SIGN_CERT"
else
  on=0
  echo "windows-package: KR460_SIGN_CERT and KR460_SIGN_KEY are not set: the packages are not signed"
fi

tab=$(printf '\t')
while IFS="$tab" read -r src path; do
  [ -n "$src" ] || continue
  mkdir -p "$stage/$(dirname "$path")"
  case $path in
    *.exe | *.EXE | *.dll | *.DLL)
      if [ $on = 1 ]; then
        sign_file "$src" "$stage/$path"
        continue
      fi
      ;;
  esac
  cp "$src" "$stage/$path"
done <"$STAGE_LIST"

# What NSIS runs on its uninstaller and on the installer it wrote, and its
# plug-in DLLs (which the installer unpacks and loads) signed too.
nsh=$out/sign.nsh
: >"$nsh"
if [ $on = 1 ]; then
  plugins=$out/plugins/amd64-unicode
  rm -rf "$out/plugins"
  mkdir -p "$plugins"
  for dll in "$NSIS_PLUGINS"/*.dll; do
    sign_file "$dll" "$plugins/$(basename "$dll")"
  done
  printf '!addplugindir /amd64-unicode "%s"\n!uninstfinalize %s\n!finalize %s\n' "$plugins" \
    "'sh \"$here/package.sh\" sign \"%1\"'" "'sh \"$here/package.sh\" sign \"%1\"'" >"$nsh"
fi

setup=$out/kr460-setup-$PKG_VERSION.exe
"$MAKENSIS" -V2 -WX -DVERSION="$PKG_VERSION" -DOUTFILE="$setup" -DFILES="$FILES_NSH" \
  -DSTAGE="$stage" -DSIGN="$nsh" -DCOPYRIGHT="$COPYRIGHT" \
  -DOUTNAME="kr460-setup-$PKG_VERSION.exe" -DKR460_EXE="$stage/kr460.exe" "$NSI"

if [ -n "${WIXL:-}" ]; then
  msi=$out/kr460-$PKG_VERSION-x64.msi
  (cd "$stage" && "$WIXL" -a x64 -D Version="$PKG_VERSION" -I "$REGISTRY_DIR" -o "$msi.tmp" "$WXS")
  # Each policy value only when its property is given (wixl has no
  # component conditions); at the removal the condition must hold too, or
  # Windows Installer under Wine keeps the value. And the properties passed
  # on to the elevated installation.
  secure=WIX_DOWNGRADE_DETECTED\;WIX_UPGRADE_DETECTED
  for p in web_origins backends timeout_ms codepage; do
    prop=$(echo $p | tr a-z A-Z)
    msibuild "$msi.tmp" -q "UPDATE Component SET Condition = '$prop OR REMOVE~=\"ALL\"' WHERE Component = 'policy_$p'"
    secure="$prop;$secure"
  done
  # The action that secures the install folder, which wixl cannot write
  # (kr460.wxs.in says what it is).
  msibuild "$msi.tmp" -q "INSERT INTO CustomAction (Action, Type, Source, Target) VALUES ('SecureFolder', 3074, 'SecureFolderExe', 'secure-folder \"[INSTALLDIR].\"')"
  msibuild "$msi.tmp" -q "UPDATE Property SET Value = '$secure' WHERE Property = 'SecureCustomProperties'"
  if [ $on = 1 ]; then
    sign_file "$msi.tmp" "$msi"
    rm -f "$msi.tmp"
  else
    mv -f "$msi.tmp" "$msi"
  fi
fi
