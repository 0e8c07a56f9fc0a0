#!/bin/bash
# Build-tree programs never search the folder they are started in: no program or
# shared object the build made has an empty or relative entry in its search path, and
# the build-tree qel started beside a planted libQt6Core.so.6 runs with the real one.
set -euo pipefail
build=$1
qel=$2
planted_dir=$3

fail() { echo "FAIL: $*" >&2; exit 1; }

checked=0
while IFS= read -r -d '' file; do
  head -c 4 "$file" | grep -q $'\x7fELF' || continue
  paths=$(readelf -d "$file" 2>/dev/null | sed -n 's/.*(\(RUNPATH\|RPATH\)).*\[\(.*\)\]$/\2/p')
  checked=$((checked + 1))
  [ -n "$paths" ] || continue
  IFS=':' read -r -a entries <<< "$paths"
  # A trailing separator leaves no field for read: count the separators instead.
  separators=${paths//[^:]/}
  [ ${#separators} -eq $((${#entries[@]} - 1)) ] || fail "$file: an empty entry in [$paths]"
  for entry in "${entries[@]}"; do
    case "$entry" in
      '') fail "$file: an empty entry in [$paths]" ;;
      /*|'$ORIGIN'|'$ORIGIN/'*) ;;
      *) fail "$file: the relative entry '$entry' in [$paths]" ;;
    esac
  done
done < <(find "$build" \( -name CMakeFiles -o -name '*_autogen' -o -name planted \) -prune -o -type f \( -perm -u+x -o -name '*.so*' \) -print0)
[ "$checked" -gt 20 ] || fail "only $checked programs and shared objects found under $build"

[ -f "$planted_dir/libQt6Core.so.6" ] || fail "no planted library in $planted_dir"
out=$(cd "$planted_dir" && "$qel" --version 2>&1) || fail "qel --version beside the planted library: $out"
case "$out" in
  *PLANTED*) fail "qel loaded the library planted in the folder it was started in: $out" ;;
esac
echo "checked $checked files; qel beside the planted library: $out"
