// UTF-8 and UTF-16 coding shared by the portable string helpers (utf.cpp) and
// the Linux code-page functions (CP_UTF8). Header-only and private to the
// platform layer.
//
// Decoding follows the Unicode "maximal subpart" practice: every maximal prefix
// of a valid sequence that cannot be completed, and every byte that cannot start
// one, counts as one error (and becomes one U+FFFD where errors are replaced).
// Overlong forms, encoded surrogates and values above U+10FFFF are errors.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vt::utf {

inline constexpr char32_t kReplacement = 0xFFFD;

// Decodes bytes[0..size) and calls emit(code_point, valid) once per code point
// or error (valid == false, code_point == U+FFFD).
template <class Emit>
void DecodeUtf8(const unsigned char* bytes, size_t size, Emit&& emit) {
  size_t i = 0;
  while (i < size) {
    const unsigned char b = bytes[i];
    if (b < 0x80) {
      emit(static_cast<char32_t>(b), true);
      ++i;
      continue;
    }
    size_t need;
    char32_t cp;
    unsigned char lo = 0x80, hi = 0xBF;  // range of the second byte
    if (b >= 0xC2 && b <= 0xDF) {
      need = 1;
      cp = b & 0x1F;
    } else if (b >= 0xE0 && b <= 0xEF) {
      need = 2;
      cp = b & 0x0F;
      if (b == 0xE0) lo = 0xA0;  // no overlongs
      if (b == 0xED) hi = 0x9F;  // no surrogates
    } else if (b >= 0xF0 && b <= 0xF4) {
      need = 3;
      cp = b & 0x07;
      if (b == 0xF0) lo = 0x90;  // no overlongs
      if (b == 0xF4) hi = 0x8F;  // nothing above U+10FFFF
    } else {
      emit(kReplacement, false);
      ++i;
      continue;
    }
    size_t j = i + 1;
    bool ok = true;
    for (size_t k = 0; k < need; ++k, ++j) {
      const unsigned char lower = k == 0 ? lo : 0x80;
      const unsigned char upper = k == 0 ? hi : 0xBF;
      if (j >= size || bytes[j] < lower || bytes[j] > upper) {
        ok = false;
        break;
      }
      cp = (cp << 6) | (bytes[j] & 0x3F);
    }
    if (!ok) {
      emit(kReplacement, false);
      i = j;  // the maximal subpart is consumed; the offending byte starts anew
      continue;
    }
    emit(cp, true);
    i = j;
  }
}

// Decodes UTF-16 units[0..size) and calls emit(code_point, valid); an unpaired
// surrogate is an error (valid == false, code_point == U+FFFD).
template <class Unit, class Emit>
void DecodeUtf16(const Unit* units, size_t size, Emit&& emit) {
  for (size_t i = 0; i < size; ++i) {
    const char32_t u = static_cast<char16_t>(units[i]);
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < size) {
      const char32_t v = static_cast<char16_t>(units[i + 1]);
      if (v >= 0xDC00 && v <= 0xDFFF) {
        emit(0x10000 + ((u - 0xD800) << 10) + (v - 0xDC00), true);
        ++i;
        continue;
      }
    }
    if (u >= 0xD800 && u <= 0xDFFF)
      emit(kReplacement, false);
    else
      emit(u, true);
  }
}

// Appends the UTF-8 form of a code point (at most four bytes) through put(byte).
template <class Put>
void EncodeUtf8(char32_t cp, Put&& put) {
  if (cp < 0x80) {
    put(static_cast<unsigned char>(cp));
  } else if (cp < 0x800) {
    put(static_cast<unsigned char>(0xC0 | (cp >> 6)));
    put(static_cast<unsigned char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    put(static_cast<unsigned char>(0xE0 | (cp >> 12)));
    put(static_cast<unsigned char>(0x80 | ((cp >> 6) & 0x3F)));
    put(static_cast<unsigned char>(0x80 | (cp & 0x3F)));
  } else {
    put(static_cast<unsigned char>(0xF0 | (cp >> 18)));
    put(static_cast<unsigned char>(0x80 | ((cp >> 12) & 0x3F)));
    put(static_cast<unsigned char>(0x80 | ((cp >> 6) & 0x3F)));
    put(static_cast<unsigned char>(0x80 | (cp & 0x3F)));
  }
}

// Appends the UTF-16 form of a code point (one or two units) through put(unit).
template <class Put>
void EncodeUtf16(char32_t cp, Put&& put) {
  if (cp < 0x10000) {
    put(static_cast<char16_t>(cp));
  } else {
    cp -= 0x10000;
    put(static_cast<char16_t>(0xD800 + (cp >> 10)));
    put(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
  }
}

}  // namespace vt::utf
