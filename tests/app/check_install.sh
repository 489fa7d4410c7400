#!/usr/bin/env bash
# `cmake --install` into a staging folder puts the program, its desktop entry,
# its icon in every hicolor size and its AppStream metainfo in place, and each
# of them passes its validator. Usage: check_install.sh <build dir> [cmake]
set -euo pipefail
build=$1
cmake=${2:-cmake}
id=example.ondeva_player.OndevaPlayer
stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

DESTDIR="$stage" "$cmake" --install "$build" --prefix /usr >/dev/null
root="$stage/usr"

# The program: an executable whose libraries all resolve.
bin="$root/bin/OndevaPlayer"
if [ -x "$bin" ] && head -c 4 "$bin" | grep -q "ELF"; then
  if ldd "$bin" | grep -q "not found"; then fail "unresolved libraries: $(ldd "$bin" | grep 'not found')"; fi
else
  fail "no executable at usr/bin/OndevaPlayer"
fi

# The desktop entry: valid, starting the installed program, naming the icon.
desktop="$root/share/applications/$id.desktop"
if [ -f "$desktop" ]; then
  out=$(desktop-file-validate "$desktop" 2>&1) || fail "desktop-file-validate: $out"
  [ -z "$out" ] || fail "desktop-file-validate reports: $out"
  exec_cmd=$(sed -n 's/^Exec=\([^ ]*\).*/\1/p' "$desktop")
  [ -x "$root/bin/$exec_cmd" ] || fail "Exec=$exec_cmd is not the installed program"
  grep -qx "Icon=$id" "$desktop" || fail "Icon is not $id"
else
  fail "no desktop entry at usr/share/applications/$id.desktop"
fi

# The icon: a PNG of the right size in every hicolor size folder.
png_size() { # width x height from the IHDR chunk
  local w h
  w=$(od -An -tu1 -j16 -N4 "$1" | awk '{print $1*16777216+$2*65536+$3*256+$4}')
  h=$(od -An -tu1 -j20 -N4 "$1" | awk '{print $1*16777216+$2*65536+$3*256+$4}')
  echo "${w}x${h}"
}
for size in 16 22 24 32 48 64 128 256; do
  icon="$root/share/icons/hicolor/${size}x${size}/apps/$id.png"
  if [ ! -f "$icon" ]; then fail "no ${size}x${size} icon"; continue; fi
  [ "$(head -c 8 "$icon" | od -An -tx1 | tr -d ' \n')" = "89504e470d0a1a0a" ] || fail "${size}x${size} icon is not a PNG"
  [ "$(png_size "$icon")" = "${size}x${size}" ] || fail "${size}x${size} icon is $(png_size "$icon")"
done

# The metainfo: valid (no network), pointing at the desktop entry and program.
meta="$root/share/metainfo/$id.metainfo.xml"
if [ -f "$meta" ]; then
  out=$(appstreamcli validate --no-net "$meta" 2>&1) || fail "appstreamcli validate: $out"
  grep -q "<launchable type=\"desktop-id\">$id.desktop</launchable>" "$meta" || fail "metainfo launchable"
  grep -q "<binary>OndevaPlayer</binary>" "$meta" || fail "metainfo binary"
  grep -q "<id>$id</id>" "$meta" || fail "metainfo id"
else
  fail "no metainfo at usr/share/metainfo/$id.metainfo.xml"
fi

# Nothing else: no static libraries, headers or tests in the package.
extra=$(cd "$stage" && find . -type f | grep -v -e "^./usr/bin/OndevaPlayer$" -e "^./usr/share/applications/" \
          -e "^./usr/share/icons/hicolor/" -e "^./usr/share/metainfo/" || true)
[ -z "$extra" ] || fail "unexpected files installed: $extra"

if [ "$failures" -ne 0 ]; then
  echo "$failures check(s) failed" >&2
  exit 1
fi
echo "install layout: binary, desktop entry, 8 icons, metainfo in place and valid"
