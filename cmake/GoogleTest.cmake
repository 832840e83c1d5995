# GoogleTest is built from Debian's source package (libgtest-dev ships /usr/src/googletest)
# so that the native, sanitizer and Windows builds all use one copy compiled with their flags.
set(VT_GTEST_SOURCE /usr/src/googletest CACHE PATH "GoogleTest source tree")
if(NOT TARGET gtest)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
  set(gtest_force_shared_crt ON CACHE BOOL "" FORCE)
  add_subdirectory(${VT_GTEST_SOURCE} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
  # The same GCC 12 false positive inside libstdc++ that cmake/Warnings.cmake turns
  # off for our targets, seen in GoogleTest's own sources at -O3.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
    foreach(t gtest gtest_main gmock gmock_main)
      if(TARGET ${t})
        target_compile_options(${t} PRIVATE -Wno-restrict)
      endif()
    endforeach()
  endif()
endif()
include(GoogleTest)
# In the Windows cross build the suites run under Wine (VT_WINE_HARNESS, VT_WINE_RUN).
include(${CMAKE_CURRENT_LIST_DIR}/Wine.cmake)

# vt_add_test(NAME name SOURCES a.cpp b.cpp LIBS libs... [LABELS l...])
# One executable per suite; its cases are registered with CTest individually.
function(vt_add_test)
  cmake_parse_arguments(T "" "NAME" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${T_NAME} ${T_SOURCES})
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock GTest::gtest_main vt_warnings)
  set(labels ${T_LABELS})
  if(CMAKE_CROSSCOMPILING)
    # The Windows executable runs under Wine, as one test: all its cases in one
    # process. Wine now and then fails a process at start without any output under
    # load (seen about once in 700 starts); one start per suite instead of one per
    # case and one for the listing keeps that rare, and every case still runs once.
    if(NOT VT_WINE_HARNESS)
      return()
    endif()
    set_property(TARGET ${T_NAME} PROPERTY CROSSCOMPILING_EMULATOR ${VT_WINE_RUN})
    list(APPEND labels wine)
    add_test(NAME ${T_NAME} COMMAND ${T_NAME})
    set_tests_properties(${T_NAME} PROPERTIES LABELS "${labels}")
    return()
  endif()
  set(mode)
  # gtest_discover_tests passes a property value on as a list of words, so a
  # second label would turn into a property name. It sets the first label; a file
  # that ctest reads after the discovered cases sets them all on the cases in
  # TEST_LIST (which leaves out names with square brackets).
  set(properties)
  if(labels)
    list(GET labels 0 first_label)
    set(properties PROPERTIES LABELS ${first_label})
  endif()
  gtest_discover_tests(${T_NAME} ${mode} DISCOVERY_TIMEOUT 60 TEST_LIST ${T_NAME}_TESTS ${properties})
  list(LENGTH labels label_count)
  if(label_count GREATER 1)
    set(hook ${CMAKE_CURRENT_BINARY_DIR}/${T_NAME}_labels.cmake)
    file(WRITE ${hook}
         "if(${T_NAME}_TESTS)\n"
         "  set_tests_properties(\${${T_NAME}_TESTS} PROPERTIES LABELS [==[${labels}]==])\n"
         "endif()\n")
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${hook})
  endif()
endfunction()
