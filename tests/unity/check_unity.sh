#!/bin/sh
# Builds the programs of tests/unity/CMakeLists.txt with the test programs' unity units
# (cmake/QvTestUnity.cmake) and runs them: files whose helpers, macros and using-directives have
# the same names must compile in one unit and each reach its own helpers, and a file with an
# #include after its code must be refused with a message that says so.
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
for program in rebind:2 clash:3; do
  name=${program%%:*} files=${program##*:}
  if ! "$cmake" --build "$work/build" --target "unity_$name" >"$log" 2>&1; then
    tail -n 40 "$log"
    echo "FAILED: unity_$name does not build: its files' helpers met in one unit"
    status=1
  elif ! "$work/build/unity_$name" "$files"; then
    echo "FAILED: in unity_$name a call reached another file's helper"
    status=1
  else
    echo "unity_$name: every file reached its own helpers"
  fi
done
if "$cmake" --build "$work/build" --target unity_late_include >"$log" 2>&1; then
  echo "FAILED: a file with an #include after its code was not refused"
  status=1
elif ! grep -q "late_include_test.cpp:8: " "$log" || ! grep -q "comes after the file's first line of code" "$log"; then
  tail -n 40 "$log"
  echo "FAILED: a file with an #include after its code was refused without saying why"
  status=1
else
  echo "unity_late_include: refused with the line of the late #include"
fi
exit $status
