// The Dss exports of the file-access library: DSS header fields read and edited on
// the DSS module (dss/dss_file.h). A handle holds the file's name and the header
// as last read or written through it; every edit re-reads the file's header, changes
// one field and replaces the header atomically. The NtFD exports answer
// VTCF_E_NOT_SUPPORTED here.
#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>
#include <new>
#include <type_traits>

#include "standins/vtcfasv/dss/dss_file.h"
#include "standins/vtcfasv/dss/dss_io.h"
#include "standins/vtcfasv/handles.h"
#include "standins/vtcfasv/paths.h"
#include "storage/include/vtcfasv.h"

namespace dss = vtcf::dss;

namespace {

// Gives C callers numbered handles through which they read and edit one DSS file's header.
// DssOpenFileW checks the path, reads the header and puts a DssState in the handle table; the
// other exports find it again by handle. Getters go through Read and answer from the header held
// in memory, while setters, inserts and deletes go through Edit, which works on the file and
// refreshes that header. The typed helpers take a pointer to a header member, so an export mostly
// names its member. Arguments are checked before the handle is looked up.
struct DssState {
  std::mutex mutex;  // one call at a time on one handle
  std::filesystem::path path;
  dss::Header header;
};

// Built on the first call; C++ lets one thread construct a local static while others wait, so
// exports may race to be first.
vtcf::HandleTable<DssState>& Handles() {
  // A value, not a leaked pointer: unloading the library frees the table and what
  // its open handles hold.
  static vtcf::HandleTable<DssState> table(vtcf::HandleKind::Dss);
  return table;
}

// No exception leaves an export.
template <class F>
VTCF_RESULT Guarded(F&& body) noexcept {
  // Runs the body and turns whatever it throws into a result code. The bad_alloc handler has to
  // stand before the catch-all, or running out of memory would be reported as VTCF_E_IO.
  try {
    return body();
  } catch (const std::bad_alloc&) {
    return VTCF_E_OUTOFMEMORY;
  } catch (...) {
    return VTCF_E_IO;
  }
}

// read(const Header&) on the handle's header.
template <class F>
VTCF_RESULT Read(uint32_t handle, F&& read) noexcept {
  return Guarded([&]() -> VTCF_RESULT {
    // This shared_ptr keeps the state alive for the whole call, even if another thread closes the
    // handle meanwhile. The lock is declared after it and so is released first, before the mutex
    // could be destroyed with the state.
    std::shared_ptr<DssState> state = Handles().Find(handle);
    if (!state) return VTCF_E_INVALID_HANDLE;
    std::lock_guard<std::mutex> lock(state->mutex);
    // The const view keeps a reader from changing the held header, which would then differ from
    // the file. The file is not read here, so an edit made through another handle to the same file
    // does not show.
    return read(static_cast<const dss::Header&>(state->header));
  });
}

// change(Header&) on the file's current header, written back atomically.
template <class F>
VTCF_RESULT Edit(uint32_t handle, F&& change) noexcept {
  return Guarded([&]() -> VTCF_RESULT {
    std::shared_ptr<DssState> state = Handles().Find(handle);
    if (!state) return VTCF_E_INVALID_HANDLE;
    std::lock_guard<std::mutex> lock(state->mutex);
    // The handle's mutex stays locked during the whole file update, so reads on this handle wait
    // and don't see a half-replaced header. The result of change comes back through
    // UpdateHeaderFile, which is how an edit refuses, for example with VTCF_E_NOT_FOUND.
    return dss::UpdateHeaderFile(state->path, change, &state->header);
  });
}

// T is deduced from the member pointer, so one template serves members of different widths and
// widens them to 32 bits. When the call fails, *value keeps what the caller had in it.
template <class T>
VTCF_RESULT GetNumber(uint32_t handle, uint32_t* value, T dss::Header::*member) noexcept {
  if (value == nullptr) return VTCF_E_INVALIDARG;
  return Read(handle, [&](const dss::Header& h) {
    *value = h.*member;
    return VTCF_S_OK;
  });
}

template <class T>
VTCF_RESULT SetNumber(uint32_t handle, uint32_t value, T dss::Header::*member) noexcept {
  // Without this test the cast below would cut the value silently: for an 8-bit unsigned T, 255 is
  // stored, but 256 would become 0. For a 32-bit T the test refuses nothing.
  if (value > std::numeric_limits<T>::max()) return VTCF_E_INVALIDARG;  // wider than the field
  return Edit(handle, [&](dss::Header& h) {
    h.*member = static_cast<T>(value);
    return VTCF_S_OK;
  });
}

// Like GetNumber, but for values worked out from several parts of the header instead of stored in
// one member; compute runs under the handle's lock.
template <class F>
VTCF_RESULT GetComputed(uint32_t handle, uint32_t* value, F&& compute) noexcept {
  if (value == nullptr) return VTCF_E_INVALIDARG;
  return Read(handle, [&](const dss::Header& h) {
    *value = compute(h);
    return VTCF_S_OK;
  });
}

VTCF_RESULT GetText(uint32_t handle, char* buffer, std::string dss::Header::*member) noexcept {
  if (buffer == nullptr) return VTCF_E_INVALIDARG;
  // Emptied before the handle is looked up, so the caller has a terminated string even when the
  // call fails.
  buffer[0] = 0;
  return Read(handle, [&](const dss::Header& h) {
    const std::string& text = h.*member;
    // The caller's buffer must hold VTCF_TEXT_BYTES bytes. A text of VTCF_TEXT_BYTES - 1 bytes
    // still fits with its NUL; a longer one is refused whole, not cut.
    if (text.size() >= VTCF_TEXT_BYTES) return VTCF_E_INSUFFICIENT_BUFFER;
    std::memcpy(buffer, text.c_str(), text.size() + 1);
    return VTCF_S_OK;
  });
}

VTCF_RESULT SetText(uint32_t handle, const char* text, std::string dss::Header::*member) noexcept {
  if (text == nullptr) return VTCF_E_INVALIDARG;
  // The search is bounded, so an unterminated text is not read past VTCF_TEXT_BYTES bytes. The
  // longest text accepted is one byte shorter than that, which is also the longest GetText hands
  // back.
  const void* end = std::memchr(text, 0, VTCF_TEXT_BYTES);
  if (end == nullptr) return VTCF_E_INVALIDARG;  // no NUL within the text buffer
  const size_t length = static_cast<size_t>(static_cast<const char*>(end) - text);
  return Edit(handle, [&](dss::Header& h) {
    h.*member = std::string(text, length);
    return VTCF_S_OK;
  });
}

VTCF_RESULT GetDate(uint32_t handle, VTCF_DSS_DATETIME* dateTime, bool start) noexcept {
  if (dateTime == nullptr) return VTCF_E_INVALIDARG;
  *dateTime = {};
  return Read(handle, [&](const dss::Header& h) {
    // The header keeps a validity flag beside each date. Without it set the call fails and the
    // caller keeps the zeroed date from above.
    if (!(start ? h.recordStartValid : h.recordEndValid)) return VTCF_E_DSS_BAD_DATA;
    *dateTime = start ? h.recordStart : h.recordEnd;
    return VTCF_S_OK;
  });
}

// Copies at most `max` entries of a list out; *count tells how many.
template <class T, class Out, class Convert>
VTCF_RESULT GetList(uint32_t handle, Out* out, uint32_t* count, uint32_t max, std::vector<T> dss::Header::*member,
                    Convert convert) noexcept {
  if (count == nullptr) return VTCF_E_INVALIDARG;
  *count = 0;
  // A null list is accepted only with max 0. That call succeeds with a count of 0, not the list's
  // length, so it cannot be used to ask how much room is needed.
  if (out == nullptr && max != 0) return VTCF_E_INVALIDARG;
  return Read(handle, [&](const dss::Header& h) {
    const std::vector<T>& list = h.*member;
    // With 5 entries and max 3, the first 3 are copied and *count is 3; a list that was cut still
    // returns VTCF_S_OK.
    const size_t n = std::min<size_t>(list.size(), max);
    for (size_t i = 0; i < n; ++i) convert(list[i], &out[i]);
    *count = static_cast<uint32_t>(n);
    return VTCF_S_OK;
  });
}

// Takes a fixed-size field of `room` bytes and yields the bytes before its first NUL. A field
// filled to its last byte without a NUL gives false and leaves *text as it was.
bool FieldText(const char* field, size_t room, std::string* text) {
  const void* end = std::memchr(field, 0, room);
  if (end == nullptr) return false;
  text->assign(field, static_cast<size_t>(static_cast<const char*>(end) - field));
  return true;
}

}  // namespace

VTCF_EXPORT VTCF_RESULT VTCF_CALL DssOpenFileW(uint32_t* handle, const VTCF_WCHAR* path) {
  if (handle == nullptr) return VTCF_E_INVALIDARG;
  *handle = 0;
  return Guarded([&]() -> VTCF_RESULT {
    // *handle is already 0 here, so each failure below leaves the caller with a value that Add
    // uses for "no handle".
    const vtcf::CheckedPath checked = vtcf::CheckPath(path, VTCF_SHORT_PATH_CHARS);
    if (checked.result != VTCF_S_OK) return checked.result;
    auto state = std::make_shared<DssState>();
    state->path = checked.path;
    // The header is read before the state enters the table, so a handle exists only for a file
    // whose header could be read.
    if (VTCF_RESULT r = dss::ReadHeaderFile(state->path, &state->header); r != VTCF_S_OK) return r;
    *handle = Handles().Add(std::move(state));
    return *handle != 0 ? VTCF_S_OK : VTCF_E_OUTOFMEMORY;
  });
}

VTCF_EXPORT VTCF_RESULT VTCF_CALL DssCloseFile(uint32_t handle) {
  // Only the table's entry goes here. A call still running on this handle holds its own shared_ptr
  // and finishes on it.
  return Guarded([&] { return Handles().Remove(handle) ? VTCF_S_OK : VTCF_E_INVALID_HANDLE; });
}

// Numbers read and written.
#define VTCF_DSS_NUMBERS(X)                 \
  X(JobNumber, jobNumber)                   \
  X(ObjectWord, objectWord)                 \
  X(ProcessWord, processWord)               \
  X(StatusWord, statusWord)                 \
  X(PriorityLevel, priorityLevel)           \
  X(RecTimeLength, lengthMs)                \
  X(AttributeFlag, attributeFlag)           \
  X(DssStatus, dssStatus)                   \
  X(PriorityStatus, priorityStatus)         \
  X(PlaybackPosition, playbackPosition)
// Makes one getter and setter pair per row of the list: X(JobNumber, jobNumber) becomes
// DssGetJobNumber and DssSetJobNumber on Header::jobNumber. A new number needs a row above and an
// entry in the export table.
#define VTCF_DSS_NUMBER(Name, member)                                                         \
  VTCF_EXPORT VTCF_RESULT VTCF_CALL DssGet##Name(uint32_t handle, uint32_t* value) {          \
    return GetNumber(handle, value, &dss::Header::member);                                    \
  }                                                                                           \
  VTCF_EXPORT VTCF_RESULT VTCF_CALL DssSet##Name(uint32_t handle, uint32_t value) {           \
    return SetNumber(handle, value, &dss::Header::member);                                    \
  }
VTCF_DSS_NUMBERS(VTCF_DSS_NUMBER)
#undef VTCF_DSS_NUMBER

// Numbers read only.
VTCF_EXPORT VTCF_RESULT VTCF_CALL DssGetFileFormat(uint32_t handle, uint32_t* value) {
  return GetNumber(handle, value, &dss::Header::version);
}
VTCF_EXPORT VTCF_RESULT VTCF_CALL DssGetEncryptStatus(uint32_t handle, uint32_t* value) {
  return GetNumber(handle, value, &dss::Header::encryptStatus);
}
VTCF_EXPORT VTCF_RESULT VTCF_CALL DssGetLicenseID(uint32_t handle, uint32_t* value) {
  return GetNumber(handle, value, &dss::Header::licenseId);
}
VTCF_EXPORT VTCF_RESULT VTCF_CALL DssGetQuality(uint32_t handle, uint32_t* value) {
  // Quality and the three capacities below are computed from the header on each call, so they
  // follow the header as this handle last saw it.
  return GetComputed(handle, value, [](const dss::Header& h) { return dss::Quality(h); });
}
VTCF_EXPORT VTCF_RESULT VTCF_CALL DssGetIndexMarkCapacity(uint32_t handle, uint32_t* value) {
  return GetComputed(handle, value, [](const dss::Header& h) { return dss::Capacity(h, dss::List::IndexMarks); });
}
VTCF_EXPORT VTCF_RESULT VTCF_CALL DssGetOptionItemCapacity(uint32_t handle, uint32_t* value) {
  return GetComputed(handle, value, [](const dss::Header& h) { return dss::Capacity(h, dss::List::OptionItems); });
}
VTCF_EXPORT VTCF_RESULT VTCF_CALL DssGetVerbalCommentCapacity(uint32_t handle, uint32_t* value) {
  return GetComputed(handle, value, [](const dss::Header& h) { return dss::Capacity(h, dss::List::VerbalComments); });
}

VTCF_EXPORT VTCF_RESULT VTCF_CALL DssGetQualityDetail(uint32_t handle, VTCF_QUALITY_DETAIL* detail) {
  if (detail == nullptr) return VTCF_E_INVALIDARG;
  *detail = {};
  return Read(handle, [&](const dss::Header& h) {
    *detail = dss::QualityDetail(h);
    return VTCF_S_OK;
  });
}

// Text.
#define VTCF_DSS_TEXTS(X) X(AuthorID, author) X(TypistID, typist) X(WorkTypeID, workType) X(Notes, notes)
// The same scheme as for the numbers: X(AuthorID, author) becomes DssGetAuthorID and
// DssSetAuthorID on Header::author.
#define VTCF_DSS_TEXT(Name, member)                                                           \
  VTCF_EXPORT VTCF_RESULT VTCF_CALL DssGet##Name(uint32_t handle, char* buffer) {             \
    return GetText(handle, buffer, &dss::Header::member);                                     \
  }                                                                                           \
  VTCF_EXPORT VTCF_RESULT VTCF_CALL DssSet##Name(uint32_t handle, const char* text) {         \
    return SetText(handle, text, &dss::Header::member);                                       \
  }
VTCF_DSS_TEXTS(VTCF_DSS_TEXT)
#undef VTCF_DSS_TEXT

// Dates.
VTCF_EXPORT VTCF_RESULT VTCF_CALL DssGetRecStartDateTime(uint32_t handle, VTCF_DSS_DATETIME* dateTime) {
  return GetDate(handle, dateTime, true);
}
VTCF_EXPORT VTCF_RESULT VTCF_CALL DssGetRecEndDateTime(uint32_t handle, VTCF_DSS_DATETIME* dateTime) {
  return GetDate(handle, dateTime, false);
}
VTCF_EXPORT VTCF_RESULT VTCF_CALL DssSetRecEndDateTime(uint32_t handle, const VTCF_DSS_DATETIME* dateTime) {
  // The null test must come first, since IsValidDate gets the dereferenced date.
  if (dateTime == nullptr || !dss::IsValidDate(*dateTime)) return VTCF_E_INVALIDARG;
  const VTCF_DSS_DATETIME value = *dateTime;
  return Edit(handle, [&](dss::Header& h) {
    h.recordEnd = value;
    // The flag has to be set together with the date; GetDate would otherwise go on answering
    // VTCF_E_DSS_BAD_DATA for a file that had no end date.
    h.recordEndValid = true;
    return VTCF_S_OK;
  });
}

// Index marks: positions in ms, kept ascending and distinct.
VTCF_EXPORT VTCF_RESULT VTCF_CALL DssGetIndexMarks(uint32_t handle, uint32_t* marks, uint32_t* count, uint32_t max) {
  return GetList(handle, marks, count, max, &dss::Header::indexMarks, [](uint32_t m, uint32_t* out) { *out = m; });
}

VTCF_EXPORT VTCF_RESULT VTCF_CALL DssSetIndexMarks(uint32_t handle, const uint32_t* marks, uint32_t count) {
  if (marks == nullptr && count != 0) return VTCF_E_INVALIDARG;
  // Checked before the copy, so a huge count neither allocates memory nor reads the caller's
  // array. A count of 0 passes and empties the list.
  if (count > dss::kIndexMarkCapacity) return VTCF_E_DSS_CAPACITY;
  return Guarded([&]() -> VTCF_RESULT {
    std::vector<uint32_t> sorted(marks, marks + count);
    std::sort(sorted.begin(), sorted.end());
    // Sorting brings equal marks together: 300, 100, 300 becomes 100, 300, 300 and is refused,
    // while 300, 100 is stored as 100, 300.
    if (std::adjacent_find(sorted.begin(), sorted.end()) != sorted.end()) return VTCF_E_INVALIDARG;
    return Edit(handle, [&](dss::Header& h) {
      h.indexMarks = sorted;
      return VTCF_S_OK;
    });
  });
}

VTCF_EXPORT VTCF_RESULT VTCF_CALL DssInsertIndexMark(uint32_t handle, uint32_t position) {
  return Edit(handle, [&](dss::Header& h) {
    // The binary search relies on the list being ascending. With marks 100 and 300, position 200
    // finds 300 and is inserted before it, which keeps the order.
    auto at = std::lower_bound(h.indexMarks.begin(), h.indexMarks.end(), position);
    if (at != h.indexMarks.end() && *at == position) return VTCF_E_FILE_EXISTS;  // a mark is there already
    // Tested after the duplicate, so inserting an existing mark into a full list answers
    // VTCF_E_FILE_EXISTS. When there is no room, h.extended decides which error is returned.
    if (h.indexMarks.size() >= dss::Capacity(h, dss::List::IndexMarks))
      return h.extended ? VTCF_E_DSS_CAPACITY : VTCF_E_NOT_SUPPORTED;
    h.indexMarks.insert(at, position);
    return VTCF_S_OK;
  });
}

VTCF_EXPORT VTCF_RESULT VTCF_CALL DssDeleteIndexMark(uint32_t handle, uint32_t position) {
  return Edit(handle, [&](dss::Header& h) {
    // Only an exact position matches; a mark one millisecond away is left alone and the call
    // answers VTCF_E_NOT_FOUND.
    auto at = std::find(h.indexMarks.begin(), h.indexMarks.end(), position);
    if (at == h.indexMarks.end()) return VTCF_E_NOT_FOUND;
    h.indexMarks.erase(at);
    return VTCF_S_OK;
  });
}

// Verbal comments: ranges in ms, ascending by start.
VTCF_EXPORT VTCF_RESULT VTCF_CALL DssGetVerbalComments(uint32_t handle, VTCF_VERBAL_COMMENT_RANGE* ranges,
                                                       uint32_t* count, uint32_t max) {
  return GetList(handle, ranges, count, max, &dss::Header::verbalComments,
                 [](const dss::VerbalComment& c, VTCF_VERBAL_COMMENT_RANGE* out) { *out = c; });
}

VTCF_EXPORT VTCF_RESULT VTCF_CALL DssSetVerbalComments(uint32_t handle, const VTCF_VERBAL_COMMENT_RANGE* ranges,
                                                       uint32_t count) {
  if (ranges == nullptr && count != 0) return VTCF_E_INVALIDARG;
  if (count > dss::kVerbalCommentCapacity) return VTCF_E_DSS_CAPACITY;
  return Guarded([&]() -> VTCF_RESULT {
    std::vector<dss::VerbalComment> sorted(ranges, ranges + count);
    // A range may start and end at the same position. One reversed range refuses the whole set
    // before the file is touched; overlaps are not checked here.
    for (const dss::VerbalComment& c : sorted)
      if (c.start > c.end) return VTCF_E_INVALIDARG;
    // Stable, so ranges with the same start keep the caller's order: (500,600), (100,900),
    // (500,550) becomes (100,900), (500,600), (500,550).
    std::stable_sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) { return a.start < b.start; });
    return Edit(handle, [&](dss::Header& h) {
      h.verbalComments = sorted;
      return VTCF_S_OK;
    });
  });
}

VTCF_EXPORT VTCF_RESULT VTCF_CALL DssInsertVerbalComment(uint32_t handle, const VTCF_VERBAL_COMMENT_RANGE* range) {
  if (range == nullptr || range->start > range->end) return VTCF_E_INVALIDARG;
  const dss::VerbalComment value = *range;
  return Edit(handle, [&](dss::Header& h) {
    if (h.verbalComments.size() >= dss::Capacity(h, dss::List::VerbalComments))
      return h.extended ? VTCF_E_DSS_CAPACITY : VTCF_E_NOT_SUPPORTED;
    // upper_bound places the new range behind those with the same start, the same order the stable
    // sort gives in DssSetVerbalComments.
    auto at = std::upper_bound(h.verbalComments.begin(), h.verbalComments.end(), value,
                               [](const auto& a, const auto& b) { return a.start < b.start; });
    h.verbalComments.insert(at, value);
    return VTCF_S_OK;
  });
}

// Deletes the verbal comment that starts at `position`.
VTCF_EXPORT VTCF_RESULT VTCF_CALL DssDeleteVerbalComment(uint32_t handle, uint32_t position) {
  return Edit(handle, [&](dss::Header& h) {
    // Starts need not be distinct. If several comments share this one, the first in the list goes
    // and a further call deletes the next.
    auto at = std::find_if(h.verbalComments.begin(), h.verbalComments.end(),
                           [&](const dss::VerbalComment& c) { return c.start == position; });
    if (at == h.verbalComments.end()) return VTCF_E_NOT_FOUND;
    h.verbalComments.erase(at);
    return VTCF_S_OK;
  });
}

// Option items.
VTCF_EXPORT VTCF_RESULT VTCF_CALL DssGetOptionItems(uint32_t handle, VTCF_OPTION_ITEM* items, uint32_t* count,
                                                    uint32_t max) {
  return GetList(handle, items, count, max, &dss::Header::optionItems,
                 [](const dss::OptionItem& item, VTCF_OPTION_ITEM* out) {
                   *out = {};
                   // At most one byte less than the field is copied into the zeroed item, so the
                   // result stays terminated. Unlike GetText, a longer name or ID is cut without
                   // an error.
                   std::memcpy(out->name, item.name.data(), std::min(item.name.size(), sizeof out->name - 1));
                   std::memcpy(out->id, item.id.data(), std::min(item.id.size(), sizeof out->id - 1));
                 });
}

VTCF_EXPORT VTCF_RESULT VTCF_CALL DssSetOptionItems(uint32_t handle, const VTCF_OPTION_ITEM* items, uint32_t count) {
  if (items == nullptr && count != 0) return VTCF_E_INVALIDARG;
  if (count > dss::kOptionItemCapacity) return VTCF_E_DSS_CAPACITY;
  return Guarded([&]() -> VTCF_RESULT {
    // The items are copied and checked before Edit starts, so one bad item refuses the whole set.
    // Their order is kept and duplicates are accepted.
    std::vector<dss::OptionItem> list(count);
    for (uint32_t i = 0; i < count; ++i)
      if (!FieldText(items[i].name, sizeof items[i].name, &list[i].name) ||
          !FieldText(items[i].id, sizeof items[i].id, &list[i].id))
        return VTCF_E_INVALIDARG;  // a field without its NUL
    return Edit(handle, [&](dss::Header& h) {
      h.optionItems = list;
      return VTCF_S_OK;
    });
  });
}

// Every Dss export of the table is defined here with the table's signature.
#define VTCF_CHECK_SIGNATURE(name, member, params) \
  static_assert(std::is_same_v<decltype(&name), VTCF_PFN_##name>, #name " has the table's signature");
// If an export and its entry in the table drift apart, the build stops here instead of callers
// using a wrong function pointer type.
VTCFASV_DSS_EXPORTS(VTCF_CHECK_SIGNATURE)
#undef VTCF_CHECK_SIGNATURE

#if defined(__GNUC__)
#  pragma GCC diagnostic ignored "-Wunused-parameter"
#endif
#define VTCF_NOT_SUPPORTED(name, member, params) \
  VTCF_EXPORT VTCF_RESULT VTCF_CALL name params { return VTCF_E_NOT_SUPPORTED; }
VTCFASV_NTFD_EXPORTS(VTCF_NOT_SUPPORTED)
#undef VTCF_NOT_SUPPORTED
