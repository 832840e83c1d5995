// The .reg text form of a registry hive: reading what regedit exports (UTF-16LE
// with BOM) or what this layer writes (UTF-8), and writing a hive back.
#include <cstdio>

#include "platform/linux/registry_store.h"

namespace vtreg {

namespace {

// Run compares the first non-blank line with this text exactly, case included, after trimming
// blanks and carriage returns. SerializeRegFile begins its output with the same words, so the two
// must stay in step or written hives stop loading.
constexpr U16View kHeader = u"Windows Registry Editor Version 5.00";

// Folds only A to Z, so names differing in the case of a non-ASCII letter count as different.
// EqualNoCase and NoCaseHash both rely on it and must keep using the same folding.
char16_t FoldAscii(char16_t c) { return (c >= u'A' && c <= u'Z') ? static_cast<char16_t>(c - u'A' + u'a') : c; }

bool IsBlank(char16_t c) { return c == u' ' || c == u'\t'; }

// Carriage returns are stripped along with blanks because SplitLines cuts at the line feed only,
// which leaves the "\r" of a CRLF ending on the text.
U16View Trim(U16View s) {
  while (!s.empty() && (IsBlank(s.front()) || s.front() == u'\r')) s.remove_prefix(1);
  while (!s.empty() && (IsBlank(s.back()) || s.back() == u'\r')) s.remove_suffix(1);
  return s;
}

bool StartsWithNoCase(U16View s, U16View prefix) {
  return s.size() >= prefix.size() && EqualNoCase(s.substr(0, prefix.size()), prefix);
}

int HexDigit(char16_t c) {
  if (c >= u'0' && c <= u'9') return c - u'0';
  if (c >= u'a' && c <= u'f') return c - u'a' + 10;
  if (c >= u'A' && c <= u'F') return c - u'A' + 10;
  return -1;
}

// Parses 1..maxDigits hex digits making up all of s.
bool ParseHex(U16View s, size_t maxDigits, uint32_t* out) {
  // Callers pass at most 8 digits, so the shifts below cannot push bits out of the 32-bit result.
  // On failure *out keeps its previous value.
  if (s.empty() || s.size() > maxDigits) return false;
  uint32_t v = 0;
  for (char16_t c : s) {
    int d = HexDigit(c);
    if (d < 0) return false;
    v = (v << 4) | static_cast<uint32_t>(d);
  }
  *out = v;
  return true;
}

// Strict UTF-8 to UTF-16. Surrogate code points written as three bytes are
// accepted: that is how a lone surrogate of a name is stored.
bool DecodeUtf8(std::string_view in, U16* out) {
  // Appends to *out as it goes, so a false return can leave a decoded prefix behind; SplitLines
  // clears the text in that case.
  size_t i = 0;
  const size_t n = in.size();
  while (i < n) {
    const unsigned c = static_cast<unsigned char>(in[i]);
    if (c < 0x80) {
      out->push_back(static_cast<char16_t>(c));
      ++i;
      continue;
    }
    size_t len;
    // min is the smallest code point that needs a sequence of this length. It lets the check below
    // refuse overlong forms, such as C0 80 for zero.
    uint32_t cp, min;
    if ((c & 0xE0) == 0xC0) {
      len = 2, cp = c & 0x1F, min = 0x80;
    } else if ((c & 0xF0) == 0xE0) {
      len = 3, cp = c & 0x0F, min = 0x800;
    } else if ((c & 0xF8) == 0xF0) {
      len = 4, cp = c & 0x07, min = 0x10000;
    } else {
      return false;
    }
    // A sequence cut off by the end of the input is refused here, before the loop reads its
    // continuation bytes.
    if (i + len > n) return false;
    for (size_t k = 1; k < len; ++k) {
      const unsigned b = static_cast<unsigned char>(in[i + k]);
      if ((b & 0xC0) != 0x80) return false;
      // Each continuation byte adds six bits: E2 82 AC starts as 2, becomes 0x82, then 0x20AC.
      cp = (cp << 6) | (b & 0x3F);
    }
    if (cp < min || cp > 0x10FFFF) return false;
    if (cp >= 0x10000) {
      // Code points above 0xFFFF need a surrogate pair: 0x1F600 minus 0x10000 is 0xF600, whose
      // upper ten bits give D83D and lower ten bits DE00.
      cp -= 0x10000;
      out->push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
      out->push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      out->push_back(static_cast<char16_t>(cp));
    }
    i += len;
  }
  return true;
}

// The inverse of DecodeUtf8. A proper surrogate pair is joined into one four-byte sequence, while
// a lone surrogate falls through to the three-byte branch, so it survives a write and a read.
void AppendUtf8(std::string* out, U16View s) {
  for (size_t i = 0; i < s.size(); ++i) {
    uint32_t cp = s[i];
    if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < s.size() && s[i + 1] >= 0xDC00 && s[i + 1] <= 0xDFFF) {
      cp = 0x10000 + ((cp - 0xD800) << 10) + (s[i + 1] - 0xDC00);
      ++i;
    }
    if (cp < 0x80) {
      out->push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
      out->push_back(static_cast<char>(0xC0 | (cp >> 6)));
      out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
      out->push_back(static_cast<char>(0xE0 | (cp >> 12)));
      out->push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
      out->push_back(static_cast<char>(0xF0 | (cp >> 18)));
      out->push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
      out->push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
  }
}

// One physical line of the input, numbered from 1 for problem reports. An undecodable line stays
// in the list so that later numbers do not shift and a hex value continued onto it can be
// rejected.
struct Line {
  int number;
  U16 text;
  bool undecodable;
};

// Picks the encoding from the byte order mark: FF FE means UTF-16LE, anything else is read as
// UTF-8 with an optional mark. Decoding failures are reported here, so later stages check the flag
// instead of reporting the line again.
std::vector<Line> SplitLines(std::string_view bytes, std::vector<ParseProblem>* problems) {
  std::vector<Line> lines;
  if (bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFF &&
      static_cast<unsigned char>(bytes[1]) == 0xFE) {
    bytes.remove_prefix(2);
    U16 current;
    int number = 1;
    // The bound i + 1 leaves a trailing odd byte unread; it is dealt with after the loop.
    for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
      const char16_t c = static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) |
                                               (static_cast<unsigned char>(bytes[i + 1]) << 8));
      if (c == u'\n') {
        lines.push_back({number++, std::move(current), false});
        current.clear();
      } else {
        current.push_back(c);
      }
    }
    const bool odd = bytes.size() % 2 != 0;
    // A last line without a line feed is still kept. With an odd byte count it is added even when
    // empty, so the damage is attached to a line the parser will see.
    if (!current.empty() || odd) lines.push_back({number, std::move(current), odd});
    if (odd) problems->push_back({number, "the file ends in the middle of a UTF-16 character"});
    return lines;
  }
  if (bytes.size() >= 3 && bytes.substr(0, 3) == "\xEF\xBB\xBF") bytes.remove_prefix(3);
  int number = 1;
  while (!bytes.empty()) {
    // Splitting before decoding confines bad UTF-8 to its own line. The byte 0x0A cannot occur
    // inside a valid multi-byte sequence, so the cut never splits a character.
    const size_t end = bytes.find('\n');
    const std::string_view raw = bytes.substr(0, end);
    Line line{number++, {}, false};
    if (!DecodeUtf8(raw, &line.text)) {
      line.undecodable = true;
      line.text.clear();
      problems->push_back({line.number, "the line is not valid UTF-8"});
    }
    lines.push_back(std::move(line));
    if (end == std::string_view::npos) break;
    bytes.remove_prefix(end + 1);
  }
  return lines;
}

class Parser {
 public:
  // The root list is held by reference and must outlive the parser.
  explicit Parser(const std::vector<RootName>& roots) : roots_(roots) {}

  // Returns a non-null root even when the header is rejected, in which case the tree is empty.
  // Errors after the header cost only the affected lines or section, so the result can hold both
  // keys and problems.
  ParseResult Run(std::string_view bytes) {
    ParseResult result;
    result.root = std::make_unique<Key>();
    root_ = result.root.get();
    lines_ = SplitLines(bytes, &problems_);
    size_t i = 0;
    while (i < lines_.size() && !lines_[i].undecodable && Trim(lines_[i].text).empty()) ++i;
    // Input that is empty or has only blank lines skips the header check and yields an empty hive
    // with no problem reported.
    if (i < lines_.size()) {
      if (lines_[i].undecodable) {
        // already reported; without a readable header nothing of the file is trusted
        result.root = std::make_unique<Key>();
        result.problems = std::move(problems_);
        return result;
      }
      if (Trim(lines_[i].text) != kHeader) {
        problems_.push_back({lines_[i].number, "missing header \"Windows Registry Editor Version 5.00\""});
        result.root = std::make_unique<Key>();
        result.problems = std::move(problems_);
        return result;
      }
      ++i;
    }
    // ParseLine takes the index by pointer because a hex value may consume continuation lines. It
    // leaves i on the last line used, and the loop then steps past it.
    for (; i < lines_.size(); ++i) ParseLine(&i);
    result.problems = std::move(problems_);
    return result;
  }

 private:
  void Problem(int line, std::string message) { problems_.push_back({line, std::move(message)}); }

  void ParseLine(size_t* index) {
    const Line& line = lines_[*index];
    if (line.undecodable) return;  // reported while splitting; the value it held is missing
    const U16View text = Trim(line.text);
    if (text.empty() || text.front() == u';' || text.front() == u'#') return;
    if (text.front() == u'[') {
      ParseSection(text, line.number);
      return;
    }
    if (text.front() == u'@' || text.front() == u'"') {
      ParseValue(index);
      return;
    }
    Problem(line.number, "unrecognised line");
  }

  // Sets current_ to the key a section line names (created as needed), or
  // deletes the key of a "[-...]" line.
  void ParseSection(U16View text, int number) {
    // Clearing the current key first keeps values after a bad section line from landing in the
    // previous key, and avoids holding a pointer to a key that a deletion below may destroy. The
    // failure flag stays set on each early return.
    current_ = nullptr;
    sectionFailed_ = true;
    if (text.back() != u']') {
      Problem(number, "a key line must end with ']'");
      return;
    }
    // The line starts with '[' and ends with ']', so it has at least two characters and the
    // subtraction cannot wrap. These path views point into lines_, which does not change while
    // parsing.
    U16View inner = text.substr(1, text.size() - 2);
    bool remove = false;
    if (!inner.empty() && inner.front() == u'-') {
      remove = true;
      inner.remove_prefix(1);
    }
    // Splitting "R\A\B" gives R, A and B. R must match a root name, and the resulting path is that
    // root's prefix followed by A and B.
    std::vector<U16View> parts;
    size_t start = 0;
    while (true) {
      const size_t slash = inner.find(u'\\', start);
      parts.push_back(inner.substr(start, slash == U16View::npos ? U16View::npos : slash - start));
      if (slash == U16View::npos) break;
      start = slash + 1;
    }
    if (parts.size() > 1 && parts.back().empty()) parts.pop_back();  // a trailing backslash
    // The loop does not stop at a match, so if several entries match the first component, the last
    // one wins.
    const RootName* root = nullptr;
    for (const RootName& r : roots_)
      if (EqualNoCase(parts.front(), r.name)) root = &r;
    if (!root) {
      Problem(number, "the key does not belong to this hive");
      return;
    }
    std::vector<U16View> path = root->prefix;
    for (size_t k = 1; k < parts.size(); ++k) {
      if (parts[k].empty()) {
        Problem(number, "empty key name in the path");
        return;
      }
      path.push_back(parts[k]);
    }
    // The depth limit counts the root's prefix as well as the components written in the file, and
    // is checked before any key is created.
    if (path.size() > kMaxDepth) {
      Problem(number, "the key path is too deep");
      return;
    }
    if (remove) {
      if (path.empty()) {
        Problem(number, "the root key cannot be deleted");
        return;
      }
      Key* parent = root_;
      // Walks to the parent without creating anything, so deleting a key whose ancestors do not
      // exist changes nothing and is not an error.
      for (size_t k = 0; parent && k + 1 < path.size(); ++k) parent = parent->FindSubkey(path[k]);
      if (parent) parent->RemoveSubkey(path.back());
      sectionFailed_ = false;  // values after a deletion have no key: reported below
      return;
    }
    Key* key = root_;
    for (U16View part : path) key = key->AddSubkey(part);
    current_ = key;
    sectionFailed_ = false;
  }

  // Reads a quoted string starting at s[*pos] == '"'; *pos ends after the closing quote.
  static bool ParseQuoted(U16View s, size_t* pos, U16* out) {
    // On failure *pos is unchanged, though *out may already hold part of the text. A backslash as
    // the very last character is taken literally, and the string then counts as unterminated.
    size_t i = *pos + 1;
    while (i < s.size()) {
      const char16_t c = s[i];
      if (c == u'"') {
        *pos = i + 1;
        return true;
      }
      if (c == u'\\' && i + 1 < s.size()) {
        const char16_t e = s[i + 1];
        if (e == u'\\' || e == u'"') {
          out->push_back(e);
        } else if (e == u'n') {
          out->push_back(u'\n');
        } else if (e == u'r') {
          out->push_back(u'\r');
        } else {
          // an unknown escape is kept as written, as regedit does
          out->push_back(c);
          out->push_back(e);
        }
        i += 2;
        continue;
      }
      out->push_back(c);
      ++i;
    }
    return false;
  }

  // The whole value is parsed before the section state is looked at, so continuation lines are
  // consumed and syntax errors reported even when the value cannot be stored.
  void ParseValue(size_t* index) {
    const int number = lines_[*index].number;
    U16View text = Trim(lines_[*index].text);
    U16 name;
    size_t pos = 0;
    if (text.front() == u'@') {
      pos = 1;
    } else if (!ParseQuoted(text, &pos, &name)) {
      Problem(number, "unterminated value name");
      return;
    }
    while (pos < text.size() && IsBlank(text[pos])) ++pos;
    if (pos >= text.size() || text[pos] != u'=') {
      Problem(number, "'=' expected after the value name");
      // The rest of a multi-line value has to be consumed here, otherwise each of its byte lines
      // would be reported as unrecognised.
      SkipContinuation(index, text);
      return;
    }
    ++pos;
    while (pos < text.size() && IsBlank(text[pos])) ++pos;
    U16View data = text.substr(pos);

    Value value;
    // Both @ and a quoted empty name produce an empty name, so they address the same default value
    // of the key.
    value.name = name;
    bool remove = false;
    if (!data.empty() && data.front() == u'"') {
      size_t end = 0;
      U16 str;
      // The closing quote must be the last character of the trimmed line; text after it makes the
      // value malformed.
      if (!ParseQuoted(data, &end, &str) || end != data.size()) {
        Problem(number, "malformed string value");
        return;
      }
      value.type = REG_SZ;
      // The terminator is part of the stored data, so an empty string is stored as two zero bytes.
      // Units are written low byte first.
      str.push_back(u'\0');
      value.data.resize(str.size() * 2);
      for (size_t k = 0; k < str.size(); ++k) {
        value.data[2 * k] = static_cast<BYTE>(str[k] & 0xFF);
        value.data[2 * k + 1] = static_cast<BYTE>(str[k] >> 8);
      }
    } else if (data == u"-") {
      remove = true;
    } else if (StartsWithNoCase(data, u"dword:")) {
      uint32_t v = 0;
      if (!ParseHex(Trim(data.substr(6)), 8, &v)) {
        Problem(number, "malformed dword value");
        return;
      }
      value.type = REG_DWORD;
      // Stored little-endian: dword:00000102 becomes the bytes 02 01 00 00.
      value.data = {static_cast<BYTE>(v), static_cast<BYTE>(v >> 8), static_cast<BYTE>(v >> 16),
                    static_cast<BYTE>(v >> 24)};
    } else if (StartsWithNoCase(data, u"hex")) {
      if (!ParseHexValue(index, data.substr(3), &value)) return;
    } else {
      Problem(number, "unknown value type");
      return;
    }
    if (sectionFailed_) return;  // the key line was reported; its values are missing
    if (!current_) {
      Problem(number, "value outside of a key");
      return;
    }
    if (remove) {
      // Removing a value that does not exist is not reported.
      current_->RemoveValue(value.name);
    } else if (Value* existing = current_->FindValue(value.name)) {
      // When a name is repeated in any letter case, the later data wins, but the value keeps its
      // position and the spelling of its first appearance.
      existing->type = value.type;
      existing->data = std::move(value.data);
    } else {
      current_->values.push_back(std::move(value));
    }
  }

  // Joins the continuation lines of a hex value ("\" at the end of a line).
  // Returns false if a line of it could not be read.
  bool Continued(size_t* index, U16View first, U16* joined) {
    U16View part = first;
    // A damaged line clears ok without ending the scan by itself, so *index still moves past the
    // lines that belong to the value.
    bool ok = true;
    while (true) {
      part = Trim(part);
      if (part.empty() || part.back() != u'\\') {
        joined->append(part);
        return ok;
      }
      part.remove_suffix(1);
      joined->append(part);
      // A backslash on the last line of the file has nothing to join and is accepted as the end of
      // the value.
      if (*index + 1 >= lines_.size()) return ok;
      ++*index;
      if (lines_[*index].undecodable) ok = false;
      part = lines_[*index].text;
    }
  }

  // Used after an error: only the movement of *index matters, and the joined text is dropped.
  void SkipContinuation(size_t* index, U16View text) {
    U16 ignored;
    Continued(index, text, &ignored);
  }

  // data: what follows "hex": "(t):bytes" or ":bytes".
  bool ParseHexValue(size_t* index, U16View data, Value* value) {
    const int number = lines_[*index].number;
    uint32_t type = REG_BINARY;
    if (!data.empty() && data.front() == u'(') {
      const size_t close = data.find(u')');
      // For "(2):" the closing bracket is at index 2, so one character, "2", is parsed as
      // hexadecimal. Empty brackets give an empty view, which ParseHex refuses.
      if (close == U16View::npos || !ParseHex(data.substr(1, close - 1), 8, &type)) {
        Problem(number, "malformed hex value type");
        SkipContinuation(index, data);
        return false;
      }
      data.remove_prefix(close + 1);
    }
    if (data.empty() || data.front() != u':') {
      Problem(number, "':' expected after hex");
      SkipContinuation(index, data);
      return false;
    }
    U16 joined;
    if (!Continued(index, data.substr(1), &joined)) {
      Problem(number, "a continuation line of the value is not valid UTF-8");
      return false;
    }
    value->type = type;
    U16View rest = Trim(joined);
    // No bytes at all gives an empty value, and one trailing comma is accepted because the rest is
    // then empty. An empty item between two commas fails in ParseHex.
    while (!rest.empty()) {
      const size_t comma = rest.find(u',');
      const U16View token = Trim(rest.substr(0, comma));
      uint32_t byte = 0;
      if (!ParseHex(token, 2, &byte)) {
        Problem(number, "malformed hex bytes");
        return false;
      }
      // Bytes go straight into the value, so after a later bad token it is partly filled;
      // ParseValue discards it when false is returned.
      value->data.push_back(static_cast<BYTE>(byte));
      if (comma == U16View::npos) break;
      rest = Trim(rest.substr(comma + 1));
    }
    return true;
  }

  const std::vector<RootName>& roots_;
  std::vector<Line> lines_;
  std::vector<ParseProblem> problems_;
  // Points into the tree owned by the result that Run is building.
  Key* root_ = nullptr;
  Key* current_ = nullptr;
  // Separates two cases where current_ is null: true means the section line was already reported
  // and its values are dropped silently; false means no usable section came before, so each value
  // is reported.
  bool sectionFailed_ = false;
};

// Escapes a name or string for a quoted .reg token.
void AppendQuoted(std::string* out, U16View s) {
  // Backslashes are always doubled, so ParseQuoted cannot mistake literal text such as \n for an
  // escape. Escaping works on UTF-16 units before the conversion to UTF-8.
  U16 escaped;
  escaped.reserve(s.size() + 2);
  escaped.push_back(u'"');
  for (char16_t c : s) {
    if (c == u'\\' || c == u'"') {
      escaped.push_back(u'\\');
      escaped.push_back(c);
    } else if (c == u'\n') {
      escaped.append(u"\\n");
    } else if (c == u'\r') {
      escaped.append(u"\\r");
    } else {
      escaped.push_back(c);
    }
  }
  escaped.push_back(u'"');
  AppendUtf8(out, escaped);
}

// A REG_SZ that a quoted string represents exactly: whole UTF-16 units, one
// terminator at the end and none before, no line breaks, no lone surrogates.
bool AsPlainString(const std::vector<BYTE>& data, U16* text) {
  // At least one whole unit is needed for the terminator. Exactly two zero bytes pass and give the
  // empty string.
  if (data.size() < 2 || data.size() % 2 != 0) return false;
  const size_t n = data.size() / 2;
  text->resize(n - 1);
  for (size_t k = 0; k < n; ++k) {
    const char16_t c = static_cast<char16_t>(data[2 * k] | (data[2 * k + 1] << 8));
    if (k == n - 1) return c == 0;
    if (c == 0 || c == u'\r' || c == u'\n') return false;
    if (c >= 0xD800 && c <= 0xDBFF) {
      // The last unit is the terminator, so a high surrogate just before it has no partner and the
      // data must be written as hex.
      if (k + 1 >= n - 1) return false;
      const char16_t d = static_cast<char16_t>(data[2 * k + 2] | (data[2 * k + 3] << 8));
      if (d < 0xDC00 || d > 0xDFFF) return false;
    } else if (c >= 0xDC00 && c <= 0xDFFF) {
      if (k == 0) return false;
      const char16_t p = static_cast<char16_t>(data[2 * k - 2] | (data[2 * k - 1] << 8));
      if (p < 0xD800 || p > 0xDBFF) return false;
    }
    (*text)[k] = c;
  }
  return false;
}

// Picks the readable form only when it reproduces the data exactly. A REG_SZ without its
// terminator or a REG_DWORD not four bytes long falls back to hex with an explicit type, so
// neither type nor bytes are lost.
void AppendValue(std::string* out, const Value& v) {
  const size_t lineStart = out->size();
  if (v.name.empty()) {
    out->append("@=");
  } else {
    AppendQuoted(out, v.name);
    out->push_back('=');
  }
  U16 text;
  char buf[32];
  if (v.type == REG_SZ && AsPlainString(v.data, &text)) {
    AppendQuoted(out, text);
  } else if (v.type == REG_DWORD && v.data.size() == 4) {
    const uint32_t d = static_cast<uint32_t>(v.data[0]) | (static_cast<uint32_t>(v.data[1]) << 8) |
                       (static_cast<uint32_t>(v.data[2]) << 16) | (static_cast<uint32_t>(v.data[3]) << 24);
    std::snprintf(buf, sizeof buf, "dword:%08x", static_cast<unsigned>(d));
    out->append(buf);
  } else {
    if (v.type == REG_BINARY) {
      out->append("hex:");
    } else {
      std::snprintf(buf, sizeof buf, "hex(%x):", static_cast<unsigned>(v.type));
      out->append(buf);
    }
    // Lines of at most 80 columns: "xx," pieces up to column 77, then "\" and a
    // continuation indented by two spaces, as regedit writes them.
    size_t column = out->size() - lineStart;
    // For a value named A the text "A"=hex: takes 8 columns, so 23 bytes bring the line to 77
    // before the backslash. A continuation starts at 2 and holds 25. The count is in UTF-8 bytes,
    // and a long name can force a break before the first byte.
    for (size_t k = 0; k < v.data.size(); ++k) {
      if (column + 3 > 77) {
        out->append("\\\n  ");
        column = 2;
      }
      // The final byte has no comma, and empty data leaves nothing after the colon, which
      // ParseHexValue reads back as zero bytes.
      std::snprintf(buf, sizeof buf, k + 1 < v.data.size() ? "%02x," : "%02x", v.data[k]);
      out->append(buf);
      column += 3;
    }
  }
  out->push_back('\n');
}

// Writes a key before its subkeys, depth first. The section line appears even when the key has no
// values, so empty keys are kept on reading back.
void AppendKey(std::string* out, const Key& key, const U16& path) {
  out->push_back('[');
  AppendUtf8(out, path);
  out->append("]\n");
  for (const Value& v : key.values) AppendValue(out, v);
  out->push_back('\n');
  for (const auto& sub : key.subkeys) AppendKey(out, *sub, path + u'\\' + sub->name);
}

}  // namespace

bool EqualNoCase(U16View a, U16View b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (FoldAscii(a[i]) != FoldAscii(b[i])) return false;
  return true;
}

// Names equal under EqualNoCase must hash alike, which is why each character is folded before it
// is mixed in.
size_t NoCaseHash::operator()(U16View s) const noexcept {
  size_t h = 14695981039346656037ull;  // FNV-1a over the folded characters
  for (char16_t c : s) h = (h ^ FoldAscii(c)) * 1099511628211ull;
  return h;
}

// An empty index means it has not been built or holds no keys, so the list is scanned. A non-empty
// index must cover all subkeys, because a miss in it is taken as final.
Key* Key::FindSubkey(U16View n) const {
  if (!index_.empty()) {
    const auto it = index_.find(n);
    return it == index_.end() ? nullptr : it->second;
  }
  for (const auto& k : subkeys)
    if (EqualNoCase(k->name, n)) return k.get();
  return nullptr;
}

// Returns the existing key when the name matches in any letter case, keeping its original
// spelling. The returned pointer stays good as the list grows, since each key is a separate
// allocation owned through a unique_ptr.
Key* Key::AddSubkey(U16View n, bool* created) {
  if (Key* k = FindSubkey(n)) {
    if (created) *created = false;
    return k;
  }
  auto key = std::make_unique<Key>();
  key->name = U16(n);
  Key* added = key.get();
  if (!index_.empty()) {
    index_.emplace(added->name, added);
  } else if (subkeys.size() + 1 >= kIndexFrom) {
    // Filling a local index first means an exception midway leaves index_ empty, and lookups go on
    // scanning the list.
    decltype(index_) index;  // complete or not at all
    index.reserve(subkeys.size() * 2);
    for (const auto& k : subkeys) index.emplace(k->name, k.get());
    index.emplace(added->name, added);
    index_ = std::move(index);
  }
  try {
    subkeys.push_back(std::move(key));
  } catch (...) {
    // The new key is indexed before it is listed, so if the append throws its entry must go, or
    // the index would point to a key that is about to be destroyed.
    index_.erase(added->name);
    throw;
  }
  if (created) *created = true;
  return added;
}

bool Key::RemoveSubkey(U16View n) {
  for (auto it = subkeys.begin(); it != subkeys.end(); ++it) {
    if (EqualNoCase((*it)->name, n)) {
      // The index entry goes first because its name is read from the key that the next step
      // destroys, together with everything below it.
      index_.erase((*it)->name);
      subkeys.erase(it);
      return true;
    }
  }
  return false;
}

void Key::ClearSubkeys() {
  // Both containers must be emptied together, since leftover index entries would point to
  // destroyed keys.
  index_.clear();
  subkeys.clear();
}

Value* Key::FindValue(U16View n) {
  for (Value& v : values)
    if (EqualNoCase(v.name, n)) return &v;
  return nullptr;
}

bool Key::RemoveValue(U16View n) {
  for (auto it = values.begin(); it != values.end(); ++it) {
    if (EqualNoCase(it->name, n)) {
      values.erase(it);
      return true;
    }
  }
  return false;
}

ParseResult ParseRegFile(std::string_view bytes, const std::vector<RootName>& roots) {
  return Parser(roots).Run(bytes);
}

// The root's own section is written only when it has values, unlike those of its descendants. For
// ParseRegFile to accept the output, rootName must match a name in the root list it is given.
std::string SerializeRegFile(const Key& root, U16View rootName) {
  std::string out = "Windows Registry Editor Version 5.00\n\n";
  const U16 rootPath(rootName);
  if (!root.values.empty()) {
    out.push_back('[');
    AppendUtf8(&out, rootPath);
    out.append("]\n");
    for (const Value& v : root.values) AppendValue(&out, v);
    out.push_back('\n');
  }
  for (const auto& sub : root.subkeys) AppendKey(&out, *sub, rootPath + u'\\' + sub->name);
  return out;
}

}  // namespace vtreg
