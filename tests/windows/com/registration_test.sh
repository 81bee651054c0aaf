#!/bin/sh
# Registration of the two COM servers, through Wine's own regsvr32 and reg.
#   exact:      registration exactness, in a prefix of its own ($WINEPREFIX,
#               made here from the cached pristine prefix, with its own
#               wineserver), since it compares whole classes trees, which
#               the Wine processes of other tests would change meanwhile in
#               a shared prefix: exports the classes trees; registers both
#               DLLs per user (as a user who may not write
#               HKEY_LOCAL_MACHINE, win_register_as_user) and unregisters
#               them again, checking that exactly the classes' entries
#               appeared under HKEY_CURRENT_USER and went again; then
#               registers both DLLs (regsvr32 /s), exports again and checks
#               that exactly the classes' entries appeared (and the type
#               libraries' registrations, Wine's oleaut32's); last,
#               unregisters both (regsvr32 /u /s) and checks that the
#               classes trees are again exactly as before.
#   register:   in the test run's prefix (the com fixture's setup): both
#               DLLs registered (regsvr32 /s), their classes found, and the
#               issuing files put beside KeyIssuer.DLL.
#   unregister: the fixture's cleanup: both unregistered, their classes and
#               type libraries gone.
# Environment: WINEPREFIX (and the Wine settings of the test run), KR460_APP
# and KR460_ISSUER (the DLLs, Unix paths), KR460_SIM (the Linux kr460-sim),
# KR460_REG_WORK (a folder for the exports), KR460_AS_USER
# (win_register_as_user.exe).
set -eu
: "${KR460_APP:?}" "${KR460_ISSUER:?}" "${KR460_SIM:?}" "${KR460_REG_WORK:?}" "${KR460_AS_USER:?}"
mkdir -p "$KR460_REG_WORK"
cd "$KR460_REG_WORK"

winpath() { printf 'Z:%s' "$1" | tr / '\\'; }
app=$(winpath "$KR460_APP")
issuer=$(winpath "$KR460_ISSUER")

# Every entry of the two classes trees (HKLM and HKCU Software\Classes), one
# line each, sorted: "[key]" for a key, "[key] name=data" for a value.
snapshot() {
  for root in 'HKLM\Software\Classes' 'HKCU\Software\Classes'; do
    rm -f export.reg
    wine reg export "$root" export.reg /y >/dev/null 2>&1 || true
    [ -f export.reg ] || continue
    iconv -f UTF-16 -t UTF-8 export.reg | tr -d '\r' | awk '
      /^\[/ { key = $0; print key; next }
      /^$/ || /^Windows Registry/ { next }
      { print key " " $0 }'
  done | LC_ALL=C sort
}

# The entries one class registration writes, as snapshot shows them.
class_entries() { # root project clsid libid path
  r=$1 p=$2 c=$3 l=$4 m=$(printf '%s' "$5" | sed 's/\\/\\\\/g')
  cat <<ENTRIES
[$r\\$p.KR460.1]
[$r\\$p.KR460.1] @="KR460 Class"
[$r\\$p.KR460.1\\CLSID]
[$r\\$p.KR460.1\\CLSID] @="$c"
[$r\\$p.KR460]
[$r\\$p.KR460] @="KR460 Class"
[$r\\$p.KR460\\CLSID]
[$r\\$p.KR460\\CLSID] @="$c"
[$r\\$p.KR460\\CurVer]
[$r\\$p.KR460\\CurVer] @="$p.KR460.1"
[$r\\CLSID\\$c]
[$r\\CLSID\\$c] @="KR460 Class"
[$r\\CLSID\\$c\\ProgID]
[$r\\CLSID\\$c\\ProgID] @="$p.KR460.1"
[$r\\CLSID\\$c\\VersionIndependentProgID]
[$r\\CLSID\\$c\\VersionIndependentProgID] @="$p.KR460"
[$r\\CLSID\\$c\\Programmable]
[$r\\CLSID\\$c\\InprocServer32]
[$r\\CLSID\\$c\\InprocServer32] @="$m"
[$r\\CLSID\\$c\\InprocServer32] "ThreadingModel"="Apartment"
[$r\\CLSID\\$c\\Control]
[$r\\CLSID\\$c\\Insertable]
[$r\\CLSID\\$c\\ToolboxBitmap32]
[$r\\CLSID\\$c\\ToolboxBitmap32] @="$m, 102"
[$r\\CLSID\\$c\\MiscStatus]
[$r\\CLSID\\$c\\MiscStatus] @="0"
[$r\\CLSID\\$c\\MiscStatus\\1]
[$r\\CLSID\\$c\\MiscStatus\\1] @="131473"
[$r\\CLSID\\$c\\TypeLib]
[$r\\CLSID\\$c\\TypeLib] @="$l"
[$r\\CLSID\\$c\\Version]
[$r\\CLSID\\$c\\Version] @="1.0"
ENTRIES
}

APP_CLSID='{9222986D-9A56-4324-99E0-FDAC970EE0B0}' APP_IID='{FC91CB94-6BA4-48E9-919C-F418CC5B2D9A}'
APP_LIBID='{BA76FCA8-CC44-4678-B483-B305198CACB2}'
ISS_CLSID='{FDE438C5-7862-406B-892F-4D2D7F4A1C80}' ISS_IID='{56C071CE-8F55-4525-A9D0-CBD3B7537AB3}'
ISS_LIBID='{5DD5E228-67E6-4D2A-96FE-9587C9AF3015}'
machine='HKEY_LOCAL_MACHINE\Software\Classes'
user='HKEY_CURRENT_USER\Software\Classes'

fail() { echo "FAIL: $*" >&2; exit 1; }

# The type libraries' registrations: oleaut32 writes the TypeLib and
# Interface keys (on 64-bit Wine in both registry views).
is_typelib_entry() {
  grep -i -E "\\\\(Wow6432Node\\\\)?(TypeLib\\\\($APP_LIBID|$ISS_LIBID)|Interface\\\\($APP_IID|$ISS_IID))" || true
}

# The class entries that appeared between two snapshots, without the type
# library's; fails when any entry went.
class_entries_added() { # before after
  LC_ALL=C comm -23 "$1" "$2" > removed.txt
  [ ! -s removed.txt ] || fail "registration removed entries: $(cat removed.txt)"
  LC_ALL=C comm -13 "$1" "$2" > added.txt
  is_typelib_entry < added.txt > typelib.txt
  grep -v -x -F -f typelib.txt added.txt || true
}

# Both DLLs registered and unregistered per user.
per_user() {
  for dll in "$KR460_APP" "$KR460_ISSUER"; do
    wine "$(winpath "$KR460_AS_USER")" "$(winpath "$dll")" register || fail "per-user registration of $dll"
  done
  snapshot > user.txt
  # The user's classes key and its CLSID key are made when the profile has
  # none (a new Wine profile may lack both); they stay, as neither is ever
  # removed.
  : > new-keys.txt
  for key in "[$user]" "[$user\\CLSID]"; do
    grep -q -x -F "$key" before.txt || echo "$key" >> new-keys.txt
  done
  { class_entries "$user" KR460App "$APP_CLSID" "$APP_LIBID" "$app"
    class_entries "$user" KeyIssuer "$ISS_CLSID" "$ISS_LIBID" "$issuer"
    cat new-keys.txt; } | LC_ALL=C sort > expected.txt
  class_entries_added before.txt user.txt > classes.txt
  diff expected.txt classes.txt > classes.diff || fail "per-user entries differ (- expected, + written):
$(cat classes.diff)"
  for dll in "$KR460_APP" "$KR460_ISSUER"; do
    wine "$(winpath "$KR460_AS_USER")" "$(winpath "$dll")" unregister || fail "per-user unregistration of $dll"
  done
  snapshot > user-gone.txt
  LC_ALL=C comm -3 before.txt user-gone.txt > left.txt
  [ "$(cat left.txt)" = "$(LC_ALL=C sort new-keys.txt | sed 's/^/\t/')" ] ||
    fail "per-user unregistration left (first column: gone, second: new):
$(cat left.txt)"
  cp user-gone.txt before.txt
  echo "per user: $(wc -l < classes.txt) entries came and went"
}

# The classes' own keys, which registration makes and unregistration
# removes: "present" or "absent".
expect_classes() { # present|absent
  for key in "$machine\\KR460App.KR460" "$machine\\KeyIssuer.KR460" \
             "$machine\\CLSID\\$APP_CLSID" "$machine\\CLSID\\$ISS_CLSID" \
             "$machine\\TypeLib\\$APP_LIBID" "$machine\\TypeLib\\$ISS_LIBID"; do
    if wine reg query "$key" >/dev/null 2>&1; then
      [ "$1" = present ] || fail "$key is still registered"
    else
      [ "$1" = absent ] || fail "$key is not registered"
    fi
  done
}

register_machine() {
  wine regsvr32 /s "$app" || fail "regsvr32 KR460App.dll: exit $?"
  wine regsvr32 /s "$issuer" || fail "regsvr32 KeyIssuer.DLL: exit $?"
}

unregister_machine() {
  wine regsvr32 /u /s "$app" || fail "regsvr32 /u KR460App.dll: exit $?"
  wine regsvr32 /u /s "$issuer" || fail "regsvr32 /u KeyIssuer.DLL: exit $?"
}

case "${1:-}" in
exact)
  # The prefix and its wineserver are this test's alone.
  sh "$(dirname "$0")/../wine_prefix.sh" "$WINEPREFIX"
  wineserver -p </dev/null >/dev/null 2>&1 || [ $? -eq 2 ]
  trap 'wineserver -k 2>/dev/null || true' EXIT
  # Wine's cscript registers its own type library on its first run in a new
  # prefix: let that happen before the snapshot, so that only the controls'
  # entries are compared.
  printf 'WScript.Quit(0);\r\n' > warm-up.js
  wine cscript //nologo warm-up.js >/dev/null 2>&1 || true
  snapshot > before.txt
  per_user
  register_machine
  snapshot > after.txt
  { class_entries "$machine" KR460App "$APP_CLSID" "$APP_LIBID" "$app"
    class_entries "$machine" KeyIssuer "$ISS_CLSID" "$ISS_LIBID" "$issuer"; } | LC_ALL=C sort > expected.txt
  class_entries_added before.txt after.txt > classes.txt
  diff expected.txt classes.txt > classes.diff || fail "class entries differ (- expected, + written):
$(cat classes.diff)"
  for l in "$APP_LIBID\\\\1.0] @=\"KR460App 1.0 Type Library\"" "$ISS_LIBID\\\\1.0] @=\"KeyIssuer 1.0 Type Library\"" \
           "$APP_IID] @=\"IKR460\"" "$ISS_IID] @=\"IKR460\""; do
    grep -q -i -F "$(printf '%s' "$l" | sed 's/\\\\/\\/g')" typelib.txt || fail "no type library entry $l"
  done
  echo "registration: $(wc -l < classes.txt) class entries and $(wc -l < typelib.txt) type library entries added"
  unregister_machine
  snapshot > unregistered.txt
  diff before.txt unregistered.txt > left.diff || fail "the classes trees differ from before registration (- before, + now):
$(cat left.diff)"
  echo "unregistration: the classes trees are as before"
  ;;
register)
  register_machine
  expect_classes present
  "$KR460_SIM" issuing-files "$(dirname "$KR460_ISSUER")" || fail "issuing files"
  echo "registered both controls in the test run's prefix"
  ;;
unregister)
  unregister_machine
  expect_classes absent
  echo "unregistered both controls: their classes and type libraries are gone"
  ;;
*)
  echo "usage: $0 exact|register|unregister" >&2
  exit 2
  ;;
esac
