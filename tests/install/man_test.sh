#!/usr/bin/env bash
# The man pages pass `mandoc -T lint` without a warning, and name every
# command and option that the programs' --help shows and every setting the
# library reads.
# Usage: man_test.sh SOURCE_DIR KR460 KR460_SIM
set -euo pipefail
source=$1 kr460=$2 sim=$3
man=$source/man
status=0
fail() { echo "man_test: $*" >&2; status=1; }

for page in kr460.1 kr460-sim.1 treecopy.1 kr460-settings.5; do
  [ -f "$man/$page" ] || { fail "$page missing"; continue; }
  out=$(mandoc -T lint -W warning "$man/$page" 2>&1) || true
  [ -z "$out" ] || fail "mandoc -T lint $page:"$'\n'"$out"
done

# The subcommands (the first word of each line of the Subcommands list),
# then each subcommand's options, must appear as Cm / Fl in the page.
check_program() {
  local prog=$1 page=$2 sub opt
  for sub in $("$prog" --help | awk '/^Subcommands:/{f=1;next} f&&NF{print $1}'); do
    grep -qE "^\.(Cm|It Cm) $sub( |$)" "$man/$page" || fail "$page does not document $sub"
    for opt in $("$prog" "$sub" --help | grep -oE '^ +--[a-z-]+' | tr -d ' ' | sort -u); do
      [ "$opt" = --help ] && continue
      grep -qE "Fl \\\\-${opt#--}( |$)" "$man/$page" || fail "$page does not document $sub $opt"
    done
  done
}
check_program "$kr460" kr460.1
check_program "$sim" kr460-sim.1

# Every setting of the table in platform/settings_keys.cpp: key and variable.
keys=0
while read -r key var; do
  keys=$((keys + 1))
  grep -qE "^\.It Cm $key( |$)" "$man/kr460-settings.5" || fail "kr460-settings.5 lacks the key $key"
  grep -qE "Ev $var( |$)" "$man/kr460-settings.5" || fail "kr460-settings.5 lacks $var"
done < <(sed -nE 's/^ *\{"([a-z_]+)", "(KR460_[A-Z_]+)",.*/\1 \2/p' "$source/platform/settings_keys.cpp")
[ "$keys" -ge 9 ] || fail "read only $keys settings from platform/settings_keys.cpp"
exit $status
