// The operating-system description of the log header.
//
// On Windows it is built from the version facts the system reports, through the
// product-name table below; elsewhere the platform layer describes the system.
#include <cstdio>
#include <initializer_list>
#include <string>

#include "foundation/trace_testing.h"

namespace {

constexpr DWORD kPlatformWin32s = 0;
constexpr DWORD kPlatformWin32Windows = 1;
constexpr DWORD kPlatformWin32Nt = 2;

constexpr BYTE kNtWorkstation = 1;

constexpr WORD kSuiteEnterprise = 0x0002;
constexpr WORD kSuiteDatacenter = 0x0080;
constexpr WORD kSuitePersonal = 0x0200;
constexpr WORD kSuiteBlade = 0x0400;

constexpr WORD kArchIntel = 0;
constexpr WORD kArchIa64 = 6;
constexpr WORD kArchAmd64 = 9;

// Edition names by the product type that GetProductInfo reports.
struct EditionRow {
  const char* name;
  // The values sit in a backing array that lives as long as the table only because the row is an
  // aggregate initialised in place; a row with a constructor would be left pointing at a dead
  // array.
  std::initializer_list<DWORD> productTypes;
};
// The names begin with a space because they are appended straight to the product name. Each
// product type stands in one row only, so the row order does not affect the result.
const EditionRow kEditions[] = {
    {" Ultimate Edition", {1, 28}},
    {" Home Basic Edition", {2, 5}},
    {" Home Premium Edition", {3, 26}},
    {" Enterprise Edition", {4, 10, 14, 15, 27, 38, 41}},
    {" Business Edition", {6, 16}},
    {" Standard Edition", {7, 13, 36, 40}},
    {" Datacenter Edition", {8, 12, 37, 39}},
    {" Small Business Server", {9, 25}},
    {" Starter Edition", {11, 47}},
    {" Professional Edition", {48, 49}},
};

const char* EditionName(DWORD productType) {
  for (const EditionRow& row : kEditions)
    for (DWORD t : row.productTypes)
      if (t == productType) return row.name;
  return " Unknown Edition";
}

// The format must hold exactly two %u conversions. The longest text built here, "Windows NT
// 4294967295.4294967295(unknown)", has 41 characters and fits the buffer.
std::string Printf(const char* format, DWORD a, DWORD b) {
  char buf[64];
  std::snprintf(buf, sizeof buf, format, static_cast<unsigned>(a), static_cast<unsigned>(b));
  return buf;
}

std::string OldFamilyName(const VtWindowsVersionFacts& f) {
  if (f.majorVersion != 4) return "Unknown Windows";
  switch (f.minorVersion) {
    case 0: return "Windows 95";
    case 10: return "Windows 98";
    case 90: return "Windows Me";
    default: return "";
  }
}

std::string NtFamilyName(const VtWindowsVersionFacts& f) {
  const DWORD major = f.majorVersion, minor = f.minorVersion;
  // Every type but 1 counts as a server, so domain controllers (2) and plain servers (3) share the
  // server names.
  const bool workstation = f.productType == kNtWorkstation;
  const bool datacenter = (f.suiteMask & kSuiteDatacenter) != 0;
  const bool enterprise = (f.suiteMask & kSuiteEnterprise) != 0;
  if (major == 4) return "Windows NT 4.0";
  if (major == 5 && minor == 0) {
    std::string name = "Windows 2000";
    // Datacenter is tested first, so a mask with both bits, 0x0082, gives "Windows 2000 Datacenter
    // Server". With neither bit the plain name stays, for workstations and servers alike.
    if (datacenter) name += " Datacenter Server";
    else if (enterprise) name += " Advanced Server";
    return name;
  }
  if (major == 5 && minor == 1)
    return (f.suiteMask & kSuitePersonal) ? "Windows XP Home Edition" : "Windows XP Professional";
  if (major == 5 && minor == 2) {
    // The 64-bit Windows XP reports 5.2 just as Windows Server 2003 does, so only the product type
    // tells them apart.
    if (workstation) return "Windows XP Professional";
    std::string name = "Windows 2003";
    if (datacenter) name += " Datacenter Edition";
    else if (enterprise) name += " Enterprise Edition";
    else if (f.suiteMask & kSuiteBlade) name += " Web Edition";
    else name += " Standard Edition";
    return name;
  }
  if (major >= 6) {
    // Versions after 6 follow the pattern of the unknown 6.x versions.
    std::string name;
    if (workstation) {
      if (major == 6 && minor == 0) name = "Windows Vista";
      else if (major == 6 && minor == 1) name = "Windows 7";
      else name = Printf("Windows NT %u.%u(unknown)", major, minor);
    } else {
      name = "Windows Server ";
      if (major == 6 && minor == 0) name += "2008";
      else if (major == 6 && minor == 1) name += "2008 R2";
      else name += Printf("%u.%u(unknown)", major, minor);
    }
    // Without product information the edition is left out, whereas a reported type missing from
    // the table adds " Unknown Edition".
    if (f.hasProductInfo) name += EditionName(f.productInfoType);
    return name;
  }
  return "Unknown Windows";
}

const char* ArchitectureName(WORD architecture) {
  switch (architecture) {
    case kArchAmd64: return "(x64)";
    case kArchIntel: return "(x86)";
    case kArchIa64: return "(IA64)";
    default: return "";
  }
}

const char* PlatformName(DWORD platformId) {
  switch (platformId) {
    case kPlatformWin32Nt: return "Win32NT";
    case kPlatformWin32Windows: return "Win32Windows";
    case kPlatformWin32s: return "Win32S";
    default: return "Unknown";
  }
}

#ifdef _WIN32
VtWindowsVersionFacts ReadWindowsVersionFacts() {
  VtWindowsVersionFacts facts;
  OSVERSIONINFOEXW vi{};
  // The version calls use this size to tell which structure they were given, so it must be set
  // before the call, and set again after the fallback clears the structure.
  vi.dwOSVersionInfoSize = sizeof vi;
  bool ok = false;
  // RtlGetVersion reports the real version; GetVersionExW reports 6.2 to a process
  // without a compatibility manifest on every later system.
  if (HMODULE ntdll = GetModuleHandleW(L"ntdll.dll")) {
    using RtlGetVersionFn = LONG(WINAPI*)(OSVERSIONINFOEXW*);
    // A missing export gives a null pointer, which leaves ok false and leads to the GetVersionExW
    // fallback. The step through void (*)() keeps GCC from warning about mismatched function
    // types.
    auto fn = reinterpret_cast<RtlGetVersionFn>(reinterpret_cast<void (*)()>(GetProcAddress(ntdll, "RtlGetVersion")));
    if (fn) ok = fn(&vi) == 0;
  }
  if (!ok) {
    vi = OSVERSIONINFOEXW{};
    vi.dwOSVersionInfoSize = sizeof vi;
    ok = GetVersionExW(reinterpret_cast<OSVERSIONINFOW*>(&vi)) != FALSE;
  }
  if (!ok) return facts;  // all zero: "Unknown Windows"
  facts.platformId = vi.dwPlatformId;
  facts.majorVersion = vi.dwMajorVersion;
  facts.minorVersion = vi.dwMinorVersion;
  facts.buildNumber = vi.dwBuildNumber;
  // Puts a terminator in the last slot, so reading the text as a string cannot run past the array.
  vi.szCSDVersion[sizeof vi.szCSDVersion / sizeof vi.szCSDVersion[0] - 1] = 0;
  facts.servicePack = VtToUtf8(VtStringView(vi.szCSDVersion));
  facts.productType = vi.wProductType;
  facts.suiteMask = vi.wSuiteMask;

  // The native variant reports the machine's architecture even to a 32-bit process on 64-bit
  // Windows, where GetSystemInfo would report x86.
  SYSTEM_INFO si{};
  GetNativeSystemInfo(&si);
  facts.processorArchitecture = si.wProcessorArchitecture;

  if (HMODULE kernel32 = GetModuleHandleW(L"kernel32.dll")) {
    using GetProductInfoFn = BOOL(WINAPI*)(DWORD, DWORD, DWORD, DWORD, PDWORD);
    // GetProductInfo exists only from Windows Vista on, so it is looked up at run time; a direct
    // import would keep the module from loading on older systems.
    auto fn =
        reinterpret_cast<GetProductInfoFn>(reinterpret_cast<void (*)()>(GetProcAddress(kernel32, "GetProductInfo")));
    DWORD type = 0;
    if (fn && fn(vi.dwMajorVersion, vi.dwMinorVersion, vi.wServicePackMajor, vi.wServicePackMinor, &type)) {
      facts.hasProductInfo = true;
      facts.productInfoType = type;
    }
  }
  return facts;
}
#endif

}  // namespace

// Platform 2, version 6.1, build 7601, a workstation with product type 48, architecture 9 and
// "Service Pack 1" give "Windows 7 Professional Edition(x64) (Platform Win32NT Version 6.1 Build
// 7601) Service Pack 1". An empty service pack leaves a trailing space.
std::string VtWindowsOsDescription(const VtWindowsVersionFacts& f) {
  std::string product;
  if (f.platformId == kPlatformWin32Windows) {
    product = OldFamilyName(f);
  } else if (f.platformId == kPlatformWin32Nt) {
    product = NtFamilyName(f);
    // Names for NT 4.0 and Windows 2000 (5.0) carry no architecture; 5.1 is the first version that
    // gets one.
    if (f.majorVersion > 5 || (f.majorVersion == 5 && f.minorVersion >= 1))
      product += ArchitectureName(f.processorArchitecture);
  } else {
    product = "Unknown Windows";
  }
  std::string text = product + " (Platform " + PlatformName(f.platformId) + " Version " +
                     std::to_string(f.majorVersion) + "." + std::to_string(f.minorVersion) + " Build " +
                     std::to_string(f.buildNumber) + ") " + f.servicePack;
  return VtTraceCutToUnits(text, 511);
}

std::string VtTraceOsDescription() {
#ifdef _WIN32
  return VtWindowsOsDescription(ReadWindowsVersionFacts());
#else
  return VtTraceCutToUnits(VtOsDescription(), 511);
#endif
}
