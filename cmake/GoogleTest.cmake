# GoogleTest is built from Debian's source package (libgtest-dev ships /usr/src/googletest)
# so that the native, sanitizer and Windows builds all use one copy compiled with their flags.
set(VT_GTEST_SOURCE /usr/src/googletest CACHE PATH "GoogleTest source tree")
if(NOT TARGET gtest)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
  set(gtest_force_shared_crt ON CACHE BOOL "" FORCE)
  add_subdirectory(${VT_GTEST_SOURCE} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
endif()
include(GoogleTest)

# vt_add_test(NAME name SOURCES a.cpp b.cpp LIBS libs... [LABELS l...])
# One executable per suite; its cases are registered with CTest individually.
function(vt_add_test)
  cmake_parse_arguments(T "" "NAME" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${T_NAME} ${T_SOURCES})
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock GTest::gtest_main vt_warnings)
  if(CMAKE_CROSSCOMPILING)
    # Windows executables are run under Wine by the Wine harness.
    return()
  endif()
  gtest_discover_tests(${T_NAME} DISCOVERY_TIMEOUT 60 PROPERTIES LABELS "${T_LABELS}")
endfunction()
