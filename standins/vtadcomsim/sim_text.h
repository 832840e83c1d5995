// Small text helpers of the virtual recorder: UTF-8 / UTF-16, hexadecimal bytes,
// numbers in commands, paths, bounded copies into caller buffers.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "plugins/include/vtsp_plugin.h"

namespace vtsim {

using Bytes = std::vector<uint8_t>;

// Strict conversions; invalid sequences and unpaired surrogates become U+FFFD.
std::u16string Utf8ToUtf16(std::string_view text);
std::string Utf16ToUtf8(std::u16string_view text);
// True when `text` is well-formed UTF-8.
bool IsValidUtf8(std::string_view text);

// "0a 1B ff" (whitespace anywhere between bytes) -> bytes; nullopt on a bad digit
// or an odd digit count.
std::optional<Bytes> ParseHex(std::string_view text);
std::string FormatHex(const uint8_t* data, size_t size);

// A 32-bit unsigned number written in decimal or with a 0x prefix.
std::optional<uint32_t> ParseU32(std::string_view text);

std::filesystem::path PathFromUtf8(std::string_view text);
std::string PathToUtf8(const std::filesystem::path& path);

// Copies `text` (UTF-8, cut to capacity - 1 bytes at a character boundary) with a
// terminator into `buffer`; `length` (optional) receives the full length.
void CopyOut(std::string_view text, char* buffer, uint32_t capacity, uint32_t* length);

// The text of a plug-in text argument: `length` characters, ended early by a
// zero character.
std::u16string FromPluginText(const VTSP_WCHAR* text, uint32_t length);

}  // namespace vtsim
