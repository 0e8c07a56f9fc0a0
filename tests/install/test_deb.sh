#!/bin/bash
# Builds the Debian packages as make deb does, lists them, unpacks them into a
# temporary root and runs the packaged qel from there; lintian must find no error.
# Exits 77 (skipped) where dpkg-buildpackage cannot build them.
set -euo pipefail
source=$1
build=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

fail() { echo "FAIL: $*" >&2; exit 1; }

if ! command -v dpkg-buildpackage >/dev/null || ! command -v dh >/dev/null; then
  echo "SKIP: dpkg-buildpackage or debhelper is not installed here"
  exit 77
fi
if ! why=$(cd "$source" && dpkg-checkbuilddeps 2>&1); then
  echo "SKIP: the packages' build dependencies are not installed: $why"
  exit 77
fi

DIST_DIR="$work/dist" "$source/scripts/make-deb" >"$work/make-deb.log" 2>&1 || { tail -30 "$work/make-deb.log"; fail "make deb failed"; }
# Every library a binary links has a name and version the packaging tools can read.
if grep "dpkg-shlibdeps: warning" "$work/make-deb.log"; then fail "dpkg-shlibdeps warns (above)"; fi
arch=$(dpkg --print-architecture)
multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
version=$(dpkg-parsechangelog -l "$source/debian/changelog" -S Version)
upstream=${version%%-*}
lib="$work/dist/libqelintegration2_${version}_${arch}.deb"
dev="$work/dist/libqelintegration-dev_${version}_${arch}.deb"
host="$work/dist/qel_${version}_${arch}.deb"
network="$work/dist/libqelintegration2-network_${version}_${arch}.deb"
desktop="$work/dist/libqelintegration2-desktop_${version}_${arch}.deb"
lamp="$work/dist/libqelintegration2-lamp_${version}_${arch}.deb"
local="$work/dist/libqelintegration2-local_${version}_${arch}.deb"
numbers="$work/dist/libqelintegration2-numbers_${version}_${arch}.deb"
secrets="$work/dist/libqelintegration2-secrets_${version}_${arch}.deb"
evolution="$work/dist/libqelintegration2-evolution_${version}_${arch}.deb"

expect() {
  local deb=$1; shift
  local listing
  listing=$(dpkg-deb -c "$deb" | awk '{print $6}')
  for path in "$@"; do
    grep -qx "./$path" <<<"$listing" || fail "$(basename "$deb") lacks $path"
  done
}
expect "$lib" "usr/lib/$multiarch/libqelintegration.so.2"
private="usr/lib/$multiarch/qelintegration"
expect "$network" "$private/modules/libqelsugarcrm.so" "$private/modules/libqelxing.so" "$private/libqelhttp.so.$upstream" \
  "$private/libqelsoap.so.$upstream"
expect "$desktop" "$private/modules/libqelviews.so" "$private/modules/libqeldesktop.so"
expect "$lamp" "$private/modules/libqelbusylight.so" "$private/libqelhid.so.$upstream" \
  "lib/udev/rules.d/60-libqelintegration2-lamp.rules" usr/share/metainfo/org.qelintegration.Qel.metainfo.xml
expect "$local" "$private/modules/libqelodbc.so" "$private/modules/libqellync.so" "$private/libqelscripts.so.$upstream"
expect "$numbers" "usr/lib/$multiarch/qelintegration/modules/libqelnumbers.so"
expect "$secrets" "usr/lib/$multiarch/qelintegration/modules/libqelcredentials.so"
expect "$evolution" "usr/lib/$multiarch/qelintegration/modules/libqelevolution.so"
expect "$dev" "usr/include/QelIntegration/core/QelIntegrationsHandler.h" "usr/lib/$multiarch/libqelintegration.so" \
  "usr/lib/$multiarch/cmake/QelIntegration/QelIntegrationConfig.cmake" "usr/lib/$multiarch/pkgconfig/qelintegration.pc"
expect "$host" usr/bin/qel "usr/lib/$multiarch/qel/libqelwindow.so" "usr/lib/$multiarch/qel/libqellink.so" \
  usr/share/man/man1/qel.1.gz \
  usr/share/bash-completion/completions/qel usr/share/dbus-1/services/org.qelintegration.Qel.service \
  usr/lib/systemd/user/qel.service
# Nothing is shipped that nothing reads: images, layouts, catalogues and the sample book
# are compiled in.
for deb in "$work"/dist/*.deb; do
  if dpkg-deb -c "$deb" | grep -q "usr/share/QelIntegration"; then fail "$(basename "$deb") ships usr/share/QelIntegration"; fi
done
# What a host links pulls in nothing beyond Qt Core and ICU.
core_depends=$(dpkg-deb -f "$lib" Depends)
if grep -Eq "libqt6(gui|widgets|dbus|network)|libcurl|libxml2|libhidapi|libodbc|libsecret|libphonenumber|libebook" <<<"$core_depends"; then
  fail "the core package depends on more than Qt Core and ICU: $core_depends"
fi

# Each module package pulls in what its own modules need and nothing of the others':
# a package and the libraries its Depends may not name.
while read -r deb banned; do
  depends=$(dpkg-deb -f "$deb" Depends)
  if grep -Eq "$banned" <<<"$depends"; then fail "$(basename "$deb") depends on what it does not use: $depends"; fi
done <<EOF_DEPENDS
$network libqt6(gui|widgets|uitools)|libhidapi|libodbc|libsecret|libphonenumber|libebook
$desktop libcurl|libxml2|libhidapi|libodbc|libsecret|libphonenumber|libebook
$lamp libqt6(gui|widgets|uitools)|libcurl|libxml2|libodbc|libsecret|libphonenumber|libebook
$local libqt6(gui|widgets|uitools)|libcurl|libxml2|libhidapi|libsecret|libphonenumber|libebook
EOF_DEPENDS
# No binary links a private library another package ships: what it needs of another
# package's modules it reaches through the loader.
for deb in "$work"/dist/*.deb; do
  case $deb in *-dbgsym_*) continue ;; esac
  mkdir -p "$work/each/$(basename "$deb")" && dpkg -x "$deb" "$work/each/$(basename "$deb")"
done
for tree in "$work"/each/*; do
  own=$(find "$tree" -path "*/qelintegration/*" -name "*.so*" -printf '%f\n')
  while read -r binary; do
    for needed in $(objdump -p "$binary" | awk '$1 == "NEEDED" {print $2}'); do
      if find "$work/each" -path "*/qelintegration/*" -name "$needed" | grep -q . && ! grep -qx "$needed" <<<"$own"; then
        fail "$(basename "$tree"): ${binary#"$tree"/} links $needed, a private library of another package"
      fi
    done
  done < <(find "$tree" -type f \( -name "*.so*" -o -path "*/usr/bin/*" \))
done

rule=$(dpkg-deb --fsys-tarfile "$lamp" | tar -xO ./lib/udev/rules.d/60-libqelintegration2-lamp.rules)
grep -q 'SUBSYSTEM=="hidraw", ATTRS{idVendor}=="27bb", ATTRS{idProduct}=="3bcb", TAG+="uaccess"' <<<"$rule" \
  || fail "the udev rule does not give the seat's user the lamp: $rule"
# Software centres offer the package for a plugged-in lamp: every lamp of the rule is
# a modalias the valid metadata provides.
metainfo=$(dpkg-deb --fsys-tarfile "$lamp" | tar -xO ./usr/share/metainfo/org.qelintegration.Qel.metainfo.xml)
for alias in 'usb:v27BBp3BCBd\*' 'usb:v04D8pF848d\*'; do
  grep -q "<modalias>$alias</modalias>" <<<"$metainfo" || fail "the AppStream metadata does not provide $alias"
done
printf '%s\n' "$metainfo" >"$work/org.qelintegration.Qel.metainfo.xml"
appstreamcli validate --no-net "$work/org.qelintegration.Qel.metainfo.xml" >"$work/appstream.log" 2>&1 \
  || { cat "$work/appstream.log"; fail "appstreamcli does not validate the AppStream metadata"; }
objdump -p <(dpkg-deb --fsys-tarfile "$host" | tar -xO ./usr/bin/qel) 2>/dev/null | grep -qE "R(UN)?PATH" \
  && fail "the packaged qel carries a library search path"

# The packaged qel, unpacked: its library from the packaged folder (where the system's
# dynamic linker would find it installed), its modules and parts found from there, and
# nothing of the build tree.
root="$work/root"
for deb in "$lib" "$dev" "$host" "$network" "$desktop" "$lamp" "$local" "$numbers" "$secrets" "$evolution"; do
  dpkg -x "$deb" "$root"
done
run() {
  LD_LIBRARY_PATH="$root/usr/lib/$multiarch" LD_DEBUG=files LD_DEBUG_OUTPUT="$work/trace" "$root/usr/bin/qel" "$@"
}
out=$(run --version) || fail "the packaged qel --version failed"
grep -q "$version" <<<"$out" || fail "qel --version printed: $out"
types=$(run --profile "$work/profile" types) || fail "the packaged qel types failed"
demo=$(run demo 2>&1) || fail "the packaged qel demo failed: $demo"
grep -q "Ann Lee" <<<"$demo" || fail "the packaged qel demo found nobody: $demo"
grep -q "^SugarCRM " <<<"$types" || fail "the packaged qel lists no module's types: $types"
if grep -h "file=" "$work"/trace.* | grep -F "$build/"; then fail "the packaged qel loaded from the build tree"; fi

# A host built against the unpacked packages, as a softphone's build would: through the
# packaged .pc file (in Debian's lib/<triplet>/pkgconfig) and through the CMake package.
mkdir -p "$work/book"
printf 'BEGIN:VCARD\r\nVERSION:3.0\r\nN:Lee;Ann;;;\r\nFN:Ann Lee\r\nUID:ann-1\r\nTEL:+49 30 1234567\r\nEND:VCARD\r\n' \
  > "$work/book/ann.vcf"
pcdir="$root/usr/lib/$multiarch/pkgconfig"
pc=$(PKG_CONFIG_PATH="$pcdir" pkg-config --cflags --libs qelintegration) || fail "pkg-config does not read the packaged .pc file"
include=$(sed -n 's/.*-I\([^ ]*QelIntegration\).*/\1/p' <<<"$pc")
[ -f "$include/core/Translations.h" ] || fail "the packaged .pc file names headers that are not there: $pc"
# shellcheck disable=SC2086
g++ -std=c++20 -fPIC "$source/tests/install/consumer/consumer.cpp" $pc -o "$work/pc-consumer" \
  || fail "a host does not build with the packaged .pc file"
cmake -S "$source/tests/install/consumer" -B "$work/cmake" -G Ninja -DCMAKE_PREFIX_PATH="$root/usr" >/dev/null \
  && cmake --build "$work/cmake" >/dev/null || fail "a host does not build with the packaged CMake package"
for consumer in "$work/pc-consumer" "$work/cmake/consumer"; do
  found=$(LD_LIBRARY_PATH="$root/usr/lib/$multiarch" "$consumer" "$work/book") || fail "$consumer failed: $found"
  grep -q "^found: Ann Lee$" <<<"$found" || fail "$consumer found: $found"
done

report=$(lintian --info "$work"/dist/*.changes 2>&1 || true)
if grep -q "^E:" <<<"$report"; then echo "$report"; fail "lintian found errors"; fi
if grep -q "appstream-metadata-missing-modalias-provide" <<<"$report"; then echo "$report"; fail "lintian finds a lamp no metadata provides"; fi
echo "$report" | grep -E "^[WI]:" || true
echo "packages built, listed, unpacked and run: $(ls "$work/dist" | tr '\n' ' ')"
