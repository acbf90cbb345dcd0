#!/usr/bin/env bash
# pdb-symbols.sh BUILD_DIR WORK OBJDUMP: installs the build tree and reads the installed DLL as a
# debugger does: each export's address from the DLL's own export table (and an address inside
# it) must resolve through the TessaraLogLibrary.pdb beside it, which the DLL names by file name
# alone, to that function and its source file; the PDB's modules are the library's own objects.
set -uo pipefail
build=$1 work=$2 objdump=$3
rm -rf "$work" && mkdir -p "$work" || exit 1
cmake --install "$build" --prefix "$work/prefix" >/dev/null || exit 1
cd "$work/prefix/bin" || exit 1
[ -f TessaraLogLibrary.pdb ] || { echo "no TessaraLogLibrary.pdb beside the DLL"; exit 1; }

headers=$("$objdump" -p TessaraLogLibrary.dll)
grep -q "CodeView.*pdb TessaraLogLibrary.pdb)" <<<"$headers" || grep -q "(format RSDS .* pdb TessaraLogLibrary.pdb)" <<<"$headers" \
  || { echo "the DLL does not name TessaraLogLibrary.pdb by file name alone:"; grep -i -A1 codeview <<<"$headers"; exit 1; }
base=$(awk '/^ImageBase/ {print $2}' <<<"$headers")
# "[   0] +base[   1] 1690 Export RVA" (index, ordinal, address) and "[   8] NVX_GetVersion" (index, name).
declare -A rva
while read -r index address; do rva[$index]=$address; done < <(
  sed -nE 's/^\s*\[ *([0-9]+)\] \+base\[ *[0-9]+\] ([0-9a-f]+) Export RVA$/\1 \2/p' <<<"$headers")
names=$(sed -n '/\[Ordinal\/Name Pointer\] Table/,/^$/p' <<<"$headers" | sed -nE 's/^\s*\[ *([0-9]+)\] ([A-Za-z_]+)$/\1 \2/p')
[ "$(wc -l <<<"$names")" -eq 9 ] && [ ${#rva[@]} -eq 9 ] || { echo "expected nine exports:"; echo "$headers"; exit 1; }

failed=0
while read -r index name; do
  for offset in 0 4; do
    address=$(printf '0x%x' $(( 0x$base + 0x${rva[$index]} + offset )))
    out=$(llvm-symbolizer --obj=TessaraLogLibrary.dll --functions=linkage --no-inlines "$address" 2>&1 | tr -d '\r')
    function=$(sed -n 1p <<<"$out") file=$(sed -n 2p <<<"$out")
    printf '%-22s %s +%d -> %s %s\n' "$name" "$address" $offset "$function" "$file"
    # __stdcall names carry their decoration on x86 (_TSLog_Initialize@0), __cdecl a leading _.
    if ! [[ "$function" =~ ^_?$name(@[0-9]+)?$ ]] || ! [[ "$file" =~ ^'C:\TessaraLog\LogLibrary\interface\Exports'[A-Za-z]+'.cpp:'[1-9] ]]; then
      echo "  not resolved to $name in the library's sources"; failed=1
    fi
  done
done <<<"$names"

modules=$(llvm-pdbutil dump --modules TessaraLogLibrary.pdb)
for object in 'C:\TessaraLog\LogLibrary\CMakeFiles\TessaraLogLibrary.dir\interface\ExportsLogging.cpp.obj' \
              'C:\TessaraLog\LogLibrary\libtslog_internal.a' 'C:\TessaraLog\LogLibrary\core\libtslog_core.a'; do
  grep -qF -- "$object" <<<"$modules" || { echo "the PDB names no module $object"; failed=1; }
done
[ $failed -eq 0 ] && echo "PDB symbols: ok"
exit $failed
