#!/usr/bin/env bash
# msvc-consumer.sh x64|x86 BUILD_DIR WORK LLVM_DLLTOOL: installs the build tree and builds
# msvc_consumer.c as a Visual Studio user would, with Microsoft's ABI and rules (clang in cl mode
# against Wine's SDK-shaped headers, lld-link, /safeseh on x86), against the installed
# TessaraLogLibrary.lib, then runs it beside the installed DLL against the installed stand-in, in
# a Wine prefix of its own.
# Checks that every call succeeded and that the records and settings arrived at the stand-in.
set -uo pipefail
arch=$1 build=$2 work=$3 dlltool=$4
root=$(cd "$(dirname "$0")/../../.." && pwd)
wine_headers=/usr/include/wine/wine
rm -rf "$work" && mkdir -p "$work" && cd "$work" || exit 1
prefix=$work/prefix
cmake --install "$build" --prefix "$prefix" >/dev/null || exit 1

if [ "$arch" = x64 ]; then
  target=x86_64-pc-windows-msvc machine=x64 seh="" bits=64
  # Wine's own import libraries for 64-bit Windows programs.
  system_libs=(/usr/lib/x86_64-linux-gnu/wine/x86_64-windows/libkernel32.a
               /usr/lib/x86_64-linux-gnu/wine/x86_64-windows/libmsvcrt.a)
else
  target=i686-pc-windows-msvc machine=x86 seh=/safeseh bits=32
  # /safeseh takes no GNU-format import object (they lack the SafeSEH mark, mingw-w64's
  # libkernel32.a as much as a GNU TessaraLogLibrary import library), so the two system import
  # libraries are made here, in Microsoft's format, of the functions the program calls.
  printf 'LIBRARY kernel32.dll\nEXPORTS\n  ExitProcess@4\n' >kernel32.def
  printf 'LIBRARY msvcrt.dll\nEXPORTS\n  memset\n  printf\n  wcscmp\n' >msvcrt.def
  "$dlltool" -m i386 -k -d kernel32.def -l kernel32.lib || exit 1
  "$dlltool" -m i386 -d msvcrt.def -l msvcrt.lib || exit 1
  system_libs=(kernel32.lib msvcrt.lib)
fi

# msvcrt.dll, not the UCRT, as the library itself uses; no stack cookies: there is no C runtime
# start-up to set them.
clang-16 --driver-mode=cl --target=$target /nologo /W4 /WX /O2 /GS- /Z7 -D_MSVCR_VER=0 \
  -imsvc "$wine_headers/msvcrt" -imsvc "$wine_headers/windows" -I "$prefix/include" \
  /c /Fomsvc_consumer.obj -- "$root/tests/package/msvc/msvc_consumer.c" || exit 1
lld-link-16 /nologo /machine:$machine $seh /subsystem:console /entry:consumer_start /nodefaultlib \
  msvc_consumer.obj "$prefix/lib/TessaraLogLibrary.lib" "${system_libs[@]}" /out:msvc_consumer.exe || exit 1
echo "linked msvc_consumer.exe ($arch${seh:+, $seh}) against $prefix/lib/TessaraLogLibrary.lib"
cp "$prefix/bin/TessaraLogLibrary.dll" "$prefix/bin/TessaraLogStandIn.exe" . || exit 1

source "$root/scripts/wine-env.sh"
loader=$TSLOG_WINE64; [ "$bits" = 32 ] && loader=$TSLOG_WINE32
export WINEPREFIX WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
WINEPREFIX=$(tslog_wine_prefix "msvc-$arch-$(md5sum <<<"$work" | cut -c1-8)")
trap '"$TSLOG_WINESERVER" -k >/dev/null 2>&1' EXIT
# Output through files: the prefix's system processes inherit it and outlive the programs.
"$loader" TessaraLogStandIn.exe --json --output records.jsonl --ready standin.ready \
  >standin.log 2>&1 </dev/null &
standin=$!
for _ in $(seq 600); do [ -e standin.ready ] || ! kill -0 $standin 2>/dev/null && break; sleep 0.1; done
[ -e standin.ready ] || { echo "the stand-in did not start"; cat standin.log; exit 1; }
timeout 60 "$loader" msvc_consumer.exe >consumer.log 2>&1 </dev/null
rc=$?
kill -INT $standin; wait $standin
tr -d '\r' <consumer.log; tr -d '\r' <standin.log; cat records.jsonl
[ $rc -eq 0 ] || { echo "msvc_consumer.exe failed ($rc)"; exit 1; }

for expected in "directory D:\\msvc-consumer, level 4, all ok"; do
  grep -qF -- "$expected" consumer.log || { echo "the consumer lacks: $expected"; exit 1; }
done
for expected in "request: set number LogLevel (0) = 4: success" \
                'request: set string LogDirectory (2) = "D:\msvc-consumer": success' \
                "stopped: 2 records, 5 requests, 0 bad inputs"; do
  grep -qF -- "$expected" standin.log || { echo "the stand-in lacks: $expected"; exit 1; }
done
for expected in "\"source\":\"msvc\",\"text\":\"clang-cl, $bits-bit, -1234567890123, 12345\",\"data\":\"\"" \
                '"source":"msvc","text":"4 bytes of data","data":"c0ffee42"'; do
  grep -qF -- "$expected" records.jsonl || { echo "no record: $expected"; exit 1; }
done
echo "msvc consumer ($arch): ok"
