#!/usr/bin/env bash
# scripts/package's Windows part on this build's hinto.exe: the setup and its signature check out
# with minisign itself, latest.json offers it under the NSIS target, and the setup installs the
# build's (stripped) program under Wine and uninstalls again.
#   package_test.sh SOURCE_DIR BUILD_DIR
set -euo pipefail
src=$1 build=$2
tmp=$(mktemp -d)
export WINEPREFIX=${HINTO_WINEPREFIX:-${XDG_CACHE_HOME:-$HOME/.cache}/hinto-wine/prefix}
runtime='HKCU\Software\Microsoft\EdgeUpdate\Clients\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}'
had_runtime=""
if "$src/scripts/wine-run" reg query "$runtime" /v pv >/dev/null 2>&1; then had_runtime=1; fi
cleanup() {
  [ -n "$had_runtime" ] || "$src/scripts/wine-run" reg delete "$runtime" /f >/dev/null 2>&1 || true
  rm -rf "$tmp"
}
trap cleanup EXIT
fail() { echo "package test: $*" >&2; exit 1; }

export SOURCE_DATE_EPOCH=1700000000  # the stripped program's header time, for the comparison below
minisign -G -W -f -p "$tmp/k.pub" -s "$tmp/k.key" >/dev/null
"$src/scripts/package" --from-windows-build "$build" --out "$tmp/dist" --key "$tmp/k.key" \
  --base-url https://downloads.example.com/hinto/ --notes "Faster answers." >/dev/null
version=$(sed -n 's/^project(hinto VERSION \([0-9.]*\).*/\1/p' "$src/CMakeLists.txt")
setup="hinto-$version-windows-x86_64-setup.exe"
[ "$(cd "$tmp/dist" && ls | sort | tr '\n' ' ')" = "$setup $setup.minisig latest.json " ] ||
  fail "unexpected files: $(ls "$tmp/dist")"
minisign -V -q -p "$tmp/k.pub" -m "$tmp/dist/$setup" || fail "the setup's signature does not verify"
python3 - "$tmp/dist" "$setup" "$version" <<'PY' || fail "latest.json is not as expected"
import json, sys
out, setup, version = sys.argv[1:]
m = json.load(open(f"{out}/latest.json"))
assert m["version"] == version, m
assert m["notes"] == "Faster answers.", m
assert list(m["platforms"]) == ["windows-x86_64-nsis"], m
entry = m["platforms"]["windows-x86_64-nsis"]
assert entry["url"] == f"https://downloads.example.com/hinto/{setup}", entry
assert entry["signature"] == open(f"{out}/{setup}.minisig").read(), entry
PY

# Installed under Wine: the build's program, stripped, in the user's programs folder.
"$src/scripts/wine-run" reg add "$runtime" /v pv /d 120.0.2210.91 /f >/dev/null 2>&1
programs=$("$src/scripts/wine-run" cmd /c 'echo %LOCALAPPDATA%' 2>/dev/null | tr -d '\r')
dir=$("$src/scripts/wine-run" winepath -u "$programs\\Programs\\Hinto" 2>/dev/null)
"$src/scripts/wine-run" "$tmp/dist/$setup" /S || fail "the setup failed with $?"
x86_64-w64-mingw32-strip -o "$tmp/expected.exe" "$build/hinto.exe"
cmp -s "$dir/hinto.exe" "$tmp/expected.exe" || fail "$dir/hinto.exe is not the build's program"
"$src/scripts/wine-run" "$dir/uninstall.exe" /S
wineserver=$(dirname "$(command -v wine64 || echo /usr/lib/wine/wine64)")/wineserver
[ -x "$wineserver" ] || wineserver=/usr/lib/wine/wineserver
"$wineserver" -w  # the uninstaller goes on in a copy of itself
[ ! -e "$dir" ] || fail "the uninstaller left $dir"
echo "package test: $setup signed, listed and installed"
