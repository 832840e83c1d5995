// The registry store of the Linux platform layer: hive files in regedit's format,
// the semantics of the Reg* functions, broken files and concurrent writers.
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <thread>
#include <utility>
#include <vector>

#include "platform/holders.h"
#include "platform/linux/registry_store.h"
#include "platform/win32.h"
#include "tests/platform_registry/temp_registry.h"

namespace {

using Bytes = std::vector<BYTE>;

// ASCII text for names in the tests and their messages.
std::string A(std::u16string_view s) { return std::string(s.begin(), s.end()); }
// Widens byte by byte, which is right for ASCII only; the writer tags below are ASCII.
std::u16string U(const std::string& s) { return std::u16string(s.begin(), s.end()); }

// UTF-16LE bytes of a text, with a BOM if asked: the form regedit exports.
std::string Utf16File(std::u16string_view text) {
  // FF FE is the UTF-16LE byte order mark. Each unit follows low byte first, so 'A' becomes 41 00.
  std::string out = "\xFF\xFE";
  for (char16_t c : text) {
    out.push_back(static_cast<char>(c & 0xFF));
    out.push_back(static_cast<char>(c >> 8));
  }
  return out;
}

// Builds the stored form of a string value: "v" gives 76 00 00 00, the last two bytes being the
// terminator. With terminated = false those two are left out, for values stored without one.
Bytes StringBytes(std::u16string_view s, bool terminated = true) {
  Bytes b;
  for (char16_t c : s) {
    b.push_back(static_cast<BYTE>(c & 0xFF));
    b.push_back(static_cast<BYTE>(c >> 8));
  }
  if (terminated) b.insert(b.end(), {0, 0});
  return b;
}

// Result of Query. The data counts only when status is ERROR_SUCCESS.
struct Got {
  LSTATUS status;
  DWORD type;
  Bytes data;
};

// Reads in two steps: a call without a buffer learns the size, then a second call fills a buffer
// of that size. A missing value returns after the first step with its status and empty data. A
// null or empty name reads the default value.
Got Query(HKEY key, LPCWSTR name) {
  Got g{0, 0, {}};
  DWORD size = 0;
  g.status = RegQueryValueExW(key, name, nullptr, &g.type, nullptr, &size);
  if (g.status != ERROR_SUCCESS) return g;
  g.data.resize(size);
  g.status = RegQueryValueExW(key, name, nullptr, &g.type, g.data.data(), &size);
  // size is both input and output, so the vector is cut to what the second call reported.
  g.data.resize(size);
  return g;
}

// Uses EXPECT because ASSERT cannot be used in a function that returns a value. After a failed
// open the test goes on with whatever is in key, which starts as null. The caller closes the
// handle.
HKEY Open(HKEY root, LPCWSTR path, REGSAM sam = KEY_READ) {
  HKEY key = nullptr;
  EXPECT_EQ(RegOpenKeyExW(root, path, 0, sam, &key), ERROR_SUCCESS) << A(path);
  return key;
}

// Opens the key if it exists and creates it otherwise, with full access, so the handle can also
// write and delete. Pass a disposition to learn which of the two happened. The caller closes the
// handle.
HKEY Create(HKEY root, LPCWSTR path, DWORD* disposition = nullptr) {
  HKEY key = nullptr;
  EXPECT_EQ(RegCreateKeyExW(root, path, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, disposition), ERROR_SUCCESS);
  return key;
}

LSTATUS Set(HKEY key, LPCWSTR name, DWORD type, const Bytes& data) {
  return RegSetValueExW(key, name, 0, type, data.data(), static_cast<DWORD>(data.size()));
}

LSTATUS SetString(HKEY key, LPCWSTR name, std::u16string_view text) {
  return Set(key, name, REG_SZ, StringBytes(text));
}

std::vector<std::u16string> SubkeyNames(HKEY key) {
  std::vector<std::u16string> names;
  // Ends at ERROR_NO_MORE_ITEMS. Any other error is recorded and also ends the loop, which could
  // otherwise run on without end.
  for (DWORD i = 0;; ++i) {
    WCHAR name[256];
    // Goes in as the capacity in characters and comes out as the length without the terminator, so
    // it has to be set again for each item.
    DWORD len = 256;
    const LSTATUS st = RegEnumKeyExW(key, i, name, &len, nullptr, nullptr, nullptr, nullptr);
    if (st == ERROR_NO_MORE_ITEMS) break;
    EXPECT_EQ(st, ERROR_SUCCESS);
    if (st != ERROR_SUCCESS) break;
    names.emplace_back(name, len);
  }
  return names;
}

// Works like SubkeyNames, but for values. The default value appears with an empty name.
std::vector<std::u16string> ValueNames(HKEY key) {
  std::vector<std::u16string> names;
  for (DWORD i = 0;; ++i) {
    WCHAR name[256];
    DWORD len = 256;
    const LSTATUS st = RegEnumValueW(key, i, name, &len, nullptr, nullptr, nullptr, nullptr);
    if (st == ERROR_NO_MORE_ITEMS) break;
    EXPECT_EQ(st, ERROR_SUCCESS);
    if (st != ERROR_SUCCESS) break;
    names.emplace_back(name, len);
  }
  return names;
}

// Switches the process to another registry folder and back, so that the hives
// are read again from their files.
void ForceReload() {
  TempRegistryRoot other;
  HKEY key = nullptr;
  // The open makes the store turn to the new folder. Since that folder has no Software key, the
  // error proves that the answer does not come from the hive held before.
  EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, W("Software"), 0, KEY_READ, &key), ERROR_FILE_NOT_FOUND);
}

// ---- a file as regedit exports it -------------------------------------------------

const char16_t kRegeditExport[] =
    u"Windows Registry Editor Version 5.00\r\n"
    u"\r\n"
    u"[HKEY_LOCAL_MACHINE\\SOFTWARE\\Veltra]\r\n"
    u"\r\n"
    u"[HKEY_LOCAL_MACHINE\\SOFTWARE\\Veltra\\RecorderHub]\r\n"
    u"@=\"Recorder hub\"\r\n"
    u"\"PluginFile\"=\"C:\\\\Program Files\\\\Veltra\\\\vtadcom.dll\"\r\n"
    u"\"Quote \\\"q\\\"\"=\"say \\\"hi\\\"\"\r\n"
    u"\"LogLevel\"=dword:00000003\r\n"
    u"\"AllBits\"=dword:ffffffff\r\n"
    u"\"Blob\"=hex:00,01,02,fe,ff\r\n"
    u"\"Empty\"=\"\"\r\n"
    u"\"EmptyBlob\"=hex:\r\n"
    u"\"Unicode\"=\"Gr\u00f6\u00dfe \u2013 \u65e5\u672c \U0001F600\"\r\n"
    u"\"Path\"=hex(2):25,00,53,00,79,00,73,00,74,00,65,00,6d,00,52,00,6f,00,6f,00,74,\\\r\n"
    u"  00,25,00,5c,00,73,00,79,00,73,00,74,00,65,00,6d,00,33,00,32,00,5c,00,76,00,\\\r\n"
    u"  74,00,2e,00,64,00,6c,00,6c,00,00,00\r\n"
    u"\"Names\"=hex(7):61,00,62,00,00,00,63,00,00,00,00,00\r\n"
    u"\"Count64\"=hex(b):01,02,03,04,05,06,07,08\r\n"
    u"\"Nothing\"=hex(0):\r\n"
    u"\r\n"
    u"[HKEY_LOCAL_MACHINE\\SOFTWARE\\Veltra\\RecorderHub\\Zeta]\r\n"
    u"\r\n"
    u"[HKEY_LOCAL_MACHINE\\SOFTWARE\\Veltra\\RecorderHub\\Alpha]\r\n"
    u"\"x\"=dword:00000001\r\n"
    u"\r\n";

// One value as the API must return it; data is the exact stored bytes, with any string terminator.
struct Expected {
  const char16_t* name;
  DWORD type;
  Bytes data;
};

// Lists the values in the order of kRegeditExport, because ExpectExportedContent also compares the
// order of enumeration.
std::vector<Expected> ExportedValues() {
  // The same text as the hex(2) bytes of the export, which start with 25,00,53,00 for "%S".
  const Bytes path = StringBytes(u"%SystemRoot%\\system32\\vt.dll");
  return {
      {u"", REG_SZ, StringBytes(u"Recorder hub")},
      {u"PluginFile", REG_SZ, StringBytes(u"C:\\Program Files\\Veltra\\vtadcom.dll")},
      {u"Quote \"q\"", REG_SZ, StringBytes(u"say \"hi\"")},
      {u"LogLevel", REG_DWORD, {3, 0, 0, 0}},
      {u"AllBits", REG_DWORD, {0xff, 0xff, 0xff, 0xff}},
      {u"Blob", REG_BINARY, {0, 1, 2, 0xfe, 0xff}},
      {u"Empty", REG_SZ, {0, 0}},
      {u"EmptyBlob", REG_BINARY, {}},
      {u"Unicode", REG_SZ, StringBytes(u"Gr\u00f6\u00dfe \u2013 \u65e5\u672c \U0001F600")},
      {u"Path", REG_EXPAND_SZ, path},
      {u"Names", REG_MULTI_SZ, {'a', 0, 'b', 0, 0, 0, 'c', 0, 0, 0, 0, 0}},
      {u"Count64", REG_QWORD, {1, 2, 3, 4, 5, 6, 7, 8}},
      {u"Nothing", REG_NONE, {}},
  };
}

// Used for the UTF-16 export and again for the file the store wrote itself, so both must give the
// same values in the same order. The paths are spelled in another case than in the file to cover
// lookup without regard to case.
void ExpectExportedContent() {
  HKEY hub = Open(HKEY_LOCAL_MACHINE, W("Software\\veltra\\RECORDERHUB"));
  const auto expected = ExportedValues();
  for (const Expected& e : expected) {
    const Got g = Query(hub, e.name);
    EXPECT_EQ(g.status, ERROR_SUCCESS) << A(e.name);
    EXPECT_EQ(g.type, e.type) << A(e.name);
    EXPECT_EQ(g.data, e.data) << A(e.name);
  }
  // stored order, not sorted
  std::vector<std::u16string> names;
  for (const Expected& e : expected) names.emplace_back(e.name);
  EXPECT_EQ(ValueNames(hub), names);
  EXPECT_EQ(SubkeyNames(hub), (std::vector<std::u16string>{u"Zeta", u"Alpha"}));
  HKEY alpha = Open(hub, W("alpha"));
  // dword:00000001 is held as four bytes, low byte first.
  EXPECT_EQ(Query(alpha, W("X")).data, (Bytes{1, 0, 0, 0}));
  RegCloseKey(alpha);
  RegCloseKey(hub);
}

TEST(RegistryFile, RegeditExportIsReadAndRoundTripsWithEveryValue) {
  TempRegistryRoot reg;
  reg.Write("HKLM.reg", Utf16File(kRegeditExport));
  ExpectExportedContent();

  // A change elsewhere makes the store rewrite the hive: every value must survive.
  HKEY other = Create(HKEY_LOCAL_MACHINE, W("Software\\Other"));
  ASSERT_EQ(SetString(other, W("k"), u"v"), ERROR_SUCCESS);
  RegCloseKey(other);
  const std::string written = reg.Read("HKLM.reg");
  // rfind with position 0 matches only at the very start of the text. The rewritten file uses
  // plain line feeds and keeps the spelling SOFTWARE, although the change above came in through
  // "Software".
  EXPECT_EQ(written.rfind("Windows Registry Editor Version 5.00\n\n[HKEY_LOCAL_MACHINE\\SOFTWARE]\n", 0), 0u)
      << written;
  EXPECT_NE(written.find("\"PluginFile\"=\"C:\\\\Program Files\\\\Veltra\\\\vtadcom.dll\"\n"), std::string::npos);
  EXPECT_NE(written.find("\"Quote \\\"q\\\"\"=\"say \\\"hi\\\"\"\n"), std::string::npos);
  // The literal is split before the "e" because a hex escape takes in all hex digits that follow,
  // so \x9Fe would be read as one number.
  EXPECT_NE(written.find("\"Unicode\"=\"Gr\xC3\xB6\xC3\x9F" "e \xE2\x80\x93 \xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x98\x80\"\n"),
            std::string::npos);
  EXPECT_NE(written.find("\"LogLevel\"=dword:00000003\n"), std::string::npos);
  EXPECT_NE(written.find("\"Path\"=hex(2):25,00,53,00,"), std::string::npos);
  EXPECT_NE(written.find("\"Count64\"=hex(b):01,02,03,04,05,06,07,08\n"), std::string::npos);

  // Read back from the rewritten (UTF-8) file alone.
  ForceReload();
  ExpectExportedContent();
  HKEY back = Open(HKEY_LOCAL_MACHINE, W("Software\\Other"));
  EXPECT_EQ(Query(back, W("k")).data, StringBytes(u"v"));
  RegCloseKey(back);
}

TEST(RegistryFile, WrittenLinesStayWithinEightyColumnsAndValuesThatStringsCannotHoldAreKept) {
  TempRegistryRoot reg;
  HKEY key = Create(HKEY_CURRENT_USER, W("Software\\Format"));
  Bytes big(300);
  // The product is cut to a byte: 0, 7, 14 and so on, which gives the 00,07,0e looked for below.
  // 300 bytes are far too many for one line of the file.
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<BYTE>(i * 7);
  // Apart from the long blob and the name with a backslash, these values do not fit a plain quoted
  // string or dword: no terminator, an odd byte count, line breaks, an inner null, a lone
  // surrogate, a two-byte DWORD and an unknown type number. InnerNull gives its length 3, as the
  // text would otherwise end at the null.
  const std::vector<Expected> values = {
      {u"Big", REG_BINARY, big},
      {u"NoTerminator", REG_SZ, StringBytes(u"abc", false)},
      {u"OddSize", REG_SZ, {'a', 0, 'b'}},
      {u"Embedded\nBreak", REG_SZ, StringBytes(u"line1\r\nline2")},
      {u"InnerNull", REG_SZ, StringBytes(std::u16string(u"a\0b", 3))},
      {u"LoneSurrogate", REG_SZ, StringBytes(u"x\xD800y")},
      {u"ShortDword", REG_DWORD, {1, 2}},
      {u"Custom", 0x12345, {9, 8}},
      {u"Back\\slash", REG_SZ, StringBytes(u"\\\\server\\share\\")},
  };
  for (const Expected& e : values) ASSERT_EQ(Set(key, e.name, e.type, e.data), ERROR_SUCCESS);
  RegCloseKey(key);

  const std::string text = reg.Read("HKCU.reg");
  ASSERT_FALSE(text.empty());
  // 0xEF is the first byte of the UTF-8 byte order mark.
  EXPECT_NE(static_cast<unsigned char>(text[0]), 0xEF);  // no BOM
  size_t start = 0;
  // Measures each line in bytes, without its line feed; a last line without one runs to the end of
  // the text.
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    EXPECT_LE(end - start, 80u) << text.substr(start, end - start);
    start = end + 1;
  }
  EXPECT_NE(text.find("\"Big\"=hex:00,07,0e,"), std::string::npos);
  // A continued line ends in a comma and a backslash, and the next one starts with two spaces.
  EXPECT_NE(text.find(",\\\n  "), std::string::npos);

  ForceReload();
  HKEY back = Open(HKEY_CURRENT_USER, W("Software\\Format"));
  for (const Expected& e : values) {
    const Got g = Query(back, e.name);
    EXPECT_EQ(g.status, ERROR_SUCCESS) << A(e.name);
    EXPECT_EQ(g.type, e.type) << A(e.name);
    EXPECT_EQ(g.data, e.data) << A(e.name);
  }
  RegCloseKey(back);
}

TEST(RegistryFile, ClassesRootIsTheClassesKeyOfTheMachineHive) {
  TempRegistryRoot reg;
  reg.Write("HKLM.reg",
            "Windows Registry Editor Version 5.00\n\n"
            "[HKEY_CLASSES_ROOT\\CLSID\\{1}]\n@=\"one\"\n\n"
            "[HKEY_LOCAL_MACHINE\\Software\\Classes\\CLSID\\{2}]\n@=\"two\"\n");
  // Key {1} is written under HKEY_CLASSES_ROOT and opened through HKEY_LOCAL_MACHINE; key {2} goes
  // the other way round.
  HKEY one = Open(HKEY_LOCAL_MACHINE, W("SOFTWARE\\CLASSES\\clsid\\{1}"));
  EXPECT_EQ(Query(one, nullptr).data, StringBytes(u"one"));
  HKEY two = Open(HKEY_CLASSES_ROOT, W("CLSID\\{2}"));
  EXPECT_EQ(Query(two, W("")).data, StringBytes(u"two"));
  RegCloseKey(one);
  RegCloseKey(two);

  HKEY created = Create(HKEY_CLASSES_ROOT, W("AppID\\{3}"));
  RegCloseKey(created);
  // Open itself checks that the key is there, so the handle needs no further use.
  HKEY seen = Open(HKEY_LOCAL_MACHINE, W("Software\\Classes\\AppID\\{3}"));
  RegCloseKey(seen);
  EXPECT_EQ(reg.Read("HKCU.reg"), "");  // nothing went to the user hive
}

// ---- semantics of the Reg* functions ---------------------------------------------

class RegistryApi : public ::testing::Test {
 protected:
  // gtest builds a new fixture object for each test, so each starts with its own folder and sees
  // no keys of another.
  TempRegistryRoot reg_;
};

TEST_F(RegistryApi, OpenAndCreate) {
  HKEY key = nullptr;
  EXPECT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, W("Software\\Veltra\\Missing"), 0, KEY_READ, &key),
            ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(key, nullptr);

  DWORD disposition = 0;
  key = Create(HKEY_CURRENT_USER, W("Software\\Veltra\\A\\B\\C"), &disposition);
  EXPECT_EQ(disposition, static_cast<DWORD>(REG_CREATED_NEW_KEY));
  RegCloseKey(key);
  // The same path in another case must find the existing keys and not create a second set.
  key = Create(HKEY_CURRENT_USER, W("SOFTWARE\\veltra\\a\\b\\c"), &disposition);
  EXPECT_EQ(disposition, static_cast<DWORD>(REG_OPENED_EXISTING_KEY));
  RegCloseKey(key);

  // intermediate keys exist, with the first spelling kept
  HKEY a = Open(HKEY_CURRENT_USER, W("Software\\Veltra\\A"));
  EXPECT_EQ(SubkeyNames(a), std::vector<std::u16string>{u"B"});
  // a subkey relative to an open key, and an empty subkey path (the key itself)
  HKEY b = Open(a, W("b"));
  HKEY same = Open(b, W(""));
  EXPECT_EQ(SubkeyNames(same), std::vector<std::u16string>{u"C"});
  // A backslash at the start is refused, while the doubled and the trailing one in the next path
  // are accepted.
  EXPECT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, W("\\Software"), 0, KEY_READ, &key), 161);  // ERROR_BAD_PATHNAME
  EXPECT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, W("Software\\\\Veltra\\"), 0, KEY_READ, &key), ERROR_SUCCESS);
  RegCloseKey(key);
  for (HKEY k : {a, b, same}) EXPECT_EQ(RegCloseKey(k), ERROR_SUCCESS);
  EXPECT_EQ(RegCloseKey(a), ERROR_INVALID_HANDLE);  // already closed
}

// vt::unique_hkey closes its key exactly once: on reset, on destruction, and not
// after detach (the key is then still open for whoever took it).
TEST_F(RegistryApi, KeyHolderClosesOnce) {
  HKEY raw = nullptr;
  {
    vt::unique_hkey key;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, W("Software\\Held"), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                              key.put(), nullptr),
              ERROR_SUCCESS);
    // Kept outside the block, to test after both holders are gone whether the key is really
    // closed.
    raw = key.get();
    // Only moved owns the key from here on. Two destructors run at the end of the block, but the
    // emptied holder has nothing to close.
    vt::unique_hkey moved(std::move(key));
    EXPECT_FALSE(key);  // NOLINT(bugprone-use-after-move)
    EXPECT_EQ(moved.get(), raw);
  }
  EXPECT_EQ(RegCloseKey(raw), ERROR_INVALID_HANDLE);  // closed by the holder, once

  vt::unique_hkey kept(Open(HKEY_CURRENT_USER, W("Software\\Held")));
  raw = kept.detach();
  EXPECT_FALSE(kept);
  EXPECT_EQ(RegCloseKey(raw), ERROR_SUCCESS);  // detach left it open
}

TEST_F(RegistryApi, QueryValueSizes) {
  HKEY key = Create(HKEY_CURRENT_USER, W("Software\\Q"));
  ASSERT_EQ(SetString(key, W("Name"), u"hello"), ERROR_SUCCESS);
  ASSERT_EQ(SetString(key, nullptr, u"default"), ERROR_SUCCESS);

  DWORD type = 0, size = 0;
  // Without a data buffer the call succeeds and only reports type and size.
  EXPECT_EQ(RegQueryValueExW(key, W("name"), nullptr, &type, nullptr, &size), ERROR_SUCCESS);
  EXPECT_EQ(type, static_cast<DWORD>(REG_SZ));
  EXPECT_EQ(size, 12u);  // five characters and the terminator

  BYTE small[4] = {};
  size = sizeof small;
  // The failed call still sets size to the 12 bytes needed, so a caller can try again with a
  // larger buffer.
  EXPECT_EQ(RegQueryValueExW(key, W("Name"), nullptr, &type, small, &size), ERROR_MORE_DATA);
  EXPECT_EQ(size, 12u);
  // Six characters are exactly 12 bytes, the smallest buffer that fits.
  WCHAR text[6] = {};
  size = sizeof text;
  EXPECT_EQ(RegQueryValueExW(key, W("Name"), nullptr, nullptr, reinterpret_cast<BYTE*>(text), &size),
            ERROR_SUCCESS);
  EXPECT_EQ(std::u16string(text), u"hello");
  // A data buffer without a size is refused, as its capacity is unknown. With neither of them, the
  // next call just tests that the value exists.
  EXPECT_EQ(RegQueryValueExW(key, W("Name"), nullptr, nullptr, reinterpret_cast<BYTE*>(text), nullptr),
            ERROR_INVALID_PARAMETER);
  EXPECT_EQ(RegQueryValueExW(key, W("Name"), nullptr, nullptr, nullptr, nullptr), ERROR_SUCCESS);
  EXPECT_EQ(RegQueryValueExW(key, W("Absent"), nullptr, &type, nullptr, &size), ERROR_FILE_NOT_FOUND);
  // the default value under a null name and under ""
  EXPECT_EQ(Query(key, nullptr).data, StringBytes(u"default"));
  EXPECT_EQ(Query(key, W("")).data, StringBytes(u"default"));

  // replacing keeps the position and the first spelling of the name
  ASSERT_EQ(Set(key, W("NAME"), REG_DWORD, {5, 0, 0, 0}), ERROR_SUCCESS);
  EXPECT_EQ(ValueNames(key), (std::vector<std::u16string>{u"Name", u""}));
  EXPECT_EQ(Query(key, W("name")).type, static_cast<DWORD>(REG_DWORD));
  // Deleting ignores case too, so the second attempt finds nothing even under the first spelling.
  EXPECT_EQ(RegDeleteValueW(key, W("nAmE")), ERROR_SUCCESS);
  EXPECT_EQ(RegDeleteValueW(key, W("Name")), ERROR_FILE_NOT_FOUND);
  RegCloseKey(key);
}

TEST_F(RegistryApi, EnumerationFollowsStoredOrderAndReportsSmallBuffers) {
  HKEY key = Create(HKEY_CURRENT_USER, W("Software\\E"));
  // These names are in neither ascending nor descending order, so a store that sorts them would
  // fail the checks below.
  for (const char16_t* name : {u"zeta", u"Alpha", u"mid"}) RegCloseKey(Create(key, name));
  for (const char16_t* name : {u"v2", u"V1"}) ASSERT_EQ(SetString(key, name, u"x"), ERROR_SUCCESS);
  EXPECT_EQ(SubkeyNames(key), (std::vector<std::u16string>{u"zeta", u"Alpha", u"mid"}));
  EXPECT_EQ(ValueNames(key), (std::vector<std::u16string>{u"v2", u"V1"}));

  WCHAR name[5];
  DWORD len = 5;  // "Alpha" needs 6 with its terminator
  EXPECT_EQ(RegEnumKeyExW(key, 1, name, &len, nullptr, nullptr, nullptr, nullptr), ERROR_MORE_DATA);
  len = 5;
  // Three subkeys have indexes 0 to 2, so index 3 is past the end and the buffer size plays no
  // part.
  EXPECT_EQ(RegEnumKeyExW(key, 3, name, &len, nullptr, nullptr, nullptr, nullptr), ERROR_NO_MORE_ITEMS);
  DWORD type = 0, size = 0;
  len = 5;
  EXPECT_EQ(RegEnumValueW(key, 0, name, &len, nullptr, &type, nullptr, &size), ERROR_SUCCESS);
  // The name length counts characters without the terminator (2 for "v2"), while the data size
  // counts bytes with it: "x" and the terminator make 4.
  EXPECT_EQ(len, 2u);
  EXPECT_EQ(size, 4u);
  BYTE one[1];
  // The name fits this time but the data does not; size must again report the 4 bytes needed.
  size = 1;
  len = 5;
  EXPECT_EQ(RegEnumValueW(key, 0, name, &len, nullptr, &type, one, &size), ERROR_MORE_DATA);
  EXPECT_EQ(size, 4u);
  RegCloseKey(key);
}

TEST_F(RegistryApi, DeleteKeyAndTree) {
  RegCloseKey(Create(HKEY_CURRENT_USER, W("Software\\D\\Child\\Grandchild")));
  HKEY d = Open(HKEY_CURRENT_USER, W("Software\\D"), KEY_ALL_ACCESS);
  ASSERT_EQ(SetString(d, W("v"), u"x"), ERROR_SUCCESS);

  EXPECT_EQ(RegDeleteKeyW(d, W("Child")), ERROR_ACCESS_DENIED);  // has a subkey
  EXPECT_EQ(RegDeleteKeyW(d, W("Nope")), ERROR_FILE_NOT_FOUND);
  // The subkey may be a path. With Grandchild gone, Child has no subkeys left and can be deleted
  // in the next step.
  EXPECT_EQ(RegDeleteKeyW(d, W("child\\grandchild")), ERROR_SUCCESS);
  EXPECT_EQ(RegDeleteKeyW(d, W("Child")), ERROR_SUCCESS);
  EXPECT_TRUE(SubkeyNames(d).empty());

  RegCloseKey(Create(d, W("T\\U\\V")));
  EXPECT_EQ(RegDeleteTreeW(d, W("Missing")), ERROR_FILE_NOT_FOUND);
  // Unlike RegDeleteKeyW, this removes T although it still has subkeys.
  EXPECT_EQ(RegDeleteTreeW(d, W("T")), ERROR_SUCCESS);
  HKEY key = nullptr;
  EXPECT_EQ(RegOpenKeyExW(d, W("T"), 0, KEY_READ, &key), ERROR_FILE_NOT_FOUND);

  // a null subkey empties the key itself, which stays
  RegCloseKey(Create(d, W("W")));
  EXPECT_EQ(RegDeleteTreeW(d, nullptr), ERROR_SUCCESS);
  EXPECT_TRUE(SubkeyNames(d).empty());
  // The value set at the start of the test goes as well, not just the subkeys.
  EXPECT_TRUE(ValueNames(d).empty());
  HKEY still = Open(HKEY_CURRENT_USER, W("Software\\D"));
  RegCloseKey(still);

  // a handle to a deleted key
  EXPECT_EQ(RegDeleteKeyW(HKEY_CURRENT_USER, W("Software\\D")), ERROR_SUCCESS);
  // The handle outlives its key: using it gives ERROR_KEY_DELETED and not ERROR_INVALID_HANDLE,
  // and it is still closed at the end.
  EXPECT_EQ(SetString(d, W("v"), u"x"), ERROR_KEY_DELETED);
  DWORD size = 0;
  EXPECT_EQ(RegQueryValueExW(d, W("v"), nullptr, nullptr, nullptr, &size), ERROR_KEY_DELETED);
  RegCloseKey(d);
}

TEST_F(RegistryApi, AccessRightsOfTheHandleAreEnforced) {
  RegCloseKey(Create(HKEY_CURRENT_USER, W("Software\\R")));
  // Rights belong to the handle and not to the key: ro and wo lead to the same key, yet each
  // refuses what it was not opened for.
  HKEY ro = Open(HKEY_CURRENT_USER, W("Software\\R"), KEY_READ);
  EXPECT_EQ(SetString(ro, W("v"), u"x"), ERROR_ACCESS_DENIED);
  // The value does not exist yet, so this also shows that access is checked before the name is
  // looked up; otherwise the result would be ERROR_FILE_NOT_FOUND.
  EXPECT_EQ(RegDeleteValueW(ro, W("v")), ERROR_ACCESS_DENIED);
  HKEY wo = Open(HKEY_CURRENT_USER, W("Software\\R"), KEY_SET_VALUE);
  EXPECT_EQ(SetString(wo, W("v"), u"x"), ERROR_SUCCESS);
  DWORD size = 0;
  EXPECT_EQ(RegQueryValueExW(wo, W("v"), nullptr, nullptr, nullptr, &size), ERROR_ACCESS_DENIED);
  // The value written through wo is visible through ro.
  EXPECT_EQ(RegQueryValueExW(ro, W("v"), nullptr, nullptr, nullptr, &size), ERROR_SUCCESS);
  RegCloseKey(ro);
  RegCloseKey(wo);
}

TEST_F(RegistryApi, ChangesAreInTheFileAtOnceAndChangesOfTheFileAreSeen) {
  HKEY key = Create(HKEY_CURRENT_USER, W("Software\\F"));
  ASSERT_EQ(SetString(key, W("v"), u"one"), ERROR_SUCCESS);
  // The file is read right after the set, while the key is still open, so writing must not wait
  // for RegCloseKey.
  EXPECT_NE(reg_.Read("HKCU.reg").find("[HKEY_CURRENT_USER\\Software\\F]\n\"v\"=\"one\"\n"), std::string::npos);

  // Only a difference between two readings has a meaning here, not the number itself.
  const uint64_t before = VtRegistryGeneration();
  EXPECT_EQ(VtRegistryGeneration(), before);  // nothing changed
  // another program replaces the file by other means than the registry functions:
  // seen once the last comparison with the file is older than the interval
  reg_.Write("HKCU.reg.new",
             "Windows Registry Editor Version 5.00\n\n[HKEY_CURRENT_USER\\Software\\F]\n\"v\"=\"two\"\n");
  // The rename swaps the whole file in one step, so the store cannot meet a half-written one.
  ASSERT_EQ(std::rename(reg_.Path("HKCU.reg.new").c_str(), reg_.Path("HKCU.reg").c_str()), 0);
  // The extra 20 ms keep the next call clear of the edge of the interval.
  std::this_thread::sleep_for(std::chrono::milliseconds(vtreg::kRegistryOutsideChangeMs + 20));
  EXPECT_NE(VtRegistryGeneration(), before);
  // The handle was opened before the file was replaced and must read the new content without being
  // opened again.
  EXPECT_EQ(Query(key, W("v")).data, StringBytes(u"two"));
  RegCloseKey(key);
}

// Another process that changes the registry through these functions (registers
// a server, changes the plug-in list) is seen by the very next call, with no file
// comparison in between: the child starts on its own view of the folder.
TEST_F(RegistryApi, AChangeByAnotherProcessIsSeenAtOnce) {
  HKEY user = Create(HKEY_CURRENT_USER, W("Software\\F"));
  HKEY machine = Create(HKEY_LOCAL_MACHINE, W("Software\\G"));
  ASSERT_EQ(SetString(user, W("v"), u"one"), ERROR_SUCCESS);
  ASSERT_EQ(SetString(machine, W("v"), u"one"), ERROR_SUCCESS);
  // Taken once, before the first child, so both rounds compare with the same starting value.
  const uint64_t before = VtRegistryGeneration();
  for (const char* hive : {"HKCU", "HKLM"}) {
    SCOPED_TRACE(hive);
    // The third character is 'C' in HKCU and 'L' in HKLM.
    const bool isUser = hive[2] == 'C';
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      // drop the copies and the counter inherited from the parent: switch away and back
      const std::string folder = reg_.dir();
      // The call between the two setenv calls is needed: the store has to notice the other folder,
      // or it would see the same one as before and keep its inherited state.
      setenv("VTSP_REGISTRY_ROOT", (folder + "/elsewhere").c_str(), 1);
      VtRegistryGeneration();
      setenv("VTSP_REGISTRY_ROOT", folder.c_str(), 1);
      HKEY key = Open(isUser ? HKEY_CURRENT_USER : HKEY_LOCAL_MACHINE, isUser ? W("Software\\F") : W("Software\\G"),
                      KEY_SET_VALUE);
      // _exit runs no destructors or exit handlers, so the child does not clean up what the parent
      // still uses. A failed check in the child does not reach the parent, so the exit status
      // carries the result.
      _exit(key && SetString(key, W("v"), u"two") == ERROR_SUCCESS ? 0 : 1);
    }
    int status = 0;
    // Once this returns, the child's write is complete, and the very next registry call in the
    // parent has to see it.
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_NE(VtRegistryGeneration(), before);
    EXPECT_EQ(Query(isUser ? user : machine, W("v")).data, StringBytes(u"two"));
  }
  RegCloseKey(user);
  RegCloseKey(machine);
}

// ---- broken files ------------------------------------------------------------

struct BrokenCase {
  // Also becomes the name of the test, after the characters have been replaced below.
  const char* what;
  std::string file;
  int line;  // reported
  bool goodValueReadable;  // "Good"="yes" under Software\B
};

class RegistryBrokenFile : public ::testing::TestWithParam<BrokenCase> {};

const std::string kGood = "[HKEY_CURRENT_USER\\Software\\B]\n\"Good\"=\"yes\"\n";

INSTANTIATE_TEST_SUITE_P(
    Cases, RegistryBrokenFile,
    ::testing::Values(
        BrokenCase{"bad dword", "Windows Registry Editor Version 5.00\n\n" + kGood + "\"Bad\"=dword:xyz\n", 5, true},
        BrokenCase{"bad hex", "Windows Registry Editor Version 5.00\n\n" + kGood + "\"Bad\"=hex:01,zz,\\\n  02\n", 5,
                   true},
        BrokenCase{"unterminated string", "Windows Registry Editor Version 5.00\n\n" + kGood + "\"Bad\"=\"oops\n", 5,
                   true},
        BrokenCase{"invalid UTF-8",
                   "Windows Registry Editor Version 5.00\n\n" + kGood + "\"Bad\"=\"\xC3\x28\"\n", 5, true},
        BrokenCase{"key of another hive",
                   "Windows Registry Editor Version 5.00\n\n" + kGood + "\n[HKEY_LOCAL_MACHINE\\X]\n\"Bad\"=\"x\"\n",
                   6, true},
        BrokenCase{"unknown line", "Windows Registry Editor Version 5.00\n\n" + kGood + "garbage\n", 5, true},
        BrokenCase{"no header", kGood, 1, false}),
    [](const ::testing::TestParamInfo<BrokenCase>& p) {
      // gtest allows only letters, digits and underscores in these names, so "bad dword" becomes
      // bad_dword.
      std::string name = p.param.what;
      for (char& c : name)
        if (!isalnum(static_cast<unsigned char>(c))) c = '_';
      return name;
    });

TEST_P(RegistryBrokenFile, IsReportedOnceReadAsFarAsPossibleAndNeverRewritten) {
  const BrokenCase& c = GetParam();
  TempRegistryRoot reg;
  reg.Write("HKCU.reg", c.file);

  ::testing::internal::CaptureStderr();
  HKEY key = nullptr;
  // Asks for full access, so that the refused writes below come from the broken file and not from
  // the rights of the handle.
  const LSTATUS opened = RegOpenKeyExW(HKEY_CURRENT_USER, W("Software\\B"), 0, KEY_ALL_ACCESS, &key);
  DWORD size = 0;
  // More calls on the same hive give the store a chance to report the file again, which the count
  // below would catch.
  for (int i = 0; i < 3; ++i) RegQueryValueExW(HKEY_CURRENT_USER, W("x"), nullptr, nullptr, nullptr, &size);
  const std::string err = ::testing::internal::GetCapturedStderr();

  const std::string where = reg.Path("HKCU.reg") + ", line " + std::to_string(c.line);
  EXPECT_NE(err.find(where), std::string::npos) << err;
  // The first and the last match are at the same place only if the text does not occur twice. The
  // check above has already made sure that there is a report.
  EXPECT_EQ(err.find("registry file"), err.rfind("registry file")) << "reported more than once: " << err;

  if (c.goodValueReadable) {
    ASSERT_EQ(opened, ERROR_SUCCESS);
    EXPECT_EQ(Query(key, W("Good")).data, StringBytes(u"yes"));
    // A damaged value is left out and not returned in part. In the case with another hive, it must
    // not end up under this key either.
    EXPECT_EQ(Query(key, W("Bad")).status, ERROR_FILE_NOT_FOUND);
    // The tree in memory lacks the lines that could not be read, so writing it back would lose
    // them.
    EXPECT_EQ(SetString(key, W("New"), u"v"), ERROR_BADDB);
    EXPECT_EQ(RegDeleteValueW(key, W("Good")), ERROR_BADDB);
    RegCloseKey(key);
  } else {
    // Without the header nothing in the file is accepted, not even the well-formed key.
    EXPECT_EQ(opened, ERROR_FILE_NOT_FOUND);
  }
  HKEY created = nullptr;
  EXPECT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, W("Software\\New"), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &created,
                            nullptr),
            ERROR_BADDB);
  // The file must be the same byte for byte after all the refused changes.
  EXPECT_EQ(reg.Read("HKCU.reg"), c.file);
  // the other hive is not affected
  HKEY machine = Create(HKEY_LOCAL_MACHINE, W("Software\\Fine"));
  EXPECT_EQ(SetString(machine, W("v"), u"x"), ERROR_SUCCESS);
  RegCloseKey(machine);
}

TEST(RegistryFile, AFixedFileIsUsedAgain) {
  TempRegistryRoot reg;
  reg.Write("HKCU.reg", "Windows Registry Editor Version 5.00\n\n" + kGood + "\"Bad\"=dword:\n");
  ::testing::internal::CaptureStderr();
  // Works on the broken file because the key is already there and nothing has to be written; a new
  // key would give ERROR_BADDB.
  HKEY key = Create(HKEY_CURRENT_USER, W("Software\\B"));
  EXPECT_EQ(SetString(key, W("New"), u"v"), ERROR_BADDB);
  ::testing::internal::GetCapturedStderr();
  reg.Write("HKCU.reg.fixed", "Windows Registry Editor Version 5.00\n\n" + kGood + "\"Bad\"=dword:00000002\n");
  ASSERT_EQ(std::rename(reg.Path("HKCU.reg.fixed").c_str(), reg.Path("HKCU.reg").c_str()), 0);
  // No wait here, unlike the test that reads after an outside change: the write itself must notice
  // the replaced file. The key opened before stays usable.
  EXPECT_EQ(SetString(key, W("New"), u"v"), ERROR_SUCCESS);
  EXPECT_EQ(Query(key, W("Bad")).data, (Bytes{2, 0, 0, 0}));
  RegCloseKey(key);
}

// ---- concurrent writers --------------------------------------------------------

// Each writer creates its own keys and adds values to one shared key; at the end
// every key and value of every writer must be there.
void WriteMany(int writer, int count, bool* ok) {
  *ok = true;
  // Failures go into ok and not into gtest checks, because this also runs in forked children,
  // whose recorded failures the parent would never see.
  HKEY shared = nullptr;
  if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, W("Software\\Shared"), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &shared,
                      nullptr) != ERROR_SUCCESS) {
    *ok = false;
    return;
  }
  for (int i = 0; i < count; ++i) {
    // A tag such as w2_17 names both the writer's own key and its value in the shared key, so no
    // two writers use the same name.
    const std::u16string tag = U("w" + std::to_string(writer) + "_" + std::to_string(i));
    HKEY own = nullptr;
    const std::u16string path = u"Software\\Writers\\" + tag;
    if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &own, nullptr) !=
        ERROR_SUCCESS) {
      *ok = false;
      // own was not opened, so there is nothing to close; the remaining rounds still run.
      continue;
    }
    // Differs for each writer and round as long as count is at most 1000: writer 2 in round 17
    // stores 2017.
    const DWORD v = static_cast<DWORD>(writer * 1000 + i);
    if (RegSetValueExW(own, W("n"), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&v), 4) != ERROR_SUCCESS ||
        RegSetValueExW(shared, tag.c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&v), 4) != ERROR_SUCCESS)
      *ok = false;
    RegCloseKey(own);
  }
  RegCloseKey(shared);
}

// Builds the tags and numbers by the same rule as WriteMany, so a change to one needs the same
// change in the other.
void ExpectAllWritten(int writers, int count) {
  HKEY shared = Open(HKEY_LOCAL_MACHINE, W("Software\\Shared"));
  for (int w = 0; w < writers; ++w) {
    for (int i = 0; i < count; ++i) {
      const std::u16string tag = U("w" + std::to_string(w) + "_" + std::to_string(i));
      const DWORD v = static_cast<DWORD>(w * 1000 + i);
      const Bytes want(reinterpret_cast<const BYTE*>(&v), reinterpret_cast<const BYTE*>(&v) + 4);
      EXPECT_EQ(Query(shared, tag.c_str()).data, want) << A(tag);
      HKEY own = nullptr;
      // A failed ASSERT leaves only this function; the test that called it goes on.
      ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, (u"Software\\Writers\\" + tag).c_str(), 0, KEY_READ, &own),
                ERROR_SUCCESS)
          << A(tag);
      EXPECT_EQ(Query(own, W("n")).data, want);
      RegCloseKey(own);
    }
  }
  RegCloseKey(shared);
}

TEST(RegistryConcurrency, ProcessesWritingAtOnceLoseNothing) {
  TempRegistryRoot reg;
  // 4 writers with 40 rounds each leave 160 keys under Writers and 160 values in the shared key.
  constexpr int kWriters = 4, kCount = 40;
  std::vector<pid_t> children;
  for (int w = 0; w < kWriters; ++w) {
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      bool ok = false;
      WriteMany(w, kCount, &ok);
      _exit(ok ? 0 : 1);
    }
    children.push_back(pid);
  }
  // All children must have ended before the result is checked, or values still to come would look
  // lost.
  for (pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  ExpectAllWritten(kWriters, kCount);
  EXPECT_EQ(access(reg.Path("HKLM.reg.tmp").c_str(), F_OK), -1);  // no temporary file left behind
  ForceReload();
  // Repeated after the reload to show that the file itself holds everything, not just the copy in
  // memory.
  ExpectAllWritten(kWriters, kCount);
}

TEST(RegistryConcurrency, ThreadsWritingAtOnceLoseNothing) {
  TempRegistryRoot reg;
  constexpr int kWriters = 4, kCount = 40;
  // Each thread writes only its own element and the results are read after the joins, so the array
  // needs no lock. It also has to outlive the threads, which hold pointers into it.
  bool ok[kWriters] = {};
  std::vector<std::thread> threads;
  for (int w = 0; w < kWriters; ++w) threads.emplace_back(WriteMany, w, kCount, &ok[w]);
  for (auto& t : threads) t.join();
  for (bool b : ok) EXPECT_TRUE(b);
  ExpectAllWritten(kWriters, kCount);
}

}  // namespace
