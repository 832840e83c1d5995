// Typed reading of JSON documents with errors that name the file, the field and
// the reason (profiles and state files share it).
#pragma once

#include <array>
#include <initializer_list>
#include <set>
#include <nlohmann/json.hpp>
#include <string>

#include "standins/vtadcomsim/profile.h"

namespace vtsim {

using Json = nlohmann::json;

class JsonReader {
 public:
  explicit JsonReader(std::string file) : file_(std::move(file)) {}

  const std::string& file() const { return file_; }

  [[noreturn]] void Fail(const std::string& field, const std::string& reason) const {
    throw ProfileError(file_, field, reason);
  }

  // Parses a whole document; a syntax error names the line and column.
  Json Parse(const std::string& text) const;

  static std::string Join(const std::string& path, const std::string& key) {
    return path.empty() ? key : path + "." + key;
  }
  static std::string Index(const std::string& path, size_t i) { return path + "[" + std::to_string(i) + "]"; }

  // The member `key` of an object, or null when it is missing (an error when it
  // is required).
  const Json* Member(const Json& object, const std::string& path, const char* key, bool required) const;
  // Refuses members other than `allowed`: a misspelt name is an error, not a
  // silently ignored setting.
  void OnlyKeys(const Json& object, const std::string& path, std::initializer_list<const char*> allowed) const;

  const Json& Object(const Json& value, const std::string& path) const;
  const Json& Array(const Json& value, const std::string& path) const;
  // An unsigned number: a JSON number, or a string in decimal or "0x" hexadecimal.
  uint32_t Unsigned(const Json& value, const std::string& path, uint32_t max = 0xFFFFFFFFu) const;
  int32_t Signed(const Json& value, const std::string& path, int32_t min, int32_t max) const;
  std::string String(const Json& value, const std::string& path) const;
  // A device text: a string of at most `limit` UTF-16 characters.
  std::u16string Text(const Json& value, const std::string& path, uint32_t limit) const;
  bool Bool(const Json& value, const std::string& path) const;
  Bytes Hex(const Json& value, const std::string& path, size_t maxBytes) const;

  static const char* TypeName(const Json& value);

 private:
  std::string file_;
};

// The folder names of a profile or state file: an array (one per volume) of
// arrays of names, each at most `limit` characters.
std::vector<std::vector<std::u16string>> ParseFolderNames(const JsonReader& reader, const Json& value, uint32_t limit,
                                                          const std::string& path);

// Reads an "audio" object (kAudioValues by name, each up to its highest value) of a
// profile or state file at `path` into `values`; `written` (when given) learns the
// names it held, as "audio.<name>".
void ReadAudioValues(const JsonReader& r, const Json& object, const std::string& path,
                     std::array<uint32_t, kAudioValueCount>& values, std::set<std::string>* written = nullptr);
// The written audio values (all when `written` is null) as a JSON object.
Json AudioValuesJson(const std::array<uint32_t, kAudioValueCount>& values, const std::set<std::string>* written);

// Reads a "microphone" object of a state file (the kMicValues by name and
// "customButtons"), or of a profile (`factory` given: also the read-only members,
// into it); `written` (when given) learns what it held, as "microphone.<name>".
void ReadMicrophone(const JsonReader& r, const Json& object, const std::string& path,
                    std::array<uint32_t, kMicValueCount>& values, std::array<uint8_t, kMicButtons>& customButtons,
                    Microphone* factory, std::set<std::string>* written);
// The written microphone values (all when `written` is null) as a JSON object.
Json MicrophoneJson(const std::array<uint32_t, kMicValueCount>& values,
                    const std::array<uint8_t, kMicButtons>& customButtons, const std::set<std::string>* written);

}  // namespace vtsim
