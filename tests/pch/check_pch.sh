#!/bin/sh
# Builds the program of tests/pch/CMakeLists.txt with a precompiled header that reads a stand-in
# for a system header, then changes what the header reads and, after each change, edits the
# program and builds it again: the build must pass and the program must see the header as it now
# is. The changes: an upgrade (new contents of the same size, a time older than the precompiled
# header); a reinstall (only the time changes); an edit that keeps the size and the time; a header
# of the same name in an include folder that comes first in the search path, as a googletest built
# from source installs its gtest.h in /usr/local/include.
set -u
src=$1 work=$2 cmake=$3 cxx=$4 generator=$5
rm -rf "$work"
mkdir -p "$work/local" "$work/include"
log=$work/check.log
header=$work/include/pch_check_version.h
main=$work/main.cpp
printf '#pragma once\ninline constexpr int pch_check_version = 1;\n' >"$header"
printf '#include <cstdio>\n#include <pch_check_version.h>\nint main() { std::printf("%%d\\n", pch_check_version); }\n' >"$main"
fail() {
  tail -n 30 "$log"
  echo "FAILED: $1"
  exit 1
}
"$cmake" -S "$src/tests/pch" -B "$work/build" -G "$generator" -DCMAKE_CXX_COMPILER="$cxx" -DQV_SOURCE_DIR="$src" \
  -DQV_PCH_CHECK_INCLUDE="$work/local;$work/include" -DQV_PCH_CHECK_MAIN="$main" >"$log" 2>&1 || fail "does not configure"
"$cmake" --build "$work/build" >"$log" 2>&1 || fail "the first build fails"
[ "$("$work/build/pch_check")" = 1 ] || fail "the first build does not see the header"

# An upgrade: new contents of the same size, and a time well before the precompiled header's.
sleep 1
printf '#pragma once\ninline constexpr int pch_check_version = 2;\n' >"$header"
touch -d '2001-02-03 04:05:06' "$header"
echo '// edited' >>"$main"
"$cmake" --build "$work/build" >"$log" 2>&1 || fail "the build after a header changed with an old time fails"
[ "$("$work/build/pch_check")" = 2 ] || fail "the build after a header changed with an old time used the old header"
echo "a header changed with an old time: the precompiled header was compiled again"

# A reinstall: the same contents with another time.
touch -d '2002-02-03 04:05:06' "$header"
echo '// edited again' >>"$main"
"$cmake" --build "$work/build" >"$log" 2>&1 || fail "the build after a header's time alone changed fails"
[ "$("$work/build/pch_check")" = 2 ] || fail "the build after a header's time alone changed does not see the header"
echo "a header reinstalled with an old time: the build passes"

# An edit that keeps the size and the time (neither the build tool nor the compilers see it).
touch -r "$header" "$work/time"
printf '#pragma once\ninline constexpr int pch_check_version = 4;\n' >"$header"
touch -r "$work/time" "$header"
echo '// edited a third time' >>"$main"
"$cmake" --build "$work/build" >"$log" 2>&1 || fail "the build after a header changed with the same size and time fails"
[ "$("$work/build/pch_check")" = 4 ] || fail "the build after a header changed with the same size and time used the old header"
echo "a header changed with the same size and time: the precompiled header was compiled again"

# A header of the same name in a folder that comes first in the search path.
printf '#pragma once\ninline constexpr int pch_check_version = 5;\n' >"$work/local/pch_check_version.h"
touch -d '2003-02-03 04:05:06' "$work/local/pch_check_version.h"
echo '// edited a fourth time' >>"$main"
"$cmake" --build "$work/build" >"$log" 2>&1 || fail "the build after a header came first in the search path fails"
[ "$("$work/build/pch_check")" = 5 ] || fail "the build after a header came first in the search path used the old header"
echo "a header that comes first in the search path: the precompiled header was compiled again"
