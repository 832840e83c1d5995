// The public plug-in interface: what a plug-in author relies on beyond the
// compile-time record checks of the header itself.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <string_view>

#include "platform/win32.h"
#include "vtsp_plugin.h"

extern "C" VTSP_RESULT VtCPluginProbe(VTSP_DEVICE_INFO* info);

namespace {

#ifndef _WIN32
// A plug-in's ordinal table is what the platform's GetProcAddress reads.
static_assert(sizeof(VTSP_ORDINAL_EXPORT) == sizeof(VtOrdinalExport));
static_assert(offsetof(VTSP_ORDINAL_EXPORT, ordinal) == offsetof(VtOrdinalExport, ordinal));
static_assert(offsetof(VTSP_ORDINAL_EXPORT, name) == offsetof(VtOrdinalExport, name));
static_assert(offsetof(VTSP_ORDINAL_EXPORT, proc) == offsetof(VtOrdinalExport, proc));
static_assert(std::string_view(VTSP_ORDINAL_TABLE_NAME) == VT_ORDINAL_TABLE_SYMBOL);
#endif
static_assert(sizeof(VTSP_WCHAR) == sizeof(WCHAR));

TEST(InterfaceHeaderTest, TextFieldHoldsUpToSevenCharactersFromTheLowestByte) {
  struct Case {
    const char* text;
    uint64_t packed;
  };
  const Case cases[] = {
      {nullptr, 0},
      {"", 0},
      {"ab", 0x6261},
      {"ABCDEFG", 0x0047464544434241ull},
      {"ABCDEFGH", 0x0047464544434241ull},  // the eighth byte stays the terminator
  };
  for (const Case& c : cases) EXPECT_EQ(VTSP_PackText8(c.text), c.packed) << (c.text ? c.text : "null");
}

TEST(InterfaceHeaderTest, HeaderCompilesAsC) {
  VTSP_DEVICE_INFO info{};
  EXPECT_EQ(VtCPluginProbe(&info), 0x6261);
  EXPECT_EQ(info.dwSize, 68u);
}

}  // namespace
