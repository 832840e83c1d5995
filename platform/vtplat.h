// Portable extensions of the platform layer, the same on every platform.
#pragma once

#include <string>
#include <string_view>

// Wide string literals: UTF-16 on every platform (WCHAR is wchar_t on Windows and
// char16_t elsewhere).
#ifdef _WIN32
#  define W(s) L##s
#else
#  define W(s) u##s
#endif

using VtString = std::basic_string<WCHAR>;
using VtStringView = std::basic_string_view<WCHAR>;

// Strict conversions between UTF-8 and UTF-16 (unpaired surrogates and invalid
// UTF-8 become U+FFFD); independent of any code page setting.
std::string VtToUtf8(VtStringView text);
VtString VtFromUtf8(std::string_view text);
// The same conversions for input that must be taken exactly (a command-line
// argument, a value to store): false, with *out unchanged, when the text holds
// invalid UTF-8 or an unpaired surrogate; *errorAt (if given) receives the
// position (byte or unit) of the first fault.
bool VtFromUtf8Exact(std::string_view text, VtString* out, size_t* errorAt = nullptr);
bool VtToUtf8Exact(VtStringView text, std::string* out, size_t* errorAt = nullptr);

// The module (executable or shared library / DLL) that contains an address, for a
// module that needs its own path (GetModuleFileNameW). Not reference-counted.
HMODULE VtModuleFromAddress(const void* address);

// The separator of file paths on this platform ('\\' on Windows, '/' elsewhere),
// and the suffix of loadable modules (".dll" / ".so").
#ifdef _WIN32
#  define VT_PATH_SEPARATOR W("\\")
#  define VT_MODULE_SUFFIX W(".dll")
#else
#  define VT_PATH_SEPARATOR W("/")
#  define VT_MODULE_SUFFIX W(".so")
#endif

#ifndef _WIN32
// Test hook: after `successes` further OLE Automation allocations (BSTR, SAFEARRAY
// descriptor or data) succeed, every one fails, until a negative value (the
// default) turns the injection off. Lets tests reach the E_OUTOFMEMORY paths.
void VtFailOleAllocationsAfter(long successes);
#endif

// A series of registry changes written as one: inside the scope each hive that is
// changed stays locked against other processes and is written once at the end
// (registration of a server writes about a thousand values). On Windows, whose
// registry is the system's, the scope does nothing.
#ifndef _WIN32
void VtRegistryBeginBatch();
LSTATUS VtRegistryEndBatch();
#endif
class VtRegistryBatch {
 public:
#ifdef _WIN32
  VtRegistryBatch() = default;
  LSTATUS Commit() { return ERROR_SUCCESS; }
#else
  VtRegistryBatch() { VtRegistryBeginBatch(); }
  ~VtRegistryBatch() {
    if (open_) VtRegistryEndBatch();
  }
  // Ends the batch now and reports whether the hives could be written.
  LSTATUS Commit() {
    open_ = false;
    return VtRegistryEndBatch();
  }

 private:
  bool open_ = true;
#endif
 public:
  VtRegistryBatch(const VtRegistryBatch&) = delete;
  VtRegistryBatch& operator=(const VtRegistryBatch&) = delete;
};

#ifndef _WIN32
// ELF has no export ordinals. A module that exports functions by ordinal also
// exports this table, terminated by an entry with ordinal 0; GetProcAddress with
// MAKEINTRESOURCEA(n) looks ordinals up here (the name is informational).
struct VtOrdinalExport {
  unsigned short ordinal;
  const char* name;
  void* proc;
};
#  define VT_ORDINAL_TABLE_SYMBOL "VtOrdinalExports"

// Linux only: a description of the operating system for diagnostics, e.g.
// "Debian GNU/Linux 12 (bookworm) (Linux 6.1.0-18-amd64 x86_64)".
std::string VtOsDescription();
#endif
