#!/bin/sh
# Compiles every public header on its own, and the umbrella header zorvqrx.h,
# with one compiler in one language, warnings as errors:
#   header_compile.sh <compiler> c|c++ <include-dir>
# C:   -std=c99 -pedantic-errors -Wall -Wextra -Werror (and -Wstrict-prototypes)
# C++: -std=c++20 -pedantic-errors -Wall -Wextra -Werror
# Exits 77 (skipped) when the compiler is not installed.
set -u
compiler=$1 lang=$2 include=$3

if ! command -v "$compiler" >/dev/null 2>&1; then
  echo "SKIPPED: $compiler is not installed; the headers are not checked with it"
  exit 77
fi
case $lang in
  c)   flags="-x c -std=c99 -pedantic-errors -Wall -Wextra -Werror -Wstrict-prototypes" ;;
  c++) flags="-x c++ -std=c++20 -pedantic-errors -Wall -Wextra -Werror" ;;
  *)   echo "language must be c or c++, not $lang"; exit 2 ;;
esac

tmp=$(mktemp -d) || exit 1
trap 'rm -rf "$tmp"' EXIT
status=0
count=0
for header in "$include"/zorvqrx/*.h; do
  name=$(basename "$header")
  # Included twice to check the include guard; the typedef keeps a header
  # with only macros from making an empty translation unit.
  printf '#include <zorvqrx/%s>\n#include <zorvqrx/%s>\ntypedef int zorvqrx_header_test;\n' "$name" "$name" >"$tmp/tu"
  # shellcheck disable=SC2086
  if "$compiler" $flags -I"$include" -fsyntax-only "$tmp/tu"; then
    count=$((count + 1))
  else
    echo "FAIL: zorvqrx/$name does not compile as $lang with $compiler"
    status=1
  fi
done
[ "$count" -gt 0 ] || [ "$status" -ne 0 ] || { echo "FAIL: no headers in $include/zorvqrx"; exit 1; }
[ "$status" -eq 0 ] && echo "ok: $count headers compile as $lang with $compiler ($flags)"
exit $status
