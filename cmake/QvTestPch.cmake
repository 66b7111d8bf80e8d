# The test programs' precompiled headers: qv_test_pch(TARGET KIND) makes TARGET reuse the header
# of KIND (gtest, or opencv for the programs checked against OpenCV), built once by a small object
# library of its own (qv_test_pch_KIND, linked to qv_test_options) so that no test program waits
# for another one's objects. The header holds QV_TEST_PCH_HEADERS (and OpenCV's for opencv).
# QV_TEST_PCH=OFF compiles without it.
#
# The header is compiled again whenever a header it read changes, also when the change leaves that
# header older than the precompiled one, or keeps its size and time, and whenever a header of the
# same name comes earlier in the include search path (cmake/QvTestPchInputs.cmake): a package
# upgrade keeps its files' times, which the build tool alone takes for "unchanged"; clang would then
# refuse the precompiled header at the next compile of a test file ("has been modified since the
# precompiled header was built") and GCC, which does not check, would use it stale. The object
# library's compiles go through QvTestPchInputs.cmake, which lists the files the header read with
# their times, sizes and hashes, and the names under earlier folders of the search path where no
# file stood; a step before it at every build compares them and, where one differs, rewrites a
# stamp header that the precompiled header includes, so the build compiles it again. The header
# is not taken from a compiler cache (the launcher is QvTestPchInputs.cmake alone): a cache keyed
# on contents would hand back a header made against other times, which clang refuses.
option(QV_TEST_PCH "Precompile the headers the test programs share" ON)
set(_qv_test_pch_inputs ${CMAKE_CURRENT_LIST_DIR}/QvTestPchInputs.cmake)

function(qv_test_pch target kind)
  if(NOT QV_TEST_PCH)
    return()
  endif()
  set(_lib qv_test_pch_${kind})
  if(NOT TARGET ${_lib})
    set(_dir ${CMAKE_CURRENT_BINARY_DIR}/${_lib})
    set(_anchor ${_dir}/anchor.cpp)
    set(_stamp ${_dir}/inputs_stamp.h)
    set(_manifest ${_dir}/inputs.txt)
    file(CONFIGURE OUTPUT ${_anchor} CONTENT "// compiles the shared precompiled header\n")
    if(NOT EXISTS ${_stamp})
      file(WRITE ${_stamp} "// Rewritten when a header of the precompiled header changes.\n")
    endif()
    add_library(${_lib} OBJECT ${_anchor})
    target_link_libraries(${_lib} PRIVATE qv_test_options)
    set(_extra)
    if(kind STREQUAL "opencv")
      target_include_directories(${_lib} PRIVATE ${OpenCV_INCLUDE_DIRS})
      target_link_libraries(${_lib} PRIVATE opencv_core opencv_imgproc)
      set(_extra <opencv2/core.hpp> <opencv2/imgproc.hpp>)
    endif()
    target_precompile_headers(${_lib} PRIVATE ${QV_TEST_PCH_HEADERS} ${_extra} "${_stamp}")
    set_target_properties(${_lib} PROPERTIES
      CXX_COMPILER_LAUNCHER "${CMAKE_COMMAND};-DQV_PCH_MODE=compile;-DQV_PCH_MANIFEST=${_manifest};-DQV_PCH_BUILD_DIR=${CMAKE_BINARY_DIR};-P;${_qv_test_pch_inputs};--"
      C_COMPILER_LAUNCHER "")
    add_custom_command(OUTPUT ${_dir}/check.phony BYPRODUCTS ${_stamp}
                       COMMAND ${CMAKE_COMMAND} -DQV_PCH_MODE=check -DQV_PCH_MANIFEST=${_manifest}
                               -DQV_PCH_STAMP=${_stamp} -P ${_qv_test_pch_inputs}
                       COMMENT "Checking the inputs of the ${kind} precompiled header" VERBATIM)
    set_source_files_properties(${_dir}/check.phony PROPERTIES SYMBOLIC ON)
    add_custom_target(${_lib}_check DEPENDS ${_dir}/check.phony)
    add_dependencies(${_lib} ${_lib}_check)
  endif()
  target_precompile_headers(${target} REUSE_FROM ${_lib})
endfunction()
