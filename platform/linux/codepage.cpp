// Code pages of the Linux platform layer: MultiByteToWideChar,
// WideCharToMultiByte, the process and thread ANSI code pages and the locale
// identifiers they follow.
//
// CP_UTF8 is coded here. Every other code page is read once from the C
// library's iconv into an immutable table of bytes -> UTF-16, built on first use
// of the code page. The way back (UTF-16 -> bytes) is asked of iconv one unit at
// a time, on the first use of each unit, under the table's lock, and kept: asking
// for all 65,536 units at once costs tens of millions of instructions, while a
// text uses a few. A unit once known is read without a lock.
// Single-byte code pages map their undefined bytes to the code point of the same
// value, as Windows does (0x81 in 1252 is U+0081). The double-byte code pages
// 932, 936, 949, 950 and 1361 read a lead byte and a trail byte; a lead byte
// without a valid trail byte is invalid input.
//
// Differences from Windows, by design: no "best fit" replacements (a character
// that the code page lacks always becomes the default character) and no
// code pages beyond what iconv offers. GB 18030 (54936) and the EUC code pages
// are not supported.
#include <iconv.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/common/utf_codec.h"
#include "platform/linux/kernel.h"

namespace {

constexpr DWORD kWcErrInvalidChars = 0x00000080;  // WC_ERR_INVALID_CHARS

struct Table {
  bool dbcs = false;
  char16_t single[256] = {};
  bool singleValid[256] = {};
  bool lead[256] = {};
  std::vector<char16_t> pair;      // (lead << 8 | trail) -> unit; 0 = no such character
  char16_t invalidUnit = u'?';     // what invalid input decodes to
  // unit -> one byte, or lead << 8 | trail, as the first byte sequence that
  // decodes to it; 0 = none
  std::vector<uint16_t> decodedFrom;
  // unit -> kKnown | the bytes it encodes to (0 = unmappable); 0 = not asked yet.
  // Filled on first use of each unit through `encode`, under `encodeMutex`: a text
  // touches a few hundred units, the table has 65,536.
  std::unique_ptr<std::atomic<uint32_t>[]> encoded;
  std::mutex encodeMutex;
  iconv_t encode = reinterpret_cast<iconv_t>(-1);
};

constexpr uint32_t kKnown = 0x80000000u;

bool IsDoubleByte(UINT cp) { return cp == 932 || cp == 936 || cp == 949 || cp == 950 || cp == 1361; }

std::string IconvName(UINT cp) {
  switch (cp) {
    case 20127: return "ASCII";
    case 28591: case 28592: case 28593: case 28594: case 28595: case 28596: case 28597: case 28598: case 28599:
      return "ISO-8859-" + std::to_string(cp - 28590);
    case 28603: return "ISO-8859-13";
    case 28605: return "ISO-8859-15";
    case 10000: return "MACINTOSH";
    case 1361: return "JOHAB";
    case 20932: case 51932: case 54936: case 65000: case 1200: case 1201: case 12000: case 12001: return "";
    default: return "CP" + std::to_string(cp);
  }
}

// Converts `in` completely with a fresh state; the number of bytes written, or -1.
long Convert(iconv_t cd, const char* in, size_t inSize, char* out, size_t outSize) {
  iconv(cd, nullptr, nullptr, nullptr, nullptr);
  char* ip = const_cast<char*>(in);
  size_t il = inSize;
  char* op = out;
  size_t ol = outSize;
  if (iconv(cd, &ip, &il, &op, &ol) == static_cast<size_t>(-1) || il != 0) return -1;
  if (iconv(cd, nullptr, nullptr, &op, &ol) == static_cast<size_t>(-1)) return -1;
  return static_cast<long>(outSize - ol);
}

// One UTF-16 unit from a two-byte little-endian result, or 0.
char16_t UnitOf(const char* out, long size) {
  if (size != 2) return 0;
  return static_cast<char16_t>(static_cast<unsigned char>(out[0]) | (static_cast<unsigned char>(out[1]) << 8));
}

Table* Build(UINT cp) {
  const std::string name = IconvName(cp);
  if (name.empty()) return nullptr;
  iconv_t decode = iconv_open("UTF-16LE", name.c_str());
  if (decode == reinterpret_cast<iconv_t>(-1)) return nullptr;
  iconv_t encode = iconv_open(name.c_str(), "UTF-16LE");
  if (encode == reinterpret_cast<iconv_t>(-1)) {
    iconv_close(decode);
    return nullptr;
  }
  Table* t = new Table;
  t->dbcs = IsDoubleByte(cp);
  if (cp == 932) t->invalidUnit = 0x30FB;  // KATAKANA MIDDLE DOT, as on Windows
  char out[8];
  for (int b = 0; b < 256; ++b) {
    const char in = static_cast<char>(b);
    const char16_t unit = UnitOf(out, Convert(decode, &in, 1, out, sizeof out));
    if (unit || b == 0) {
      t->single[b] = unit;
      t->singleValid[b] = true;
    } else if (!t->dbcs) {
      t->single[b] = static_cast<char16_t>(b);
      t->singleValid[b] = true;
    }
  }
  if (t->dbcs) {
    t->pair.assign(0x10000, 0);
    for (int lead = 0x81; lead <= 0xFE; ++lead) {
      if (t->singleValid[lead]) continue;
      for (int trail = 0x21; trail <= 0xFE; ++trail) {
        const char in[2] = {static_cast<char>(lead), static_cast<char>(trail)};
        const char16_t unit = UnitOf(out, Convert(decode, in, 2, out, sizeof out));
        if (!unit) continue;
        t->pair[(lead << 8) | trail] = unit;
        t->lead[lead] = true;
      }
    }
  }
  // Whatever decodes must encode again: the first single byte, then the first pair.
  t->decodedFrom.assign(0x10000, 0);
  for (int b = 1; b < 256; ++b)
    if (t->singleValid[b] && t->single[b] && !t->decodedFrom[t->single[b]])
      t->decodedFrom[t->single[b]] = static_cast<uint16_t>(b);
  if (t->dbcs)
    for (uint32_t code = 0; code < 0x10000; ++code)
      if (const char16_t unit = t->pair[code]; unit && !t->decodedFrom[unit])
        t->decodedFrom[unit] = static_cast<uint16_t>(code);
  t->encoded.reset(new std::atomic<uint32_t>[0x10000]);
  for (uint32_t u = 0; u < 0x10000; ++u) t->encoded[u].store(0, std::memory_order_relaxed);
  t->encoded[0].store(kKnown, std::memory_order_relaxed);
  t->encode = encode;  // kept with the table for the process's life
  iconv_close(decode);
  return t;
}

// What iconv encodes one unit to, when those bytes are a character of the table;
// 0 otherwise. The caller holds the table's encodeMutex.
uint16_t IconvEncoding(const Table& t, char16_t u) {
  if (u >= 0xD800 && u <= 0xDFFF) return 0;
  char out[8];
  const char in[2] = {static_cast<char>(u & 0xFF), static_cast<char>(u >> 8)};
  const long n = Convert(t.encode, in, 2, out, sizeof out);
  const unsigned char b0 = static_cast<unsigned char>(out[0]);
  if (n == 1 && b0 != 0 && t.singleValid[b0]) return b0;  // a one-way mapping of iconv's too
  if (n == 2 && t.dbcs && t.lead[b0] && t.pair[(b0 << 8) | static_cast<unsigned char>(out[1])])
    return static_cast<uint16_t>((b0 << 8) | static_cast<unsigned char>(out[1]));
  return 0;
}

// The bytes a unit encodes to (one byte, or lead << 8 | trail); 0: unmappable.
uint16_t EncodingOf(Table& t, char16_t u) {
  uint32_t known = t.encoded[u].load(std::memory_order_acquire);
  if (!(known & kKnown)) {
    std::lock_guard<std::mutex> lock(t.encodeMutex);
    known = t.encoded[u].load(std::memory_order_relaxed);
    if (!(known & kKnown)) {
      uint16_t code = IconvEncoding(t, u);
      if (!code) code = t.decodedFrom[u];
      known = kKnown | code;
      t.encoded[u].store(known, std::memory_order_release);
    }
  }
  return static_cast<uint16_t>(known);
}

// The table of a code page, built on first use and kept for the process's life;
// null when the code page is not supported.
Table* TableFor(UINT cp) {
  thread_local UINT lastCodePage = 0;
  thread_local Table* lastTable = nullptr;
  if (lastTable && lastCodePage == cp) return lastTable;
  static std::mutex* mutex = new std::mutex;
  static std::map<UINT, Table*>* tables = new std::map<UINT, Table*>;
  std::lock_guard<std::mutex> lock(*mutex);
  auto it = tables->find(cp);
  if (it == tables->end()) it = tables->emplace(cp, Build(cp)).first;
  if (it->second) {
    lastCodePage = cp;
    lastTable = it->second;
  }
  return it->second;
}

bool Supported(UINT cp) { return cp == CP_UTF8 || TableFor(cp) != nullptr; }

// ---- locales -------------------------------------------------------------------------

struct LocaleCodePage {
  LCID locale;
  UINT codePage;
};
constexpr LocaleCodePage kLocaleCodePages[] = {
    {0x0411, 932}, {0x0804, 936}, {0x0412, 949}, {0x0404, 950}, {0x0419, 1251},
};

UINT ProcessCodePage() {
  static const UINT codePage = [] {
    const char* setting = std::getenv("VTSP_ANSI_CODEPAGE");
    if (!setting || !*setting) return UINT{1252};
    char* end = nullptr;
    const unsigned long value = std::strtoul(setting, &end, 10);
    if (*end == 0 && value > 0 && value < 0x10000 && value != CP_THREAD_ACP && Supported(static_cast<UINT>(value)))
      return static_cast<UINT>(value);
    std::fprintf(stderr, "VTSP_ANSI_CODEPAGE=%s is not a supported code page; using 1252\n", setting);
    return UINT{1252};
  }();
  return codePage;
}

thread_local LCID t_threadLocale = 0;  // 0: not set, the user default applies

UINT ThreadCodePage() {
  const LCID locale = GetThreadLocale() & 0xFFFF;
  for (const LocaleCodePage& e : kLocaleCodePages)
    if (e.locale == locale) return e.codePage;
  return ProcessCodePage();
}

UINT Resolve(UINT cp) {
  switch (cp) {
    case CP_ACP: return ProcessCodePage();
    case CP_THREAD_ACP: return ThreadCodePage();
    case CP_OEMCP: return IsDoubleByte(ProcessCodePage()) ? ProcessCodePage() : 437;
    default: return cp;
  }
}

// ---- conversion ----------------------------------------------------------------------

// Collects output units or bytes into a caller's buffer of `capacity` (0: count only).
template <class T>
struct Sink {
  T* buffer;
  size_t capacity;
  size_t count = 0;
  bool overflow = false;
  void put(T value) {
    if (capacity) {
      if (count < capacity)
        buffer[count] = value;
      else
        overflow = true;
    }
    ++count;
  }
};

int Fail(DWORD error) {
  SetLastError(error);
  return 0;
}

template <class T>
int Finish(const Sink<T>& sink) {
  if (sink.overflow) return Fail(ERROR_INSUFFICIENT_BUFFER);
  if (sink.count > 0x7FFFFFFF) return Fail(ERROR_INVALID_PARAMETER);
  return static_cast<int>(sink.count);
}

}  // namespace

extern "C" {

UINT GetACP(void) { return ProcessCodePage(); }

LCID GetSystemDefaultLCID(void) {
  const UINT cp = ProcessCodePage();
  for (const LocaleCodePage& e : kLocaleCodePages)
    if (e.codePage == cp) return e.locale;
  return 0x0409;
}

LCID GetUserDefaultLCID(void) { return GetSystemDefaultLCID(); }

LCID GetThreadLocale(void) { return t_threadLocale ? t_threadLocale : GetUserDefaultLCID(); }

BOOL SetThreadLocale(LCID Locale) {
  if (Locale == LOCALE_SYSTEM_DEFAULT)
    Locale = GetSystemDefaultLCID();
  else if (Locale == LOCALE_USER_DEFAULT)
    Locale = GetUserDefaultLCID();
  if ((Locale & 0x3FF) == 0 || (Locale >> 20) != 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  t_threadLocale = Locale;
  return TRUE;
}

int MultiByteToWideChar(UINT CodePage, DWORD dwFlags, LPCSTR lpMultiByteStr, int cbMultiByte, LPWSTR lpWideCharStr,
                        int cchWideChar) {
  if (!lpMultiByteStr || cbMultiByte == 0 || cbMultiByte < -1 || cchWideChar < 0 || (cchWideChar > 0 && !lpWideCharStr))
    return Fail(ERROR_INVALID_PARAMETER);
  const unsigned char* in = reinterpret_cast<const unsigned char*>(lpMultiByteStr);
  const size_t size = cbMultiByte == -1 ? std::strlen(lpMultiByteStr) + 1 : static_cast<size_t>(cbMultiByte);
  const bool strict = (dwFlags & MB_ERR_INVALID_CHARS) != 0;
  Sink<WCHAR> out{lpWideCharStr, static_cast<size_t>(cchWideChar)};
  bool invalid = false;

  const UINT cp = Resolve(CodePage);
  if (cp == CP_UTF8) {
    vt::utf::DecodeUtf8(in, size, [&](char32_t c, bool valid) {
      invalid |= !valid;
      vt::utf::EncodeUtf16(c, [&](char16_t u) { out.put(u); });
    });
  } else {
    const Table* t = TableFor(cp);
    if (!t) return Fail(ERROR_INVALID_PARAMETER);
    for (size_t i = 0; i < size; ++i) {
      const unsigned char b = in[i];
      if (t->singleValid[b]) {
        out.put(t->single[b]);
      } else if (t->lead[b] && i + 1 < size && t->pair[(b << 8) | in[i + 1]]) {
        out.put(t->pair[(b << 8) | in[i + 1]]);
        ++i;
      } else {
        invalid = true;  // the next byte, if any, is read anew
        out.put(t->invalidUnit);
      }
    }
  }
  if (invalid && strict) return Fail(ERROR_NO_UNICODE_TRANSLATION);
  return Finish(out);
}

int WideCharToMultiByte(UINT CodePage, DWORD dwFlags, LPCWSTR lpWideCharStr, int cchWideChar, LPSTR lpMultiByteStr,
                        int cbMultiByte, LPCSTR lpDefaultChar, LPBOOL lpUsedDefaultChar) {
  if (!lpWideCharStr || cchWideChar == 0 || cchWideChar < -1 || cbMultiByte < 0 || (cbMultiByte > 0 && !lpMultiByteStr))
    return Fail(ERROR_INVALID_PARAMETER);
  size_t size = static_cast<size_t>(cchWideChar);
  if (cchWideChar == -1) {
    size = 0;
    while (lpWideCharStr[size]) ++size;
    ++size;
  }
  Sink<char> out{lpMultiByteStr, static_cast<size_t>(cbMultiByte)};
  bool usedDefault = false;

  const UINT cp = Resolve(CodePage);
  if (cp == CP_UTF8) {
    bool invalid = false;
    vt::utf::DecodeUtf16(lpWideCharStr, size, [&](char32_t c, bool valid) {
      invalid |= !valid;
      vt::utf::EncodeUtf8(c, [&](unsigned char b) { out.put(static_cast<char>(b)); });
    });
    if (invalid && (dwFlags & kWcErrInvalidChars)) return Fail(ERROR_NO_UNICODE_TRANSLATION);
  } else {
    Table* t = TableFor(cp);
    if (!t) return Fail(ERROR_INVALID_PARAMETER);
    char fallback[2] = {'?', 0};
    size_t fallbackSize = 1;
    if (lpDefaultChar && lpDefaultChar[0]) {
      fallback[0] = lpDefaultChar[0];
      if (t->dbcs && t->lead[static_cast<unsigned char>(lpDefaultChar[0])] && lpDefaultChar[1]) {
        fallback[1] = lpDefaultChar[1];
        fallbackSize = 2;
      }
    }
    vt::utf::DecodeUtf16(lpWideCharStr, size, [&](char32_t c, bool) {
      const uint16_t code = c < 0x10000 ? EncodingOf(*t, static_cast<char16_t>(c)) : 0;
      if (code == 0 && c != 0) {
        usedDefault = true;
        for (size_t k = 0; k < fallbackSize; ++k) out.put(fallback[k]);
      } else if (code > 0xFF) {
        out.put(static_cast<char>(code >> 8));
        out.put(static_cast<char>(code & 0xFF));
      } else {
        out.put(static_cast<char>(code));
      }
    });
  }
  const int result = Finish(out);
  if (result && lpUsedDefaultChar) *lpUsedDefaultChar = usedDefault ? TRUE : FALSE;
  return result;
}

}  // extern "C"
