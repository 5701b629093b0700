#!/usr/bin/env bash
# check_exports.sh OBJDUMP DLL - the DLL's tables as `objdump -p` reads them:
# one export, GetInterface, at ordinal 26 and nothing else (no decorated
# alias), and imports from system DLLs only, so the DLL runs wherever it is
# copied and shares no compiler runtime with its host.
set -euo pipefail
objdump=$1
dll=$2
tables=$("$objdump" -p "$dll")
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# "[   0] GetInterface" lines after the name table's heading.
names=$(awk '/^\[Ordinal\/Name Pointer\] Table/ {on = 1; next} on && /^\t\[/ {print $NF; next} on {on = 0}' <<<"$tables")
# "[   0] +base[  26] 24f0 Export RVA" lines: one per exported address.
ordinals=$(awk '/^Export Address Table -- Ordinal Base/ {on = 1; next}
                on && /^\t\[/ {gsub(/.*\+base\[ */, ""); sub(/\].*/, ""); print; next} on {on = 0}' <<<"$tables")
imports=$(awk '/DLL Name:/ {print $NF}' <<<"$tables" | sort -f | paste -sd' ')

echo "exported names: ${names//$'\n'/ }"
echo "exported ordinals: ${ordinals//$'\n'/ }"
echo "imported DLLs: $imports"

[[ $names == GetInterface ]] || fail "expected the single name GetInterface"
[[ $ordinals == 26 ]] || fail "expected the single ordinal 26"
grep -q 'Forwarder RVA' <<<"$tables" && fail "an export is forwarded"
[[ $imports == "KERNEL32.dll msvcrt.dll USER32.dll" ]] ||
  fail "expected imports KERNEL32.dll msvcrt.dll USER32.dll only"
# A DLL without a resource section would show no warning text.
awk '/Resource Directory \[\.rsrc\]/ && $3 != "00000000" {found = 1} END {exit !found}' <<<"$tables" ||
  fail "no resources (string table, version)"

((failures == 0)) && echo PASSED
exit "$failures"
