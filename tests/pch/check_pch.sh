#!/bin/sh
# Builds the program of tests/pch/CMakeLists.txt with a precompiled header that reads a stand-in
# for a system header, then, as a package upgrade does, changes that header and gives it a time
# older than the precompiled header, edits the program and builds it again: the build must pass
# and the program must see the new header. Then only the header's time changes (a reinstall):
# the build must pass again.
# Usage: check_pch.sh SOURCE_DIR WORK_DIR CMAKE CXX_COMPILER GENERATOR
set -u
src=$1 work=$2 cmake=$3 cxx=$4 generator=$5
rm -rf "$work"
mkdir -p "$work/include"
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
  -DQV_PCH_CHECK_INCLUDE="$work/include" -DQV_PCH_CHECK_MAIN="$main" >"$log" 2>&1 || fail "does not configure"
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
