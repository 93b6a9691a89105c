#!/bin/sh
# Installs the built tree into a temporary prefix and builds two programs
# against the installed library, as a user outside the project would:
#   install_test.sh <cmake> <build-dir> <libdir> <includedir> <consumer-dir>
#                   <C compiler> <generator> <version>
# 1. cmake --install <build-dir> --prefix <tmp>: the library with its soname
#    links, the headers, zorvqrx.pc and the CMake package, and nothing else.
# 2. A C program compiled with `pkg-config --cflags --libs zorvqrx`.
# 3. A CMake project with find_package(ZorvQRX CONFIG REQUIRED) and
#    target_link_libraries(p PRIVATE ZorvQRX::ZorvQRX).
# Both programs run against the installed library.
set -u
cmake=$1 build=$2 libdir=$3 includedir=$4 consumer=$5 cc=$6 generator=$7 version=$8

fail() { echo "FAIL: $*"; exit 1; }
for tool in pkg-config "$cc"; do
  command -v "$tool" >/dev/null 2>&1 || { echo "SKIPPED: $tool is not installed"; exit 77; }
done

tmp=$(mktemp -d "${TMPDIR:-/tmp}/zorvqrx-install.XXXXXX") || exit 1
trap 'rm -rf "$tmp"' EXIT
prefix=$tmp/prefix
major=${version%%.*}

echo "== install into $prefix"
"$cmake" --install "$build" --prefix "$prefix" >"$tmp/install.log" 2>&1 || { cat "$tmp/install.log"; fail "cmake --install"; }
cat "$tmp/install.log"

lib=$prefix/$libdir
[ -f "$lib/libZorvQRX.so.$version" ] && [ ! -L "$lib/libZorvQRX.so.$version" ] || fail "no $lib/libZorvQRX.so.$version"
[ "$(readlink "$lib/libZorvQRX.so.$major")" = "libZorvQRX.so.$version" ] || fail "libZorvQRX.so.$major is not a link to libZorvQRX.so.$version"
[ "$(readlink "$lib/libZorvQRX.so")" = "libZorvQRX.so.$major" ] || fail "libZorvQRX.so is not a link to libZorvQRX.so.$major"
soname=$(LC_ALL=C objdump -p "$lib/libZorvQRX.so.$version" 2>/dev/null | awk '$1 == "SONAME" { print $2 }')
[ -z "$soname" ] || [ "$soname" = "libZorvQRX.so.$major" ] || fail "soname is $soname"
[ -f "$prefix/$includedir/zorvqrx/zorvqrx.h" ] || fail "no $includedir/zorvqrx/zorvqrx.h"
for f in pkgconfig/zorvqrx.pc cmake/ZorvQRX/ZorvQRXConfig.cmake cmake/ZorvQRX/ZorvQRXConfigVersion.cmake \
         cmake/ZorvQRX/ZorvQRXTargets.cmake; do
  [ -f "$lib/$f" ] || fail "no $libdir/$f"
done
unexpected=$(cd "$prefix" && find . \( -type f -o -type l \) | sed 's|^\./||' | grep -v \
  -e "^$libdir/libZorvQRX\.so" -e "^$includedir/zorvqrx/[^/]*\.h$" -e "^$includedir/zorvqrx/[^/]*\.hpp$" \
  -e "^$libdir/pkgconfig/zorvqrx\.pc$" -e "^$libdir/cmake/ZorvQRX/[^/]*\.cmake$")
[ -z "$unexpected" ] || fail "installed files that do not belong there: $unexpected"
echo "ok: installed files"

echo "== pkg-config"
flags=$(PKG_CONFIG_PATH="$lib/pkgconfig" pkg-config --cflags --libs zorvqrx) || fail "pkg-config --cflags --libs zorvqrx"
echo "pkg-config --cflags --libs zorvqrx: $flags"
pcversion=$(PKG_CONFIG_PATH="$lib/pkgconfig" pkg-config --modversion zorvqrx)
[ "$pcversion" = "$version" ] || fail "pkg-config version $pcversion, expected $version"
# shellcheck disable=SC2086
"$cc" -std=c99 -pedantic-errors -Wall -Wextra -Werror "$consumer/consumer.c" -o "$tmp/pc-consumer" $flags ||
  fail "the pkg-config consumer does not build"
LD_LIBRARY_PATH="$lib" ldd "$tmp/pc-consumer" | grep -q "libZorvQRX.so.$major => $lib/" ||
  fail "the pkg-config consumer does not resolve libZorvQRX.so.$major from $lib"
LD_LIBRARY_PATH="$lib" "$tmp/pc-consumer" || fail "the pkg-config consumer"
# The C++ header with the string class's text utilities.
if command -v c++ >/dev/null 2>&1; then
  printf '#include <zorvqrx/zorvqrx.hpp>\nint main() { const CStdStrW w(L"\\u00e9"); CStdStrA a; return ConvertToUTF8(&w, &a) == 0 && a == "\\xc3\\xa9" ? 0 : 1; }\n' >"$tmp/cxx.cpp"
  # shellcheck disable=SC2086
  c++ -std=c++20 -pedantic-errors -Wall -Wextra -Werror "$tmp/cxx.cpp" -o "$tmp/pc-cxx" $flags ||
    fail "a C++ program with zorvqrx.hpp does not build"
  LD_LIBRARY_PATH="$lib" "$tmp/pc-cxx" || fail "the C++ program with zorvqrx.hpp"
  echo "ok: zorvqrx.hpp"
  # The stand-in streaming program uses the public C headers only.
  standin=$consumer/../../../tools/standin
  # shellcheck disable=SC2086
  c++ -std=c++20 -pedantic-errors -Wall -Wextra -Werror "$standin"/*.cpp -o "$tmp/pc-standin" $flags -pthread ||
    fail "the stand-in program does not build against the installed library"
  LD_LIBRARY_PATH="$lib" "$tmp/pc-standin" >/dev/null 2>&1
  [ $? -eq 2 ] || fail "the stand-in program does not run (usage exit code 2 expected)"
  echo "ok: the stand-in program"
else
  echo "c++ is not installed: zorvqrx.hpp not checked"
fi

echo "== find_package(ZorvQRX)"
"$cmake" -S "$consumer" -B "$tmp/cmake-consumer" -G "$generator" -DCMAKE_C_COMPILER="$cc" \
  -DCMAKE_PREFIX_PATH="$prefix" -DEXPECTED_VERSION="$version" -DCMAKE_FIND_PACKAGE_NO_PACKAGE_REGISTRY=ON \
  || fail "configure of the CMake consumer"
grep -q "^ZorvQRX_DIR:PATH=$lib/cmake/ZorvQRX\$" "$tmp/cmake-consumer/CMakeCache.txt" ||
  fail "find_package found another ZorvQRX: $(grep '^ZorvQRX_DIR' "$tmp/cmake-consumer/CMakeCache.txt")"
"$cmake" --build "$tmp/cmake-consumer" || fail "build of the CMake consumer"
LD_LIBRARY_PATH="$lib" "$tmp/cmake-consumer/p" || fail "the CMake consumer"

echo "ok: the installed library works with pkg-config and with find_package"
