#!/bin/sh
# Installs the built library into a scratch prefix and builds a C program
# against it twice: through pkg-config and through CMake's find_package.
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
# The installed library carries a versioned soname.
readelf -d "$libdir/libqv.so" | grep -q 'SONAME.*libqv\.so\.[0-9]'
echo "install, pkg-config and find_package: ok"
