// A tiny loadable module for the module tests: one function exported by name and by
// ordinal 1, one exported by ordinal 6 only. It calls the C library, so that the C
// library is one of its dependencies (whose functions are not its exports).
#include <cstring>

#include "platform/win32.h"

#ifdef _WIN32
#  define VT_TEST_EXPORT
#  define VT_TEST_HIDDEN
#else
#  define VT_TEST_EXPORT __attribute__((visibility("default")))
#  define VT_TEST_HIDDEN __attribute__((visibility("hidden")))
#endif

extern "C" {

static const char* volatile g_one = "1";

VT_TEST_EXPORT INT_PTR VtOrdinalNamed(void) { return static_cast<INT_PTR>(std::strlen(g_one)); }
VT_TEST_HIDDEN INT_PTR VtOrdinalHidden(void) { return 6; }

#ifndef _WIN32
// The ordinals (Windows takes them from ordinal_module.def).
VT_TEST_EXPORT extern const VtOrdinalExport VtOrdinalExports[];
const VtOrdinalExport VtOrdinalExports[] = {
    {1, "VtOrdinalNamed", reinterpret_cast<void*>(&VtOrdinalNamed)},
    {6, "VtOrdinalHidden", reinterpret_cast<void*>(&VtOrdinalHidden)},
    {0, nullptr, nullptr},
};
#endif

}  // extern "C"
