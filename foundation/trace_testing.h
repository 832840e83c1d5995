// Seams of the diagnostic trace for its tests: injectable clock, tick and
// process-id sources, the current log file path, and the pure pieces of the
// module (component table, file name, Windows product-name table).
//
// Component code never includes this header.
#pragma once

#include <string>
#include <string_view>

#include "platform/win32.h"

// ---- injectable sources ---------------------------------------------------------
// Each setter replaces one source of the process-wide trace; nullptr restores the
// platform's own (GetLocalTime, GetTickCount, GetCurrentProcessId).
using VtTraceLocalTimeSource = void (*)(SYSTEMTIME* now);
using VtTraceTickSource = DWORD (*)();
using VtTraceProcessIdSource = DWORD (*)();
void VtTraceSetLocalTimeSource(VtTraceLocalTimeSource source);
void VtTraceSetTickSource(VtTraceTickSource source);
void VtTraceSetProcessIdSource(VtTraceProcessIdSource source);

// The full path of the log file that InitializeLog computed (empty when none).
VtString VtTraceLogFilePath();

// ---- pure pieces ------------------------------------------------------------------
// UTF-8 text cut to at most maxUnits UTF-16 code units, never inside a surrogate pair
// (invalid UTF-8 becomes U+FFFD on the way).
std::string VtTraceCutToUnits(std::string_view utf8, size_t maxUnits);

// The shared component table: 0..14, anything else is entry 0 ("ComponentNone").
const char* VtLogComponentName(int component);

// The log file's name for a component. For this component (7) "RH_" + the base name
// of moduleFileName without its extension + ".log"; when moduleFileName is null or
// has no base name, the component name + ".log". At most 63 characters (the base
// name is shortened so that the ".log" extension is kept).
VtString VtLogFileName(int component, const WCHAR* moduleFileName);

// What the Windows version functions report, as plain values, so that the product
// name table can be exercised on any platform.
struct VtWindowsVersionFacts {
  DWORD platformId = 2;          // VER_PLATFORM_WIN32_NT 2, VER_PLATFORM_WIN32_WINDOWS 1
  DWORD majorVersion = 0;
  DWORD minorVersion = 0;
  DWORD buildNumber = 0;
  std::string servicePack;       // szCSDVersion, UTF-8
  BYTE productType = 1;          // VER_NT_WORKSTATION 1, VER_NT_DOMAIN_CONTROLLER 2, VER_NT_SERVER 3
  WORD suiteMask = 0;            // VER_SUITE_* bits
  bool hasProductInfo = false;   // GetProductInfo exists
  DWORD productInfoType = 0;     // its PRODUCT_* value
  WORD processorArchitecture = 0;  // PROCESSOR_ARCHITECTURE_* of the native system
};

// "%s (Platform %s Version %d.%d Build %d) %s": product name, platform name, version,
// build and service pack, at most 511 characters.
std::string VtWindowsOsDescription(const VtWindowsVersionFacts& facts);

// The operating-system text of the log header's "    OS : %s" line on this platform.
std::string VtTraceOsDescription();
