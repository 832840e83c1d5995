// MultiByteToWideChar / WideCharToMultiByte: a single-byte code page (1252),
// UTF-8, a double-byte code page (932, directly and as the thread's code page),
// the sizing rules and the error cases.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "ole_fakes.h"

using oletest::Text;

namespace {

// The wide form of bytes in a code page, or "<error N>" when the call fails.
std::string Widen(UINT cp, const std::string& bytes, DWORD flags = 0) {
  WCHAR out[64];
  const int n = MultiByteToWideChar(cp, flags, bytes.data(), static_cast<int>(bytes.size()), out, 64);
  if (n == 0) return "<error " + std::to_string(GetLastError()) + ">";
  return Text(out, static_cast<size_t>(n));
}

std::string Narrow(UINT cp, VtStringView text, BOOL* usedDefault = nullptr, LPCSTR defaultChar = nullptr) {
  char out[64];
  const int n = WideCharToMultiByte(cp, 0, text.data(), static_cast<int>(text.size()), out, 64, defaultChar,
                                    usedDefault);
  if (n == 0) return "<error " + std::to_string(GetLastError()) + ">";
  return std::string(out, static_cast<size_t>(n));
}

// Sets the calling thread's locale for one scope and restores it afterwards.
class ThreadLocale {
 public:
  explicit ThreadLocale(LCID locale) : saved_(GetThreadLocale()) { EXPECT_TRUE(SetThreadLocale(locale)); }
  ~ThreadLocale() { SetThreadLocale(saved_); }
  ThreadLocale(const ThreadLocale&) = delete;
  ThreadLocale& operator=(const ThreadLocale&) = delete;

 private:
  LCID saved_;
};

const WCHAR kHiraganaA[] = {0x3042, 0};  // あ: 0x82 0xA0 in code page 932

}  // namespace

TEST(CodePage, WesternSingleByte) {
  EXPECT_EQ(Widen(1252, "caf\xE9 \x80"), "caf\xC3\xA9 \xE2\x82\xAC");  // é and €
  EXPECT_EQ(Widen(1252, "\x81"), "\xC2\x81");                           // undefined byte: the same code point
  const WCHAR text[] = {'c', 'a', 'f', 0xE9, ' ', 0x20AC};
  BOOL used = TRUE;
  EXPECT_EQ(Narrow(1252, VtStringView(text, 6), &used), "caf\xE9 \x80");
  EXPECT_FALSE(used);
}

TEST(CodePage, UnmappableCharactersBecomeTheDefaultCharacter) {
  BOOL used = FALSE;
  EXPECT_EQ(Narrow(1252, kHiraganaA, &used), "?");
  EXPECT_TRUE(used);
  used = FALSE;
  EXPECT_EQ(Narrow(1252, kHiraganaA, &used, "*"), "*");
  EXPECT_TRUE(used);
}

TEST(CodePage, Utf8BothWays) {
  const std::string utf8 = "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80";  // a é € 😀
  WCHAR wide[16];
  const int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), wide, 16);
  ASSERT_EQ(n, 5);
  EXPECT_EQ(wide[3], 0xD83D);
  EXPECT_EQ(wide[4], 0xDE00);
  EXPECT_EQ(Narrow(CP_UTF8, VtStringView(wide, 5)), utf8);
}

TEST(CodePage, InvalidInput) {
  EXPECT_EQ(Widen(CP_UTF8, "\xFF", MB_ERR_INVALID_CHARS), "<error 1113>");
  EXPECT_EQ(Widen(CP_UTF8, "\xFF"), "\xEF\xBF\xBD");  // U+FFFD
  const WCHAR lone[] = {0xD800};
  EXPECT_EQ(Narrow(CP_UTF8, VtStringView(lone, 1)), "\xEF\xBF\xBD");
}

TEST(CodePage, SizesAndTerminators) {
  // -1: the input ends at its zero, which is converted and counted.
  EXPECT_EQ(MultiByteToWideChar(1252, 0, "abc", -1, nullptr, 0), 4);
  WCHAR wide[4] = {1, 1, 1, 1};
  ASSERT_EQ(MultiByteToWideChar(1252, 0, "abc", -1, wide, 4), 4);
  EXPECT_EQ(wide[3], 0);
  EXPECT_EQ(WideCharToMultiByte(1252, 0, W("abc"), -1, nullptr, 0, nullptr, nullptr), 4);

  SetLastError(0);
  EXPECT_EQ(MultiByteToWideChar(1252, 0, "abc", -1, wide, 3), 0);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
  SetLastError(0);
  EXPECT_EQ(MultiByteToWideChar(1252, 0, "abc", 0, wide, 3), 0);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

TEST(CodePage, JapaneseDoubleByte) {
  EXPECT_EQ(Widen(932, "\x82\xA0" "a"), "\xE3\x81\x82" "a");
  EXPECT_EQ(Narrow(932, kHiraganaA), "\x82\xA0");
  EXPECT_EQ(WideCharToMultiByte(932, 0, W("a\x3042"), 2, nullptr, 0, nullptr, nullptr), 3);

  // A lead byte without its trail byte.
  EXPECT_EQ(Widen(932, "\x82", MB_ERR_INVALID_CHARS), "<error 1113>");
  EXPECT_EQ(Widen(932, "\x82"), "\xE3\x83\xBB");  // U+30FB, the code page's default character

  char one[1];
  SetLastError(0);
  EXPECT_EQ(WideCharToMultiByte(932, 0, kHiraganaA, 1, one, 1, nullptr, nullptr), 0);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
}

// The way back to bytes is learnt unit by unit on first use: threads that meet
// every unit at once, in different orders, get the same bytes, and whatever a
// code page decodes encodes back to the same bytes.
TEST(CodePage, EncodingLearntOnFirstUseAgreesAcrossThreadsAndRoundTrips) {
  for (UINT cp : {1251u, 932u}) {
    std::vector<WCHAR> units;
    for (uint32_t u = 1; u < 0x10000; ++u)
      if (u < 0xD800 || u > 0xDFFF) units.push_back(static_cast<WCHAR>(u));
    auto encodeAll = [&](bool backwards) {
      std::vector<std::string> out(units.size());
      for (size_t k = 0; k < units.size(); ++k) {
        const size_t i = backwards ? units.size() - 1 - k : k;
        out[i] = Narrow(cp, VtStringView(&units[i], 1));
      }
      return out;
    };
    std::vector<std::string> results[4];
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) threads.emplace_back([&, t] { results[t] = encodeAll(t % 2 == 1); });
    for (auto& t : threads) t.join();
    for (int t = 1; t < 4; ++t) EXPECT_TRUE(results[t] == results[0]) << "code page " << cp << ", thread " << t;
    size_t checked = 0;
    for (int b = 1; b < 256; ++b) {
      const std::string bytes(1, static_cast<char>(b));
      WCHAR unit[4];
      if (MultiByteToWideChar(cp, MB_ERR_INVALID_CHARS, bytes.data(), 1, unit, 4) != 1) continue;
      EXPECT_EQ(Narrow(cp, VtStringView(unit, 1)), bytes) << "code page " << cp << ", byte " << b;
      ++checked;
    }
    EXPECT_GT(checked, 100u) << "code page " << cp;
  }
  const std::string pair = "\x82\xA0";  // a double-byte character of 932 back to its two bytes
  EXPECT_EQ(Narrow(932, kHiraganaA), pair);
}

TEST(CodePage, ThreadCodePageFollowsTheThreadLocale) {
  EXPECT_EQ(GetACP(), 1252u);
  {
    ThreadLocale japanese(0x411);
    EXPECT_EQ(GetThreadLocale(), 0x411u);
    EXPECT_EQ(Narrow(CP_THREAD_ACP, kHiraganaA), "\x82\xA0");
    EXPECT_EQ(Widen(CP_THREAD_ACP, "\x82\xA0"), "\xE3\x81\x82");
    EXPECT_EQ(Narrow(CP_ACP, kHiraganaA), "?");  // the process code page is unaffected

    // Another thread keeps its own locale.
    LCID other = 0;
    std::string otherBytes;
    std::thread([&] {
      other = GetThreadLocale();
      otherBytes = Narrow(CP_THREAD_ACP, kHiraganaA);
    }).join();
    EXPECT_NE(other, 0x411u);
    EXPECT_EQ(otherBytes, "?");
  }
  EXPECT_EQ(Narrow(CP_THREAD_ACP, kHiraganaA), "?");
}

#ifndef _WIN32
// The process ANSI code page is the setting VTSP_ANSI_CODEPAGE, read once per
// process: a small program reports what it sees under each setting.
namespace {

std::string ProbeWith(const char* setting) {
  const std::string command = std::string("VTSP_ANSI_CODEPAGE=") + setting + " '" VT_ACP_PROBE "' 2>/dev/null";
  std::string output;
  if (FILE* pipe = popen(command.c_str(), "r")) {
    char buffer[256];
    while (fgets(buffer, sizeof buffer, pipe)) output += buffer;
    pclose(pipe);
  }
  return output;
}

}  // namespace

TEST(CodePageSetting, DoubleByteProcessCodePage) {
  // GetACP, system locale, thread locale, CP_ACP and CP_THREAD_ACP bytes of U+3042,
  // CP_THREAD_ACP bytes under thread locale 0x409.
  EXPECT_EQ(ProbeWith("932"), "932 411 411 82a0 82a0 82a0\n");
}

TEST(CodePageSetting, UnsupportedSettingFallsBackTo1252) {
  EXPECT_EQ(ProbeWith("12345"), "1252 409 409 3f 3f 3f\n");
  EXPECT_EQ(ProbeWith("abc"), "1252 409 409 3f 3f 3f\n");
}
#endif
