#!/bin/sh
# Builds the programs of tests/unity/CMakeLists.txt with the test programs' unity units
# (cmake/QvTestUnity.cmake) and runs them: files whose helpers, macros and using-directives have
# the same names, or whose macros, packing and headers' macros could reach each other, must
# compile in one unit and each see what it sees alone; a file that cannot be kept apart so must be
# refused with its file and line and a message that says why.
# Usage: check_unity.sh SOURCE_DIR WORK_DIR CMAKE CXX_COMPILER GENERATOR
set -u
src=$1 work=$2 cmake=$3 cxx=$4 generator=$5
rm -rf "$work"
mkdir -p "$work"
log=$work/check.log
if ! "$cmake" -S "$src/tests/unity" -B "$work/build" -G "$generator" -DCMAKE_CXX_COMPILER="$cxx" \
     -DQV_SOURCE_DIR="$src" >"$log" 2>&1; then
  cat "$log"
  echo "FAILED: the unity check's programs do not configure"
  exit 1
fi
status=0
# program:files recorded
for program in rebind:2 clash:3 m_pi:2 eof:2 pack:2; do
  name=${program%%:*} files=${program##*:}
  if ! "$cmake" --build "$work/build" --target "unity_$name" >"$log" 2>&1; then
    tail -n 40 "$log"
    echo "FAILED: unity_$name does not build: its files met in one unit"
    status=1
  elif ! "$work/build/unity_$name" "$files"; then
    echo "FAILED: in unity_$name a file saw another file's helper, macro or packing"
    status=1
  else
    echo "unity_$name: every file saw only its own"
  fi
done
# program|file:line of the refusal|what the message says
for refusal in "late_include|late_include_test.cpp:8: |comes after the file's first line of code" \
               "wide|a_wide_index_test.cpp:4: |comes before the file's #include lines end" \
               "pack_header|a_packed_header_test.cpp:4: |comes before the file's #include lines end"; do
  name=${refusal%%|*} rest=${refusal#*|}
  where=${rest%%|*} why=${rest#*|}
  if "$cmake" --build "$work/build" --target "unity_$name" >"$log" 2>&1; then
    echo "FAILED: unity_$name was not refused"
    status=1
  elif ! tr -s ' \n' '  ' <"$log" | grep -qF "$where" || ! tr -s ' \n' '  ' <"$log" | grep -qF "$why"; then
    tail -n 40 "$log"
    echo "FAILED: unity_$name was refused without \"$where\" and \"$why\""
    status=1
  else
    echo "unity_$name: refused at $where$why"
  fi
done
exit $status
