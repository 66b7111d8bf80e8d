# Keeps a test precompiled header compiled again whenever a header it read changes, also when the
# header's new time is older than the precompiled header (qv_test_pch, cmake/QvTestPch.cmake). Two modes, run with cmake -P:
#
#   -DQV_PCH_MODE=compile -DQV_PCH_MANIFEST=<file> -DQV_PCH_BUILD_DIR=<dir> -P QvTestPchInputs.cmake -- <compile command>
#     The compiler launcher of the header's object library: runs the compile, then, for the
#     precompiled header's own compile, lists every file that it read (from its dependency file)
#     with its time and size in the manifest.
#
#   -DQV_PCH_MODE=check -DQV_PCH_MANIFEST=<file> -DQV_PCH_STAMP=<header> -P QvTestPchInputs.cmake
#     Run before the header is compiled, at every build: when a listed file's time or size differs
#     from the manifest, either way (or a file is gone, or there is no manifest), rewrites the
#     stamp header, which the precompiled header includes, so that the build compiles it again.
#     Any change of time counts, not only a change of contents: clang refuses a precompiled header
#     whose inputs' times changed, and even told to compare contents where times differ
#     (-fpch-validate-input-files-content) it then reads a #pragma once header a second time.
#
# The build tool alone would not do it: a package upgrade keeps its files' times, older than the
# precompiled header, so the header would not be compiled again; clang then refuses it at the next
# compile of a test file ("has been modified since the precompiled header was built") and GCC
# uses it stale.
cmake_minimum_required(VERSION 3.20)

function(qv_pch_note_file path out)
  file(TIMESTAMP "${path}" _time "%s" UTC)
  file(SIZE "${path}" _size)
  set(${out} "${_time} ${_size} ${path}" PARENT_SCOPE)
endfunction()

if(QV_PCH_MODE STREQUAL "compile")
  set(_cmd)
  set(_dep_file)
  set(_is_pch FALSE)
  set(_after_dashes FALSE)
  set(_next_is_dep FALSE)
  math(EXPR _last "${CMAKE_ARGC} - 1")
  foreach(_i RANGE ${_last})
    set(_arg "${CMAKE_ARGV${_i}}")
    if(_after_dashes)
      list(APPEND _cmd "${_arg}")
      if(_next_is_dep)
        set(_dep_file "${_arg}")
        set(_next_is_dep FALSE)
      elseif(_arg STREQUAL "-MF")
        set(_next_is_dep TRUE)
      elseif(_arg STREQUAL "-emit-pch" OR _arg STREQUAL "c++-header")
        set(_is_pch TRUE)
      endif()
    elseif(_arg STREQUAL "--")
      set(_after_dashes TRUE)
    endif()
  endforeach()
  execute_process(COMMAND ${_cmd} RESULT_VARIABLE _status)
  if(NOT _status EQUAL 0)
    # The compiler's own messages are already out; exit with a failure.
    message(FATAL_ERROR "compile failed (${_status})")
  endif()
  if(_is_pch)
    if(NOT _dep_file OR NOT EXISTS "${_dep_file}")
      message(FATAL_ERROR "the precompiled header's compile wrote no dependency file (-MF)")
    endif()
    file(READ "${_dep_file}" _deps)
    # Make syntax: "target: dep dep \\\n dep ..."; the target is everything up to the first ": ".
    string(REGEX REPLACE "^[^\n]*: " "" _deps "${_deps}")
    string(REPLACE "\\\n" " " _deps "${_deps}")
    string(REGEX REPLACE "[ \t\n]+" ";" _deps "${_deps}")
    set(_manifest "")
    foreach(_path IN LISTS _deps)
      if(_path STREQUAL "")
        continue()
      endif()
      # Relative paths are relative to the build's top directory, where the compile runs.
      get_filename_component(_path "${_path}" ABSOLUTE BASE_DIR "${QV_PCH_BUILD_DIR}")
      if(NOT EXISTS "${_path}")
        continue()
      endif()
      qv_pch_note_file("${_path}" _line)
      string(APPEND _manifest "${_line}\n")
    endforeach()
    file(WRITE "${QV_PCH_MANIFEST}" "${_manifest}")
  endif()
elseif(QV_PCH_MODE STREQUAL "check")
  set(_reason)
  if(NOT EXISTS "${QV_PCH_MANIFEST}")
    set(_reason "no list of its inputs")
  else()
    file(STRINGS "${QV_PCH_MANIFEST}" _lines)
    foreach(_line IN LISTS _lines)
      if(NOT _line MATCHES "^([0-9]+) ([0-9]+) (.*)$")
        set(_reason "an unreadable list of its inputs")
        break()
      endif()
      set(_path "${CMAKE_MATCH_3}")
      if(NOT EXISTS "${_path}")
        set(_reason "${_path} is gone")
        break()
      endif()
      qv_pch_note_file("${_path}" _now)
      if(NOT _now STREQUAL _line)
        set(_reason "${_path} changed")
        break()
      endif()
    endforeach()
  endif()
  if(_reason OR NOT EXISTS "${QV_PCH_STAMP}")
    if(_reason)
      message(STATUS "Precompiled header compiled again: ${_reason}")
    endif()
    string(TIMESTAMP _stamp "%Y-%m-%dT%H:%M:%S.%f" UTC)
    file(WRITE "${QV_PCH_STAMP}" "// Rewritten when a header of the precompiled header changes (${_stamp}).\n")
  endif()
else()
  message(FATAL_ERROR "QV_PCH_MODE must be compile or check")
endif()
