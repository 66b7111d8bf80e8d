#!/bin/sh
# Installs the built library into a scratch prefix and builds a C program
# against it twice: through pkg-config and through CMake's find_package; builds
# the examples folder installed under share/doc/qv against the installed tree;
# checks the licence, documents and examples installed there and that every
# relative link of the installed documents leads to an installed file; checks
# that the installed headers compile as C99 and as C++11; and that a project
# including qvlib as a subdirectory gets neither its tests nor its examples.
set -eu
build="$1"; src="$2"; work="$3"
rm -rf "$work"; mkdir -p "$work"
prefix="$work/prefix"
cmake --install "$build" --prefix "$prefix" >/dev/null
libdir=$(ls -d "$prefix"/lib* | head -n 1)

# pkg-config
PKG_CONFIG_PATH="$libdir/pkgconfig" cc -std=c99 -Wall -Werror -o "$work/quick_pc" "$src/examples/quickstart.c" \
  $(PKG_CONFIG_PATH="$libdir/pkgconfig" pkg-config --cflags --libs qv)
LD_LIBRARY_PATH="$libdir" "$work/quick_pc" >/dev/null

# find_package
mkdir -p "$work/app"
cp "$src/examples/quickstart.c" "$work/app/"
cat > "$work/app/CMakeLists.txt" <<'CM'
cmake_minimum_required(VERSION 3.20)
project(app C)
find_package(qv REQUIRED)
add_executable(app quickstart.c)
target_link_libraries(app PRIVATE qv::qv)
CM
cmake -S "$work/app" -B "$work/app/build" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
cmake --build "$work/app/build" >/dev/null
LD_LIBRARY_PATH="$libdir" "$work/app/build/app" >/dev/null
# Licence, notice, documents and examples, laid out as in the source tree.
docdir="$prefix/share/doc/qv"
for f in LICENSE NOTICE README.md docs/USING.md docs/ARCHITECTURE.md examples/CMakeLists.txt \
         examples/quickstart.c examples/files.c examples/blobs.c; do
  cmp -s "$src/$f" "$docdir/$f" || { echo "share/doc/qv/$f missing or not the source tree's"; exit 1; }
done
# Every relative link of the installed documents leads to an installed file.
for md in $(find "$docdir" -name '*.md'); do
  for link in $(grep -o ']([^)]*)' "$md" | sed 's/^](//; s/)$//; s/#.*//'); do
    case "$link" in ''|*://*|mailto:*) continue ;; esac
    test -e "$(dirname "$md")/$link" || { echo "$md: the link $link leads nowhere"; exit 1; }
  done
done
# The installed examples folder builds unchanged against the installed tree.
cmake -S "$docdir/examples" -B "$work/examples" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
cmake --build "$work/examples" >/dev/null
for ex in quickstart files blobs; do
  (cd "$work/examples" && LD_LIBRARY_PATH="$libdir" "./$ex" >/dev/null)
done
# The installed headers compile as C99 and as C++11.
for h in "$prefix"/include/qv/*.h; do echo "#include <$(basename "$h")>"; done > "$work/all_headers.h"
printf '#include "all_headers.h"\nint main(void) { return 0; }\n' > "$work/headers.c"
printf '#include "all_headers.h"\nint main() { return 0; }\n' > "$work/headers.cpp"
cc -std=c99 -pedantic -Wall -Wextra -Werror -fsyntax-only -I"$prefix/include/qv" "$work/headers.c"
c++ -std=c++11 -pedantic -Wall -Wextra -Werror -fsyntax-only -I"$prefix/include/qv" "$work/headers.cpp"
# As a subproject: tests and examples default to off.
mkdir -p "$work/parent"
cat > "$work/parent/CMakeLists.txt" <<CM
cmake_minimum_required(VERSION 3.20)
project(parent C CXX)
add_subdirectory("$src" qv)
CM
cmake -S "$work/parent" -B "$work/parent/build" -G Ninja >/dev/null
grep -q '^QV_EXAMPLES:BOOL=OFF$' "$work/parent/build/CMakeCache.txt" || { echo "QV_EXAMPLES not off in a subproject"; exit 1; }
grep -q '^QV_TESTS:BOOL=OFF$' "$work/parent/build/CMakeCache.txt" || { echo "QV_TESTS not off in a subproject"; exit 1; }
# The installed library carries a versioned soname.
readelf -d "$libdir/libqv.so" | grep -q 'SONAME.*libqv\.so\.[0-9]'
echo "install, pkg-config and find_package: ok"
