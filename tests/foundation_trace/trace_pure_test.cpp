// The table-driven pieces of the trace: Windows product names, the component
// table, the log file's name and the cut by UTF-16 units.
#include <gtest/gtest.h>

#include <string>

#include "foundation/trace_testing.h"

namespace {

// ---- operating-system description -------------------------------------------------

constexpr DWORD kNt = 2, kOld = 1;
// Domain controllers are described with server names: the rows that pass kDomainController expect
// "Windows 2003 Datacenter Edition" and "Windows Server 2008 R2".
constexpr BYTE kWorkstation = 1, kServer = 3, kDomainController = 2;
// kX86 is 0, so an architecture of zero is a real value and not a mark for "unknown". kArm64
// serves the row in which an architecture adds no suffix.
constexpr WORD kX86 = 0, kIa64 = 6, kX64 = 9, kArm64 = 12;

// One row compares the complete text. The service pack follows a fixed space, so a row with an
// empty pack expects a trailing space, and the pack " A " of Windows 98 gives two spaces before
// the A and one after it.
struct OsCase {
  const char* what;
  VtWindowsVersionFacts facts;
  const char* expected;
};

// Leaving out productInfo means that the system gave no product information. Any value from 0 up
// counts as present and is passed on as the type.
VtWindowsVersionFacts Facts(DWORD platform, DWORD major, DWORD minor, DWORD build, const char* sp, BYTE type,
                            WORD suite, WORD arch, int productInfo = -1) {
  VtWindowsVersionFacts f;
  f.platformId = platform;
  f.majorVersion = major;
  f.minorVersion = minor;
  f.buildNumber = build;
  f.servicePack = sp;
  f.productType = type;
  f.suiteMask = suite;
  f.processorArchitecture = arch;
  // The flag is kept apart from the type because 0 can be a reported type: a reported 0 expects "
  // Unknown Edition", while the Vista row without information expects no edition at all.
  f.hasProductInfo = productInfo >= 0;
  f.productInfoType = productInfo >= 0 ? static_cast<DWORD>(productInfo) : 0;
  return f;
}

// The rows also fix which test wins. Suite mask 0x0082 contains the bit 0x0002, which alone gives
// Advanced Server or Enterprise, yet Datacenter is expected, so the Datacenter bit has to be
// looked at first. Version 5.2 is split by product type: a workstation is XP Professional, a
// server is 2003. The architecture appears from 5.1 on, which is why the Windows 2000 row with
// kX64 expects none.
const OsCase kOsCases[] = {
    {"Windows 95", Facts(kOld, 4, 0, 950, "", 0, 0, kX86), "Windows 95 (Platform Win32Windows Version 4.0 Build 950) "},
    {"Windows 98", Facts(kOld, 4, 10, 1998, " A ", 0, 0, kX86),
     "Windows 98 (Platform Win32Windows Version 4.10 Build 1998)  A "},
    {"Windows Me", Facts(kOld, 4, 90, 3000, "", 0, 0, kX86), "Windows Me (Platform Win32Windows Version 4.90 Build 3000) "},
    {"other 4.x of the old family has no name", Facts(kOld, 4, 3, 1, "", 0, 0, kX86),
     " (Platform Win32Windows Version 4.3 Build 1) "},
    {"other version of the old family", Facts(kOld, 5, 0, 1, "", 0, 0, kX86),
     "Unknown Windows (Platform Win32Windows Version 5.0 Build 1) "},
    {"NT 4.0", Facts(kNt, 4, 0, 1381, "Service Pack 6", kWorkstation, 0, kX86),
     "Windows NT 4.0 (Platform Win32NT Version 4.0 Build 1381) Service Pack 6"},
    {"2000 plain, no architecture before 5.1", Facts(kNt, 5, 0, 2195, "Service Pack 4", kWorkstation, 0, kX64),
     "Windows 2000 (Platform Win32NT Version 5.0 Build 2195) Service Pack 4"},
    {"2000 Advanced Server", Facts(kNt, 5, 0, 2195, "", kServer, 0x0002, kX86),
     "Windows 2000 Advanced Server (Platform Win32NT Version 5.0 Build 2195) "},
    {"2000 Datacenter wins over enterprise", Facts(kNt, 5, 0, 2195, "", kServer, 0x0082, kX86),
     "Windows 2000 Datacenter Server (Platform Win32NT Version 5.0 Build 2195) "},
    {"XP Home", Facts(kNt, 5, 1, 2600, "Service Pack 3", kWorkstation, 0x0200, kX86),
     "Windows XP Home Edition(x86) (Platform Win32NT Version 5.1 Build 2600) Service Pack 3"},
    {"XP Professional", Facts(kNt, 5, 1, 2600, "", kWorkstation, 0x0100, kX86),
     "Windows XP Professional(x86) (Platform Win32NT Version 5.1 Build 2600) "},
    {"XP x64 is 5.2 on a workstation", Facts(kNt, 5, 2, 3790, "Service Pack 2", kWorkstation, 0, kX64),
     "Windows XP Professional(x64) (Platform Win32NT Version 5.2 Build 3790) Service Pack 2"},
    {"2003 Standard", Facts(kNt, 5, 2, 3790, "", kServer, 0, kX86),
     "Windows 2003 Standard Edition(x86) (Platform Win32NT Version 5.2 Build 3790) "},
    {"2003 Enterprise on Itanium", Facts(kNt, 5, 2, 3790, "", kServer, 0x0002, kIa64),
     "Windows 2003 Enterprise Edition(IA64) (Platform Win32NT Version 5.2 Build 3790) "},
    {"2003 Datacenter", Facts(kNt, 5, 2, 3790, "", kDomainController, 0x0082, kX64),
     "Windows 2003 Datacenter Edition(x64) (Platform Win32NT Version 5.2 Build 3790) "},
    {"2003 Web", Facts(kNt, 5, 2, 3790, "", kServer, 0x0400, kX86),
     "Windows 2003 Web Edition(x86) (Platform Win32NT Version 5.2 Build 3790) "},
    {"Vista without product information", Facts(kNt, 6, 0, 6002, "Service Pack 2", kWorkstation, 0, kX86),
     "Windows Vista(x86) (Platform Win32NT Version 6.0 Build 6002) Service Pack 2"},
    {"Vista Home Premium", Facts(kNt, 6, 0, 6000, "", kWorkstation, 0, kX86, 3),
     "Windows Vista Home Premium Edition(x86) (Platform Win32NT Version 6.0 Build 6000) "},
    {"7 Ultimate", Facts(kNt, 6, 1, 7601, "Service Pack 1", kWorkstation, 0, kX64, 1),
     "Windows 7 Ultimate Edition(x64) (Platform Win32NT Version 6.1 Build 7601) Service Pack 1"},
    {"7 Professional", Facts(kNt, 6, 1, 7601, "", kWorkstation, 0, kX64, 48),
     "Windows 7 Professional Edition(x64) (Platform Win32NT Version 6.1 Build 7601) "},
    {"7 Starter", Facts(kNt, 6, 1, 7600, "", kWorkstation, 0, kX86, 47),
     "Windows 7 Starter Edition(x86) (Platform Win32NT Version 6.1 Build 7600) "},
    {"Server 2008", Facts(kNt, 6, 0, 6001, "", kServer, 0, kX64, 7),
     "Windows Server 2008 Standard Edition(x64) (Platform Win32NT Version 6.0 Build 6001) "},
    {"Server 2008 R2 Datacenter", Facts(kNt, 6, 1, 7600, "", kServer, 0, kX64, 8),
     "Windows Server 2008 R2 Datacenter Edition(x64) (Platform Win32NT Version 6.1 Build 7600) "},
    {"Small Business Server", Facts(kNt, 6, 1, 7600, "", kDomainController, 0, kX64, 25),
     "Windows Server 2008 R2 Small Business Server(x64) (Platform Win32NT Version 6.1 Build 7600) "},
    {"unknown 6.x workstation", Facts(kNt, 6, 2, 9200, "", kWorkstation, 0, kX64, 4),
     "Windows NT 6.2(unknown) Enterprise Edition(x64) (Platform Win32NT Version 6.2 Build 9200) "},
    {"unknown 6.x server, unknown product", Facts(kNt, 6, 3, 9600, "", kServer, 0, kX64, 99),
     "Windows Server 6.3(unknown) Unknown Edition(x64) (Platform Win32NT Version 6.3 Build 9600) "},
    {"a later version follows the unknown 6.x pattern", Facts(kNt, 10, 0, 19045, "", kWorkstation, 0, kX64, 48),
     "Windows NT 10.0(unknown) Professional Edition(x64) (Platform Win32NT Version 10.0 Build 19045) "},
    {"an architecture outside the table adds nothing", Facts(kNt, 6, 1, 7601, "", kWorkstation, 0, kArm64, 1),
     "Windows 7 Ultimate Edition (Platform Win32NT Version 6.1 Build 7601) "},
    {"NT before 4", Facts(kNt, 3, 51, 1057, "", kWorkstation, 0, kX86),
     "Unknown Windows (Platform Win32NT Version 3.51 Build 1057) "},
};

// EXPECT_EQ lets the loop go on after a mismatch, so one run reports every row that differs, each
// under its own label.
TEST(TraceOsDescription, ProductNameTable) {
  for (const OsCase& c : kOsCases) EXPECT_EQ(VtWindowsOsDescription(c.facts), c.expected) << c.what;
}

// Version, product type and architecture stay fixed so that only the edition varies. Standard and
// Datacenter types are combined with a workstation here too, so the edition has to come from the
// product information alone.
TEST(TraceOsDescription, EveryEditionOfTheProductInfoTable) {
  struct Row {
    DWORD type;
    const char* edition;
  };
  // Each edition starts with a space because it is appended directly to "Windows 7". Several types
  // share one edition, and 0, 17 and 50 stand for values without an entry: 17 follows the listed
  // 16, and 50 follows the listed 49.
  const Row rows[] = {
      {1, " Ultimate Edition"},      {28, " Ultimate Edition"},     {2, " Home Basic Edition"},
      {5, " Home Basic Edition"},    {3, " Home Premium Edition"},  {26, " Home Premium Edition"},
      {4, " Enterprise Edition"},    {10, " Enterprise Edition"},   {14, " Enterprise Edition"},
      {15, " Enterprise Edition"},   {27, " Enterprise Edition"},   {38, " Enterprise Edition"},
      {41, " Enterprise Edition"},   {6, " Business Edition"},      {16, " Business Edition"},
      {7, " Standard Edition"},      {13, " Standard Edition"},     {36, " Standard Edition"},
      {40, " Standard Edition"},     {8, " Datacenter Edition"},    {12, " Datacenter Edition"},
      {37, " Datacenter Edition"},   {39, " Datacenter Edition"},   {9, " Small Business Server"},
      {25, " Small Business Server"}, {11, " Starter Edition"},     {47, " Starter Edition"},
      {48, " Professional Edition"}, {49, " Professional Edition"}, {0, " Unknown Edition"},
      {17, " Unknown Edition"},      {50, " Unknown Edition"},
  };
  for (const Row& r : rows) {
    // The cast matches the int parameter of Facts, where a negative number means "absent". All
    // types here are 0 or more, so even type 0 is passed as present.
    const std::string text =
        VtWindowsOsDescription(Facts(kNt, 6, 1, 7601, "", kWorkstation, 0, kX64, static_cast<int>(r.type)));
    EXPECT_EQ(text, std::string("Windows 7") + r.edition + "(x64) (Platform Win32NT Version 6.1 Build 7601) ")
        << "product type " << r.type;
  }
}

TEST(TraceOsDescription, CutTo511Characters) {
  // The text before the service pack takes 74 characters, so the full description would have 674.
  // The cut leaves 437 of the 600 letters.
  const std::string longPack(600, 'p');
  const std::string text = VtWindowsOsDescription(Facts(kNt, 6, 1, 7601, longPack.c_str(), kWorkstation, 0, kX64, 1));
  ASSERT_EQ(text.size(), 511u);
  // A search backwards from position 0 can only match at the very start, which makes this a test
  // of the prefix. The final p shows that the cut falls inside the service pack and not before it.
  EXPECT_EQ(text.rfind("Windows 7 Ultimate Edition(x64) (Platform Win32NT Version 6.1 Build 7601) p", 0), 0u);
}

// The real text depends on the machine that runs the test, so only the properties that hold
// everywhere are checked: it is not empty, it is bounded and it stays on one line.
TEST(TraceOsDescription, ThisPlatformDescribesItself) {
  const std::string text = VtTraceOsDescription();
  EXPECT_FALSE(text.empty());
  // The limit of 511 counts UTF-16 units, while size() counts UTF-8 bytes. One unit needs at most
  // three bytes; a surrogate pair needs four for its two units.
  EXPECT_LE(text.size(), 511u * 3);
  EXPECT_EQ(text.find_first_of("\r\n"), std::string::npos);
}

// ---- component table and file name --------------------------------------------------

TEST(TraceComponents, TableAndOutOfRangeNumbers) {
  // Number 0 and the numbers just outside the table, 15 and -1, share one name, so a caller can
  // pass any of them without a range check of its own.
  EXPECT_STREQ(VtLogComponentName(0), "ComponentNone");
  EXPECT_STREQ(VtLogComponentName(7), "RecorderHub");
  EXPECT_STREQ(VtLogComponentName(15), "ComponentNone");
  EXPECT_STREQ(VtLogComponentName(-1), "ComponentNone");
  for (int n = 1; n <= 14; ++n) {
    // Copying into a std::string makes the comparisons below work on the characters; two plain
    // char pointers would be compared by address.
    const std::string name = VtLogComponentName(n);
    EXPECT_NE(name, "ComponentNone") << n;
    EXPECT_FALSE(name.empty()) << n;
    // Starting at 0 includes "ComponentNone" in the comparison. Names have to differ because
    // components other than 7 use them as the whole base of their log file's name, and two equal
    // names would lead to one file.
    for (int m = 0; m < n; ++m) EXPECT_NE(name, VtLogComponentName(m)) << n << " and " << m;
  }
}

// Only component 7 builds its name from the module, as "RH_" plus the base name. Without a usable
// base name, from a null module or a path ending in a separator, it falls back to its component
// name.
TEST(TraceFileName, FromTheMainModule) {
  struct Case {
    int component;
    const WCHAR* module;
    VtString expected;
  };
  const VtString longBase(80, W('n'));
  // The path needs a variable of its own because the table keeps only the pointer from c_str(),
  // which must stay valid until the loop ends.
  const VtString longPath = W("/opt/") + longBase + W(".bin");
  // Both kinds of slash end the directory part, and only the last dot of the file name starts an
  // extension: "host.v2.exe" keeps "host.v2", and the dot in "app.d" is ignored. A dot in first
  // place is part of the name, so ".hidden" stays whole.
  const Case cases[] = {
      {7, W("C:\\Program Files\\Veltra\\Dictate.exe"), W("RH_Dictate.log")},
      {7, W("/usr/bin/dictate"), W("RH_dictate.log")},
      {7, W("/usr/lib/app.d/host.v2.exe"), W("RH_host.v2.log")},
      {7, W("Dictate.EXE"), W("RH_Dictate.log")},
      {7, W("/home/u/.hidden"), W("RH_.hidden.log")},
      {7, nullptr, W("RecorderHub.log")},
      {7, W("/usr/bin/"), W("RecorderHub.log")},
      {0, W("C:\\x\\Dictate.exe"), W("ComponentNone.log")},
      {6, W("C:\\x\\Dictate.exe"), VtFromUtf8(VtLogComponentName(6)) + W(".log")},
      {99, W("C:\\x\\Dictate.exe"), W("ComponentNone.log")},
      {7, longPath.c_str(), W("RH_") + VtString(56, W('n')) + W(".log")},
  };
  for (const Case& c : cases) {
    const VtString name = VtLogFileName(c.component, c.module);
    // A null module is printed as a fixed text instead of being converted.
    EXPECT_EQ(VtToUtf8(name), VtToUtf8(c.expected)) << (c.module ? VtToUtf8(c.module) : "(null)");
    // The longest name is 3 units for "RH_", 56 for the base and 4 for ".log", which makes exactly
    // 63.
    EXPECT_LE(name.size(), 63u);
  }
}

TEST(TraceFileName, ShorteningKeepsSurrogatePairsWhole) {
  // 55 units, then a pair that would straddle the 56-unit limit of the base name.
  VtString base(55, W('a'));
  base += VtFromUtf8("\xF0\x9F\x98\x80");  // U+1F600
  base += W("tail");
  const VtString path = W("/bin/") + base;
  // The pair would occupy units 56 and 57, so it is dropped whole together with the tail. The base
  // ends at 55 units, one short of the limit, instead of ending in half a character.
  EXPECT_EQ(VtToUtf8(VtLogFileName(7, path.c_str())), "RH_" + std::string(55, 'a') + ".log");
}

// ---- cut by UTF-16 units -----------------------------------------------------------------

TEST(TraceCut, CountsUtf16UnitsAndNeverSplitsAPair) {
  const std::string smile = "\xF0\x9F\x98\x80";  // two units
  const std::string eAcute = "\xC3\xA9";         // one unit, two bytes
  // The limit counts UTF-16 units, but both texts are UTF-8, so their byte sizes can be larger
  // than the limit.
  struct Case {
    std::string in;
    size_t units;
    std::string expected;
  };
  // With 510 letters the pair would reach 512 units and is left out; with 509 it ends exactly at
  // 511 and stays, and only the "b" goes. The 600 accented letters are cut to 511 units, which are
  // 1022 bytes. The invalid byte is replaced although its text is below the limit. Its literal is
  // written in two parts because "c" and "d" would otherwise be read as further hex digits.
  const Case cases[] = {
      {std::string(600, 'a'), 511, std::string(511, 'a')},
      {std::string(511, 'a'), 511, std::string(511, 'a')},
      {std::string(510, 'a') + smile, 511, std::string(510, 'a')},
      {std::string(509, 'a') + smile + "b", 511, std::string(509, 'a') + smile},
      {[&] { std::string s; for (int i = 0; i < 600; ++i) s += eAcute; return s; }(), 511,
       [&] { std::string s; for (int i = 0; i < 511; ++i) s += eAcute; return s; }()},
      {"ab\xFF" "cd", 10, "ab\xEF\xBF\xBD" "cd"},  // invalid UTF-8 becomes U+FFFD
      {"", 5, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(VtTraceCutToUnits(c.in, c.units), c.expected) << c.in.size() << " bytes";
}

}  // namespace
