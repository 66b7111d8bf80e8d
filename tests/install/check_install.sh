#!/bin/sh
# Installs the built library into a scratch prefix and builds a C program
# against it twice: through pkg-config and through CMake's find_package; builds
# the examples folder as it stands against the installed tree; checks the
# licence and documents installed under share/doc/qv, and that a project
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
# The examples folder builds unchanged against the installed tree.
cmake -S "$src/examples" -B "$work/examples" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
cmake --build "$work/examples" >/dev/null
for ex in quickstart files blobs; do
  (cd "$work/examples" && LD_LIBRARY_PATH="$libdir" "./$ex" >/dev/null)
done
# Licence, notice and documents.
for f in LICENSE NOTICE README.md USING.md ARCHITECTURE.md; do
  test -s "$prefix/share/doc/qv/$f" || { echo "missing share/doc/qv/$f"; exit 1; }
done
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
