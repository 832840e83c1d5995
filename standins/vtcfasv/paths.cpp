/*
 * Turns a client's UTF-16 path into a filesystem path that has passed a chain of checks, and tells
 * what the medium below a path allows. CheckPath judges the text first (characters, code page,
 * components), then looks at the disk for symbolic links, and last asks for the medium. The
 * medium's state is read from marker files at every call and never cached, so an answer holds only
 * for that moment. CheckWrite turns the state into a result code and MediumText turns that code
 * into words. WildcardMatch and FileNameUtf16 work on names alone and touch no disk.
 */
#include "standins/vtcfasv/paths.h"

#include <array>
#include <cstring>
#include <system_error>
#include <vector>

#include "platform/win32.h"

#ifndef _WIN32
#  include <sys/stat.h>
#endif

namespace fs = std::filesystem;

namespace vtcf {
namespace {

CheckedPath Refuse(std::string reason) {
  // The result keeps its default, VTCF_E_INVALIDARG, so every refusal of CheckPath made here
  // carries that code and an empty path; only the reason differs.
  CheckedPath c;
  c.reason = std::move(reason);
  return c;
}

bool IsSeparator(char16_t c) { return c == u'/' || c == u'\\'; }

char16_t Upper(char16_t c) { return c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - 32) : c; }

// Characters that a best-fit conversion to an ANSI code page can turn into a path
// character (a separator, a dot, a colon, a wildcard or a quote), and the
// fullwidth forms generally.
bool IsBestFitHazard(char16_t c) {
  // These are the ASCII characters from '!' to '~' moved up by 0xFEE0: 0xFF0F, for example, is
  // 0x2F, the slash.
  if (c >= 0xFF01 && c <= 0xFF5E) return true;  // fullwidth ASCII
  static constexpr char16_t kHazards[] = {0x2215, 0x2044, 0x29F5, 0x29F8, 0x29F9, 0xFE68, 0xFE52, 0xFE55, 0x2024,
                                          0x2025, 0xA789, 0x02D0, 0x0589, 0x2236, 0x2032, 0x2033, 0x02BA, 0x02DD};
  for (char16_t h : kHazards)
    if (c == h) return true;
  return false;
}

// Names that Windows maps to devices, with or without an extension.
bool IsDeviceName(const std::u16string& component) {
  // Only the text before the first dot or colon counts, in capitals and without trailing spaces:
  // "con .txt" gives "CON " and then "CON", which is a device.
  std::u16string base;
  for (char16_t c : component) {
    if (c == u'.' || c == u':') break;
    base.push_back(Upper(c));
  }
  while (!base.empty() && base.back() == u' ') base.pop_back();
  static const char16_t* kNames[] = {u"CON", u"PRN", u"AUX", u"NUL", u"CONIN$", u"CONOUT$", u"CLOCK$"};
  for (const char16_t* n : kNames)
    if (base == n) return true;
  if (base.size() == 4 && (base.compare(0, 3, u"COM") == 0 || base.compare(0, 3, u"LPT") == 0)) {
    const char16_t d = base[3];
    // Windows also takes the superscript digits one, two and three (0xB9, 0xB2, 0xB3) as port
    // numbers, so they are refused like the plain digits.
    if ((d >= u'0' && d <= u'9') || d == 0xB9 || d == 0xB2 || d == 0xB3) return true;
  }
  return false;
}

// The text as the ANSI code page holds it, without best fit: false when a
// character would be lost or changed.
bool SurvivesAnsi(const std::u16string& text) {
  if (text.empty()) return true;
  const LPCWSTR wide = reinterpret_cast<LPCWSTR>(text.c_str());
  BOOL usedDefault = FALSE;
  // This first call only measures; usedDefault already tells of a character that the code page
  // lacks.
  const int n = WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, wide, static_cast<int>(text.size()), nullptr, 0,
                                    nullptr, &usedDefault);
  if (n <= 0 || usedDefault) return false;
  std::string ansi(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, wide, static_cast<int>(text.size()), ansi.data(), n, nullptr,
                      &usedDefault);
  if (usedDefault) return false;
  // The way back catches a character that changed without the default character being used. The
  // length is compared first, so the buffer below has exactly the size of the original text.
  const int back = MultiByteToWideChar(CP_ACP, 0, ansi.data(), n, nullptr, 0);
  if (back != static_cast<int>(text.size())) return false;
  std::u16string round(static_cast<size_t>(back), u'\0');
  MultiByteToWideChar(CP_ACP, 0, ansi.data(), n, reinterpret_cast<LPWSTR>(round.data()), back);
  return round == text;
}

fs::path ToPath(const std::u16string& text) {
#ifdef _WIN32
  return fs::path(std::wstring(text.begin(), text.end()));
#else
  std::string utf8;
  for (size_t i = 0; i < text.size(); ++i) {
    uint32_t c = text[i];
    // Joins a surrogate pair: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600, written
    // below as F0 9F 98 80. The second half is not tested here; CheckPath has refused broken pairs
    // before it calls this.
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size()) c = 0x10000 + ((c - 0xD800) << 10) + (text[++i] - 0xDC00);
    if (c < 0x80) {
      utf8.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
      utf8.push_back(static_cast<char>(0xC0 | (c >> 6)));
      utf8.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
      utf8.push_back(static_cast<char>(0xE0 | (c >> 12)));
      utf8.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      utf8.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
      utf8.push_back(static_cast<char>(0xF0 | (c >> 18)));
      utf8.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
      utf8.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      utf8.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
  }
  return fs::path(utf8);
#endif
}

}  // namespace

CheckedPath CheckPath(const VTCF_WCHAR* text, size_t capacity, bool pattern) {
  if (text == nullptr) return Refuse("no path");
  std::u16string s;
  for (size_t i = 0;; ++i) {
    // Tested before text[i] is read, so a buffer without a terminator is not read past its end.
    // The terminator counts: 259 characters need a capacity of 260.
    if (i >= capacity) return Refuse("the path is longer than its buffer");
    if (text[i] == 0) break;
    s.push_back(static_cast<char16_t>(text[i]));
  }
  if (s.empty()) return Refuse("an empty path");
  for (size_t i = 0; i < s.size(); ++i) {
    const char16_t c = s[i];
    if (c < 0x20 || c == 0x7F) return Refuse("a control character");
    if (c >= 0xD800 && c <= 0xDBFF) {
      if (i + 1 >= s.size() || s[i + 1] < 0xDC00 || s[i + 1] > 0xDFFF) return Refuse("a broken surrogate pair");
      ++i;
    } else if (c >= 0xDC00 && c <= 0xDFFF) {
      return Refuse("a broken surrogate pair");
    } else if (IsBestFitHazard(c)) {
      return Refuse("a character that an ANSI conversion turns into another");
    }
  }
  if (!SurvivesAnsi(s)) return Refuse("a character the ANSI code page cannot hold");

  // Absolute: "/..." here, "X:\..." on Windows (both separators accepted).
  size_t at = 0;
  std::u16string root;
#ifdef _WIN32
  if (s.size() < 3 || !((Upper(s[0]) >= u'A' && Upper(s[0]) <= u'Z') && s[1] == u':' && IsSeparator(s[2])))
    return Refuse("not an absolute path with a drive letter");
  root = s.substr(0, 2) + u"\\";
  at = 3;
#else
  if (!IsSeparator(s[0])) return Refuse("not an absolute path");
  root = u"/";
  at = 1;
#endif
  std::vector<std::u16string> components;
  // The bound is <= so that a trailing separator yields one empty last part, which is accepted:
  // "/a/" gives the component "a" alone, while "/a//b" is refused for its empty middle part. After
  // the last part `at` is size + 1 and the loop ends.
  while (at <= s.size()) {
    size_t end = at;
    while (end < s.size() && !IsSeparator(s[end])) ++end;
    std::u16string part = s.substr(at, end - at);
    const bool last = end >= s.size();
    if (part.empty()) {
      if (!last) return Refuse("an empty path component");
    } else {
      if (part == u"." || part == u"..") return Refuse("a '.' or '..' component");
      if (part.back() == u'.' || part.back() == u' ') return Refuse("a component ending in a dot or a space");
      if (IsDeviceName(part)) return Refuse("a device name");
      for (char16_t c : part) {
        if (c == u':' || c == u'<' || c == u'>' || c == u'"' || c == u'|')
          return Refuse("a character that names cannot hold");
        if ((c == u'*' || c == u'?') && !(pattern && last)) return Refuse("a wildcard outside a search pattern");
      }
      components.push_back(std::move(part));
    }
    at = end + 1;
  }

  // No component may be a symbolic link: a name never leads out of the folder
  // it names.
  fs::path path = ToPath(root);
  for (size_t i = 0; i < components.size(); ++i) {
    path /= ToPath(components[i]);
    // The last component of a pattern names no single file, so it is joined to the path but not
    // looked up.
    if (pattern && i + 1 == components.size()) break;
    std::error_code ec;
    // Looks at the entry itself without following it. Going from the root down means that the
    // folders above have already passed the same test.
    const fs::file_status st = fs::symlink_status(path, ec);
    // A name that does not exist yet passes, since the path may be that of a file to be created.
    if (ec || st.type() == fs::file_type::not_found) continue;
    if (st.type() == fs::file_type::symlink) return Refuse("a symbolic link");
  }
  CheckedPath ok;
  ok.path = std::move(path);
  if (OnOfflineMedium(ok.path)) {
    ok.result = VTCF_E_NOT_READY;
    ok.reason = "the medium is not there";
    return ok;
  }
  ok.result = VTCF_S_OK;
  return ok;
}

// Whether a file of that name is there: one system call, no allocation (the
// media are asked for every level of a path at every step of a transfer).
bool MarkerThere(const fs::path::string_type& name) {
#ifdef _WIN32
  return GetFileAttributesW(name.c_str()) != INVALID_FILE_ATTRIBUTES;
#else
  struct stat st;
  return ::lstat(name.c_str(), &st) == 0;
#endif
}

Medium MediumOf(const fs::path& path) {
  using Text = fs::path::string_type;
  // The order decides when one folder holds several markers: offline wins over protected, and
  // protected over full.
  static const struct {
    Text name;
    Medium medium;
  } kMarkers[] = {{fs::path(kOfflineMarker).native(), Medium::Offline},
                  {fs::path(kProtectedMarker).native(), Medium::Protected},
                  {fs::path(kFullMarker).native(), Medium::Full}};
  const auto separator = [](fs::path::value_type c) { return c == '/' || c == '\\'; };
  Text folder = path.native(), probe;
  for (;;) {
    // The path itself is tried as a folder first, then each parent. "/card/a.dss" is probed as
    // "/card/a.dss/", "/card/" and "/"; below a plain file no marker can exist, so that probe
    // simply finds nothing.
    probe = folder;
    if (probe.empty() || !separator(probe.back())) probe.push_back(fs::path::preferred_separator);
    const size_t base = probe.size();
    for (const auto& m : kMarkers) {
      probe.resize(base);
      probe += m.name;
      if (MarkerThere(probe)) return m.medium;
    }
    // One level up; the root ("/", "X:") is the last.
    size_t end = folder.size();
    while (end > 1 && separator(folder[end - 1])) --end;
    size_t cut = end;
    while (cut > 0 && !separator(folder[cut - 1])) --cut;
    if (cut == 0) return Medium::Ready;
    while (cut > 1 && separator(folder[cut - 1])) --cut;
    // Nothing was cut off, so this was the root "/"; without this return the loop would probe it
    // for ever.
    if (cut >= end) return Medium::Ready;
    folder.resize(cut);
  }
}

VTCF_RESULT CheckWrite(const fs::path& path, bool needsRoom) {
  switch (MediumOf(path)) {
    case Medium::Offline: return VTCF_E_NOT_READY;
    case Medium::Protected: return VTCF_E_WRITE_PROTECT;
    case Medium::Full: return needsRoom ? VTCF_E_DISK_FULL : VTCF_S_OK;
    case Medium::Ready: break;
  }
  return VTCF_S_OK;
}

std::string MediumText(VTCF_RESULT refusal, const fs::path& path) {
  const std::string where = "the medium of " + path.string();
  switch (refusal) {
    case VTCF_E_NOT_READY: return where + " is not there (a card taken out?)";
    case VTCF_E_WRITE_PROTECT: return where + " is write-protected";
    case VTCF_E_DISK_FULL: return where + " is full";
    default: return where + " takes no write";
  }
}

bool WildcardMatch(const std::u16string& pattern, const std::u16string& name) {
  // `star` is the place of the last * in the pattern and `mark` the place in the name up to which
  // that * has swallowed text. On a mismatch the * takes one more character and matching resumes
  // behind it. For "*.dss" and "a.b.dss" the first dot fails at 'b', the * grows to "a.b", and the
  // rest fits.
  size_t p = 0, n = 0, star = std::u16string::npos, mark = 0;
  while (n < name.size()) {
    if (p < pattern.size() && (pattern[p] == u'?' || Upper(pattern[p]) == Upper(name[n]))) {
      ++p;
      ++n;
    } else if (p < pattern.size() && pattern[p] == u'*') {
      star = p++;
      mark = n;
    } else if (star != std::u16string::npos) {
      p = star + 1;
      n = ++mark;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == u'*') ++p;
  // Stars left over match nothing at all, so "a*" accepts "a"; a left-over ? still needs a
  // character and fails.
  return p == pattern.size();
}

std::u16string FileNameUtf16(const fs::path& path) {
  const std::u16string s = path.filename().u16string();
  return s;
}

}  // namespace vtcf
