# What the installer tests share (sourced): paths between Wine and Linux,
# registry values, the registry exports and the test's own prefix. The
# caller sets WINEPREFIX, work, status, fail() and die().
winpath() { printf 'Z:%s' "$1" | tr / '\\'; }
# C:\... inside the prefix as a Unix path.
unixpath() { printf '%s/drive_c/%s' "$WINEPREFIX" "${1#?:\\}" | tr '\\' /; }
# The data of value NAME (@ for the default) of KEY, or nothing.
value() {
  if [ "$2" = @ ]; then
    out=$(wine reg query "$1" /ve 2>/dev/null) name='(Default)'
  else
    out=$(wine reg query "$1" /v "$2" 2>/dev/null) name=$2
  fi
  printf '%s\n' "$out" | tr -d '\r' | sed -n "s/^    $name    REG_[A-Z_]*    //p"
}
expect_value() { # key name want
  got=$(value "$1" "$2")
  [ "$got" = "$3" ] || fail "$1 $2 is '$got', not '$3'"
}
has_key() { wine reg query "$1" >/dev/null 2>&1; }

# The three exports, in parallel, as UTF-8 without the volatile key.
snapshot() { # name
  pids=
  for k in HKCR 'HKCU\Software' 'HKLM\Software'; do
    f=$work/$1-$(printf %s "$k" | tr '\\' _).reg
    wine reg export "$k" "$(winpath "$f")" /y >/dev/null 2>&1 &
    pids="$pids $!"
  done
  for p in $pids; do wait "$p" || die "wine reg export failed ($1)"; done
  for f in "$work/$1"-*.reg; do
    iconv -f UTF-16 -t UTF-8 "$f" | tr -d '\r' | awk '
      /^\[/ { skip = index($0, "[HKEY_CURRENT_USER\\Software\\Wine\\Temporary System Parameters") == 1 }
      !skip' >"${f%.reg}.txt"
  done
}

# The prefix: made once (../wine_prefix.sh, a copy of the cached pristine
# one), remade when an earlier run left anything of the project in it. HKCU\Software\Classes, the user's
# classes hive, always exists on Windows; a new Wine prefix lacks it.
start_server() { wineserver -p </dev/null >/dev/null 2>&1 || [ $? -eq 2 ]; }
new_prefix() {
  wineserver -k 2>/dev/null || true
  wineserver -w 2>/dev/null || true
  rm -rf "$WINEPREFIX"
  sh "$here/../wine_prefix.sh" "$WINEPREFIX"
  start_server
  wine reg add 'HKCU\Software\Classes' /f >/dev/null
}
