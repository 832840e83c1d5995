# Project-wide warning set, applied through vt_warnings (link it to every target of ours).
add_library(vt_warnings INTERFACE)
target_compile_options(vt_warnings INTERFACE
  $<$<COMPILE_LANGUAGE:CXX>:-Wall -Wextra -Wpedantic -Wshadow=local -Wno-missing-field-initializers>)
# GCC 12 reports -Wrestrict inside libstdc++'s string concatenation at -O2
# (GCC bug 105329), a false positive that would bury real warnings.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
  target_compile_options(vt_warnings INTERFACE $<$<COMPILE_LANGUAGE:CXX>:-Wno-restrict>)
endif()
if(VT_WERROR)
  target_compile_options(vt_warnings INTERFACE -Werror)
endif()
