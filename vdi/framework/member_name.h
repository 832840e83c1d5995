// A member name as a template argument: member<"get_Volume">(...) and
// method<"GetIconData"> name one vtable member at compile time.
#pragma once

#include <algorithm>
#include <cstddef>
#include <string_view>

namespace vt::vdi {

template <std::size_t N>
struct member_name {
  char text[N]{};
  constexpr member_name(const char (&s)[N]) noexcept { std::copy_n(s, N, text); }
  constexpr std::string_view view() const noexcept { return {text, N - 1}; }
  constexpr bool operator==(std::string_view other) const noexcept { return view() == other; }
};

// The tag a class's special member is chosen by:
//   HRESULT on(method<"GetIconData">, BYTE* arVal);
template <member_name N>
struct method {
  static constexpr std::string_view name = N.view();
  static constexpr const char* text = N.text;
};

}  // namespace vt::vdi
