// Internals of the registry of the Linux platform layer: the in-memory form of a
// hive and its .reg text form. Not part of the Windows API surface; used by
// registry*.cpp, by the COM runtime (VtRegistryGeneration) and by tests.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/linux/registry.h"
#include "platform/linux/wintypes.h"

namespace vtreg {

using U16 = std::u16string;
using U16View = std::u16string_view;

// ASCII-case-insensitive comparison, as key and value names compare.
bool EqualNoCase(U16View a, U16View b);
struct NoCaseHash {
  size_t operator()(U16View s) const noexcept;
};
struct NoCaseEqual {
  bool operator()(U16View a, U16View b) const noexcept { return EqualNoCase(a, b); }
};

struct Value {
  U16 name;  // empty: the key's default value
  DWORD type = 0;
  std::vector<BYTE> data;
};

// A key keeps its values and subkeys in the order they were created (the order
// of the file), which is also the order of enumeration. A key with many subkeys
// (CLSID, Software\Classes) also finds them by name through an index; subkeys
// are added and removed through the members below only, which keep it.
struct Key {
  U16 name;
  std::vector<Value> values;
  std::vector<std::unique_ptr<Key>> subkeys;

  Key* FindSubkey(U16View name) const;
  // The existing subkey of that name, else a new one appended last.
  Key* AddSubkey(U16View name, bool* created = nullptr);
  bool RemoveSubkey(U16View name);
  void ClearSubkeys();
  Value* FindValue(U16View name);
  bool RemoveValue(U16View name);
  bool Empty() const { return values.empty() && subkeys.empty(); }

  // Up to this many subkeys a search of the list is quicker than the index.
  static constexpr size_t kIndexFrom = 8;

 private:
  // Subkey by name (viewing the subkey's own name), once there are kIndexFrom.
  std::unordered_map<U16View, Key*, NoCaseHash, NoCaseEqual> index_;
};

// One root of a hive file: the name its sections start with, and the path under
// the hive's root key that the name stands for (HKEY_CLASSES_ROOT in HKLM.reg is
// Software\Classes).
struct RootName {
  U16View name;
  std::vector<U16View> prefix;
};

struct ParseProblem {
  int line = 0;
  std::string message;
};

struct ParseResult {
  std::unique_ptr<Key> root;
  std::vector<ParseProblem> problems;  // empty: every line was understood
};

// Reads a .reg file (UTF-16LE with BOM, UTF-8 with or without BOM). roots[0] is
// the hive's own root name; the others are accepted aliases. Lines that cannot be
// understood are reported in problems and leave out the values they define;
// everything else is loaded.
ParseResult ParseRegFile(std::string_view bytes, const std::vector<RootName>& roots);

// Writes a hive in the .reg format, UTF-8 without BOM, LF line ends; every key
// is written (also empty ones), in stored order, parents before children.
std::string SerializeRegFile(const Key& root, U16View rootName);

// How old the last comparison of a hive with its file may be before a read
// compares again. Changes made through the registry functions, by this process
// or another, are seen at once; this is for files replaced by other means.
constexpr int64_t kRegistryOutsideChangeMs = 100;

// Windows allows 512 levels of keys; deeper paths are refused so that nothing
// (parsing, writing, destruction) recurses without bound.
constexpr size_t kMaxDepth = 512;

}  // namespace vtreg

// A number that changes whenever the registry content this process sees changes,
// through a write of its own or of another process (see kRegistryOutsideChangeMs
// for files replaced by other means). Costs no system call when nothing changed:
// lets callers cache what they read.
uint64_t VtRegistryGeneration();
