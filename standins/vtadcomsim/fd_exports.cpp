// The VTSP_FD_ exports of the virtual recorder: DSS files on the recorder's own
// volumes, read and converted to WAV with the file-access library's DSS code
// (standins/vtcfasv/dss_select.h, linked in). A file is selected between
// VTSP_FD_Initialize and VTSP_FD_Uninitialize of its device, and only inside one of
// that device's volume folders; a file handle answers only for the device that
// selected it.
#include <algorithm>
#include <memory>
#include <mutex>
#include <set>

#include "standins/vtadcomsim/simulator.h"
#include "standins/vtcfasv/dss_select.h"
#include "standins/vtcfasv/handles.h"
#include "standins/vtcfasv/paths.h"

using vtsim::Device;
using vtsim::Simulator;
using vtcf::DssNumber;
using vtcf::DssSelection;
using vtcf::DssText;

namespace fs = std::filesystem;

namespace {

// One selected file as the handle table holds it. `device` is the handle that selected it, and
// Find compares it on each lookup. The selection is shared, so a running conversion keeps it alive
// after its handle is closed.
struct FdFile {
  uint32_t device;
  std::shared_ptr<DssSelection> dss;
};

// `mutex` is taken around `initialized` only. `files` is reached only from inside OnDevice, so its
// uses run within Simulator::Call; keep new uses there too.
struct FdState {
  std::mutex mutex;
  std::set<uint32_t> initialized;  // inner handles between FD_Initialize and FD_Uninitialize
  vtcf::HandleTable<FdFile> files{vtcf::HandleKind::NtFd};
};
FdState& State() {
  // A value: unloading the plug-in frees the selections.
  static FdState state;
  return state;
}

bool Initialized(uint32_t h) {
  std::lock_guard<std::mutex> lock(State().mutex);
  return State().initialized.count(h) != 0;
}

// No exception leaves an export; a device without storage answers "not supported".
template <typename F>
int32_t OnDevice(const char* site, uint32_t h, F&& f) noexcept {
  try {
    return Simulator::Instance().Call(h, {site, 0}, [&](Device& d) -> int32_t {
      if ((d.profile().support & VTSP_SUPPORT_STORAGE) == 0) return VTSIM_E_NOT_SUPPORTED;
      return f(d);
    });
  } catch (...) {
    return VTSIM_E_FAIL;
  }
}

// The selection of `file`, when `h` selected it.
std::shared_ptr<DssSelection> Find(uint32_t h, uint32_t file) {
  std::shared_ptr<FdFile> f = State().files.Find(file);
  // An unknown handle and one selected by another device both give null, so callers answer both
  // with the same invalid-handle result.
  return f && f->device == h ? f->dss : nullptr;
}

// body(selection) for a file of the device, one call at a time on the file.
template <typename F>
int32_t OnFile(const char* site, uint32_t h, uint32_t file, F&& body) noexcept {
  return OnDevice(site, h, [&](Device&) -> int32_t {
    std::shared_ptr<DssSelection> s = Find(h, file);
    if (!s) return VTCF_E_INVALID_HANDLE;
    // The locks go in the order device, then file, since this runs inside Call. `s` is declared
    // before the guard, so the mutex is released before the reference that keeps it in existence
    // goes.
    std::lock_guard<std::mutex> lock(s->mutex);
    return body(*s);
  });
}

template <class T>
int32_t Number(const char* site, uint32_t h, uint32_t file, T* value, DssNumber which) noexcept {
  if (value == nullptr) return VTSIM_E_POINTER;
  // `*value` is written only once the file has been found; on a bad handle the caller's variable
  // keeps its old content. The cast brings the number to the width the export declares, uint8_t
  // for Quality for instance.
  return OnFile(site, h, file, [&](DssSelection& s) {
    *value = static_cast<T>(vtcf::NumberOf(s, which));
    return VTSIM_S_OK;
  });
}

int32_t Text(const char* site, uint32_t h, uint32_t file, VTSP_WCHAR* buffer, DssText which) noexcept {
  if (buffer == nullptr) return VTSIM_E_POINTER;
  // TextOf gets a bare pointer and no length, so the caller's buffer must hold
  // VTSP_FD_TEXT_CAPACITY characters. The assertion stops the build if the two headers come to
  // disagree on that size or on the character width the cast relies on.
  static_assert(VTSP_FD_TEXT_CAPACITY == VTCF_PATH_CHARS && sizeof(VTSP_WCHAR) == sizeof(VTCF_WCHAR));
  return OnFile(site, h, file,
                [&](DssSelection& s) { return vtcf::TextOf(s, which, reinterpret_cast<VTCF_WCHAR*>(buffer)); });
}

int32_t Date(const char* site, uint32_t h, uint32_t file, VTSP_DSS_DATETIME* out, bool start) noexcept {
  if (out == nullptr) return VTSIM_E_POINTER;
  // The library fills the plug-in's structure through a cast. The assertion catches a difference
  // in size only; fields swapped at equal size would still compile.
  static_assert(sizeof(VTSP_DSS_DATETIME) == sizeof(VTCF_DSS_DATETIME));
  return OnFile(site, h, file,
                [&](DssSelection& s) { return vtcf::DateOf(s, start, reinterpret_cast<VTCF_DSS_DATETIME*>(out)); });
}

// Whether `path` lies inside one of the device's volume folders.
bool OnVolume(const Device& d, const fs::path& path) {
  std::error_code ec;
  // Resolves links and ".." in the part of the path that exists, so a link inside a volume is
  // judged by where it leads. A path that cannot be resolved counts as outside.
  const fs::path file = fs::weakly_canonical(path, ec);
  if (ec) return false;
  for (size_t i = 0; i < d.profile().volumes.size(); ++i) {
    const fs::path volume = fs::weakly_canonical(d.VolumeFolder(i), ec);
    if (ec) continue;
    // Compared by whole path components. For volume /v/A, /v/A/x/1.dss gives x/1.dss and is
    // accepted; /v/AB/1.dss gives ../AB/1.dss and is refused, though a comparison of leading
    // characters would let it in. The folder itself gives ".", and a path with another root name
    // gives an empty result; both are refused.
    const fs::path relative = file.lexically_relative(volume);
    if (!relative.empty() && *relative.begin() != ".." && relative != ".") return true;
  }
  return false;
}

// The plug-in's progress (value, limit) from the library's percentages.
struct Relay {
  VTSP_PROGRESS_CALLBACK callback;
  void* context;
  // Static, so that its address can be handed over as a plain function pointer; the Relay comes
  // back through `self`. A library percentage of 40 reaches the client as value 40 of limit 100,
  // and any answer but "continue" is passed on as a stop.
  static uint32_t Percent(uint32_t percentage, void* self) {
    auto* r = static_cast<Relay*>(self);
    return r->callback(percentage, 100, r->context) == VTSP_PROGRESS_CONTINUE ? VTCF_PROGRESS_CONTINUE
                                                                              : VTCF_PROGRESS_STOP;
  }
};

int32_t Convert(const char* site, uint32_t h, uint32_t file, const VTSP_WCHAR* dictation, const VTSP_WCHAR* verbal,
                uint32_t newAudioFormat, uint32_t failIfExists, VTSP_PROGRESS_CALLBACK progress,
                void* context) noexcept {
  if (dictation == nullptr) return VTSIM_E_POINTER;
  // The file is found under the simulator's lock; the conversion (long, with the
  // client's progress calls) runs outside it.
  std::shared_ptr<DssSelection> s;
  // The lambda copies the shared pointer out to `s`, so closing the handle during the conversion
  // drops only the table's reference.
  const int32_t found = OnDevice(site, h, [&](Device&) -> int32_t {
    s = Find(h, file);
    return s ? VTSIM_S_OK : VTCF_E_INVALID_HANDLE;
  });
  if (found < 0) return found;
  // OnDevice's own catch no longer covers this part, and an exception leaving a noexcept function
  // would end the process.
  try {
    // Lives on this stack frame, so the pointer passed as context is good only until this function
    // returns.
    Relay relay{progress, context};
    std::lock_guard<std::mutex> lock(s->mutex);
    // Without a client callback no function is passed at all, because Percent calls `callback`
    // without testing it.
    return vtcf::ConvertSelection(*s, reinterpret_cast<const VTCF_WCHAR*>(dictation),
                                  reinterpret_cast<const VTCF_WCHAR*>(verbal), newAudioFormat, failIfExists,
                                  progress ? &Relay::Percent : nullptr, &relay);
  } catch (...) {
    return VTSIM_E_FAIL;
  }
}

}  // namespace

VTSP_EXPORT VTSP_RESULT VTSP_CALL VTSP_FD_Initialize(uint32_t h) {
  return OnDevice(__func__, h, [&](Device&) {
    std::lock_guard<std::mutex> lock(State().mutex);
    // A set, not a count: initializing twice succeeds, and a single VTSP_FD_Uninitialize then
    // undoes both.
    State().initialized.insert(h);
    return VTSIM_S_OK;
  });
}

VTSP_EXPORT VTSP_RESULT VTSP_CALL VTSP_FD_Uninitialize(uint32_t h) {
  return OnDevice(__func__, h, [&](Device&) {
    std::lock_guard<std::mutex> lock(State().mutex);
    // Only the set entry goes. Selected files stay in the table and their handles still answer,
    // since OnFile does not ask Initialized.
    return State().initialized.erase(h) != 0 ? VTSIM_S_OK : VTSIM_E_NOT_INITIALIZED;
  });
}

VTSP_EXPORT VTSP_RESULT VTSP_CALL VTSP_FD_SelectDssFile(uint32_t h, const VTSP_WCHAR* path, uint32_t* file) {
  // The handle is zeroed right after this test, so a later failure leaves 0, which does not stand
  // for a file.
  if (file == nullptr) return VTSIM_E_POINTER;
  *file = 0;
  return OnDevice(__func__, h, [&](Device& d) -> int32_t {
    if (!Initialized(h)) return VTSIM_E_NOT_INITIALIZED;
    const vtcf::CheckedPath checked = vtcf::CheckPath(reinterpret_cast<const VTCF_WCHAR*>(path), VTCF_PATH_CHARS);
    if (checked.result != VTCF_S_OK) return checked.result;
    if (!OnVolume(d, checked.path)) return VTSIM_E_NOT_FOUND;  // not a file of this recorder
    auto f = std::make_shared<FdFile>();
    f->device = h;
    if (int32_t r = vtcf::SelectDss(checked.path, &f->dss); r != VTCF_S_OK) return r;
    *file = State().files.Add(std::move(f));
    return *file != 0 ? VTSIM_S_OK : VTSIM_E_FAIL;
  });
}

VTSP_EXPORT VTSP_RESULT VTSP_CALL VTSP_FD_CloseHandle(uint32_t h, uint32_t file) {
  return OnDevice(__func__, h, [&](Device&) -> int32_t {
    // Checked first because Remove is given the file handle alone: without this, one device could
    // close another's file.
    if (!Find(h, file)) return VTCF_E_INVALID_HANDLE;
    State().files.Remove(file);
    return VTSIM_S_OK;
  });
}

VTSP_EXPORT VTSP_RESULT VTSP_CALL VTSP_FD_DssSetPassword(uint32_t h, uint32_t file, const VTSP_WCHAR* password) {
  return OnFile(__func__, h, file,
                [&](DssSelection& s) { return vtcf::SetPassword(s, reinterpret_cast<const VTCF_WCHAR*>(password)); });
}

// `field` names both the export and the DssNumber enumerator, so the two must match. `__func__`
// stands inside the generated function, so Call gets the export's own name as the site. `type`
// sets how many bytes of the caller's variable are written.
#define VTSIM_FD_NUMBER(field, type)                                                                       \
  VTSP_EXPORT VTSP_RESULT VTSP_CALL VTSP_FD_DssGet##field(uint32_t h, uint32_t file, type* value) {        \
    return Number(__func__, h, file, value, DssNumber::field);                                             \
  }
VTSIM_FD_NUMBER(EncryptStatus, uint32_t)
VTSIM_FD_NUMBER(VerbalCommentStatus, uint32_t)
VTSIM_FD_NUMBER(LicenseID, uint32_t)
VTSIM_FD_NUMBER(CompressionMode, uint8_t)
VTSIM_FD_NUMBER(JobNumber, uint32_t)
VTSIM_FD_NUMBER(RecTimeLength, uint32_t)
VTSIM_FD_NUMBER(PriorityLevel, uint8_t)
VTSIM_FD_NUMBER(StatusWord, uint16_t)
VTSIM_FD_NUMBER(ObjectWord, uint16_t)
VTSIM_FD_NUMBER(ProcessWord, uint16_t)
VTSIM_FD_NUMBER(AttributeFlag, uint8_t)
VTSIM_FD_NUMBER(IndexMarkCapacity, uint16_t)
VTSIM_FD_NUMBER(Quality, uint8_t)
VTSIM_FD_NUMBER(OptionItemCapacity, uint16_t)
VTSIM_FD_NUMBER(DssStatus, uint8_t)
VTSIM_FD_NUMBER(PriorityStatus, uint8_t)
VTSIM_FD_NUMBER(PlaybackPosition, uint32_t)
VTSIM_FD_NUMBER(VerbalCommentCapacity, uint16_t)
#undef VTSIM_FD_NUMBER

#define VTSIM_FD_TEXT(field)                                                                               \
  VTSP_EXPORT VTSP_RESULT VTSP_CALL VTSP_FD_DssGet##field(uint32_t h, uint32_t file, VTSP_WCHAR* text) {   \
    return Text(__func__, h, file, text, DssText::field);                                                  \
  }
VTSIM_FD_TEXT(AuthorID)
VTSIM_FD_TEXT(TypistID)
VTSIM_FD_TEXT(WorkTypeID)
VTSIM_FD_TEXT(Notes)
#undef VTSIM_FD_TEXT

VTSP_EXPORT VTSP_RESULT VTSP_CALL VTSP_FD_DssGetRecStartDateTime(uint32_t h, uint32_t file, VTSP_DSS_DATETIME* value) {
  return Date(__func__, h, file, value, true);
}
VTSP_EXPORT VTSP_RESULT VTSP_CALL VTSP_FD_DssGetRecEndDateTime(uint32_t h, uint32_t file, VTSP_DSS_DATETIME* value) {
  return Date(__func__, h, file, value, false);
}

VTSP_EXPORT VTSP_RESULT VTSP_CALL VTSP_FD_DssGetIndexMarks(uint32_t h, uint32_t file, uint32_t* marks, uint16_t* count,
                                                           uint16_t capacity) {
  // A null array is accepted with capacity 0, so a caller can ask without a buffer. The count is
  // zeroed before the file is looked up and so is 0 after a bad handle.
  if (count == nullptr || (marks == nullptr && capacity != 0)) return VTSIM_E_POINTER;
  *count = 0;
  return OnFile(__func__, h, file, [&](DssSelection& s) {
    vtcf::IndexMarksOf(s, marks, count, capacity);
    return VTSIM_S_OK;
  });
}

VTSP_EXPORT VTSP_RESULT VTSP_CALL VTSP_FD_DssGetOptionItems(uint32_t h, uint32_t file, VTSP_OPTION_ITEM* items,
                                                            uint16_t* count, uint16_t capacity) {
  if (count == nullptr || (items == nullptr && capacity != 0)) return VTSIM_E_POINTER;
  *count = 0;
  // The library addresses the caller's array by its own element size; a difference would put
  // items[1] in the wrong place.
  static_assert(sizeof(VTSP_OPTION_ITEM) == sizeof(VTCF_OPTION_ITEM));
  return OnFile(__func__, h, file, [&](DssSelection& s) {
    vtcf::OptionItemsOf(s, reinterpret_cast<VTCF_OPTION_ITEM*>(items), count, capacity);
    return VTSIM_S_OK;
  });
}

VTSP_EXPORT VTSP_RESULT VTSP_CALL VTSP_FD_DssGetVerbalComments(uint32_t h, uint32_t file,
                                                               VTSP_VERBAL_COMMENT_RANGE* comments, uint16_t* count,
                                                               uint16_t capacity) {
  if (count == nullptr || (comments == nullptr && capacity != 0)) return VTSIM_E_POINTER;
  *count = 0;
  static_assert(sizeof(VTSP_VERBAL_COMMENT_RANGE) == sizeof(VTCF_VERBAL_COMMENT_RANGE));
  return OnFile(__func__, h, file, [&](DssSelection& s) {
    vtcf::VerbalCommentsOf(s, reinterpret_cast<VTCF_VERBAL_COMMENT_RANGE*>(comments), count, capacity);
    return VTSIM_S_OK;
  });
}

VTSP_EXPORT VTSP_RESULT VTSP_CALL VTSP_FD_ConvertFile(uint32_t h, uint32_t file, const VTSP_WCHAR* newFileName,
                                                      uint32_t newAudioFormat, uint32_t failIfExists,
                                                      VTSP_PROGRESS_CALLBACK progress, void* context) {
  return Convert(__func__, h, file, newFileName, nullptr, newAudioFormat, failIfExists, progress, context);
}

VTSP_EXPORT VTSP_RESULT VTSP_CALL VTSP_FD_ConvertFileAndSeparateVerbal(uint32_t h, uint32_t file,
                                                                       const VTSP_WCHAR* dictationFileName,
                                                                       const VTSP_WCHAR* verbalCommentFileName,
                                                                       uint32_t newAudioFormat, uint32_t failIfExists,
                                                                       VTSP_PROGRESS_CALLBACK progress,
                                                                       void* context) {
  // Convert takes a null `verbal` as valid, so without this test the call would run like
  // VTSP_FD_ConvertFile.
  if (verbalCommentFileName == nullptr) return VTSIM_E_POINTER;
  return Convert(__func__, h, file, dictationFileName, verbalCommentFileName, newAudioFormat, failIfExists, progress,
                 context);
}
