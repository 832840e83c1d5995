// Prints what the code-page functions see under this process's
// VTSP_ANSI_CODEPAGE setting, for codepage_test.cpp: the ANSI code page, the
// system and thread locales, and the bytes of U+3042 in CP_ACP, in
// CP_THREAD_ACP, and in CP_THREAD_ACP with thread locale 0x409.
#include <cstdio>

#include "platform/win32.h"

namespace {

void PrintBytes(UINT cp) {
  const WCHAR a[] = {0x3042};
  char out[8];
  const int n = WideCharToMultiByte(cp, 0, a, 1, out, sizeof out, nullptr, nullptr);
  std::printf(" ");
  for (int i = 0; i < n; ++i) std::printf("%02x", static_cast<unsigned char>(out[i]));
}

}  // namespace

int main() {
  std::printf("%u %x %x", GetACP(), GetSystemDefaultLCID(), GetThreadLocale());
  PrintBytes(CP_ACP);
  PrintBytes(CP_THREAD_ACP);
  SetThreadLocale(0x409);
  PrintBytes(CP_THREAD_ACP);
  std::printf("\n");
  return 0;
}
