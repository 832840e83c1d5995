/*
 * Decides whether author IDs, folder passwords and button function codes are acceptable, and
 * normalizes an author ID for storage. The functions keep no state and only return a verdict or
 * value; refusing, tracing and storing stay with the list classes. An author ID is checked first
 * and converted afterwards, and both steps strip trailing blanks through the same helper, so they
 * see the same text.
 */
#include "vdi/lists/list_rules.h"

#include <algorithm>
#include <iterator>

namespace vt::vdi::lists {
namespace {

// Returns a view into the caller's bytes, so it must not outlive them.
std::string_view WithoutTrailingBlanks(std::string_view text) noexcept {
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  return text;
}

bool IsAsciiLetterOrDigit(char c) noexcept {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

template <std::size_t N>
bool OneOf(BYTE value, const BYTE (&codes)[N]) noexcept {
  return std::find(std::begin(codes), std::end(codes), value) != std::end(codes);
}

}  // namespace

// A blank inside the ID still fails: "AB  " passes as "AB", "A B" does not.
bool IsProfileAuthorId(std::string_view ansi) noexcept {
  const std::string_view id = WithoutTrailingBlanks(ansi);
  return std::all_of(id.begin(), id.end(), [](char c) { return IsAsciiLetterOrDigit(c) || c == '_'; });
}

std::string StoredProfileAuthorId(std::string_view ansi) {
  std::string id(WithoutTrailingBlanks(ansi));
  for (char& c : id)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return id;
}

// The first failing check decides the result: 17 bytes with one above 0x7F give too_long.
password_check CheckPassword(std::string_view ansi, bool encrypted) noexcept {
  if (ansi.size() > kPasswordLimit) return password_check::too_long;
  // The cast matters where char is signed: such bytes would be negative and never reach 0x80.
  if (std::any_of(ansi.begin(), ansi.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; }))
    return password_check::not_ascii;
  if (encrypted && ansi.size() < kPasswordMinimum) return password_check::too_short;
  return password_check::ok;
}

std::size_t FieldTextLength(const BYTE* field, std::size_t width) noexcept {
  return static_cast<std::size_t>(std::find(field, field + width, BYTE{0}) - field);
}

bool IsNewModeFunction(BYTE value, ULONG version) noexcept {
  static constexpr BYTE kAlways[] = {0, 1, 4, 5, 6, 7, 15};
  static constexpr BYTE kLater[] = {18, 19, 50};
  if (OneOf(value, kAlways)) return true;
  // Equality is deliberate in effect: code 16 is accepted at 301 and drops out again at 302.
  if (version == kNewFunctionsVersion && value == 16) return true;
  return version >= kLaterFunctionsVersion && OneOf(value, kLater);
}

bool IsStopModeFunction(BYTE value, ULONG version) noexcept {
  static constexpr BYTE kAlways[] = {0, 1, 4, 6, 7, 8, 9, 12, 14, 15};
  static constexpr BYTE kLater[] = {2, 17, 18, 19, 50};
  if (OneOf(value, kAlways)) return true;
  if (version == kNewFunctionsVersion && value == 16) return true;
  return version >= kLaterFunctionsVersion && OneOf(value, kLater);
}

bool IsPlayModeFunction(BYTE value) noexcept {
  static constexpr BYTE kCodes[] = {0, 2, 4, 8, 9, 10, 12};
  return OneOf(value, kCodes);
}

bool IsButtonFunctionCode(BYTE value) noexcept {
  return value <= 9 || (value >= 20 && value <= 25) || (value >= 30 && value <= 38);
}

}  // namespace vt::vdi::lists
