/*
 * Turns the JSON text of a device profile into a checked Profile. LoadProfile reads the bytes,
 * ParseProfile parses them, and ProfileParser walks the document section by section, writing into
 * one shared Profile. Values pass through a JsonReader that knows the file name, so a bad value
 * ends the load with a ProfileError naming the file and the field. Some steps depend on earlier
 * ones: the profile's path must be set before volumes are read, text limits before the texts they
 * bound, and the common record version before the records. Device-information records end up as
 * ready-made byte images keyed by kind and entry number.
 */
#include "standins/vtadcomsim/profile.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

#include "standins/vtadcomsim/buttons.h"
#include "standins/vtadcomsim/json_reader.h"
#include "standins/vtadcomsim/vdi_layouts.h"

namespace vtsim {

// The offset is a signed number from -5 to 5 held in a byte, so negative values wrap: -5 is 251
// and -1 is 255. The values 6 to 250 lie outside the range.
bool ContrastOffsetValid(uint8_t offset) { return offset <= 5 || offset >= 251; }

// Accepts names that can serve as a single folder name. Refusing a leading dot also rules out "."
// and "..", and no path separator is in the accepted set, so a name cannot lead out of its parent
// folder. The ranges are written out so that the result does not depend on the locale.
bool IsPlainName(std::string_view name) {
  if (name.empty() || name.size() > 64 || name[0] == '.') return false;
  for (char c : name) {
    bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '-' ||
              c == '_';
    if (!ok) return false;
  }
  return true;
}

namespace {

// 4 MiB, that is 4,194,304 bytes; a file of exactly this size still passes, because LoadProfile
// tests for larger.
constexpr size_t kMaxProfileBytes = 4u << 20;
// Worded to follow a field name or the start of a sentence, and to match the tests in IsPlainName;
// change the two together.
const char kPlainNameRule[] = "must be 1 to 64 letters, digits, '.', '-' or '_', not beginning with '.'";

}  // namespace

// Writes the low byte first whatever the host's byte order: U+0041 becomes 41 00. No terminating
// zero is added, so the result is exactly two bytes per unit.
Bytes TextBytes(const std::u16string& text) {
  Bytes out;
  for (char16_t c : text) {
    out.push_back(static_cast<uint8_t>(c & 0xFF));
    out.push_back(static_cast<uint8_t>(c >> 8));
  }
  return out;
}

// The inverse of TextBytes. The test on i + 1 ignores an odd last byte and also handles an empty
// input without size() - 1 wrapping round.
std::u16string BytesText(const Bytes& bytes) {
  std::u16string out;
  for (size_t i = 0; i + 1 < bytes.size(); i += 2)
    out.push_back(static_cast<char16_t>(bytes[i] | (bytes[i + 1] << 8)));
  return out;
}

namespace {

// Checks no bounds: the caller must make sure that offset + width lies within the record. Width
// may be at most 4, since a larger one would shift a 32-bit value too far. For example, 0x1234
// with width 2 is stored as 34 12.
void PutLE(Bytes& record, size_t offset, uint32_t value, size_t width) {
  for (size_t i = 0; i < width; ++i) record[offset + i] = static_cast<uint8_t>(value >> (8 * i));
}

// Holds references to the reader and the profile, so both must outlive it. Members are stored as
// they are read, which means that a failure leaves the profile half filled; ParseProfile fills a
// local one that is lost with the exception.
class ProfileParser {
 public:
  ProfileParser(const JsonReader& r, Profile& p) : r_(r), p_(p) {}

  // Unknown names are refused before any value is read. Members asked for as required are
  // dereferenced without a null test here and below, because a missing one is reported as an error
  // instead of being returned as null.
  void Document(const Json& doc) {
    r_.Object(doc, "(document)");
    r_.OnlyKeys(doc, "",
                {"format", "description", "internal", "identity", "support", "buttons", "deviceInfo", "state"});
    // A document without "format" is read as format 1.
    if (auto* v = r_.Member(doc, "", "format", false); v && r_.Unsigned(*v, "format") != 1)
      r_.Fail("format", "this plug-in reads format 1");
    // Checked to be a string and then dropped; the description has no effect on the profile.
    if (auto* v = r_.Member(doc, "", "description", false)) r_.String(*v, "description");
    if (auto* v = r_.Member(doc, "", "internal", false)) p_.internal = r_.Bool(*v, "internal");
    Identity(*r_.Member(doc, "", "identity", true));
    Support(*r_.Member(doc, "", "support", true));
    if (auto* v = r_.Member(doc, "", "buttons", false)) Buttons(*v);
    if (auto* v = r_.Member(doc, "", "deviceInfo", false)) DeviceInfo(*v);
    if (auto* v = r_.Member(doc, "", "state", false)) State(*v);
  }

 private:
  // Manufacturer, product, serial number and the two ids are required. The other members are
  // optional.
  void Identity(const Json& o) {
    const std::string path = "identity";
    r_.Object(o, path);
    r_.OnlyKeys(o, path,
                {"manufacturer", "product", "vendorId", "productId", "serialNumber", "adminSerialNumber", "version",
                 "versionSub", "status", "mode", "supportMode", "deviceType"});
    // When an optional member is missing, `out` is left alone, so the value the Profile was
    // created with stays. The same holds for `number` below.
    auto text = [&](const char* key, bool required, std::u16string& out) {
      if (auto* v = r_.Member(o, path, key, required)) out = r_.Text(*v, JsonReader::Join(path, key), kMaxTextLength);
    };
    auto number = [&](const char* key, bool required, uint32_t& out) {
      if (auto* v = r_.Member(o, path, key, required)) out = r_.Unsigned(*v, JsonReader::Join(path, key));
    };
    text("manufacturer", true, p_.manufacturer);
    text("product", true, p_.product);
    text("serialNumber", true, p_.serialNumber);
    text("adminSerialNumber", false, p_.adminSerialNumber);
    // The serial number doubles as a folder name, hence the stricter rule than for the other
    // texts. The test runs on the UTF-8 form, where a character outside ASCII consists of bytes
    // that IsPlainName refuses.
    p_.serialFolder = Utf16ToUtf8(p_.serialNumber);
    if (!IsPlainName(p_.serialFolder))
      r_.Fail("identity.serialNumber", std::string("names the device's state folder, so it ") + kPlainNameRule);
    number("vendorId", true, p_.vendorId);
    number("productId", true, p_.productId);
    number("version", false, p_.version);
    number("versionSub", false, p_.versionSub);
    number("status", false, p_.status);
    number("supportMode", false, p_.supportMode);
    number("deviceType", false, p_.deviceType);
    if (auto* v = r_.Member(o, path, "mode", false)) {
      // Unsigned takes an upper bound but no lower one, so the minimum is tested separately.
      p_.mode = r_.Unsigned(*v, "identity.mode", VTSP_MODE_MAX);
      if (p_.mode < VTSP_MODE_MIN) r_.Fail("identity.mode", "expected a mode from 1 to 4, found 0");
    }
  }

  // Takes two forms. A number replaces the whole mask, while an array of names adds bits to it one
  // by one, so a repeated name changes nothing and an empty array leaves the mask as it was.
  void Support(const Json& v) {
    const std::string path = "support";
    if (!v.is_array()) {
      // Tested here rather than left to Unsigned so that the message mentions both accepted forms.
      // Strings go through because Unsigned also reads numbers written as text, such as "0x10".
      if (!v.is_number() && !v.is_string())
        r_.Fail(path, std::string("expected an array of names or a number, found ") + JsonReader::TypeName(v));
      p_.support = r_.Unsigned(v, path);
      return;
    }
    for (size_t i = 0; i < v.size(); ++i) {
      std::string name = r_.String(v[i], JsonReader::Index(path, i));
      bool found = false;
      // The loop does not stop at the first match: if several rows had the same name, all their
      // bits would be set.
      for (const auto& row : kSupportBits) {
        if (name == row.name) {
          p_.support |= row.bit;
          found = true;
        }
      }
      if (!found) {
        std::string list;
        for (const auto& row : kSupportBits) list += std::string(list.empty() ? "" : ", ") + row.name;
        r_.Fail(JsonReader::Index(path, i), "unknown function \"" + name + "\" (known: " + list + ")");
      }
    }
  }

  // An empty "names" array has the same effect as a missing one: buttonNames stays empty, which
  // HasButton and ButtonNames take to mean all known buttons.
  void Buttons(const Json& o) {
    const std::string path = "buttons";
    r_.Object(o, path);
    r_.OnlyKeys(o, path, {"type", "names"});
    if (auto* v = r_.Member(o, path, "type", false)) p_.buttonType = r_.Unsigned(*v, "buttons.type", 0xFFFF);
    if (auto* v = r_.Member(o, path, "names", false)) {
      const Json& names = r_.Array(*v, "buttons.names");
      for (size_t i = 0; i < names.size(); ++i) {
        const std::string ipath = JsonReader::Index("buttons.names", i);
        std::string name = r_.String(names[i], ipath);
        // A name must have a code in the button table, so a misspelt one stops the load and the
        // message lists the valid names.
        if (!ButtonCode(name)) {
          std::string known;
          for (const auto& b : kButtons) known += std::string(known.empty() ? "" : ", ") + b.name;
          r_.Fail(ipath, "unknown button \"" + name + "\" (known: " + known + ")");
        }
        // The stored list keeps the profile's order and holds no duplicates, so ButtonNames can
        // return it as it is.
        if (std::find(p_.buttonNames.begin(), p_.buttonNames.end(), name) != p_.buttonNames.end())
          r_.Fail(ipath, "\"" + name + "\" is named twice");
        p_.buttonNames.push_back(std::move(name));
      }
    }
  }

  void DeviceInfo(const Json& o) {
    const std::string path = "deviceInfo";
    r_.Object(o, path);
    r_.OnlyKeys(o, path, {"private", "private2"});
    if (auto* v = r_.Member(o, path, "private", false)) {
      // The size of private1 is given to Hex as the limit because memcpy below checks nothing
      // itself. Shorter data fills the front of the array and leaves the rest unchanged.
      Bytes b = r_.Hex(*v, "deviceInfo.private", p_.private1.size());
      std::memcpy(p_.private1.data(), b.data(), b.size());
      // Records that the profile gave these bytes, which the array's contents alone could not
      // show.
      p_.hasPrivate1 = true;
    }
    if (auto* v = r_.Member(o, path, "private2", false)) p_.private2 = r_.Unsigned(*v, "deviceInfo.private2");
  }

  void State(const Json& o) {
    const std::string path = "state";
    r_.Object(o, path);
    r_.OnlyKeys(o, path,
                {"userId", "serialId", "folderNames", "jobNumber", "contrastOffset", "audio", "microphone", "limits", "storage",
                 "vdi"});
    // The limits come first because the user id and the folder names below are checked against
    // them. This order is independent of where "limits" stands in the file.
    if (auto* v = r_.Member(o, path, "limits", false)) {
      r_.Object(*v, "state.limits");
      r_.OnlyKeys(*v, "state.limits", {"userId", "folderName"});
      if (auto* l = r_.Member(*v, "state.limits", "userId", false))
        p_.userIdLimit = r_.Unsigned(*l, "state.limits.userId", kMaxTextLength);
      if (auto* l = r_.Member(*v, "state.limits", "folderName", false))
        p_.folderNameLimit = r_.Unsigned(*l, "state.limits.folderName", kMaxTextLength);
    }
    if (auto* v = r_.Member(o, path, "userId", false)) p_.userId = r_.Text(*v, "state.userId", p_.userIdLimit);
    if (auto* v = r_.Member(o, path, "serialId", false)) p_.serialId = r_.Text(*v, "state.serialId", kMaxTextLength);
    if (auto* v = r_.Member(o, path, "folderNames", false)) p_.folderNames = FolderNames(r_, *v, p_.folderNameLimit);
    if (auto* v = r_.Member(o, path, "jobNumber", false)) {
      // The reader enforces the maximum; the minimum needs its own test, which catches 0.
      p_.jobNumber = r_.Unsigned(*v, "state.jobNumber", kJobNumberMax);
      if (p_.jobNumber < kJobNumberMin) r_.Fail("state.jobNumber", "expected a job number from 1 to 99999999");
    }
    // The cast stores a negative offset in the wrapped form that ContrastOffsetValid accepts, for
    // example -2 as 254.
    if (auto* v = r_.Member(o, path, "contrastOffset", false))
      p_.contrastOffset = static_cast<uint8_t>(r_.Signed(*v, "state.contrastOffset", -5, 5));
    if (auto* v = r_.Member(o, path, "audio", false)) ReadAudioValues(r_, *v, "state.audio", p_.audio);
    // Passing the microphone as `factory` selects the profile form of the object, in which the
    // read-only members may be given too. No record of the written names is needed here, hence the
    // null.
    if (auto* v = r_.Member(o, path, "microphone", false))
      ReadMicrophone(r_, *v, "state.microphone", p_.microphone.values, p_.microphone.customButtons, &p_.microphone,
                     nullptr);
    if (auto* v = r_.Member(o, path, "storage", false)) Storage(*v);
    if (auto* v = r_.Member(o, path, "vdi", false)) Vdi(*v);
  }

 public:
  // Static and public so that ParseFolderNames can use it without a Profile. The position in the
  // outer array is the volume number; an empty inner array is kept as an empty list, so the
  // volumes after it keep their numbers. The number of volumes is not compared with "storage"
  // here.
  static std::vector<std::vector<std::u16string>> FolderNames(const JsonReader& r, const Json& v, uint32_t limit,
                                                              const std::string& path = "state.folderNames") {
    r.Array(v, path);
    std::vector<std::vector<std::u16string>> out;
    for (size_t vol = 0; vol < v.size(); ++vol) {
      const std::string vpath = JsonReader::Index(path, vol);
      // The volume number is added to the path for this check alone, to explain in the message
      // what the inner array stands for.
      r.Array(v[vol], vpath + " (the folder names of volume " + std::to_string(vol) + ")");
      if (v[vol].size() > 256) r.Fail(vpath, "more than 256 folders");
      std::vector<std::u16string> names;
      for (size_t f = 0; f < v[vol].size(); ++f) names.push_back(r.Text(v[vol][f], JsonReader::Index(vpath, f), limit));
      out.push_back(std::move(names));
    }
    return out;
  }

 private:
  void Storage(const Json& o) {
    const std::string path = "state.storage";
    r_.Object(o, path);
    r_.OnlyKeys(o, path, {"supportFormat", "cardStatus", "volumes"});
    if (auto* v = r_.Member(o, path, "supportFormat", false))
      p_.supportFormat = r_.Unsigned(*v, "state.storage.supportFormat");
    if (auto* v = r_.Member(o, path, "cardStatus", false)) p_.cardStatus = r_.Unsigned(*v, "state.storage.cardStatus");
    if (auto* v = r_.Member(o, path, "volumes", false)) {
      const std::string vpath = "state.storage.volumes";
      r_.Array(*v, vpath);
      if (v->size() > 16) r_.Fail(vpath, "more than 16 volumes");
      for (size_t i = 0; i < v->size(); ++i) {
        const std::string ipath = JsonReader::Index(vpath, i);
        const Json& e = r_.Object((*v)[i], ipath);
        r_.OnlyKeys(e, ipath, {"name", "folder", "capacityMiB", "card", "recordings"});
        Volume vol;
        vol.name = r_.String(*r_.Member(e, ipath, "name", true), JsonReader::Join(ipath, "name"));
        // The default folder comes from the position in the list: "volume0", "volume1" and so on.
        // Reordering volumes that give no "folder" therefore changes which folder each one uses.
        vol.folder = "volume" + std::to_string(i);
        if (auto* f = r_.Member(e, ipath, "folder", false)) {
          vol.folder = r_.String(*f, JsonReader::Join(ipath, "folder"));
          if (!IsPlainName(vol.folder)) r_.Fail(JsonReader::Join(ipath, "folder"), kPlainNameRule);
        }
        // Two volumes must not share a folder. Defaults count too: if the first volume gives no
        // folder and the second asks for "volume0", the second is refused.
        for (const auto& other : p_.volumes)
          if (other.folder == vol.folder)
            r_.Fail(JsonReader::Join(ipath, "folder"), "\"" + vol.folder + "\" is the folder of another volume");
        if (auto* c = r_.Member(e, ipath, "capacityMiB", false))
          vol.capacityMiB = r_.Unsigned(*c, JsonReader::Join(ipath, "capacityMiB"));
        if (auto* b = r_.Member(e, ipath, "recordings", false)) {
          const std::string bpath = JsonReader::Join(ipath, "recordings");
          const Json& bundle = r_.Object(*b, bpath);
          r_.OnlyKeys(bundle, bpath, {"from", "folder"});
          // The source is taken relative to the folder of the profile file, not the working
          // directory: "demo" in profiles/a.json gives profiles/demo. An absolute path replaces
          // the parent, as the path operator defines. This needs p_.file to be set before parsing
          // starts.
          vol.recordings = p_.file.parent_path() /
                           PathFromUtf8(r_.String(*r_.Member(bundle, bpath, "from", true), JsonReader::Join(bpath, "from")));
          vol.recordingsFolder = r_.String(*r_.Member(bundle, bpath, "folder", true), JsonReader::Join(bpath, "folder"));
          // A recorder folder's name ("Folder B"): one name, not a path.
          const std::string& f = vol.recordingsFolder;
          // Looser than IsPlainName, because recorder folder names may contain spaces, but
          // separators, colons, "." and ".." are still refused so that the value stays a single
          // name.
          if (f.empty() || f.size() > 64 || f == "." || f == ".." || f.find_first_of("/\\:") != std::string::npos)
            r_.Fail(JsonReader::Join(bpath, "folder"), "must be one folder name of 1 to 64 characters, without / \\ :");
        }
        if (auto* c = r_.Member(e, ipath, "card", false)) vol.card = r_.Bool(*c, JsonReader::Join(ipath, "card"));
        p_.volumes.push_back(std::move(vol));
      }
    }
  }

  // Sorts the records by shape and payload. A kind of shape Record is one object; the other kinds
  // hold an "entries" array plus members that the entries share. Text kinds go to TextRecord,
  // binary kinds to Record.
  void Vdi(const Json& o) {
    const std::string path = "state.vdi";
    r_.Object(o, path);
    r_.OnlyKeys(o, path, {"version", "records"});
    // Must be read before the records, since Record uses it for those that give no version of
    // their own.
    if (auto* v = r_.Member(o, path, "version", false)) p_.vdiVersion = r_.Unsigned(*v, "state.vdi.version");
    auto* records = r_.Member(o, path, "records", false);
    if (!records) return;
    const std::string rpath = "state.vdi.records";
    r_.Object(*records, rpath);
    for (auto it = records->begin(); it != records->end(); ++it) {
      const std::string kpath = JsonReader::Join(rpath, it.key());
      // The member name selects the kind, and the kind's table row then decides which members are
      // allowed and how they are read.
      auto kind = VdiKindByName(it.key());
      if (!kind)
        r_.Fail(kpath, "not a device-information record of this plug-in (names are the VTSP_VDI_ exports "
                       "without \"VTSP_VDI_\", for example \"BasicPlaybackSetting\")");
      const Json& recordEntry = r_.Object(it.value(), kpath);
      const bool text = RowOf(*kind).payload == VdiPayload::Text;
      if (RowOf(*kind).shape == VdiShape::Record) {
        if (text) {
          r_.OnlyKeys(recordEntry, kpath, {"text", "readOnly"});
          // Entry -1 stands for a record that is not part of a list, and the null says that there
          // are no shared members to fall back on.
          TextRecord(*kind, -1, recordEntry, nullptr, kpath);
        } else {
          r_.OnlyKeys(recordEntry, kpath, {"size", "version", "fill", "data", "fields", "readOnly"});
          Record(*kind, -1, recordEntry, nullptr, kpath);
        }
        continue;
      }
      if (text) r_.OnlyKeys(recordEntry, kpath, {"readOnly", "entries"});
      else r_.OnlyKeys(recordEntry, kpath, {"size", "fill", "readOnly", "entries"});  // entry records have no version
      const std::string epath = JsonReader::Join(kpath, "entries");
      const Json& entries = r_.Array(*r_.Member(recordEntry, kpath, "entries", true), epath);
      // scenes are numbered 1 to 255 (the list's first element is scene 1)
      const int32_t first = FirstEntry(*kind);
      // Entry8 lists stop at 255 entries, so that with numbering from 1 the last number is still
      // 255.
      const size_t limit = RowOf(*kind).shape == VdiShape::Entry8 ? 255 : kMaxEntries;
      if (entries.size() > limit) r_.Fail(epath, "more than " + std::to_string(limit) + " entries");
      for (size_t i = 0; i < entries.size(); ++i) {
        // A null keeps its place in the array, so the entries after it keep their numbers. With a
        // first number of 1, ["A", null, "C"] defines entries 1 and 3.
        if (entries[i].is_null()) continue;  // no entry with this number
        const std::string ipath = JsonReader::Index(epath, i);
        const int32_t number = static_cast<int32_t>(i) + first;
        if (text) {
          if (entries[i].is_string()) {
            // A bare string is wrapped as {"text": ...} so that both notations take the same
            // route. The double braces matter: they make an object with one member.
            Json wrapped = {{"text", entries[i]}};
            TextRecord(*kind, number, wrapped, &recordEntry, ipath);
            continue;
          }
          r_.Object(entries[i], ipath + " (a text, an object with \"text\", or null)");
          r_.OnlyKeys(entries[i], ipath, {"text", "readOnly"});
          TextRecord(*kind, number, entries[i], &recordEntry, ipath);
        } else {
          r_.Object(entries[i], ipath);
          r_.OnlyKeys(entries[i], ipath, {"size", "fill", "data", "fields", "readOnly"});
          Record(*kind, number, entries[i], &recordEntry, ipath);
        }
      }
    }
  }

  // A text exchanged as zero-terminated UTF-16; kept as its UTF-16LE units.
  void TextRecord(VdiKind kind, int32_t entry, const Json& recordEntry, const Json* common, const std::string& path) {
    // The text is stored without its terminating zero, because TextBytes adds none.
    std::u16string text =
        r_.Text(*r_.Member(recordEntry, path, "text", true), JsonReader::Join(path, "text"), kVdiTextLimit);
    // The entry's own "readOnly" wins, then the one beside "entries"; with neither, the text is
    // writable.
    bool readOnly = false;
    if (auto* v = r_.Member(recordEntry, path, "readOnly", false)) {
      readOnly = r_.Bool(*v, JsonReader::Join(path, "readOnly"));
    } else if (common) {
      // Cuts the path back to the object that holds the list, so that an error names the right
      // place: "state.vdi.records.X.entries[3]" becomes "state.vdi.records.X".
      const std::string cpath = path.substr(0, path.rfind(".entries"));
      if (auto* c = r_.Member(*common, cpath, "readOnly", false)) readOnly = r_.Bool(*c, JsonReader::Join(cpath, "readOnly"));
    }
    // The bytes and the read-only flag are stored under the same key in two maps; both must be
    // written whenever a record is added.
    p_.records[VdiKey{kind, entry}] = TextBytes(text);
    p_.readOnly[VdiKey{kind, entry}] = readOnly;
  }

  // One record: its own members, else those of `common` (the entry list).
  void Record(VdiKind kind, int32_t entry, const Json& recordEntry, const Json* common, const std::string& path) {
    // Looks in the entry first and then in the shared members, and sets `where` to the path at
    // which the value was found, so that later errors point to the member actually written. "data"
    // and "fields" do not use it and are read from the entry itself.
    auto member = [&](const char* key, std::string& where) -> const Json* {
      if (auto* v = r_.Member(recordEntry, path, key, false)) {
        where = JsonReader::Join(path, key);
        return v;
      }
      if (common) {
        const std::string cpath = path.substr(0, path.rfind(".entries"));
        if (auto* v = r_.Member(*common, cpath, key, false)) {
          where = JsonReader::Join(cpath, key);
          return v;
        }
      }
      return nullptr;
    };
    std::string where;
    const VdiLayout* layout = FindVdiLayout(kind);
    const uint32_t header = HeaderBytes(kind);
    // A layout fixes the size. Without one the profile must give it, in the entry or beside the
    // list.
    uint32_t size = layout ? layout->size : 0;
    if (auto* v = member("size", where)) {
      size = r_.Unsigned(*v, where, kMaxRecordSize);
      // Besides leaving room for the header, this keeps size - header, the limit for "data" below,
      // from wrapping round.
      if (size < header) r_.Fail(where, "a record holds at least its " + std::to_string(header) + "-byte header");
      // With a layout, "size" may be repeated but not changed, because the field offsets belong to
      // that exact size.
      if (layout && size != layout->size)
        r_.Fail(where, "this record has " + std::to_string(layout->size) + " bytes");
    } else if (!layout) {
      r_.Fail(JsonReader::Join(path, "size"), "missing (the record's size in bytes, header included)");
    }
    uint32_t version = p_.vdiVersion;
    if (auto* v = member("version", where)) {
      // A header too short for dwVersion has no place for the value, so giving one is an error
      // rather than being ignored.
      if (header < sizeof(VTSP_VDI_HEADER)) r_.Fail(where, "this record has no version (its header is dwSize alone)");
      version = r_.Unsigned(*v, where);
    }
    uint8_t fill = 0;
    if (auto* v = member("fill", where)) fill = static_cast<uint8_t>(r_.Unsigned(*v, where, 255));
    // Kinds marked as a capability are read-only unless the profile says otherwise; other kinds
    // are writable by default.
    bool readOnly = RowOf(kind).capability;
    if (auto* v = member("readOnly", where)) readOnly = r_.Bool(*v, where);

    // Built in layers, later ones overwriting earlier ones: fill, header, "data", then "fields".
    // With size 12, an 8-byte header, fill 255 and data "0102", bytes 8 and 9 are 01 02 and bytes
    // 10 and 11 stay FF.
    Bytes record(size, fill);
    PutLE(record, 0, size, 4);
    if (header > 4) PutLE(record, 4, version, 4);  // entry records have no dwVersion
    if (auto* v = r_.Member(recordEntry, path, "data", false)) {
      // The data starts right after the header, so it cannot change the size or version. The limit
      // keeps the copy inside the record.
      Bytes data = r_.Hex(*v, JsonReader::Join(path, "data"), size - header);
      std::memcpy(record.data() + header, data.data(), data.size());
    }
    if (auto* v = r_.Member(recordEntry, path, "fields", false))
      Fields(kind, layout, *v, JsonReader::Join(path, "fields"), record, header);
    p_.records[VdiKey{kind, entry}] = std::move(record);
    p_.readOnly[VdiKey{kind, entry}] = readOnly;
  }

  // Fields given one by one: "@OFFSET:TYPE" (u8, u16, u32, i8, textN) or, for a
  // record of the layout tables, the field's name.
  void Fields(VdiKind kind, const VdiLayout* layout, const Json& o, const std::string& path, Bytes& record,
              uint32_t header) {
    r_.Object(o, path);
    // One slot per record byte, holding the name of the field that claimed it. An empty slot means
    // that the byte is still free.
    std::vector<std::string> owner(record.size());
    for (auto it = o.begin(); it != o.end(); ++it) {
      const std::string fpath = JsonReader::Join(path, it.key());
      VdiField field;
      if (!it.key().empty() && it.key()[0] == '@') {
        // Addressed fields need no layout, so they work for every binary kind and are tried before
        // field names.
        field = AddressedField(it.key(), fpath);
      } else if (!layout) {
        r_.Fail(fpath, "field names need the layout of " + std::string(RowOf(kind).name) +
                           ", which the record tables do not have; write the field as \"@OFFSET:TYPE\" "
                           "(u8, u16, u32, i8 or textN) or give the bytes in \"data\"");
      } else if (const vtsp::vdi::Field* f = vtsp::vdi::FindField(*layout, it.key());
                 f != nullptr && f->kind == vtsp::vdi::FieldKind::Pointer) {
        // The text the field addresses: Latin-1, one byte each, held beside the record.
        Bytes text;
        // The text is stored as a record of its own under kPointedText. The `continue` below skips
        // the range and overlap checks, and the pointer's bytes in the record keep what fill or
        // "data" put there.
        for (char16_t c : r_.Text(it.value(), fpath, 255)) {
          if (c > 0xFF) r_.Fail(fpath, "holds a character that does not fit in one byte");
          text.push_back(static_cast<uint8_t>(c));
        }
        p_.records[VdiKey{kind, kPointedText}] = std::move(text);
        p_.readOnly[VdiKey{kind, kPointedText}] = false;
        continue;
      } else {
        // Found fills in `field`. The other cases end in Fail, which does not return, so none
        // falls through to the next.
        switch (FindVdiField(*layout, it.key(), field)) {
          case NamedField::Found: break;
          case NamedField::Unknown: r_.Fail(fpath, "not a field of " + std::string(RowOf(kind).name));
          case NamedField::Header: r_.Fail(fpath, "is the record header: give \"size\" or \"version\"");
          case NamedField::NoValue: r_.Fail(fpath, "holds no value a profile gives; use \"data\" for these bytes");
        }
      }
      // This must come before the bytes are claimed or written, as neither step checks bounds.
      // With an 8-byte header and a 12-byte record, "@10:u16" fits in bytes 10 and 11, "@10:u32"
      // would end at 14 and is refused, and "@4:u32" is refused for touching the header.
      if (field.offset < header || field.offset + field.width > record.size())
        r_.Fail(fpath, "lies outside bytes " + std::to_string(header) + " to " + std::to_string(record.size() - 1) +
                           " of the record");
      // Members are visited in the order of their names, not of the file, so an overlap must be an
      // error instead of letting the last one win. For "@10:u8" and "@8:u32", the first claims
      // byte 10 and the second fails there.
      for (uint32_t b = field.offset; b < field.offset + field.width; ++b) {
        if (!owner[b].empty()) r_.Fail(fpath, "overlaps the field \"" + owner[b] + "\"");
        owner[b] = it.key();
      }
      const Json& value = it.value();
      switch (field.type) {
        case VdiFieldType::Unsigned: {
          // Width 1 gives 255 and width 2 gives 65535. Four bytes are handled apart because
          // shifting a 32-bit value by 32 is undefined.
          uint32_t max = field.width >= 4 ? 0xFFFFFFFFu : (1u << (8 * field.width)) - 1;
          PutLE(record, field.offset, r_.Unsigned(value, fpath, max), field.width);
          break;
        }
        case VdiFieldType::Signed: {
          // For width 1, half is 128 and the range is -128 to 127. At four bytes half would not
          // fit in int32_t, so the limits are given directly.
          const int32_t half = field.width >= 4 ? 0 : static_cast<int32_t>(1u << (8 * field.width - 1));
          const int32_t v = field.width >= 4 ? r_.Signed(value, fpath, INT32_MIN, INT32_MAX)
                                             : r_.Signed(value, fpath, -half, half - 1);
          // The conversion to unsigned yields two's complement, of which PutLE keeps the low
          // bytes: -1 in one byte is FF.
          PutLE(record, field.offset, static_cast<uint32_t>(v), field.width);
          break;
        }
        case VdiFieldType::Text: {
          // Latin-1 characters, one byte each; the rest of the field is zero.
          std::u16string text = r_.Text(value, fpath, field.width);
          // Writes the full width so that fill or "data" does not show through behind a short
          // text: "AB" in a text4 field gives 41 42 00 00. A text that fills the field has no
          // terminating zero.
          for (uint32_t i = 0; i < field.width; ++i) {
            char16_t c = i < text.size() ? text[i] : 0;
            if (c > 0xFF) r_.Fail(fpath, "holds a character that does not fit in one byte");
            record[field.offset + i] = static_cast<uint8_t>(c);
          }
          break;
        }
        case VdiFieldType::Bytes: {
          // hexadecimal bytes from the field's start; the rest of the field is zero
          Bytes bytes = r_.Hex(value, fpath, field.width);
          for (uint32_t i = 0; i < field.width; ++i) record[field.offset + i] = i < bytes.size() ? bytes[i] : 0;
          break;
        }
        case VdiFieldType::Clock: {
          // "YYYY-MM-DD HH:MM:SS", years 2000 to 2255: year - 2000, month, day, hour, minute, second
          const std::string text = r_.String(value, fpath);
          unsigned y = 0, mo = 0, d = 0, h = 0, mi = 0, sec = 0;
          char tail = 0;
          // Exactly six conversions must succeed. The extra %c catches anything after the seconds,
          // since one more character makes the count seven.
          if (std::sscanf(text.c_str(), "%4u-%2u-%2u %2u:%2u:%2u%c", &y, &mo, &d, &h, &mi, &sec, &tail) != 6 ||
              y < 2000 || y > 2255 || mo < 1 || mo > 12 || d < 1 || d > 31 || h > 23 || mi > 59 || sec > 59)
            r_.Fail(fpath, "expected a time \"YYYY-MM-DD HH:MM:SS\" from the year 2000 to 2255");
          // Counting years from 2000 makes 2255 the last that fits in a byte. "2024-03-05
          // 10:20:30" is stored as 24, 3, 5, 10, 20, 30. Six bytes are written whatever
          // field.width says, so a Clock field must be at least that wide.
          const unsigned parts[] = {y - 2000, mo, d, h, mi, sec};
          for (uint32_t i = 0; i < 6; ++i) record[field.offset + i] = static_cast<uint8_t>(parts[i]);
          break;
        }
      }
    }
  }

  // Splits the key at its first colon. The caller has already seen the "@", so the colon is at
  // position 1 or later and colon - 1 cannot wrap: for "@8:u16" the colon is at 2 and the offset
  // text is "8".
  VdiField AddressedField(const std::string& key, const std::string& fpath) {
    const std::string rule = "expected \"@OFFSET:TYPE\" with TYPE u8, u16, u32, i8 or textN";
    auto colon = key.find(':');
    if (colon == std::string::npos) r_.Fail(fpath, rule);
    auto offset = ParseU32(std::string_view(key).substr(1, colon - 1));
    std::string type = key.substr(colon + 1);
    if (!offset || *offset > kMaxRecordSize) r_.Fail(fpath, rule);
    // Starts as one unsigned byte, which is why the i8 case below changes the type alone.
    VdiField f{nullptr, *offset, 1, VdiFieldType::Unsigned};
    if (type == "u8") f.width = 1;
    else if (type == "u16") f.width = 2;
    else if (type == "u32") f.width = 4;
    else if (type == "i8") f.type = VdiFieldType::Signed;
    else if (type.rfind("text", 0) == 0) {
      // The number after "text" is the width in bytes: "text12" takes twelve. Zero is refused
      // because such a field would claim no byte.
      auto n = ParseU32(std::string_view(type).substr(4));
      if (!n || *n == 0 || *n > kMaxRecordSize) r_.Fail(fpath, rule);
      f.width = *n;
      f.type = VdiFieldType::Text;
    } else {
      r_.Fail(fpath, rule);
    }
    return f;
  }

  const JsonReader& r_;
  Profile& p_;
};

}  // namespace

// Gives code outside this file access to the parser class, which the unnamed namespace hides, so
// that profiles and state files follow the same rules.
std::vector<std::vector<std::u16string>> ParseFolderNames(const JsonReader& r, const Json& v, uint32_t limit,
                                                          const std::string& path) {
  return ProfileParser::FolderNames(r, v, limit, path);
}

// The path is used for error messages and for resolving recording folders; the file itself is not
// opened here. Any failure leaves as an exception, so a caller does not receive a partly read
// profile.
Profile ParseProfile(const std::string& text, const std::filesystem::path& file) {
  JsonReader reader(PathToUtf8(file));
  Profile profile;
  profile.file = file;
  Json doc = reader.Parse(text);
  ProfileParser(reader, profile).Document(doc);
  return profile;
}

// A name without a button code is refused first. After that an empty list means that the device
// has every known button.
bool Profile::HasButton(const std::string& name) const {
  if (!ButtonCode(name)) return false;
  return buttonNames.empty() || std::find(buttonNames.begin(), buttonNames.end(), name) != buttonNames.end();
}

// Returns the profile's own order when it names buttons, else the order of the button table.
std::vector<std::string> Profile::ButtonNames() const {
  if (!buttonNames.empty()) return buttonNames;
  std::vector<std::string> all;
  for (const auto& b : kButtons) all.push_back(b.name);
  return all;
}

Profile LoadProfile(const std::filesystem::path& file) {
  const std::string name = PathToUtf8(file);
  std::error_code ec;
  // The error_code overload does not throw: a path that does not exist gives false here and is
  // then reported as "cannot be opened". Folders are tested first because some platforms let a
  // stream open one and fail only on reading.
  if (std::filesystem::is_directory(file, ec)) throw ProfileError(name, "(file)", "is a folder, not a profile file");
  std::ifstream in(file, std::ios::binary);
  if (!in) throw ProfileError(name, "(file)", "cannot be opened");
  std::string text;
  char chunk[65536];
  // The last, shorter read sets the fail state but still delivers bytes, so gcount() decides
  // whether to go on. A file of 100000 bytes arrives as 65536 and then 34464, and the next read
  // delivers none and ends the loop.
  while (in.read(chunk, sizeof chunk) || in.gcount() > 0) {
    text.append(chunk, static_cast<size_t>(in.gcount()));
    // Tested after each chunk, so an oversized file is given up at most one chunk past the limit
    // instead of being read whole.
    if (text.size() > kMaxProfileBytes) throw ProfileError(name, "(file)", "larger than 4 MiB");
  }
  // The loop also ends at a normal end of file; bad() singles out a real read error, which would
  // otherwise pass off a truncated text as the whole profile.
  if (in.bad()) throw ProfileError(name, "(file)", "cannot be read");
  return ParseProfile(text, file);
}

}  // namespace vtsim
