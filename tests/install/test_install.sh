#!/bin/bash
# Installs the build into a fresh prefix and builds two hosts against it, one through
# the CMake package and one through pkg-config; both, and the installed qel, must run
# from the prefix alone.
set -euo pipefail
build=$1
source=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

fail() { echo "FAIL: $*" >&2; exit 1; }

cmake --install "$build" --prefix "$work/root" >/dev/null
libdir=$(ls -d "$work"/root/lib*/ | head -1)
[ -f "$libdir/libqelintegration.so" ] || fail "no development link to the library in $libdir"
[ -f "$libdir/qelintegration/modules/libqelxing.so" ] || fail "the modules are not beside the library"

mkdir -p "$work/book"
printf 'BEGIN:VCARD\r\nVERSION:3.0\r\nN:Lee;Ann;;;\r\nFN:Ann Lee\r\nUID:ann-1\r\nTEL:+49 30 1234567\r\nEND:VCARD\r\n' \
  > "$work/book/ann.vcf"

check() {
  local what=$1 out=$2
  grep -q "^types: OS X Contacts, Salesforce, Busylight, SugarCRM, Xing$" <<<"$out" || fail "$what: $out"
  grep -q "^found: Ann Lee$" <<<"$out" || fail "$what: $out"
  grep -q "^module: Xing$" <<<"$out" || fail "$what: $out"
}

cmake -S "$source/tests/install/consumer" -B "$work/cmake" -G Ninja -DCMAKE_PREFIX_PATH="$work/root" >/dev/null
cmake --build "$work/cmake" >/dev/null
pc=$(PKG_CONFIG_PATH="$libdir/pkgconfig" pkg-config --cflags --libs qelintegration)
# shellcheck disable=SC2086
g++ -std=c++20 -fPIC "$source/tests/install/consumer/consumer.cpp" $pc -Wl,-rpath,"$libdir" -o "$work/pc-consumer"

# Run from the prefix alone: the dynamic linker's own trace names no object of the build tree.
traced() {
  local log="$work/trace.$RANDOM"
  LD_DEBUG=files LD_DEBUG_OUTPUT="$log" "$@"
  if grep -h "file=" "$log".* | grep -F "$build/"; then fail "$1 loaded from the build tree"; fi
  rm -f "$log".*
}
check "CMake package" "$(traced "$work/cmake/consumer" "$work/book")"
check "pkg-config" "$(traced "$work/pc-consumer" "$work/book")"
traced "$work/root/bin/qel" --version | grep -q . || fail "the installed qel does not run"
traced "$work/root/bin/qel" --profile "$work/profile" types | grep -q "^Xing " || fail "the installed qel lists no types"
# Parts come from the library folder's qel/ alone: a "parts" folder beside the binary,
# which the installation did not make, is never read.
mkdir "$work/root/bin/parts"
cp "$libdir/qel/libqelserve.so" "$work/root/bin/parts/"
added=$("$work/root/bin/qel" --profile "$work/profile" add "OS X Contacts" --name book 2>&1) \
  || fail "a parts folder beside the installed qel was read: $added"
grep -Eq '^[0-9a-f-]{36}$' <<<"$added" || fail "qel add printed: $added"
echo "installed, built against and run from $work/root"
