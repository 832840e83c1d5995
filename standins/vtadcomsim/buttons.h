// The hardware buttons of the virtual devices and how a button event travels
// (VTSP_HID_EnableButtonNotification). Shared with `vtsp watch`, which names the
// buttons of the events it receives.
//
// An event is four 32-bit values:
//   value 1  the button's code (below; never 0)
//   value 2  the device's button type in the high 16 bits, the button's code in
//            the low 16 bits
//   value 3  0 for a single press or release; a burst numbers its events from
//            its first value 3 on
//   value 4  bit 1 (0x2) set while the button is down: 2 pressed, 0 released
// `vtsp sim event` sends any four values as they are.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace vtsim {

struct ButtonName {
  const char* name;
  uint32_t code;
};

inline constexpr ButtonName kButtons[] = {
    {"RECORD", 1},  {"PLAY", 2},  {"STOP", 3},  {"FF", 4},   {"REW", 5},      {"INDEX", 6},
    {"EOL", 7},     {"INSERT", 8}, {"F1", 9},   {"F2", 10},  {"F3", 11},      {"F4", 12},
    {"TRIGGER", 13}, {"LEFT", 14}, {"RIGHT", 15}, {"SLIDE", 16},
};

inline constexpr uint32_t kButtonDown = 0x2;  // value 4: the button is down

inline std::optional<uint32_t> ButtonCode(std::string_view name) {
  for (const auto& b : kButtons)
    if (name == b.name) return b.code;
  return std::nullopt;
}

inline const char* ButtonNameOf(uint32_t code) {
  for (const auto& b : kButtons)
    if (code == b.code) return b.name;
  return nullptr;
}

struct ButtonValues {
  uint32_t v1, v2, v3, v4;
};

inline ButtonValues PressValues(uint32_t buttonType, uint32_t code, bool pressed) {
  return {code, (buttonType << 16) | (code & 0xFFFF), 0, pressed ? kButtonDown : 0u};
}

}  // namespace vtsim
