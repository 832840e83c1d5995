if(VT_ASAN AND VT_TSAN)
  message(FATAL_ERROR "VT_ASAN and VT_TSAN cannot be combined")
endif()
if(VT_ASAN)
  # GCC's null-pointer checks (null, nonnull-attribute, returns-nonnull-attribute) make
  # every comparison of an object's address with nullptr non-constant, which breaks the
  # compile-time checks of the record and entry tables; a null dereference is still
  # caught, as AddressSanitizer's SEGV report.
  add_compile_options(-fsanitize=address,undefined -fno-sanitize=null,nonnull-attribute,returns-nonnull-attribute
                      -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()
if(VT_TSAN)
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
endif()
