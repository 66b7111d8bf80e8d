# Keeps a test precompiled header compiled again whenever what it read would read otherwise now: a
# header it read changed (in contents or time, even with the same size and time, or with a time
# older than the precompiled header), or a header of the same name now comes earlier in the
# include search path (qv_test_pch, cmake/QvTestPch.cmake). Two modes, run with cmake -P:
#
#   -DQV_PCH_MODE=compile -DQV_PCH_MANIFEST=<file> -DQV_PCH_BUILD_DIR=<dir> -P QvTestPchInputs.cmake -- <compile command>
#     The compiler launcher of the header's object library: runs the compile, then, for the
#     precompiled header's own compile, writes the manifest: every file that it read (from its
#     dependency file) with its time, size and contents' hash; the include search path the
#     compiler used (asked of the compiler with the compile's own include options, so the
#     environment's CPATH and the like count too) and those variables' values; and, for each file
#     read from a folder of that path, the same name under each folder that comes before it, where
#     no file was then (a googletest built from source installs its gtest.h in /usr/local/include,
#     which comes before /usr/include).
#
#   -DQV_PCH_MODE=check -DQV_PCH_MANIFEST=<file> -DQV_PCH_STAMP=<header> -P QvTestPchInputs.cmake
#     Run before the header is compiled, at every build: when a listed file's time, size or hash
#     differs from the manifest (or the file is gone), a file now stands where none stood, the
#     search path variables changed, or there is no manifest, rewrites the stamp header, which
#     the precompiled header includes, so that the build compiles it again. Any change of time
#     counts, not only a change of contents: clang refuses a precompiled header whose inputs'
#     times changed, and even told to compare contents where times differ
#     (-fpch-validate-input-files-content) it then reads a #pragma once header a second time. And
#     a change of contents counts where size and time stayed: neither the build tool nor the
#     compilers would see it (GCC does not check, clang checks size and time).
#
# The build tool alone would not do it: a package upgrade keeps its files' times, older than the
# precompiled header, so the header would not be compiled again; clang then refuses it at the next
# compile of a test file ("has been modified since the precompiled header was built") and GCC
# uses it stale. A header that newly comes first in the search path is no file the build tool
# knows of.
cmake_minimum_required(VERSION 3.20)

# The environment's additions to the include search path, as one line.
set(_qv_pch_env "CPATH=$ENV{CPATH} CPLUS_INCLUDE_PATH=$ENV{CPLUS_INCLUDE_PATH} C_INCLUDE_PATH=$ENV{C_INCLUDE_PATH}")

function(qv_pch_note_file path out)
  file(TIMESTAMP "${path}" _time "%s" UTC)
  file(SIZE "${path}" _size)
  file(MD5 "${path}" _hash)
  set(${out} "${_time} ${_size} ${_hash} ${path}" PARENT_SCOPE)
endfunction()

if(QV_PCH_MODE STREQUAL "compile")
  set(_cmd)
  set(_dep_file)
  set(_is_pch FALSE)
  set(_after_dashes FALSE)
  set(_next_is_dep FALSE)
  # The compile's options that set the include search path, for asking the compiler.
  set(_search_opts)
  set(_next_is_dir FALSE)
  math(EXPR _last "${CMAKE_ARGC} - 1")
  foreach(_i RANGE ${_last})
    set(_arg "${CMAKE_ARGV${_i}}")
    if(_after_dashes)
      list(APPEND _cmd "${_arg}")
      if(_next_is_dep)
        set(_dep_file "${_arg}")
        set(_next_is_dep FALSE)
      elseif(_next_is_dir)
        list(APPEND _search_opts "${_arg}")
        set(_next_is_dir FALSE)
      elseif(_arg STREQUAL "-MF")
        set(_next_is_dep TRUE)
      elseif(_arg STREQUAL "-emit-pch" OR _arg STREQUAL "c++-header")
        set(_is_pch TRUE)
      elseif(_arg MATCHES "^-(I|isystem|iquote|idirafter|isysroot|-sysroot)$")
        list(APPEND _search_opts "${_arg}")
        set(_next_is_dir TRUE)
      elseif(_arg MATCHES "^-(I|isystem|iquote|idirafter|isysroot|-sysroot=|std=|stdlib=|nostdinc|-target=|target)")
        list(APPEND _search_opts "${_arg}")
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
    # The search path, in the order the compiler looks: the folders of quoted includes first.
    list(GET _cmd 0 _compiler)
    execute_process(COMMAND ${_compiler} ${_search_opts} -x c++-header -E -v /dev/null -o /dev/null
                    RESULT_VARIABLE _status ERROR_VARIABLE _told OUTPUT_QUIET)
    if(NOT _status EQUAL 0 OR NOT _told MATCHES "search starts here:\n(.*)\nEnd of search list")
      message(FATAL_ERROR "the compiler did not tell its include search path:\n${_told}")
    endif()
    string(REGEX REPLACE "[^\n]*search starts here:\n" "" _dirs_text "${CMAKE_MATCH_1}")
    string(REPLACE ";" "\\;" _dirs_text "${_dirs_text}")
    string(REPLACE "\n" ";" _dir_lines "${_dirs_text}")
    set(_dirs)
    foreach(_d IN LISTS _dir_lines)
      string(REGEX REPLACE " \\(framework directory\\)$" "" _d "${_d}")
      string(STRIP "${_d}" _d)
      if(_d STREQUAL "")
        continue()
      endif()
      get_filename_component(_d "${_d}" ABSOLUTE BASE_DIR "${QV_PCH_BUILD_DIR}")
      list(APPEND _dirs "${_d}")
    endforeach()
    list(REMOVE_DUPLICATES _dirs)

    file(READ "${_dep_file}" _deps)
    # Make syntax: "target: dep dep \\\n dep ..."; the target is everything up to the first ": ".
    string(REGEX REPLACE "^[^\n]*: " "" _deps "${_deps}")
    string(REPLACE "\\\n" " " _deps "${_deps}")
    string(REGEX REPLACE "[ \t\n]+" ";" _deps "${_deps}")
    set(_manifest "env ${_qv_pch_env}\n")
    set(_absent)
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
      # The same name under every folder of the path before one that holds the file.
      set(_before)
      foreach(_d IN LISTS _dirs)
        string(LENGTH "${_d}/" _n)
        string(SUBSTRING "${_path}" 0 ${_n} _head)
        if(_head STREQUAL "${_d}/")
          string(SUBSTRING "${_path}" ${_n} -1 _name)
          foreach(_e IN LISTS _before)
            if(NOT EXISTS "${_e}/${_name}")
              list(APPEND _absent "${_e}/${_name}")
            endif()
          endforeach()
        endif()
        list(APPEND _before "${_d}")
      endforeach()
    endforeach()
    list(REMOVE_DUPLICATES _absent)
    foreach(_e IN LISTS _absent)
      string(APPEND _manifest "absent ${_e}\n")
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
      if(_line MATCHES "^absent (.*)$")
        if(EXISTS "${CMAKE_MATCH_1}")
          set(_reason "${CMAKE_MATCH_1} now comes first in the include search path")
          break()
        endif()
      elseif(_line MATCHES "^env (.*)$")
        if(NOT CMAKE_MATCH_1 STREQUAL _qv_pch_env)
          set(_reason "the include search path's variables changed (${_qv_pch_env})")
          break()
        endif()
      elseif(_line MATCHES "^[0-9]+ [0-9]+ [0-9a-f]+ (.*)$")
        set(_path "${CMAKE_MATCH_1}")
        if(NOT EXISTS "${_path}")
          set(_reason "${_path} is gone")
          break()
        endif()
        qv_pch_note_file("${_path}" _now)
        if(NOT _now STREQUAL _line)
          set(_reason "${_path} changed")
          break()
        endif()
      else()
        set(_reason "an unreadable list of its inputs")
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
