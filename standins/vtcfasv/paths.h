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

// The state of the medium a path lies on, as marker files in one of the folders
// from the path up tell it (the nearest such folder counts): a medium that is not
// there (a memory card taken out), one that is write-protected, one that is full.
// The virtual recorder puts them into its card's volume folder; the markers begin
// with ".vtcf-", so searches never list them.
enum class Medium { Ready, Offline, Protected, Full };
inline constexpr char kOfflineMarker[] = ".vtcf-offline";
inline constexpr char kProtectedMarker[] = ".vtcf-protected";
inline constexpr char kFullMarker[] = ".vtcf-full";
Medium MediumOf(const std::filesystem::path& path);

// Whether the path lies on a medium that is not there: every call on such a path,
// and every transfer step from or to one, answers VTCF_E_NOT_READY.
inline bool OnOfflineMedium(const std::filesystem::path& path) { return MediumOf(path) == Medium::Offline; }

// Whether a write may change `path`: VTCF_S_OK, VTCF_E_NOT_READY (the medium is
// not there), VTCF_E_WRITE_PROTECT (it is write-protected: no write at all) or,
// when the write needs room (a new file, more bytes), VTCF_E_DISK_FULL (it is
// full). What needs no room (a delete, a write within a file's size) goes on a full
// medium.
VTCF_RESULT CheckWrite(const std::filesystem::path& path, bool needsRoom);
// For people: why the medium of `path` refused a write (a result of CheckWrite).
std::string MediumText(VTCF_RESULT refusal, const std::filesystem::path& path);

// Case-insensitive (ASCII) match of a name against a pattern of * and ?.
bool WildcardMatch(const std::u16string& pattern, const std::u16string& name);

// The UTF-16 form of a path's file name.
std::u16string FileNameUtf16(const std::filesystem::path& path);

}  // namespace vtcf
