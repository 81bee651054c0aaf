#!/bin/sh
# The control DLLs are PE files of the build's machine (FORMAT: objdump's
# pei-x86-64 or pei-i386), export exactly the four entry points and import
# only system DLLs (linked statically: no libgcc, libstdc++ or libwinpthread).
# Usage: exports_test.sh OBJDUMP FORMAT DLL...
set -eu
objdump=$1
format=$2
shift 2
status=0
for dll in "$@"; do
  name=$(basename "$dll")
  if ! "$objdump" -f "$dll" | grep -q "file format $format\$"; then
    echo "FAIL: $name is not $format: $("$objdump" -f "$dll" | sed -n 's/.*file format //p')"
    status=1
  fi
  exports=$("$objdump" -p "$dll" | sed -n '/\[Ordinal\/Name Pointer\] Table/,/^$/p' |
            sed -n 's/^[[:space:]]*\[[[:space:]]*[0-9]*\][[:space:]]*//p' | LC_ALL=C sort | tr '\n' ' ')
  want="DllCanUnloadNow DllGetClassObject DllRegisterServer DllUnregisterServer "
  if [ "$exports" != "$want" ]; then
    echo "FAIL: $name exports: $exports (want: $want)"
    status=1
  fi
  imports=$("$objdump" -p "$dll" | sed -n 's/^[[:space:]]*DLL Name: //p' | tr 'a-z' 'A-Z' | LC_ALL=C sort | tr '\n' ' ')
  for i in $imports; do
    case "$i" in
      ADVAPI32.DLL | HID.DLL | KERNEL32.DLL | MSVCRT.DLL | OLE32.DLL | OLEAUT32.DLL | SETUPAPI.DLL | \
      USER32.DLL | WS2_32.DLL) ;;
      *) echo "FAIL: $name imports $i"; status=1 ;;
    esac
  done
  echo "$name: exports $exports; imports $imports"
done
exit $status
