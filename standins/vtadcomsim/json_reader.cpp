/*
 * Turns JSON text into checked values. Parse builds the tree; a typed reader then takes one node
 * and the path that names it, and returns a checked value or passes path and message to Fail. Code
 * after a Fail call relies on Fail not returning. ReadAudioValues and ReadMicrophone match an
 * object's keys against name tables and fill arrays in table order; AudioValuesJson and
 * MicrophoneJson turn such arrays back into objects. The optional `written` set links the two
 * directions: readers add names under "audio." or "microphone.", and writers given a set put out
 * only those.
 */
#include "standins/vtadcomsim/json_reader.h"

#include <cmath>
#include <cstdio>

#include <algorithm>
#include <cstring>

namespace vtsim {

Json JsonReader::Parse(const std::string& text) const {
  // Nesting deeper than any profile needs is refused before parsing, so that no
  // document can exhaust the stack.
  constexpr int kMaxDepth = 64;
  int depth = 0;
  // Brackets inside strings do not count. An escaped quote must not end the string: in "a\"[" the
  // bracket is still text.
  bool inString = false, escaped = false;
  for (char c : text) {
    if (inString) {
      if (escaped) escaped = false;
      else if (c == '\\') escaped = true;
      else if (c == '"') inString = false;
    } else if (c == '"') {
      inString = true;
    } else if (c == '[' || c == '{') {
      // Counts before comparing, so 64 nested levels pass and the 65th fails.
      if (++depth > kMaxDepth) Fail("(document)", "nested deeper than " + std::to_string(kMaxDepth) + " levels");
    } else if (c == ']' || c == '}') {
      // The kinds of bracket are not matched, and a stray closing one can take depth below 0.
      // Json::parse refuses such text at that bracket, before anything nested after it.
      --depth;
    }
  }
  try {
    return Json::parse(text);
  } catch (const Json::exception& e) {
    // A syntax error or a number the reader cannot hold ("[json.exception.parse_error.101]
    // parse error at line 3, column 7: ...", "[json.exception.out_of_range.406] number
    // overflow ..."), without its tag.
    std::string message = e.what();
    if (auto close = message.find("] "); close != std::string::npos) message.erase(0, close + 2);
    Fail("(document)", message);
  }
}

const char* JsonReader::TypeName(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::object: return "an object";
    case Json::value_t::array: return "an array";
    case Json::value_t::string: return "a string";
    case Json::value_t::boolean: return "true or false";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned: return "a whole number";
    case Json::value_t::number_float: return "a number with a fraction";
    default: return "binary data";
  }
}

// Returns a pointer into `object`, good only while that tree lives unchanged. A member that is
// present but null gives a pointer to the null value; only an absent key gives nullptr.
const Json* JsonReader::Member(const Json& object, const std::string& path, const char* key, bool required) const {
  auto it = object.find(key);
  if (it == object.end()) {
    if (required) Fail(Join(path, key), "missing");
    return nullptr;
  }
  return &*it;
}

void JsonReader::OnlyKeys(const Json& object, const std::string& path,
                          std::initializer_list<const char*> allowed) const {
  for (auto it = object.begin(); it != object.end(); ++it) {
    bool known = std::any_of(allowed.begin(), allowed.end(), [&](const char* k) { return it.key() == k; });
    if (!known) {
      std::string list;
      for (const char* k : allowed) list += std::string(list.empty() ? "" : ", ") + k;
      Fail(Join(path, it.key()), "unknown field (known here: " + list + ")");
    }
  }
}

const Json& JsonReader::Object(const Json& value, const std::string& path) const {
  if (!value.is_object()) Fail(path, std::string("expected an object, found ") + TypeName(value));
  return value;
}

const Json& JsonReader::Array(const Json& value, const std::string& path) const {
  if (!value.is_array()) Fail(path, std::string("expected an array, found ") + TypeName(value));
  return value;
}

namespace {
// What a number field holds instead: a number written with a fraction or an
// exponent ("1e30") is named by its value, and whether it is whole.
std::string Found(const Json& value) {
  if (!value.is_number_float()) return std::string("found ") + JsonReader::TypeName(value);
  const double v = value.get<double>();
  char text[40];
  std::snprintf(text, sizeof text, "%g", v);
  // Infinity equals its own floor, hence the isfinite test. 1e30 gives "found 1e+30, which is out
  // of range", and 1.5 gives "found 1.5, a number with a fraction".
  if (std::isfinite(v) && std::floor(v) == v) return std::string("found ") + text + ", which is out of range";
  return std::string("found ") + text + ", a number with a fraction";
}
}  // namespace

uint32_t JsonReader::Unsigned(const Json& value, const std::string& path, uint32_t max) const {
  const std::string expected = "expected a whole number from 0 to " + std::to_string(max);
  // 64 bits wide so that the range test sees the value uncut: 4294967296 narrowed to 32 bits would
  // be 0 and pass.
  uint64_t v = 0;
  // The order of the branches matters, because the library calls an unsigned number an integer
  // too. The parser stores whole numbers without a minus sign as unsigned, so from parsed text the
  // next branch sees only those written with one, and -5 fails there with its value in the
  // message.
  if (value.is_number_unsigned()) {
    v = value.get<uint64_t>();
  } else if (value.is_number_integer()) {
    Fail(path, expected + ", found " + std::to_string(value.get<int64_t>()));
  } else if (value.is_string()) {
    // JSON has no hexadecimal numbers, so strings are accepted for them; the result still goes
    // through the range test below.
    auto parsed = ParseU32(value.get<std::string>());
    if (!parsed) Fail(path, expected + " (decimal or 0x hexadecimal), found \"" + value.get<std::string>() + "\"");
    v = *parsed;
  } else {
    Fail(path, expected + ", " + Found(value));
  }
  if (v > max) Fail(path, expected + ", found " + std::to_string(v));
  return static_cast<uint32_t>(v);
}

int32_t JsonReader::Signed(const Json& value, const std::string& path, int32_t min, int32_t max) const {
  const std::string expected = "expected a whole number from " + std::to_string(min) + " to " + std::to_string(max);
  if (!value.is_number_integer()) Fail(path, expected + ", " + Found(value));
  // Above INT64_MAX a plain cast would wrap: 18446744073709551615 would become -1 and pass a range
  // of -10 to 10. Clamped, it exceeds every int32_t maximum and fails, with 9223372036854775807 in
  // the message.
  int64_t v = value.is_number_unsigned() ? static_cast<int64_t>(std::min<uint64_t>(value.get<uint64_t>(), INT64_MAX))
                                         : value.get<int64_t>();
  if (v < min || v > max) Fail(path, expected + ", found " + std::to_string(v));
  return static_cast<int32_t>(v);
}

std::string JsonReader::String(const Json& value, const std::string& path) const {
  if (!value.is_string()) Fail(path, std::string("expected a string, found ") + TypeName(value));
  return value.get<std::string>();
}

std::u16string JsonReader::Text(const Json& value, const std::string& path, uint32_t limit) const {
  std::u16string text = Utf8ToUtf16(String(value, path));
  if (text.find(u'\0') != std::u16string::npos) Fail(path, "contains a zero character");
  // Counts UTF-16 units, so a character outside the basic plane counts twice: three of them make 6
  // and exceed a limit of 5.
  if (text.size() > limit)
    Fail(path, "longer than " + std::to_string(limit) + " characters (" + std::to_string(text.size()) + ")");
  return text;
}

bool JsonReader::Bool(const Json& value, const std::string& path) const {
  if (!value.is_boolean()) Fail(path, std::string("expected true or false, found ") + TypeName(value));
  return value.get<bool>();
}

Bytes JsonReader::Hex(const Json& value, const std::string& path, size_t maxBytes) const {
  auto bytes = ParseHex(String(value, path));
  if (!bytes) Fail(path, "expected hexadecimal bytes (pairs of digits, spaces between bytes allowed)");
  if (bytes->size() > maxBytes)
    Fail(path, "holds " + std::to_string(bytes->size()) + " bytes, at most " + std::to_string(maxBytes) + " fit");
  return *bytes;
}

// Only the slots named in the object change; the others keep what the caller put there. Values are
// stored as they are read, so when a later key fails the earlier ones have already been replaced.
void ReadAudioValues(const JsonReader& r, const Json& object, const std::string& path,
                     std::array<uint32_t, kAudioValueCount>& values, std::set<std::string>* written) {
  r.Object(object, path);
  for (auto it = object.begin(); it != object.end(); ++it) {
    size_t i = 0;
    while (i < kAudioValueCount && it.key() != kAudioValues[i].name) ++i;
    if (i == kAudioValueCount) {
      std::string names;
      for (const AudioValue& a : kAudioValues) names += std::string(names.empty() ? "" : ", ") + a.name;
      r.Fail(JsonReader::Join(path, it.key()), "not an audio value (expected one of " + names + ")");
    }
    values[i] = r.Unsigned(it.value(), JsonReader::Join(path, it.key()), kAudioValues[i].max);
    if (written != nullptr) written->insert(std::string("audio.") + kAudioValues[i].name);
  }
}

Json AudioValuesJson(const std::array<uint32_t, kAudioValueCount>& values, const std::set<std::string>* written) {
  Json out = Json::object();
  for (size_t i = 0; i < kAudioValueCount; ++i)
    if (written == nullptr || written->count(std::string("audio.") + kAudioValues[i].name))
      out[kAudioValues[i].name] = values[i];
  return out;
}

namespace {

// A list of byte codes, at most `most` of them.
std::vector<uint8_t> ByteList(const JsonReader& r, const Json& value, const std::string& path, size_t most) {
  // Must come before size(), which also answers for other types: an object would give its member
  // count, and a string 1.
  r.Array(value, path);
  if (value.size() > most) r.Fail(path, "more than " + std::to_string(most) + " entries");
  std::vector<uint8_t> out;
  for (size_t i = 0; i < value.size(); ++i)
    out.push_back(static_cast<uint8_t>(r.Unsigned(value[i], JsonReader::Index(path, i), 255)));
  return out;
}

// A value per button (0 to 25); buttons the list leaves out are 0.
std::array<uint8_t, kMicButtons> ButtonList(const JsonReader& r, const Json& value, const std::string& path) {
  std::array<uint8_t, kMicButtons> out{};
  const std::vector<uint8_t> list = ByteList(r, value, path + " (one value per button 0 to 25)", kMicButtons);
  // Fits because ByteList refuses more than kMicButtons entries. The list [1, 2] sets buttons 0
  // and 1 and leaves the rest 0.
  std::copy(list.begin(), list.end(), out.begin());
  return out;
}

// Shared by the reader, its error text and the writer, so the key stays the same in all three.
const char kCustomButtons[] = "customButtons";

}  // namespace

// A null `factory` means the object is not from a profile, and the read-only names are refused.
// Otherwise their values go to `factory`, and the names are not added to `written`.
void ReadMicrophone(const JsonReader& r, const Json& object, const std::string& path,
                    std::array<uint32_t, kMicValueCount>& values, std::array<uint8_t, kMicButtons>& customButtons,
                    Microphone* factory, std::set<std::string>* written) {
  r.Object(object, path);
  static const char* const kReadOnly[] = {"firmVersion", "subCpuVersion", "buttonSupport", "customizableButtons",
                                          "supportFunctions"};
  for (auto it = object.begin(); it != object.end(); ++it) {
    const std::string key = it.key();
    const std::string at = JsonReader::Join(path, key);
    size_t i = 0;
    while (i < kMicValueCount && key != kMicValues[i].name) ++i;
    if (i < kMicValueCount) {
      values[i] = r.Unsigned(it.value(), at, kMicValues[i].max);
      if (written != nullptr) written->insert(std::string("microphone.") + key);
      continue;
    }
    if (key == kCustomButtons) {
      customButtons = ButtonList(r, it.value(), at);
      if (written != nullptr) written->insert(std::string("microphone.") + key);
      continue;
    }
    const bool readOnly = std::find_if(std::begin(kReadOnly), std::end(kReadOnly),
                                       [&](const char* name) { return key == name; }) != std::end(kReadOnly);
    // Past this line a read-only key implies a factory, which the assignments at the end of the
    // loop dereference untested.
    if (readOnly && factory == nullptr) r.Fail(at, "read only: only a profile gives it");
    if (!readOnly) {
      std::string names;
      for (const AudioValue& m : kMicValues) names += std::string(m.name) + ", ";
      names += kCustomButtons;
      if (factory != nullptr)
        for (const char* name : kReadOnly) names += std::string(", ") + name;
      r.Fail(at, "not a microphone value (expected one of " + names + ")");
    }
    // Each name in kReadOnly needs its own line here; a name without one would be accepted and its
    // value dropped.
    if (key == "firmVersion") factory->firmVersion = r.Unsigned(it.value(), at);
    if (key == "subCpuVersion") factory->subCpuVersion = r.Unsigned(it.value(), at);
    if (key == "buttonSupport") factory->buttonSupport = ButtonList(r, it.value(), at);
    if (key == "customizableButtons") factory->customizableButtons = ByteList(r, it.value(), at, kMaxCustomizableButtons);
    if (key == "supportFunctions") factory->supportFunctions = ByteList(r, it.value(), at, kMaxSupportFunctions);
  }
}

Json MicrophoneJson(const std::array<uint32_t, kMicValueCount>& values,
                    const std::array<uint8_t, kMicButtons>& customButtons, const std::set<std::string>* written) {
  Json out = Json::object();
  for (size_t i = 0; i < kMicValueCount; ++i)
    if (written == nullptr || written->count(std::string("microphone.") + kMicValues[i].name))
      out[kMicValues[i].name] = values[i];
  // All kMicButtons entries go out, zeros included, so ButtonList reads back the same array.
  if (written == nullptr || written->count(std::string("microphone.") + kCustomButtons))
    out[kCustomButtons] = Json(std::vector<uint32_t>(customButtons.begin(), customButtons.end()));
  return out;
}

}  // namespace vtsim
