# Unity builds of the test programs: qv_test_unity(TARGET SOURCES...) adds SOURCES to TARGET
# compiled QV_TEST_UNITY_BATCH at a time as one translation unit. Most of a test file's compile
# time is fixed (loading the precompiled header, GoogleTest's above all), so a unit costs little
# more than one of its files.
#
# The units are written by cmake/QvTestUnityBatch.cmake at build time, not by CMake's own
# UNITY_BUILD: each file's #include lines stay at global scope and its code goes inside a
# namespace of its own (qvt_<file name>), and the macros it names, the structure packing and the
# warning settings are restored after it to what they were after its #include lines. So which
# files share a unit does not matter: a file's helpers, whatever their names and however declared
# (anonymous namespace, static, templates, using-directives, macros), are not seen by another
# file's code, so they neither clash nor become overloads of another file's helpers; no file takes
# away a header's macro from the next, nor leaves a packing set; and adding or removing a file,
# which moves the batches after it, changes no call. What cannot be kept apart so is refused with
# the file, the line and why (cmake/QvTestUnityBatch.cmake): an #include after the first line of
# code (the header would be read inside the namespace), a macro or pragma set before an #include
# (a header another file read first would not see it), a pragma whose effect outlasts the file.
# Quoted includes are looked up in each file's own folder first, as when the file is compiled
# alone (-iquote). QV_TEST_UNITY=OFF compiles every file on its own.
option(QV_TEST_UNITY "Compile the test programs' files a few at a time as one unit" ON)
set(QV_TEST_UNITY_BATCH 4 CACHE STRING "Test files compiled together as one unit")
set(_qv_test_unity_script ${CMAKE_CURRENT_LIST_DIR}/QvTestUnityBatch.cmake)

function(qv_test_unity target)
  set(_files)
  foreach(_f IN LISTS ARGN)
    get_filename_component(_f ${_f} ABSOLUTE)
    list(APPEND _files ${_f})
  endforeach()
  if(NOT QV_TEST_UNITY)
    target_sources(${target} PRIVATE ${_files})
    return()
  endif()
  list(SORT _files)
  set(_dirs)
  foreach(_f IN LISTS _files)
    get_filename_component(_d ${_f} DIRECTORY)
    list(APPEND _dirs ${_d})
  endforeach()
  list(REMOVE_DUPLICATES _dirs)
  foreach(_d IN LISTS _dirs)
    target_compile_options(${target} PRIVATE "SHELL:-iquote ${_d}")
  endforeach()
  set(_out_dir ${CMAKE_CURRENT_BINARY_DIR}/unity/${target})
  list(LENGTH _files _count)
  set(_unit 0)
  set(_at 0)
  while(_at LESS _count)
    list(SUBLIST _files ${_at} ${QV_TEST_UNITY_BATCH} _batch)
    string(JOIN "|" _arg ${_batch})
    set(_out ${_out_dir}/unit_${_unit}.cpp)
    add_custom_command(OUTPUT ${_out}
                       COMMAND ${CMAKE_COMMAND} -DQV_UNITY_OUTPUT=${_out} -DQV_UNITY_FILES=${_arg}
                               -P ${_qv_test_unity_script}
                       DEPENDS ${_batch} ${_qv_test_unity_script}
                       COMMENT "Writing ${target} unit ${_unit}" VERBATIM)
    target_sources(${target} PRIVATE ${_out})
    math(EXPR _unit "${_unit} + 1")
    math(EXPR _at "${_at} + ${QV_TEST_UNITY_BATCH}")
  endwhile()
endfunction()
