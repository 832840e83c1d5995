// How the file-access library accepts a path from a client (see VOLUMES.md).
#pragma once

#include <filesystem>
#include <string>

#include "storage/include/vtcfasv.h"

namespace vtcf {

// A path the library may work on, or the reason it may not.
struct CheckedPath {
  VTCF_RESULT result = VTCF_E_INVALIDARG;
  std::filesystem::path path;  // valid when result is VTCF_S_OK
  std::string reason;          // why it was refused, for people
};

// `pattern`: the last component may hold the wildcards * and ?.
CheckedPath CheckPath(const VTCF_WCHAR* text, size_t capacity, bool pattern = false);

// Whether the path lies in a folder holding the file ".vtcf-offline": a medium
// that is not there (a memory card taken out). Every call on such a path, and
// every transfer step from or to one, answers VTCF_E_NOT_READY.
bool OnOfflineMedium(const std::filesystem::path& path);

// Case-insensitive (ASCII) match of a name against a pattern of * and ?.
bool WildcardMatch(const std::u16string& pattern, const std::u16string& name);

// The UTF-16 form of a path's file name.
std::u16string FileNameUtf16(const std::filesystem::path& path);

}  // namespace vtcf
