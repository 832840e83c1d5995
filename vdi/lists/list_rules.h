// The rules of the list classes that are plain functions of their values: the
// author ID of a profile, the folder password, the function codes the button
// lists accept, and the "every entry below the count is named" check.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/win32.h"

namespace vt::vdi::lists {

// ---- author profiles ----------------------------------------------------------------------

// Trailing blanks ignored; every other byte an ASCII letter, digit or '_'.
bool IsProfileAuthorId(std::string_view ansi) noexcept;
// What the entry stores: the text without its trailing blanks, in upper case.
std::string StoredProfileAuthorId(std::string_view ansi);

// ---- folder encryption ---------------------------------------------------------------------

inline constexpr std::size_t kPasswordLimit = 16;    // bytes of text in the 18-byte field
inline constexpr std::size_t kPasswordMinimum = 4;   // bytes an encrypted folder's password needs

enum class password_check : uint8_t {
  ok,
  too_long,   // more than kPasswordLimit bytes ("2")
  not_ascii,  // a byte of 0x80 or above ("3")
  too_short,  // the folder is (to be) encrypted and the password is shorter than kPasswordMinimum ("4")
};
// The password put's checks, in their order; `encrypted`: the pending flag is 1.
password_check CheckPassword(std::string_view ansi, bool encrypted) noexcept;

// The length of the zero-terminated text in a fixed field (the field's width when
// it holds no zero byte).
std::size_t FieldTextLength(const BYTE* field, std::size_t width) noexcept;

// ---- function buttons ----------------------------------------------------------------------

inline constexpr ULONG kNewFunctionsVersion = 301;    // the setting record's version with code 16 only
inline constexpr ULONG kLaterFunctionsVersion = 302;  // from here on: 18, 19, 50 (and 2, 17 in stop mode)

bool IsNewModeFunction(BYTE value, ULONG version) noexcept;
bool IsStopModeFunction(BYTE value, ULONG version) noexcept;
bool IsPlayModeFunction(BYTE value) noexcept;

// ---- customizable buttons -----------------------------------------------------------------

// 0..9, 20..25 and 30..38.
bool IsButtonFunctionCode(BYTE value) noexcept;

// ---- entry counts ----------------------------------------------------------------------------

// Whether every entry number below `count` names an entry: entry i < slots with
// named(i). An entry number at or beyond the slots that exist counts as unnamed;
// nothing past the last slot is asked.
template <class Named>
bool EveryEntryNamed(std::size_t count, std::size_t slots, Named&& named) {
  for (std::size_t i = 0; i < count; ++i)
    if (i >= slots || !named(i)) return false;
  return true;
}

}  // namespace vt::vdi::lists
