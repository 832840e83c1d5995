# Project-wide warning set, applied through vt_warnings (link it to every target of ours).
add_library(vt_warnings INTERFACE)
target_compile_options(vt_warnings INTERFACE
  $<$<COMPILE_LANGUAGE:CXX>:-Wall -Wextra -Wpedantic -Wshadow=local -Wno-missing-field-initializers>)
if(VT_WERROR)
  target_compile_options(vt_warnings INTERFACE -Werror)
endif()
