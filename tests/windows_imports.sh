#!/usr/bin/env bash
# The DLLs the Windows programs load are those every Windows has (7 to 11):
# anything else would stop them at start on a user's machine, where nothing
# is installed beside them. Wine ships its own copies of some libraries
# (zlib1.dll among them), so running the programs under Wine cannot show it.
#
#   windows_imports.sh OBJDUMP PROGRAM.exe...
set -euo pipefail
objdump=$1
shift
system=" advapi32.dll bcrypt.dll comctl32.dll comdlg32.dll gdi32.dll kernel32.dll msvcrt.dll "
system+="ntdll.dll ole32.dll shell32.dll user32.dll "
bad=0
for program in "$@"; do
  while read -r dll; do
    lower=$(printf '%s' "$dll" | tr '[:upper:]' '[:lower:]')
    case "$system" in
      *" $lower "*) ;;
      *)
        echo "$(basename "$program") needs $dll, which Windows does not have" >&2
        bad=1
        ;;
    esac
  done < <("$objdump" -p "$program" | sed -n 's/^[[:space:]]*DLL Name: //p')
done
exit "$bad"
