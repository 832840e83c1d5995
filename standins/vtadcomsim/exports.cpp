// The exports of the virtual recorder plug-in: the VTSP_ interface of
// plugins/include/vtsp_plugin.h for its devices, and the control table.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cmath>
#include <cstring>
#include <optional>
#include <vector>

#include "standins/vtadcomsim/simulator.h"
#include "standins/vtadcomsim/vdi_layouts.h"

#ifdef _WIN32
#  include "platform/win32.h"
#else
#  include <dlfcn.h>
#endif

using vtsim::Device;
using vtsim::DeviceState;
using vtsim::Simulator;
using vtsim::VdiKey;
using vtsim::VdiKind;

namespace {

// The exports and the control functions below share this one instance; the device handle passed
// along is what tells their calls apart.
Simulator& Sim() { return Simulator::Instance(); }

// No exception leaves an export.
template <typename F>
int32_t Guard(F&& f) noexcept {
  // The callable's result is converted to int32_t here, so a lambda may return a VTSIM_ constant
  // or the result of another helper.
  try {
    return f();
  } catch (...) {
    // Whatever was thrown, a failed allocation included, becomes this one code. Nothing is rolled
    // back here, so a callable that can throw should validate its input before it changes state.
    return VTSIM_E_FAIL;
  }
}

// A device's function groups: an export of a group the device lacks answers
// VTSIM_E_NOT_SUPPORTED.
// `site` names the export (and the device-information mode) for the failures
// asked for on demand.
template <typename F>
int32_t WithFunction(Simulator::CallSite site, uint32_t h, uint32_t supportBit, F&& f) {
  return Guard([&] {
    // The support bit is tested inside the call because the device, and with it its profile, is
    // known only once Call has found it for the handle.
    return Sim().Call(h, site, [&](Device& d) -> int32_t {
      // This comes before f and so before the argument checks: a null value pointer given to
      // VTSP_STO_GetCardStatus on a device without the storage bit answers VTSIM_E_NOT_SUPPORTED,
      // not VTSIM_E_POINTER.
      if ((d.profile().support & supportBit) == 0) return VTSIM_E_NOT_SUPPORTED;
      return f(d);
    });
  });
}

// For exports that belong to no function group, such as identity and mode: the same route as
// WithFunction without the support test. The lambda's explicit int32_t return type lets f return
// either a constant or an int32_t.
template <typename F>
int32_t WithAny(Simulator::CallSite site, uint32_t h, F&& f) {
  return Guard([&] { return Sim().Call(h, site, [&](Device& d) -> int32_t { return f(d); }); });
}

// A text into a caller buffer of `capacity` characters, terminator included.
int32_t TextOut(const std::u16string& text, VTSP_WCHAR* buffer, uint32_t capacity, uint32_t* length) {
  // A null buffer is refused before the length is written, so a caller that wants to ask for the
  // size must pass a real buffer, if need be with capacity 0.
  if (!buffer) return VTSIM_E_POINTER;
  // The length leaves out the terminator and is set even when the text does not fit, so the caller
  // can retry with length + 1. For "abc" it is 3, and the call needs a capacity of 4.
  if (length) *length = static_cast<uint32_t>(text.size());
  if (text.size() + 1 > capacity) {
    // A buffer that is too small gets an empty text instead of a cut one. With capacity 0 there is
    // no room even for the terminator, so nothing is written.
    if (capacity > 0) buffer[0] = 0;
    return VTSIM_E_INSUFFICIENT_BUFFER;
  }
  for (size_t i = 0; i < text.size(); ++i) buffer[i] = static_cast<VTSP_WCHAR>(text[i]);
  buffer[text.size()] = 0;
  return VTSIM_S_OK;
}

// Shared tail of the getters of one 32-bit value. The pointer is tested here, inside the device
// call, so the caller's lambda has already picked the value when a null pointer is refused.
int32_t ValueOut(uint32_t value, uint32_t* out) {
  if (!out) return VTSIM_E_POINTER;
  *out = value;
  return VTSIM_S_OK;
}

// The text argument of a set: null only when empty, at most `limit` characters.
int32_t TextIn(const VTSP_WCHAR* text, uint32_t length, uint32_t limit, std::u16string& out) {
  if (!text && length > 0) return VTSIM_E_POINTER;
  // Tested before the conversion reads the text, so an absurd length is refused without reading
  // that many characters from the caller's buffer.
  if (length > vtsim::kMaxTextLength) return VTSIM_E_INVALIDARG;
  out = vtsim::FromPluginText(text, length);
  // The device's own limit applies to the converted text, not to the length the caller passed. On
  // this path `out` has already been overwritten, so callers hand in a local string and use it
  // only after success.
  if (out.size() > limit) return VTSIM_E_INVALIDARG;
  return VTSIM_S_OK;
}

// The device's one user ID (recorder configuration and microphone alike), at most
// the profile's limit.
int32_t SetUserId(Device& d, const VTSP_WCHAR* text, uint32_t length) {
  std::u16string value;
  // Validation comes before Change, so a refused text leaves both the stored user ID and the list
  // of written values as they were. Negative results are failures throughout these helpers.
  if (int32_t r = TextIn(text, length, d.profile().userIdLimit, value); r < 0) return r;
  return d.Change([&](DeviceState& s) {
    s.userId = value;
    // The name marks the value as set by a client, as opposed to one that still comes from the
    // profile. Each setter that changes a stored value has to keep this list in step with the
    // value itself.
    s.written.insert("userId");
    return VTSIM_S_OK;
  });
}

// ---- device information -------------------------------------------------------

bool HasKind(const Device& d, VdiKind kind) {
  // Looks at the kind and ignores the entry number. VdiCall uses this to tell an entry that does
  // not exist from a kind of record the device lacks altogether.
  for (const auto& [key, bytes] : d.profile().records)
    if (key.kind == kind) return true;
  return false;
}

// Reads the size word that opens a client's record. It is copied with memcpy because the caller's
// pointer need not be aligned for a uint32_t. The record must not be null, and a text payload has
// no such word.
uint32_t RecordSize(const void* record) {
  uint32_t size;
  std::memcpy(&size, record, sizeof size);
  return size;
}

// Reads the device's stored state again. `keepStaged` is true when a single record is refreshed,
// so that values set for other records survive, and false when the whole device information is
// refreshed.
void ReloadState(Device& d, bool keepStaged) {
  try {
    // Only a ProfileError is turned into a report; the callers then still answer VTSIM_S_OK.
    // Another kind of exception passes through to Guard and fails the export.
    d.LoadState(keepStaged);
  } catch (const vtsim::ProfileError& e) {
    Sim().ReportLocked(std::string(e.what()) + " (set aside as state.json.bad; the device goes on from its profile)",
                       d.handle());
  }
}

// The job-database worktype ID travels in a buffer of WorkTypeIDSize + 3 units
// (WorkTypeIDSize: byte 11 of the job-database record) and holds at most
// WorkTypeIDSize characters; every other text travels in 264 units.
uint32_t TextBufferUnits(const Device& d, VdiKind kind) {
  // Worked example: with byte 11 equal to 16, the worktype buffer has 19 units and TextLimit
  // allows 16 characters.
  if (kind == VdiKind::VDI_JobDatabaseWorkTypeID) {
    auto it = d.state().vdi.find(VdiKey{VdiKind::VDI_JobDatabaseInfo, -1});
    // Byte 11 exists only in a record of at least 12 bytes. Without such a record the general size
    // applies: 264 units here, which TextLimit turns into 261 characters for the worktype ID.
    if (it != d.state().vdi.end() && it->second.size() > 11) return it->second[11] + 3u;
  }
  return vtsim::kVdiTextLimit + 1;
}

// Takes back what TextBufferUnits added: 3 units for the worktype ID, and the single terminator
// for the other texts, which leaves them 263 characters.
uint32_t TextLimit(const Device& d, VdiKind kind) {
  uint32_t units = TextBufferUnits(d, kind);
  return kind == VdiKind::VDI_JobDatabaseWorkTypeID ? units - 3 : units - 1;
}

// What a client sends: a zero-terminated text (looked for within the longest
// buffer there can be).
int32_t ReadClientText(const void* record, uint32_t limit, vtsim::Bytes& out) {
  const auto* text = static_cast<const VTSP_WCHAR*>(record);
  std::u16string value;
  for (uint32_t i = 0;; ++i) {
    // Units 0 to 263 are examined, the 264 of the longest buffer. If none of them is zero, the
    // text is refused before unit 264 is read. Reading stops at the terminator, so a shorter
    // client buffer is enough as long as it is terminated.
    if (i > vtsim::kVdiTextLimit) return VTSIM_E_INVALIDARG;  // no terminator
    if (text[i] == 0) break;
    value.push_back(static_cast<char16_t>(text[i]));
  }
  // A text can be properly terminated and still be too long for its own record, for instance 20
  // characters for a worktype ID limited to 16.
  if (value.size() > limit) return VTSIM_E_INVALIDARG;
  out = vtsim::TextBytes(value);
  return VTSIM_S_OK;
}

// The opposite direction of ReadClientText: stored bytes become a zero-terminated text in the
// client's buffer. That buffer must have TextBufferUnits units, since the call carries no
// capacity.
int32_t WriteClientText(const Device& d, VdiKind kind, const vtsim::Bytes& stored, void* record) {
  std::u16string value = vtsim::BytesText(stored);
  // The agreed buffer size takes the place of a capacity from the caller. Unlike in TextOut, a
  // text that does not fit leaves the buffer untouched.
  if (value.size() + 1 > TextBufferUnits(d, kind)) return VTSIM_E_INSUFFICIENT_BUFFER;
  auto* text = static_cast<VTSP_WCHAR*>(record);
  for (size_t i = 0; i < value.size(); ++i) text[i] = static_cast<VTSP_WCHAR>(value[i]);
  text[value.size()] = 0;
  return VTSIM_S_OK;
}

// A record with a pointer field (the advanced general setting's splash message)
// carries the address of the client's buffer of capacity + 1 bytes, the capacity
// being the byte before the pointer. The device holds the text itself beside the
// record (VdiKey{kind, kPointedText}); the address is never stored.
const vtsp::vdi::Field* PointerField(VdiKind kind) {
  const vtsp::vdi::RecordLayout* layout = vtsim::FindVdiLayout(kind);
  if (layout == nullptr) return nullptr;
  // The loop runs by reference, so the address returned points into the layout and not to a copy.
  // Offset 0 is left out because the capacity is read from the byte at offset - 1.
  for (const vtsp::vdi::Field& f : *layout)
    if (f.kind == vtsp::vdi::FieldKind::Pointer && f.offset > 0) return &f;
  return nullptr;
}
// Takes the client's address out of the record as a 64-bit number. The field may lie at an odd
// offset, hence memcpy instead of a cast and a direct read.
char* PointedBuffer(const void* record, const vtsp::vdi::Field& f) {
  uint64_t address = 0;
  std::memcpy(&address, static_cast<const uint8_t*>(record) + f.offset, sizeof address);
  return reinterpret_cast<char*>(static_cast<uintptr_t>(address));
}
// Answers a read: the device's record with the client's address kept, and the text
// (cut to the capacity) in the client's buffer.
void AnswerPointed(const Device& d, VdiKind kind, const vtsim::Bytes& now, void* record, const vtsp::vdi::Field& f) {
  // The address has to be taken first: the next line overwrites the whole record with the device's
  // bytes, and the client's pointer would be lost.
  char* buffer = PointedBuffer(record, f);
  std::memcpy(record, now.data(), now.size());
  // Puts the client's own pointer back into the answer, so the client finds its buffer where it
  // left it.
  std::memcpy(static_cast<uint8_t*>(record) + f.offset, &buffer, sizeof buffer);
  // With no buffer the client still gets the record itself; only the text is left out.
  if (buffer == nullptr) return;
  // The capacity comes from the device's record and not from what the client sent, so the client's
  // buffer must have room for that many bytes and a terminator.
  const size_t capacity = now[f.offset - 1];
  auto text = d.state().vdi.find(VdiKey{kind, vtsim::kPointedText});
  // A device without a stored text answers an empty one. With capacity 20 and a stored text of 25
  // bytes, 20 bytes are copied and the terminator goes to index 20, the 21st byte of the buffer.
  size_t n = text == d.state().vdi.end() ? 0 : std::min(capacity, text->second.size());
  if (n > 0) std::memcpy(buffer, text->second.data(), n);
  buffer[n] = '\0';
}
// What a write carries in the client's buffer (at most the device's capacity).
vtsim::Bytes WrittenPointed(const vtsim::Bytes& device, const void* record, const vtsp::vdi::Field& f) {
  // A null address yields an empty text, not an error, so a set or flush with no buffer empties
  // the stored message.
  const char* buffer = PointedBuffer(record, f);
  vtsim::Bytes text;
  if (buffer == nullptr) return text;
  const size_t capacity = device[f.offset - 1];
  // Stops at the terminator or at the capacity, whichever comes first. A text that fills the
  // capacity exactly is taken whole without its terminator being read.
  for (size_t i = 0; i < capacity && buffer[i] != '\0'; ++i) text.push_back(static_cast<uint8_t>(buffer[i]));
  return text;
}

// One call of a device-information export in any of the five modes.
int32_t VdiCall(const char* exportName, VdiKind kind, int32_t entry, uint32_t h, uint32_t op, void* record) {
  // Values live in two places. A set puts them in staged(), a get reads state().vdi, and a flush
  // moves them into the state through Change. A get that follows a set therefore still answers the
  // old value until a flush commits the new one.
  return WithFunction({exportName, op, entry}, h, VTSP_SUPPORT_RECORDER_CONFIGURATION, [&](Device& d) -> int32_t {
    if (op < VDI_MODE_REFRESH || op > VDI_MODE_SET) return VTSIM_E_INVALIDARG;
    const VdiKey key{kind, entry};
    auto factory = d.profile().records.find(key);
    // Tells two failures apart: a kind with some entries but not this one answers
    // VTSIM_E_NOT_FOUND, a kind the profile has no record of answers VTSIM_E_NOT_SUPPORTED.
    if (factory == d.profile().records.end()) return HasKind(d, kind) ? VTSIM_E_NOT_FOUND : VTSIM_E_NOT_SUPPORTED;
    const bool text = vtsim::RowOf(kind).payload == vtsim::VdiPayload::Text;
    // The profile must have a read-only mark for each record key. If one is missing, at() throws
    // and Guard answers VTSIM_E_FAIL.
    const bool readOnly = d.profile().readOnly.at(key);
    auto& staged = d.staged();

    // The entries this header carries (whole records only).
    const std::optional<VdiKind> carried = entry < 0 ? vtsim::EntriesOf(kind) : std::nullopt;
    // Forgets the staged entries that belong to this header. For a kind that carries none,
    // `carried` is empty and nothing is erased.
    auto dropCarried = [&] { std::erase_if(staged, [&](const auto& kv) { return carried && kv.first.kind == *carried; }); };
    if (op == VDI_MODE_REFRESH) {  // forget what was set, read the device again
      // The staged value has to be dropped by hand here, because the reload that follows is told
      // to keep what is staged for other records.
      staged.erase(key);
      dropCarried();
      ReloadState(d, true);
      return VTSIM_S_OK;
    }
    // Like a refresh, a reset is handled before the record and read-only checks: it needs no
    // buffer and works on a read-only record, since it only brings back the profile's own bytes.
    if (op == VDI_MODE_RESET) {
      staged.erase(key);
      dropCarried();
      return d.Change([&](DeviceState& s) {
        s.vdi[key] = factory->second;
        s.writtenVdi.erase(key);
        // Resetting a header also returns the entries it carries to the profile's bytes, and takes
        // their keys off the written list so they no longer count as set by a client.
        for (const auto& [k, bytes] : d.profile().records) {
          if (!carried || k.kind != *carried) continue;
          s.vdi[k] = bytes;
          s.writtenVdi.erase(k);
        }
        const VdiKey textKey{kind, vtsim::kPointedText};
        // The pointed-to text is stored under a second key of the same kind, so copying the record
        // back does not restore it; this does.
        if (auto t = d.profile().records.find(textKey); t != d.profile().records.end()) s.vdi[textKey] = t->second;
        return VTSIM_S_OK;
      });
    }
    // A write with no record commits what was set before it: the entries a header
    // carries (the customize-button table), or an entry export's own entries (the
    // folder properties, committed by a flush of entry 0). A set with no record
    // changes nothing. Other records need one.
    if (!record && !text && (op == VDI_MODE_SET || op == VDI_MODE_FLUSH) && (carried || entry >= 0)) {
      // Answered ahead of the read-only test, so a set without a record succeeds on a read-only
      // record too.
      if (op == VDI_MODE_SET) return VTSIM_S_OK;
      if (readOnly) return VTSIM_E_ACCESS_DENIED;
      // An entry export commits the staged entries of its whole kind, not just the one named.
      // After sets of entries 0, 1 and 2, a flush of entry 0 with no record writes all three.
      const VdiKind committed = carried ? *carried : kind;
      const int32_t result = d.Change([&](DeviceState& s) {
        for (const auto& [k, bytes] : staged) {
          if (k.kind != committed) continue;
          s.vdi[k] = bytes;
          s.writtenVdi.insert(k);
        }
        return VTSIM_S_OK;
      });
      // Staged entries are dropped only after the change succeeded, so a failed commit can be
      // tried again without setting them anew. Entries of other kinds stay staged either way.
      if (result >= 0) std::erase_if(staged, [&](const auto& kv) { return kv.first.kind == committed; });
      return result;
    }
    // What is left needs a buffer: a get, a write of a text, or a write of a record with no
    // entries to commit.
    if (!record) return VTSIM_E_POINTER;
    const size_t size = factory->second.size();
    // The size the client states is checked before the record is copied in either direction, as
    // the copies below use the profile's size and not the client's. A text has no size word to
    // check.
    if (!text && !vtsim::AcceptsSize(kind, op, size, RecordSize(record))) return VTSIM_E_INVALIDARG;
    const vtsp::vdi::Field* pointer = entry < 0 ? PointerField(kind) : nullptr;
    if (op == VDI_MODE_GET) {
      // The state must hold each key the profile has; at() would otherwise throw and the call
      // would fail through Guard.
      const vtsim::Bytes& current = d.state().vdi.at(key);
      if (text) return WriteClientText(d, kind, current, record);
      if (pointer) {
        AnswerPointed(d, kind, current, record, *pointer);
        return VTSIM_S_OK;
      }
      std::memcpy(record, current.data(), size);
      return VTSIM_S_OK;
    }
    // Get has returned by now, so the read-only mark stops set and flush and leaves reading alone.
    if (readOnly) return VTSIM_E_ACCESS_DENIED;
    // What the client wrote; a record keeps the device's own header.
    vtsim::Bytes written;
    if (text) {
      // The limit depends on the kind and, for the worktype ID, on the job-database record the
      // device holds at this moment.
      if (int32_t r = ReadClientText(record, TextLimit(d, kind), written); r < 0) return r;
    } else {
      written.assign(static_cast<const uint8_t*>(record), static_cast<const uint8_t*>(record) + size);
      // The client's header came along with the copy above; the device's header bytes replace it,
      // so a write can change only what follows the header.
      std::memcpy(written.data(), d.state().vdi.at(key).data(), vtsim::HeaderBytes(kind));
    }
    // Empty means the record has no pointer field. A present but empty text is something else: it
    // is written and clears the stored one.
    std::optional<vtsim::Bytes> pointed;
    if (pointer) {
      const vtsim::Bytes& device = d.state().vdi.at(key);
      pointed = WrittenPointed(device, record, *pointer);
      // the capacity is the device's, the address is the client's: neither is stored
      std::fill_n(written.begin() + pointer->offset, pointer->width, 0);
      written[pointer->offset - 1] = device[pointer->offset - 1];
    }
    const VdiKey textKey{kind, vtsim::kPointedText};
    if (op == VDI_MODE_SET) {
      // A second set of the same record replaces the first; staged values do not add up. Nothing
      // in the device state changes yet, and the client's record is left as it was.
      staged[key] = std::move(written);
      if (pointed) staged[textKey] = std::move(*pointed);
      return VTSIM_S_OK;
    }
    // VDI_MODE_FLUSH: write, then answer with what the device now holds
    int32_t result = d.Change([&](DeviceState& s) {
      // The record passed with the flush is what gets written. A value staged earlier for the same
      // key is ignored and, once the change has succeeded, discarded.
      s.vdi[key] = written;
      s.writtenVdi.insert(key);
      if (pointed) s.vdi[textKey] = *pointed;
      // Flushing a header writes the entries staged for it in the same change, so header and
      // entries reach the state together.
      for (const auto& [k, bytes] : staged) {
        if (!carried || k.kind != *carried) continue;
        s.vdi[k] = bytes;
        s.writtenVdi.insert(k);
      }
      return VTSIM_S_OK;
    });
    // Leaves before the staged values are erased, so they are still there for another flush after
    // a failure.
    if (result < 0) return result;
    staged.erase(key);
    staged.erase(textKey);
    dropCarried();
    // Looked up again after the change instead of reusing `written`, so the client is answered
    // with what the device holds, header and capacity byte included.
    const vtsim::Bytes& now = d.state().vdi.at(key);
    if (text) return WriteClientText(d, kind, now, record);
    if (pointer) {
      AnswerPointed(d, kind, now, record, *pointer);
      return VTSIM_S_OK;
    }
    std::memcpy(record, now.data(), size);
    return VTSIM_S_OK;
  });
}

// A call of a device-information export as the call log shows it:
//   HANDLE EXPORT MODE ENTRY RESULT PAYLOAD
// MODE refresh/reset/flush/get/set (or the number), ENTRY "-" for whole records,
// RESULT 0x%08X, PAYLOAD what a set or flush sends: "-" for none, the record's
// dwSize bytes in hexadecimal, or a text in double quotes (UTF-8; \" and \\ escaped).
std::string LoggedPayload(VdiKind kind, uint32_t op, const void* record) {
  // Runs before the call has checked anything, so the record's size is still the client's own
  // claim; the copy below is therefore capped at 4096 bytes.
  if (record == nullptr || (op != VDI_MODE_SET && op != VDI_MODE_FLUSH)) return "-";
  if (vtsim::RowOf(kind).payload == vtsim::VdiPayload::Text) {
    const auto* text = static_cast<const VTSP_WCHAR*>(record);
    std::u16string value;
    // Stops after kVdiTextLimit characters if there is no terminator, so even a text that VdiCall
    // will refuse can be logged.
    for (uint32_t i = 0; i < vtsim::kVdiTextLimit && text[i] != 0; ++i) value.push_back(static_cast<char16_t>(text[i]));
    std::string quoted = "\"";
    for (char c : vtsim::Utf16ToUtf8(value)) {
      // A quote or backslash gets a backslash in front, so the closing quote of the payload stays
      // recognisable: a"b is logged as "a\"b".
      if (c == '"' || c == '\\') quoted += '\\';
      quoted += c;
    }
    return quoted + "\"";
  }
  // Secrets (a folder's password, a PIN) are logged as zero bytes: the log shows that
  // a record went out, never what the secret was.
  std::vector<uint8_t> bytes(static_cast<const uint8_t*>(record),
                             static_cast<const uint8_t*>(record) + std::min<uint32_t>(RecordSize(record), 4096));
  if (const vtsp::vdi::RecordLayout* layout = vtsim::FindVdiLayout(kind)) {
    for (const vtsp::vdi::Field& f : *layout) {
      if (!(f.flags & vtsp::vdi::kSecret)) continue;
      // The client may state a size shorter than the layout, hence the second bound. A secret at
      // offset 20 of width 8 in a 24-byte record has bytes 20 to 23 zeroed, and the loop ends
      // there.
      for (uint32_t i = f.offset; i < f.offset + f.width && i < bytes.size(); ++i) bytes[i] = 0;
    }
  }
  return vtsim::FormatHex(bytes.data(), bytes.size());
}

int32_t LoggedVdiCall(const char* exportName, VdiKind kind, int32_t entry, uint32_t h, uint32_t op, void* record) {
  // With the log off, nothing is formatted and the call goes straight through.
  if (!Sim().CallLogOn()) return VdiCall(exportName, kind, entry, h, op, record);
  static const char* const kModeNames[] = {"refresh", "reset", "flush", "get", "set"};
  // Adding 5 skips the "VTSP_" that the export macros put before each name. Modes count from 1, so
  // op 3 takes kModeNames[2], "flush"; a number outside 1 to 5 is logged as it is.
  std::string line = std::to_string(h) + " " + (exportName + 5) + " " +
                     (op >= 1 && op <= 5 ? kModeNames[op - 1] : std::to_string(op).c_str()) + " " +
                     (entry < 0 ? std::string("-") : std::to_string(entry));
  // Must be built before the call: a flush overwrites the client's record with its answer, and the
  // log would then show that answer instead of what was sent.
  const std::string payload = LoggedPayload(kind, op, record);
  const int32_t result = VdiCall(exportName, kind, entry, h, op, record);
  // "0x" with eight digits and the terminator takes 11 characters, so 16 are enough. The cast
  // shows negative results as their unsigned bit pattern.
  char code[16];
  std::snprintf(code, sizeof code, "0x%08X", static_cast<uint32_t>(result));
  Sim().LogCall(line + " " + code + " " + payload);
  return result;
}

int32_t ControlState(uint32_t h, char* json, uint32_t capacity, uint32_t* length) {
  return Guard([&] {
    std::string text;
    int32_t r = Sim().Describe(h, text);
    // The description is copied out only on success; on failure the caller's buffer and length
    // stay untouched.
    if (r >= 0) vtsim::CopyOut(text, json, capacity, length);
    return r;
  });
}

}  // namespace

// ---- life cycle ------------------------------------------------------------------

VTSP_EXPORT VTSP_RESULT VTSP_CALL VTSP_Initialize(VTSP_INIT_RECORD* record) {
  return Guard([&] { return Sim().Initialize(record); });
}

VTSP_EXPORT VTSP_RESULT VTSP_CALL VTSP_Terminate(void) {
  return Guard([&] {
    Sim().Terminate();
    return VTSIM_S_OK;
  });
}

// Enumeration takes two steps: this call prepares it, then VTSP_EnumDeviceInfo is called
// repeatedly for one device at a time. The position is kept in the simulator, since the caller
// passes none.
VTSP_EXPORT VTSP_RESULT VTSP_CALL VTSP_PrepareDeviceEnumration(uint32_t* reserved) {
  return Guard([&] { return Sim().PrepareEnumeration(reserved); });
}

VTSP_EXPORT VTSP_RESULT VTSP_CALL VTSP_EnumDeviceInfo(VTSP_DEVICE_INFO* info) {
  return Guard([&] { return Sim().EnumNext(info); });
}

VTSP_EXPORT VTSP_RESULT VTSP_CALL VTSP_GetDeviceInfo(uint32_t h, VTSP_DEVICE_INFO* info) {
  return Guard([&] {
    // Tested before the device is looked up, so a null pointer is reported whatever the handle is.
    // The getters built on ValueOut do it the other way round.
    if (!info) return VTSIM_E_POINTER;
    return Sim().Call(h, {__func__, 0}, [&](Device& d) {
      *info = d.Info();
      return VTSIM_S_OK;
    });
  });
}

// Exported only by ordinal (6): the .def file on Windows, the table below on Linux.
extern "C" VTSP_RESULT VTSP_CALL VtSimInternalDeviceInfo(VTSP_DEVICE_INFO* info) {
  return Guard([&] { return Sim().GetInternalDeviceInfo(info); });
}

VTSP_ORDINAL_TABLE_BEGIN
VTSP_ORDINAL_ENTRY(VTSP_INTERNAL_DEVICE_ORDINAL, VtSimInternalDeviceInfo)
VTSP_ORDINAL_TABLE_END

VTSP_EXPORT VTSP_RESULT VTSP_CALL VTSP_ChangeMode(uint32_t h, uint32_t mode) {
  // __func__ is taken outside the lambda's body, because inside it would name the lambda's own
  // call operator and not the export.
  return WithAny({__func__, 0}, h, [&](Device& d) {
    if (mode < VTSP_MODE_MIN || mode > VTSP_MODE_MAX) return VTSIM_E_INVALIDARG;
    return d.Change([&](DeviceState& s) {
      s.mode = mode;
      s.written.insert("mode");
      return VTSIM_S_OK;
    });
  });
}

// ---- identity and state -------------------------------------------------------------

#define VTSIM_RH_TEXT(name, field)                                                                             \
  VTSP_EXPORT VTSP_RESULT VTSP_CALL VTSP_RH_##name(uint32_t h, VTSP_WCHAR* buffer, uint32_t capacity,          \
                                                   uint32_t* length) {                                        \
    return WithAny({__func__, 0}, h, [&](Device& d) { return TextOut(d.profile().field, buffer, capacity, length); });        \
  }
// These expansions and the value getters below go through WithAny, so a device answers them
// whatever function groups it has. The macro argument is used inside the lambda, where `d` is the
// device.
VTSIM_RH_TEXT(GetManufacturer, manufacturer)
VTSIM_RH_TEXT(GetProduct, product)
#undef VTSIM_RH_TEXT

#define VTSIM_RH_VALUE(name, expression)                                         \
  VTSP_EXPORT VTSP_RESULT VTSP_CALL VTSP_RH_##name(uint32_t h, uint32_t* value) { \
    return WithAny({__func__, 0}, h, [&](Device& d) { return ValueOut(expression, value); });   \
  }
VTSIM_RH_VALUE(GetVendorID, d.profile().vendorId)
VTSIM_RH_VALUE(GetProductID, d.profile().productId)
VTSIM_RH_VALUE(GetVersion, d.profile().version)
VTSIM_RH_VALUE(GetStatus, d.profile().status)
VTSIM_RH_VALUE(GetMode, d.state().mode)
VTSIM_RH_VALUE(GetSupportMode, d.profile().supportMode)
VTSIM_RH_VALUE(GetDeviceType, d.profile().deviceType)
#undef VTSIM_RH_VALUE

VTSP_EXPORT VTSP_RESULT VTSP_CALL VTSP_RH_GetSerialNumber(uint32_t h, uint32_t kind, VTSP_WCHAR* buffer,
                                                          uint32_t capacity, uint32_t* length) {
  return WithAny({__func__, 0}, h, [&](Device& d) {
    // The two kinds read different profile texts but share TextOut's rules for buffer and length.
    // An unknown kind is refused without touching the buffer.
    if (kind == VTSP_SERIAL_NUMBER) return TextOut(d.profile().serialNumber, buffer, capacity, length);
    if (kind == VTSP_ADMIN_SERIAL_NUMBER) return TextOut(d.profile().adminSerialNumber, buffer, capacity, length);
    return VTSIM_E_INVALIDARG;
  });
}

// ---- storage -------------------------------------------------------------------------

VTSP_EXPORT VTSP_RESULT VTSP_CALL VTSP_STO_GetMaxVolumeNum(uint32_t h, uint32_t* value) {
  return WithFunction({__func__, 0}, h, VTSP_SUPPORT_STORAGE,
                      [&](Device& d) { return ValueOut(static_cast<uint32_t>(d.profile().volumes.size()), value); });
}

VTSP_EXPORT VTSP_RESULT VTSP_CALL VTSP_STO_GetSupportFormat(uint32_t h, uint32_t* value) {
  return WithFunction({__func__, 0}, h, VTSP_SUPPORT_STORAGE, [&](Device& d) { return ValueOut(d.profile().supportFormat, value); });
}

VTSP_EXPORT VTSP_RESULT VTSP_CALL VTSP_STO_GetCardStatus(uint32_t h, uint32_t* value) {
  return WithFunction({__func__, 0}, h, VTSP_SUPPORT_STORAGE, [&](Device& d) {
    // A card status set in the state takes precedence over the profile's; without one the
    // profile's value applies. VTSP_STO_GetLogicalVolume resolves it the same way, so the two
    // exports agree.
    return ValueOut(d.state().cardStatus.value_or(d.profile().cardStatus), value);
  });
}

// The volume's folder as its path; value1 the capacity and value2 the free space,
// both in MiB.
VTSP_EXPORT VTSP_RESULT VTSP_CALL VTSP_STO_GetLogicalVolume(uint32_t h, uint32_t volume, VTSP_WCHAR* buffer,
                                                            uint32_t capacity, uint32_t* value1, uint32_t* value2) {
  return WithFunction({__func__, 0}, h, VTSP_SUPPORT_STORAGE, [&](Device& d) -> int32_t {
    if (volume >= d.profile().volumes.size()) return VTSIM_E_NOT_FOUND;
    // No length pointer is passed, as this export has none to fill. If the path does not fit, the
    // call ends here and neither size is written.
    int32_t r = TextOut(vtsim::Utf8ToUtf16(vtsim::PathToUtf8(d.VolumeFolder(volume))), buffer, capacity, nullptr);
    if (r < 0) return r;
    // Widened before the shift: 8192 MiB is 8589934592 bytes, more than 32 bits can hold.
    const uint64_t total = uint64_t{d.profile().volumes[volume].capacityMiB} << 20;
    const uint64_t used = d.VolumeBytesUsed(volume);
    if (value1) *value1 = d.profile().volumes[volume].capacityMiB;
    // A card made full has no room left, whatever its folder holds.
    const bool full = d.profile().volumes[volume].card &&
                      d.state().cardStatus.value_or(d.profile().cardStatus) == vtsim::kCardFull;
    // Free space is rounded down to whole MiB: with 8192 MiB in total and 1.5 MiB used, 8190 are
    // reported. A folder holding more than the capacity counts as full, as the unsigned
    // subtraction would otherwise wrap to a huge number.
    if (value2) *value2 = full ? 0 : static_cast<uint32_t>((used >= total ? 0 : total - used) >> 20);
    return VTSIM_S_OK;
  });
}

// ---- recorder configuration ----------------------------------------------------------------

VTSP_EXPORT VTSP_RESULT VTSP_CALL VTSP_DVR_GetUserID(uint32_t h, VTSP_WCHAR* buffer, uint32_t capacity,
                                                     uint32_t* length) {
  // Reads the same stored value as VTSP_LVM_GetUserID, so an ID set through either export group is
  // seen by both.
  return WithFunction({__func__, 0}, h, VTSP_SUPPORT_RECORDER_CONFIGURATION,
                      [&](Device& d) { return TextOut(d.state().userId, buffer, capacity, length); });
}

VTSP_EXPORT VTSP_RESULT VTSP_CALL VTSP_DVR_GetSerialID(uint32_t h, VTSP_WCHAR* buffer, uint32_t capacity,
                                                       uint32_t* length) {
  return WithFunction({__func__, 0}, h, VTSP_SUPPORT_RECORDER_CONFIGURATION,
                      [&](Device& d) { return TextOut(d.profile().serialId, buffer, capacity, length); });
}

VTSP_EXPORT VTSP_RESULT VTSP_CALL VTSP_DVR_SetUserID(uint32_t h, const VTSP_WCHAR* text, uint32_t length) {
  return WithFunction({__func__, 0}, h, VTSP_SUPPORT_RECORDER_CONFIGURATION,
                      [&](Device& d) { return SetUserId(d, text, length); });
}

VTSP_EXPORT VTSP_RESULT VTSP_CALL VTSP_DVR_GetFolderName(uint32_t h, uint32_t volume, uint8_t folder,
                                                         VTSP_WCHAR* buffer, uint32_t capacity, uint32_t* length) {
  return WithFunction({__func__, 0}, h, VTSP_SUPPORT_RECORDER_CONFIGURATION, [&](Device& d) -> int32_t {
    const auto& names = d.state().folderNames;
    // Volumes may have different numbers of folders, so the folder is checked against its own
    // volume's list, and only after the volume index is known to be valid.
    if (volume >= names.size() || folder >= names[volume].size()) return VTSIM_E_NOT_FOUND;
    return TextOut(names[volume][folder], buffer, capacity, length);
  });
}

VTSP_EXPORT VTSP_RESULT VTSP_CALL VTSP_DVR_SetFolderName(uint32_t h, uint32_t volume, uint8_t folder,
                                                         const VTSP_WCHAR* text, uint32_t length) {
  return WithFunction({__func__, 0}, h, VTSP_SUPPORT_RECORDER_CONFIGURATION, [&](Device& d) -> int32_t {
    const auto& names = d.state().folderNames;
    // Both indices are checked before Change, since the lambda below uses them without a further
    // test.
    if (volume >= names.size() || folder >= names[volume].size()) return VTSIM_E_NOT_FOUND;
    std::u16string value;
    if (int32_t r = TextIn(text, length, d.profile().folderNameLimit, value); r < 0) return r;
    return d.Change([&](DeviceState& s) {
      s.folderNames[volume][folder] = value;
      // The mark covers the folder names as a whole; it does not say which one was changed.
      s.written.insert("folderNames");
      return VTSIM_S_OK;
    });
  });
}

VTSP_EXPORT VTSP_RESULT VTSP_CALL VTSP_DVR_SetDateAndTime(uint32_t h, double date) {
  // The explicit finite test matters for NaN, which compares false with both bounds and would pass
  // them. The upper bound is exclusive: 2958465.75, 18:00 on the last day of 9999, is accepted and
  // 2958466.0 is not.
  return WithFunction({__func__, 0}, h, VTSP_SUPPORT_RECORDER_CONFIGURATION, [&](Device& d) -> int32_t {
    // the range of OLE Automation dates: years 100 to 9999
    if (!std::isfinite(date) || date < -657434.0 || date >= 2958466.0) return VTSIM_E_INVALIDARG;
    // The host's time in whole seconds at the moment the date was given. It belongs to `clock`, so
    // both are stored in one change.
    const int64_t now = std::chrono::duration_cast<std::chrono::seconds>(
                            std::chrono::system_clock::now().time_since_epoch())
                            .count();
    return d.Change([&](DeviceState& s) {
      s.clock = date;
      s.clockSetAt = now;
      s.written.insert("clock");
      return VTSIM_S_OK;
    });
  });
}

// ---- audio control: the values of kAudioValues, kept with the device's state ---------------

namespace {

using vtsim::kAudioValueCount;
using vtsim::kAudioValues;
using vtsim::kRecLed0;
using vtsim::kRecLedColours;
using enum vtsim::AudioIndex;

// One group of named values kept with the device's state (audio control, microphone
// configuration): its support bit, its table, where the state keeps it and the prefix
// of its names in the state file's list of written values.
template <size_t N>
struct ValueGroup {
  uint32_t supportBit;
  // A reference to an array of exactly N, the same N as the state's array, so a table and its
  // values cannot differ in length without a compile error.
  const vtsim::AudioValue (&table)[N];
  // A pointer to member and not to an array, so one constant group serves the state of whichever
  // device is passed in.
  std::array<uint32_t, N> DeviceState::*values;
  const char* prefix;
};

// The index is not checked here. Callers pass one of the named indices or, for the record LEDs,
// one they have already tested.
template <size_t N>
int32_t GroupGet(const ValueGroup<N>& group, const char* exportName, uint32_t h, size_t index, uint32_t* value) {
  return WithFunction({exportName, 0}, h, group.supportBit,
                      [&](Device& d) { return ValueOut((d.state().*group.values)[index], value); });
}

template <size_t N>
int32_t GroupSet(const ValueGroup<N>& group, const char* exportName, uint32_t h, size_t index, uint32_t value) {
  return WithFunction({exportName, 0}, h, group.supportBit, [&](Device& d) -> int32_t {
    // The table's maximum is itself allowed. The values are unsigned, so 0 is the lowest and needs
    // no test.
    if (value > group.table[index].max) return VTSIM_E_INVALIDARG;
    return d.Change([&](DeviceState& s) {
      (s.*group.values)[index] = value;
      // The stored name is the prefix followed by the table's name, which keeps audio and
      // microphone values apart in one list even where their table names are equal.
      s.written.insert(std::string(group.prefix) + group.table[index].name);
      return VTSIM_S_OK;
    });
  });
}

constexpr ValueGroup<kAudioValueCount> kAudio{VTSP_SUPPORT_AUDIO_CONTROL, kAudioValues, &DeviceState::audio, "audio."};

int32_t AudioGet(const char* exportName, uint32_t h, size_t index, uint32_t* value) {
  return GroupGet(kAudio, exportName, h, index, value);
}
int32_t AudioSet(const char* exportName, uint32_t h, size_t index, uint32_t value) {
  return GroupSet(kAudio, exportName, h, index, value);
}

// The record LED of one colour.
size_t RecLed(uint32_t colour) { return colour < kRecLedColours ? kRecLed0 + colour : kAudioValueCount; }

}  // namespace

// The audio exports differ only in the index they pass on. Handle and support bit are checked in
// WithFunction, the value's range in GroupSet and the output pointer in ValueOut.
VTSP_EXPORT VTSP_RESULT VTSP_CALL VTSP_ACL_GetMicSense(uint32_t h, uint32_t* value) {
  return AudioGet(__func__, h, kMicSense, value);
}
VTSP_EXPORT VTSP_RESULT VTSP_CALL VTSP_ACL_SetMicSense(uint32_t h, uint32_t value) {
  return AudioSet(__func__, h, kMicSense, value);
}
VTSP_EXPORT VTSP_RESULT VTSP_CALL VTSP_ACL_GetLEDCtrlMode(uint32_t h, uint32_t* value) {
  return AudioGet(__func__, h, kLedCtrlMode, value);
}
VTSP_EXPORT VTSP_RESULT VTSP_CALL VTSP_ACL_SetLEDCtrlMode(uint32_t h, uint32_t value) {
  return AudioSet(__func__, h, kLedCtrlMode, value);
}
VTSP_EXPORT VTSP_RESULT VTSP_CALL VTSP_ACL_GetLEDSwitchStatus(uint32_t h, uint32_t* value) {
  return AudioGet(__func__, h, kLedSwitch, value);
}
VTSP_EXPORT VTSP_RESULT VTSP_CALL VTSP_ACL_SetLEDSwitchStatus(uint32_t h, uint32_t value) {
  return AudioSet(__func__, h, kLedSwitch, value);
}
VTSP_EXPORT VTSP_RESULT VTSP_CALL VTSP_ACL_GetLvInsertLEDSwitch(uint32_t h, uint32_t* value) {
  return AudioGet(__func__, h, kInsertLed, value);
}
VTSP_EXPORT VTSP_RESULT VTSP_CALL VTSP_ACL_SetLvInsertLEDSwitch(uint32_t h, uint32_t value) {
  return AudioSet(__func__, h, kInsertLed, value);
}
VTSP_EXPORT VTSP_RESULT VTSP_CALL VTSP_ACL_GetLvRecLEDSwitch(uint32_t h, uint32_t colour, uint32_t* value) {
  // kAudioValueCount lies one past the last value and stands for a colour that does not exist, so
  // it must not reach GroupGet as an index. The refusal still goes through WithFunction, which
  // lets a device without audio control answer VTSIM_E_NOT_SUPPORTED first.
  if (RecLed(colour) == kAudioValueCount)
    return WithFunction({__func__, 0}, h, VTSP_SUPPORT_AUDIO_CONTROL, [](Device&) { return VTSIM_E_INVALIDARG; });
  return AudioGet(__func__, h, RecLed(colour), value);
}
VTSP_EXPORT VTSP_RESULT VTSP_CALL VTSP_ACL_SetLvRecLEDSwitch(uint32_t h, uint32_t colour, uint32_t value) {
  if (RecLed(colour) == kAudioValueCount)
    return WithFunction({__func__, 0}, h, VTSP_SUPPORT_AUDIO_CONTROL, [](Device&) { return VTSIM_E_INVALIDARG; });
  return AudioSet(__func__, h, RecLed(colour), value);
}

// ---- microphone configuration: the values of kMicValues and the buttons, kept with the device's state

namespace {

using vtsim::kMicButtons;
using vtsim::kMicValues;
using enum vtsim::MicIndex;

// WithFunction with the microphone support bit filled in, for exports that do not fit the getter
// and setter pattern of kMic.
template <typename F>
int32_t WithMicrophone(const char* exportName, uint32_t h, F&& f) {
  return WithFunction({exportName, 0}, h, VTSP_SUPPORT_MICROPHONE_CONFIGURATION, std::forward<F>(f));
}

constexpr ValueGroup<vtsim::kMicValueCount> kMic{VTSP_SUPPORT_MICROPHONE_CONFIGURATION, kMicValues, &DeviceState::mic,
                                                "microphone."};

// A map of codes into the caller's record (codes, then the count).
template <typename Record, size_t N>
int32_t MapOut(const std::vector<uint8_t>& codes, Record* record, uint8_t (&field)[N]) {
  if (!record) return VTSIM_E_POINTER;
  // Cleared first so that the places after the last code read as zero and not as whatever the
  // caller had there.
  std::memset(field, 0, N);
  std::memcpy(field, codes.data(), std::min(codes.size(), N));
  // The count is the number of codes copied, not the number the profile has. Into a field of 8
  // places, 3 codes give a count of 3 and 10 codes give the first 8 and a count of 8.
  record->dwCount = static_cast<uint32_t>(std::min(codes.size(), N));
  return VTSIM_S_OK;
}

}  // namespace

// A value's getter and setter.
#define VTSIM_MIC_VALUE(get, set, index)                                               \
  VTSP_EXPORT VTSP_RESULT VTSP_CALL VTSP_LVM_##get(uint32_t h, uint32_t* value) {      \
    return GroupGet(kMic, __func__, h, index, value);                                  \
  }                                                                                    \
  VTSP_EXPORT VTSP_RESULT VTSP_CALL VTSP_LVM_##set(uint32_t h, uint32_t value) {       \
    return GroupSet(kMic, __func__, h, index, value);                                  \
  }
// Each line defines two exports that share one index into kMicValues, so a pair's getter and
// setter cannot drift apart.
VTSIM_MIC_VALUE(GetBeepSound, SetBeepSound, kBeepSound)
VTSIM_MIC_VALUE(GetButtonClickSuppression, SetButtonClickSuppression, kButtonClickSuppression)
VTSIM_MIC_VALUE(GetTrackBall, SetTrackBall, kTrackBall)
VTSIM_MIC_VALUE(GetTrackBallSensitivity, SetTrackBallSensitivity, kTrackBallSensitivity)
VTSIM_MIC_VALUE(GetVolumeControl, SetVolumeControl, kVolumeControl)
VTSIM_MIC_VALUE(GetPowerMode, SetPowerMode, kPowerMode)
#undef VTSIM_MIC_VALUE

VTSP_EXPORT VTSP_RESULT VTSP_CALL VTSP_LVM_GetUserID(uint32_t h, VTSP_WCHAR* buffer, uint32_t capacity,
                                                     uint32_t* length) {
  return WithMicrophone(__func__, h, [&](Device& d) { return TextOut(d.state().userId, buffer, capacity, length); });
}
VTSP_EXPORT VTSP_RESULT VTSP_CALL VTSP_LVM_SetUserID(uint32_t h, const VTSP_WCHAR* text, uint32_t length) {
  return WithMicrophone(__func__, h, [&](Device& d) { return SetUserId(d, text, length); });
}

// What each button (0 to 25) supports: read only.
VTSP_EXPORT VTSP_RESULT VTSP_CALL VTSP_LVM_GetButtonSupportInf(uint32_t h, uint8_t button, uint8_t* value) {
  return WithMicrophone(__func__, h, [&](Device& d) -> int32_t {
    if (button >= kMicButtons) return VTSIM_E_INVALIDARG;
    if (!value) return VTSIM_E_POINTER;
    *value = d.profile().microphone.buttonSupport[button];
    return VTSIM_S_OK;
  });
}

VTSP_EXPORT VTSP_RESULT VTSP_CALL VTSP_LVM_GetCustomButtonID(uint32_t h, uint8_t button, uint8_t* value, void*) {
  return WithMicrophone(__func__, h, [&](Device& d) -> int32_t {
    // The button number is checked before the pointer, so a call with both wrong answers
    // VTSIM_E_INVALIDARG.
    if (button >= kMicButtons) return VTSIM_E_INVALIDARG;
    if (!value) return VTSIM_E_POINTER;
    *value = d.state().customButtons[button];
    return VTSIM_S_OK;
  });
}

// Button 1 to 25 gets a function; button 0 with value 0 returns every button to the
// profile's assignment.
VTSP_EXPORT VTSP_RESULT VTSP_CALL VTSP_LVM_SetCustomButtonID(uint32_t h, uint8_t button, uint8_t value,
                                                             uint8_t reserved) {
  return WithMicrophone(__func__, h, [&](Device& d) -> int32_t {
    // Button 0 has no function of its own: it is accepted only with value 0, as the request to
    // return to the profile's assignment.
    if (button >= kMicButtons || reserved != 0 || (button == 0 && value != 0)) return VTSIM_E_INVALIDARG;
    return d.Change([&](DeviceState& s) {
      if (button == 0) {
        s.customButtons = d.profile().microphone.customButtons;
        // Going back to the profile takes the mark away instead of adding it, so the assignment no
        // longer counts as written by a client.
        s.written.erase("microphone.customButtons");
      } else {
        s.customButtons[button] = value;
        // One mark stands for the whole assignment, whichever button was changed.
        s.written.insert("microphone.customButtons");
      }
      return VTSIM_S_OK;
    });
  });
}

VTSP_EXPORT VTSP_RESULT VTSP_CALL VTSP_LVM_SetAcceleratorTable(uint32_t h, void* acceleratorTable, void* window) {
  return WithMicrophone(__func__, h, [&](Device& d) {
    // Both addresses are kept as plain numbers and are not dereferenced here. They are set on the
    // device object directly, not through Change, so they do not become part of the device state.
    d.acceleratorTable() = {reinterpret_cast<uintptr_t>(acceleratorTable), reinterpret_cast<uintptr_t>(window)};
    return VTSIM_S_OK;
  });
}

VTSP_EXPORT VTSP_RESULT VTSP_CALL VTSP_LVM_GetFirmVersion(uint32_t h, uint32_t* firmwareVersion,
                                                          uint32_t* subCpuVersion) {
  return WithMicrophone(__func__, h, [&](Device& d) -> int32_t {
    // Both pointers are required, and neither value is written if one is missing.
    if (!firmwareVersion || !subCpuVersion) return VTSIM_E_POINTER;
    *firmwareVersion = d.profile().microphone.firmVersion;
    *subCpuVersion = d.profile().microphone.subCpuVersion;
    return VTSIM_S_OK;
  });
}

VTSP_EXPORT VTSP_RESULT VTSP_CALL VTSP_LVM_GetCustomizableButtons(uint32_t h, VTSP_CUSTOMIZABLE_BUTTONS* record) {
  return WithMicrophone(__func__, h, [&](Device& d) {
    // The null test has to be made here although MapOut has one too: record->abButtons in the
    // argument list already needs a valid record.
    return record ? MapOut(d.profile().microphone.customizableButtons, record, record->abButtons) : VTSIM_E_POINTER;
  });
}

VTSP_EXPORT VTSP_RESULT VTSP_CALL VTSP_LVM_GetSupportFunctions(uint32_t h, VTSP_SUPPORT_FUNCTIONS* record) {
  return WithMicrophone(__func__, h, [&](Device& d) {
    return record ? MapOut(d.profile().microphone.supportFunctions, record, record->abFunctions) : VTSIM_E_POINTER;
  });
}

VTSP_EXPORT VTSP_RESULT VTSP_CALL VTSP_DVR_SetJobNumber(uint32_t h, uint32_t jobNumber) {
  return WithFunction({__func__, 0}, h, VTSP_SUPPORT_RECORDER_CONFIGURATION, [&](Device& d) -> int32_t {
    // Both ends of the range are valid job numbers. A number outside it is refused before the
    // state or the written list changes.
    if (jobNumber < vtsim::kJobNumberMin || jobNumber > vtsim::kJobNumberMax) return VTSIM_E_INVALIDARG;
    return d.Change([&](DeviceState& s) {
      s.jobNumber = jobNumber;
      s.written.insert("jobNumber");
      return VTSIM_S_OK;
    });
  });
}

VTSP_EXPORT VTSP_RESULT VTSP_CALL VTSP_DVR_GetJobNumber(uint32_t h, uint32_t* value) {
  return WithFunction({__func__, 0}, h, VTSP_SUPPORT_RECORDER_CONFIGURATION,
                      [&](Device& d) { return ValueOut(d.state().jobNumber, value); });
}

// The offset's byte (0 to 5, 251 to 255 for -5 to -1) in the 32-bit value.
VTSP_EXPORT VTSP_RESULT VTSP_CALL VTSP_DVR_GetContrastOffset(uint32_t h, uint32_t* value) {
  // The byte is zero-extended, not sign-extended: an offset of -5 is stored as 251 and returned as
  // 251, so the caller must narrow it to a signed byte to get -5 back.
  return WithFunction({__func__, 0}, h, VTSP_SUPPORT_RECORDER_CONFIGURATION,
                      [&](Device& d) { return ValueOut(d.state().contrastOffset, value); });
}

VTSP_EXPORT VTSP_RESULT VTSP_CALL VTSP_DVR_SetDownloadProgress(uint32_t h, uint8_t percentage) {
  return WithFunction({__func__, 0}, h, VTSP_SUPPORT_RECORDER_CONFIGURATION, [&](Device& d) -> int32_t {
    if (percentage > 100) return VTSIM_E_INVALIDARG;
    d.downloadProgress() = percentage;  // shown on the display, not kept
    return VTSIM_S_OK;
  });
}

VTSP_EXPORT VTSP_RESULT VTSP_CALL VTSP_DVR_SetContrastOffset(uint32_t h, uint8_t offset) {
  return WithFunction({__func__, 0}, h, VTSP_SUPPORT_RECORDER_CONFIGURATION, [&](Device& d) -> int32_t {
    // Valid bytes are 0 to 5 and 251 to 255, so a plain upper limit would not do: 6 to 250 lie
    // between the two ranges.
    if (!vtsim::ContrastOffsetValid(offset)) return VTSIM_E_INVALIDARG;
    return d.Change([&](DeviceState& s) {
      s.contrastOffset = offset;
      s.written.insert("contrastOffset");
      return VTSIM_S_OK;
    });
  });
}

// ---- device information ----------------------------------------------------------------

#define VTSIM_VDI_RECORD_EXPORT(A, name)                                                            \
  VTSP_EXPORT VTSP_RESULT VTSP_CALL VTSP_##name(uint32_t h, uint32_t op, void* record) {           \
    return LoggedVdiCall("VTSP_" #name, VdiKind::name, -1, h, op, record);                                              \
  }
// The name serves twice, as the text of the export and as the VdiKind enumerator, so the two must
// be spelled alike. The unsigned entry widens to a non-negative int32_t and cannot be mistaken for
// the -1 that marks a whole record.
#define VTSIM_VDI_ENTRY16_EXPORT(A, name)                                                                 \
  VTSP_EXPORT VTSP_RESULT VTSP_CALL VTSP_##name(uint32_t h, uint32_t op, uint16_t entry, void* record) { \
    return LoggedVdiCall("VTSP_" #name, VdiKind::name, entry, h, op, record);                                                 \
  }
#define VTSIM_VDI_ENTRY8_EXPORT(A, name)                                                                 \
  VTSP_EXPORT VTSP_RESULT VTSP_CALL VTSP_##name(uint32_t h, uint32_t op, uint8_t entry, void* record) { \
    return LoggedVdiCall("VTSP_" #name, VdiKind::name, entry, h, op, record);                                                \
  }
// These lists apply the macro to each name they hold, so a name added to a list becomes an export
// here, provided VdiKind has it too. The underscore fills the parameter A, which the macros do not
// use.
VTSP_VDI_RECORD_EXPORTS(VTSIM_VDI_RECORD_EXPORT, _)
VTSP_VDI_ENTRY16_EXPORTS(VTSIM_VDI_ENTRY16_EXPORT, _)
VTSP_VDI_ENTRY8_EXPORTS(VTSIM_VDI_ENTRY8_EXPORT, _)
#undef VTSIM_VDI_RECORD_EXPORT
#undef VTSIM_VDI_ENTRY16_EXPORT
#undef VTSIM_VDI_ENTRY8_EXPORT

VTSP_EXPORT VTSP_RESULT VTSP_CALL VTSP_VDI_GetVeltraDeviceInfoVersion(uint32_t h, uint32_t* version) {
  return WithFunction({__func__, 0}, h, VTSP_SUPPORT_RECORDER_CONFIGURATION,
                      [&](Device& d) { return ValueOut(d.profile().vdiVersion, version); });
}

// The whole device information: refresh re-reads it, reset returns every record
// to the factory values, flush writes every record that was set.
VTSP_EXPORT VTSP_RESULT VTSP_CALL VTSP_VDI_VeltraDeviceInfo(uint32_t h, uint32_t op) {
  return WithFunction({__func__, op}, h, VTSP_SUPPORT_RECORDER_CONFIGURATION, [&](Device& d) -> int32_t {
    switch (op) {
      case VDI_MODE_REFRESH:
        // Passing false drops everything that was set but not flushed, unlike the refresh of a
        // single record, which keeps the other records' staged values.
        ReloadState(d, false);
        return VTSIM_S_OK;
      case VDI_MODE_RESET: {
        int32_t r = d.Change([&](DeviceState& s) {
          // Replaces the complete map, so entries and pointed-to texts return to the profile's
          // bytes along with the records.
          s.vdi = d.profile().records;
          s.writtenVdi.clear();
          return VTSIM_S_OK;
        });
        // Staged values are thrown away only once the reset has gone through; after a failure they
        // can still be flushed.
        if (r >= 0) d.staged().clear();
        return r;
      }
      case VDI_MODE_FLUSH: {
        int32_t r = d.Change([&](DeviceState& s) {
          // All staged values go into one change. Read-only marks are not tested again here,
          // because VdiCall refuses to stage a set of a read-only record.
          for (const auto& [key, bytes] : d.staged()) {
            s.vdi[key] = bytes;
            s.writtenVdi.insert(key);
          }
          return VTSIM_S_OK;
        });
        if (r >= 0) d.staged().clear();
        return r;
      }
      default:
        return VTSIM_E_INVALIDARG;
    }
  });
}

// ---- control ----------------------------------------------------------------------------

namespace {

int32_t ControlAttach(const char* profilePath, uint32_t* innerHandle, char* message, uint32_t capacity) {
  return Guard([&] {
    if (!profilePath) return VTSIM_E_POINTER;
    std::string text;
    int32_t r = Sim().Attach(vtsim::PathFromUtf8(profilePath), innerHandle, text);
    // The message is copied out on success and failure alike, so the caller can read why an attach
    // was refused.
    vtsim::CopyOut(text, message, capacity, nullptr);
    return r;
  });
}

int32_t ControlDetach(uint32_t h) {
  return Guard([&] { return Sim().Detach(h); });
}

int32_t ControlFindBySerial(const char* serial, uint32_t* h) {
  return Guard([&] { return serial ? Sim().FindBySerial(serial, h) : VTSIM_E_POINTER; });
}

int32_t ControlChanged(uint32_t h, uint32_t code) {
  return Guard([&] {
    // The event's own code is fixed and the caller's code travels as its parameter. A code of up
    // to 16 bits gets bit 16 set, so 0x0012 is sent as 0x10012; a larger one is passed on
    // unchanged.
    return Sim().Raise(vtsim::Event{vtsim::Event::Kind::Status, VTSP_NOTIFY_DEVICE_INFO_CHANGED, h,
                                    code <= 0xFFFF ? (0x10000u | code) : code, 0});
  });
}

int32_t ControlError(uint32_t h, uint32_t code, uint32_t parameter) {
  return Guard([&] { return Sim().Raise(vtsim::Event{vtsim::Event::Kind::Error, code, h, parameter, 0}); });
}

int32_t ControlNotify(uint32_t h, uint32_t code, uint32_t parameter, const char* text) {
  return Guard([&] {
    // The text travels packed into the event's 64-bit text field, so the queued event holds no
    // pointer to the caller's string.
    return Sim().Raise(vtsim::Event{vtsim::Event::Kind::Status, code, h, parameter, VTSP_PackText8(text)});
  });
}

int32_t ControlCommand(const char* line, char* answer, uint32_t capacity, uint32_t* length) {
  return Guard([&] {
    if (!line) return VTSIM_E_POINTER;
    std::string text = Sim().Command(line);
    vtsim::CopyOut(text, answer, capacity, length);
    // The result is derived from the answer's text: one that begins with "ok" is a success,
    // anything else a failure. The answer has been copied out by then, so the caller gets it in
    // both cases.
    return text.rfind("ok", 0) == 0 ? VTSIM_S_OK : VTSIM_E_FAIL;
  });
}

int32_t ControlProblems(char* text, uint32_t capacity, uint32_t* length) {
  return Guard([&] {
    std::vector<std::string> list;
    int32_t r = Sim().Problems(list);
    std::string joined;
    // One problem per line, the last one ending in a newline as well; an empty list gives an empty
    // text.
    for (const auto& p : list) joined += p + "\n";
    vtsim::CopyOut(joined, text, capacity, length);
    return r;
  });
}

int32_t ControlWaitIdle(uint32_t timeout) {
  return Guard([&] { return Sim().WaitIdle(timeout); });
}

int32_t ControlPathOf(char* text, uint32_t capacity, uint32_t* length) {
  return Guard([&] {
    std::string path;
    int32_t r = Sim().ControlPath(path);
    vtsim::CopyOut(path, text, capacity, length);
    return r;
  });
}

int32_t ControlFail(const VTSIM_FAILURE* failure, char* message, uint32_t capacity) {
  return Guard([&] {
    if (!failure) return VTSIM_E_POINTER;
    // The size must match exactly, and it is tested before the other fields are read, so a caller
    // built with a different layout of the structure is turned away.
    if (failure->cbSize != sizeof(VTSIM_FAILURE)) return VTSIM_E_INVALIDARG;
    vtsim::Failure f;
    // A std::string must not be built from a null pointer, so a missing name becomes an empty
    // string.
    f.device = failure->serialNumber ? failure->serialNumber : "";
    f.exportName = failure->exportName ? failure->exportName : "";
    f.mode = failure->mode;
    f.code = failure->code;
    f.remaining = failure->times;
    f.delayMilliseconds = failure->delayMilliseconds;
    f.vanish = (failure->flags & VTSIM_FAIL_DETACH) != 0;
    std::string text;
    int32_t r = Sim().Fail(f, text);
    vtsim::CopyOut(text, message, capacity, nullptr);
    return r;
  });
}

int32_t ControlClearFailures(const char* serial) {
  return Guard([&] { return Sim().ClearFailures(serial ? serial : ""); });
}

int32_t ControlButton(uint32_t h, uint32_t v1, uint32_t v2, uint32_t v3, uint32_t v4, uint32_t count) {
  return Guard([&] {
    // A burst has to hold at least one event, and the upper limit matters because the event queue
    // itself has none.
    if (count == 0 || count > vtsim::kMaxBurst) return VTSIM_E_INVALIDARG;
    // The third value is widened before the shift, since shifting a 32-bit value by 32 is
    // undefined. Values 1 and 2 become 0x0000000100000002.
    return Sim().RaiseBurst(vtsim::Event{vtsim::Event::Kind::Button, v1, h, v2, (uint64_t{v3} << 32) | v4}, count);
  });
}

int32_t ControlAccelerator(uint32_t h, uint16_t p1, uint32_t p2, uint32_t p3, uint32_t count) {
  return Guard([&] {
    if (count == 0 || count > vtsim::kMaxBurst) return VTSIM_E_INVALIDARG;
    // The 16-bit first value becomes the event's code, the second its parameter, and the third
    // widens into the 64-bit text field without being packed with another.
    return Sim().RaiseBurst(vtsim::Event{vtsim::Event::Kind::Accelerator, p1, h, p2, p3}, count);
  });
}

// The initialisers are positional, so their order must follow the fields of VTSIM_CONTROL; two
// functions of the same signature swapped here would still compile. Size and version come first,
// so a caller can check them before it uses a function pointer.
const VTSIM_CONTROL kControl = {
    sizeof(VTSIM_CONTROL), VTSIM_CONTROL_VERSION, ControlAttach,   ControlDetach,       ControlFindBySerial,
    ControlChanged,        ControlError,          ControlNotify,   ControlCommand,      ControlState,
    ControlProblems,       ControlWaitIdle,       ControlPathOf,   ControlFail,         ControlClearFailures,
    ControlButton,         ControlAccelerator,
};

}  // namespace

// The table is a constant of the module: the caller must not free it, and the pointer is good for
// as long as the module stays loaded.
VTSP_EXPORT const VTSIM_CONTROL* VtSimGetControl(void) { return &kControl; }

// The module's own exports, looked up in the module that holds this function.
bool vtsim::IsExportName(const std::string& name) {
#ifdef _WIN32
  HMODULE self = nullptr;
  // Finds the module by an address inside it, so its file name does not matter. The reference
  // count is left unchanged, so there is no handle to release afterwards.
  if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                          reinterpret_cast<LPCWSTR>(&VtSimGetControl), &self))
    return false;
  return GetProcAddress(self, name.c_str()) != nullptr;
#else
  Dl_info info{};
  // dladdr answers 0 on failure, unlike most of the dl functions' neighbours in the C library. The
  // path it gives is needed to get a handle in the next step.
  if (!dladdr(reinterpret_cast<void*>(&VtSimGetControl), &info) || !info.dli_fname) return false;
  // RTLD_NOLOAD returns a handle to the library already in memory and never loads a second one. A
  // successful call still adds a reference, which the dlclose below gives back.
  void* self = dlopen(info.dli_fname, RTLD_LAZY | RTLD_NOLOAD);
  if (!self) return false;
  // The result is stored before dlclose, because the handle must not be used after it.
  const bool found = dlsym(self, name.c_str()) != nullptr;
  dlclose(self);
  return found;
#endif
}
