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
# In the Windows cross build the suites run under Wine (VT_WINE_HARNESS, VT_WINE_RUN).
include(${CMAKE_CURRENT_LIST_DIR}/Wine.cmake)

# vt_add_test(NAME name SOURCES a.cpp b.cpp LIBS libs... [LABELS l...])
# One executable per suite; its cases are registered with CTest individually.
function(vt_add_test)
  cmake_parse_arguments(T "" "NAME" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${T_NAME} ${T_SOURCES})
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock GTest::gtest_main vt_warnings)
  if(CMAKE_CROSSCOMPILING)
    # The Windows executable runs under Wine. Its cases are listed when ctest starts
    # (PRE_TEST: the build itself never needs Wine) and again only after a rebuild.
    if(NOT VT_WINE_HARNESS)
      return()
    endif()
    set_property(TARGET ${T_NAME} PROPERTY CROSSCOMPILING_EMULATOR ${VT_WINE_RUN})
    list(APPEND T_LABELS wine)
    gtest_discover_tests(${T_NAME} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
                         PROPERTIES LABELS "${T_LABELS}")
    return()
  endif()
  gtest_discover_tests(${T_NAME} DISCOVERY_TIMEOUT 60 PROPERTIES LABELS "${T_LABELS}")
endfunction()
