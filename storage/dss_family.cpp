// The Dss family: CVTSPStorageOperation's IVTSPStorageOperation3 and the
// controller operations behind it, on the file-access library's Dss exports.
#include <algorithm>
#include <cstring>
#include <limits>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/arrays.h"
#include "foundation/result_codes.h"
#include "foundation/text.h"
#include "foundation/trace.h"
#include "storage/storage_operation.h"
#include "storage/vtcfasv_ctrl.h"
#include "storage/vtcfasv_ctrl_common.h"

using vt::storage::Slot;
using namespace vt::storage::ctrl;

namespace {

// DssGetIndexMarks views an array of uint32_t as an array of ULONG; with different sizes the marks
// would be read wrongly.
static_assert(sizeof(ULONG) == sizeof(uint32_t));

// The slot's number is the index into kExportTable, so the enumeration and the table must keep the
// same order.
const char* ExportName(Slot slot) { return vt::storage::kExportTable[static_cast<size_t>(slot)].exportName; }

// The library's failure as one trace line: "VtcfasvCtrl::DssGetAuthorID DssGetAuthorID() : 0x...".
HRESULT CheckedCall(Slot slot, HRESULT hr) {
  // Success codes other than S_OK pass through unchanged, so the client still sees them.
  if (SUCCEEDED(hr)) return hr;
  const std::string callee = std::string(ExportName(slot)) + "()";
  return Failed(ExportName(slot), callee.c_str(), hr);
}

// The largest list a client may ask for: its work buffer and SAFEARRAY stay within
// what one allocation of an automation array can hold (2 GB), so that `max` times
// the entry size can neither wrap nor ask for memory without end.
constexpr size_t kMostListBytes = 0x7FFFFFFF;
// Divides instead of multiplying, because the product could wrap where size_t has 32 bits. For
// entries of 8 bytes the most is 0x7FFFFFFF / 8 = 268435455.
bool ListFits(ULONG max, size_t entrySize) { return max <= kMostListBytes / entrySize; }

// The first steps of every list getter: a zero-filled work array of `max` entries
// (refused when its size in bytes is out of bounds), the library's call, and the
// count it gives cut to `max`.
template <Slot S, class Entry>
HRESULT FetchList(const VtcfasvDllLoader& loader, ULONG handle, ULONG max, std::vector<Entry>* work, ULONG* count) {
  if (!ListFits(max, sizeof(Entry))) return Refused(ExportName(S), E_OUTOFMEMORY, "max asks for more than 2 GB");
  work->assign(max, Entry{});
  uint32_t n = 0;
  const HRESULT hr = loader.Call<S>(uint32_t{handle}, work->data(), &n, uint32_t{max});
  // Any code but S_OK, even a success, returns without setting the count. The callers have set it
  // to 0 beforehand and test for S_OK in the same way, so they build no array then.
  if (hr != S_OK) return CheckedCall(S, hr);
  *count = std::min<uint32_t>(n, max);  // never more than the client has room for
  return hr;
}

// The array of a list setter's [in] VARIANT, through one level of reference: a
// one-dimensional array of `element` (or of `alternative`), else E_INVALIDARG; no
// array at all is E_BAD_STATUS. A VARIANT that holds no array is never taken for one.
HRESULT ListIn(const VARIANT* v, VARTYPE element, VARTYPE alternative, SAFEARRAY** out, VARTYPE* type) {
  *out = nullptr;
  if (v == nullptr) return E_BAD_STATUS;
  // Script clients often pass a reference to a VARIANT. Just one level is followed; a second
  // reference inside has no VT_ARRAY flag and ends as E_INVALIDARG below.
  if (V_VT(v) == (VT_BYREF | VT_VARIANT)) {
    v = V_VARIANTREF(v);
    if (v == nullptr) return E_BAD_STATUS;
  }
  const VARTYPE vt = V_VT(v);
  if (vt == VT_EMPTY || vt == VT_NULL) return E_BAD_STATUS;
  if ((vt & VT_ARRAY) == 0) return E_INVALIDARG;
  const VARTYPE base = vt & VT_TYPEMASK;
  if (base != element && base != alternative) return E_INVALIDARG;
  // With VT_BYREF the VARIANT holds a pointer to the array pointer, and either of them may be
  // null.
  SAFEARRAY* array = (vt & VT_BYREF) != 0 ? (v->pparray != nullptr ? *v->pparray : nullptr) : V_ARRAY(v);
  if (array == nullptr) return E_BAD_STATUS;
  const ULONG size = base == VT_BSTR ? sizeof(BSTR) : 4;
  // The element size is checked as well as the type, because the callers read the data directly as
  // 32-bit values or BSTR pointers. The array handed out still belongs to the client's VARIANT and
  // is not to be destroyed.
  if (SafeArrayGetDim(array) != 1 || array->cbElements != size) return E_INVALIDARG;
  *out = array;
  *type = base;
  return S_OK;
}

// The 32-bit values of a VT_UI4 (or VT_I4, none negative) array, at most `count`.
HRESULT ValuesIn(SAFEARRAY* array, VARTYPE type, ULONG count, std::vector<uint32_t>* values) {
  // `count` must not exceed the array's length, since it is not tested here; the callers take the
  // smaller of the two first.
  void* data = nullptr;
  if (FAILED(SafeArrayAccessData(array, &data))) return E_BAD_STATUS;
  const auto* p = static_cast<const uint32_t*>(data);
  HRESULT hr = S_OK;
  values->assign(p, p + count);
  // Signed values were copied as unsigned, so a negative one shows as a value above 0x7FFFFFFF: -1
  // is 0xFFFFFFFF. The loop runs on to its end, and the array is unlocked on this path too.
  if (type == VT_I4)
    for (uint32_t v : *values)
      if (v > static_cast<uint32_t>(std::numeric_limits<int32_t>::max())) hr = E_INVALIDARG;
  SafeArrayUnaccessData(array);
  return hr;
}

// A field's text: up to its first zero byte or its end.
std::string_view FieldText(const char* field, size_t size) {
  // A field filled to its last byte has no zero; find() then returns the end and the whole field
  // is the text.
  return std::string_view(field, static_cast<size_t>(std::find(field, field + size, '\0') - field));
}

}  // namespace

// ---- the controller -------------------------------------------------------------------

HRESULT VtcfasvCtrl::DssOpenFile(ULONG* handle, BSTR path) {
  if (handle == nullptr) return Refused("DssOpenFileW", E_POINTER, "no place for the handle");
  VT_CTRL_ENTER("DssOpenFileW");
  WCHAR buffer[VTCF_SHORT_PATH_CHARS];
  if (HRESULT hr = PathIn("DssOpenFileW", path, buffer); FAILED(hr)) return hr;
  // The client's value goes in and whatever the library leaves goes back, after a failure too. If
  // the library writes nothing, the client's variable keeps its old value.
  uint32_t value = *handle;
  const HRESULT hr = m_loader.Call<Slot::DssOpenFileW>(&value, Wide(buffer));
  *handle = value;
  return CheckedCall(Slot::DssOpenFileW, hr);
}

HRESULT VtcfasvCtrl::DssCloseFile(ULONG handle) {
  VT_CTRL_ENTER("DssCloseFile");
  return CheckedCall(Slot::DssCloseFile, m_loader.Call<Slot::DssCloseFile>(uint32_t{handle}));
}

// The library writes the client's variable as it would write its own.
template <Slot S>
HRESULT VtcfasvCtrl::DssGetNumber(ULONG handle, ULONG* value) {
  if (value == nullptr) return Refused(ExportName(S), E_POINTER, "no place for the value");
  VT_CTRL_ENTER(ExportName(S));
  // Starts from the client's own value, so a failed call that writes nothing leaves the variable
  // as it was, not set to 0.
  uint32_t v = *value;
  const HRESULT hr = m_loader.Call<S>(uint32_t{handle}, &v);
  *value = v;
  return CheckedCall(S, hr);
}

template <Slot S>
HRESULT VtcfasvCtrl::DssSetNumber(ULONG handle, ULONG value) {
  VT_CTRL_ENTER(ExportName(S));
  // The value is not judged here; whether it is in range is for the library to say.
  return CheckedCall(S, m_loader.Call<S>(uint32_t{handle}, uint32_t{value}));
}

template <Slot S>
HRESULT VtcfasvCtrl::DssGetText(ULONG handle, BSTR* text) {
  if (text == nullptr) return Refused(ExportName(S), E_POINTER, "no place for the text");
  *text = nullptr;
  VT_CTRL_ENTER(ExportName(S));
  // The library is not told the buffer's size in this call, so it must write no more than
  // VTCF_TEXT_BYTES.
  char buffer[VTCF_TEXT_BYTES] = {};
  const HRESULT hr = m_loader.Call<S>(uint32_t{handle}, buffer);
  if (FAILED(hr)) return CheckedCall(S, hr);
  // Ends the text even if the library used up the whole buffer; the conversion below reads to the
  // first zero.
  buffer[VTCF_TEXT_BYTES - 1] = 0;
  if (HRESULT c = VtAnsiStringToBstr(buffer, text); FAILED(c)) return Refused(ExportName(S), c, "the text does not convert");
  // Returns the library's own code rather than S_OK, so that another success code is not lost. The
  // client owns the BSTR and frees it, as is usual in COM.
  return hr;
}

template <Slot S>
HRESULT VtcfasvCtrl::DssSetText(ULONG handle, BSTR text) {
  VT_CTRL_ENTER(ExportName(S));
  std::string ansi;
  if (HRESULT hr = VtBstrToAnsi(text, &ansi); FAILED(hr)) return Refused(ExportName(S), hr, "the text does not convert");
  // The terminating zero needs a byte too, hence >=: 259 bytes pass and 260 are refused. The
  // length is that of the ANSI text, which in a multi-byte code page can exceed the number of
  // characters.
  if (ansi.size() >= VTCF_TEXT_BYTES)
    return Refused(ExportName(S), E_INVALIDARG, "the text is longer than 259 ANSI bytes");
  return CheckedCall(S, m_loader.Call<S>(uint32_t{handle}, ansi.c_str()));
}

template <Slot S>
HRESULT VtcfasvCtrl::DssGetDate(ULONG handle, DATE* dateTime) {
  if (dateTime == nullptr) return Refused(ExportName(S), E_POINTER, "no place for the date");
  *dateTime = 0;
  VT_CTRL_ENTER(ExportName(S));
  VTCF_DSS_DATETIME d = {};
  const HRESULT hr = m_loader.Call<S>(uint32_t{handle}, &d);
  if (FAILED(hr)) return CheckedCall(S, hr);
  // Weekday and milliseconds stay 0; the library's date has neither, and the conversion does not
  // need the weekday.
  SYSTEMTIME st = {};
  st.wYear = d.year;
  st.wMonth = d.month;
  st.wDay = d.day;
  st.wHour = d.hour;
  st.wMinute = d.minute;
  st.wSecond = d.second;
  // A date the library gives that is no date is a failure, never a success with
  // a date the client did not get.
  if (!SystemTimeToVariantTime(&st, dateTime)) {
    *dateTime = 0;
    TraceError("VtcfasvCtrl::%s SystemTimeToVariantTime() : 0 : %04u-%02u-%02u %02u:%02u:%02u", ExportName(S),
               d.year, d.month, d.day, d.hour, d.minute, d.second);
    return E_FAIL;
  }
  return hr;
}

HRESULT VtcfasvCtrl::DssSetRecEndDateTime(ULONG handle, DATE* dateTime) {
  if (dateTime == nullptr) return Refused("DssSetRecEndDateTime", E_POINTER, "no date");
  VT_CTRL_ENTER("DssSetRecEndDateTime");
  SYSTEMTIME st = {};
  // The date is passed by pointer but only read. One outside the range of a variant date is
  // refused here and does not reach the library.
  if (!VariantTimeToSystemTime(*dateTime, &st)) {
    TraceError("VtcfasvCtrl::DssSetRecEndDateTime VariantTimeToSystemTime() : 0 : time");
    return E_FAIL;
  }
  // Filled by position, so VTCF_DSS_DATETIME must keep its fields in the order year, month, day,
  // hour, minute, second. The milliseconds are dropped.
  const VTCF_DSS_DATETIME d = {st.wYear, st.wMonth, st.wDay, st.wHour, st.wMinute, st.wSecond};
  return CheckedCall(Slot::DssSetRecEndDateTime, m_loader.Call<Slot::DssSetRecEndDateTime>(uint32_t{handle}, &d));
}

HRESULT VtcfasvCtrl::DssGetQualityDetail(ULONG handle, ULONG* quality, USHORT* channels, ULONG* samplesPerSec,
                                         ULONG* bitsPerSec, USHORT* bitsPerSample) {
  // The places that were given are set to 0 before a missing one is refused, so the client reads
  // zeros after any failure and never old values.
  for (ULONG* p : {quality, samplesPerSec, bitsPerSec})
    if (p) *p = 0;
  for (USHORT* p : {channels, bitsPerSample})
    if (p) *p = 0;
  if (!quality || !channels || !samplesPerSec || !bitsPerSec || !bitsPerSample)
    return Refused("DssGetQualityDetail", E_POINTER, "a place for a value is missing");
  VT_CTRL_ENTER("DssGetQualityDetail");
  VTCF_QUALITY_DETAIL detail = {};
  const HRESULT hr = m_loader.Call<Slot::DssGetQualityDetail>(uint32_t{handle}, &detail);
  if (FAILED(hr)) return CheckedCall(Slot::DssGetQualityDetail, hr);
  *quality = detail.quality;
  *channels = detail.channels;
  *samplesPerSec = detail.samplesPerSecond;
  *bitsPerSec = detail.bitsPerSecond;
  *bitsPerSample = detail.bitsPerSample;
  return hr;
}

HRESULT VtcfasvCtrl::DssGetIndexMarks(ULONG handle, VARIANT* indexmarks, ULONG* count, ULONG max) {
  // VariantInit does not release what the VARIANT held: it is a pure output, and its contents on
  // entry may be garbage.
  if (indexmarks) VariantInit(indexmarks);
  if (count) *count = 0;
  if (!indexmarks || !count) return Refused("DssGetIndexMarks", E_POINTER, "no place for the marks or the count");
  VT_CTRL_ENTER("DssGetIndexMarks");
  std::vector<uint32_t> work;
  const HRESULT hr = FetchList<Slot::DssGetIndexMarks>(m_loader, handle, max, &work, count);
  // With no marks the call succeeds and the VARIANT stays VT_EMPTY; the client has to look at the
  // count before it touches the array.
  if (hr != S_OK || *count == 0) return hr;
  // The array has `max` entries, not `count`. With max 32 and 3 marks the client gets 32 elements,
  // of which the first 3 count; the rest come from the work array, which was filled with zeros
  // before the call.
  if (FAILED(VtMakeUInt32Array(std::span<const ULONG>(reinterpret_cast<const ULONG*>(work.data()), max), indexmarks))) {
    *count = 0;
    return Refused("DssGetIndexMarks", E_BAD_STATUS, "the array cannot be created");
  }
  return hr;
}

HRESULT VtcfasvCtrl::DssSetIndexMarks(ULONG handle, VARIANT* indexmarks, ULONG count) {
  VT_CTRL_ENTER("DssSetIndexMarks");
  SAFEARRAY* array = nullptr;
  VARTYPE type = VT_EMPTY;
  if (HRESULT hr = ListIn(indexmarks, VT_UI4, VT_I4, &array, &type); FAILED(hr))
    return Refused("DssSetIndexMarks", hr, "the marks are no array of unsigned 32-bit values");
  // A count larger than the array is cut down: 10 with an array of 4 sends 4 marks. A count of 0
  // is passed on as an empty list.
  const ULONG n = std::min(count, VtArrayCount(array));
  std::vector<uint32_t> marks;
  if (HRESULT hr = ValuesIn(array, type, n, &marks); FAILED(hr))
    return Refused("DssSetIndexMarks", hr, "a mark is negative or the array cannot be read");
  return CheckedCall(Slot::DssSetIndexMarks,
                     m_loader.Call<Slot::DssSetIndexMarks>(uint32_t{handle}, marks.data(), uint32_t{n}));
}

HRESULT VtcfasvCtrl::DssGetVerbalComments(ULONG handle, VARIANT* startTimes, VARIANT* endTimes, ULONG* count,
                                          ULONG max) {
  if (startTimes) VariantInit(startTimes);
  if (endTimes) VariantInit(endTimes);
  if (count) *count = 0;
  if (!startTimes || !endTimes || !count)
    return Refused("DssGetVerbalComments", E_POINTER, "no place for the times or the count");
  VT_CTRL_ENTER("DssGetVerbalComments");
  std::vector<VTCF_VERBAL_COMMENT_RANGE> work;
  const HRESULT hr = FetchList<Slot::DssGetVerbalComments>(m_loader, handle, max, &work, count);
  if (hr != S_OK || *count == 0) return hr;
  // Splits the library's pairs into two parallel arrays, both `max` long as for the index marks,
  // so that starts[i] and ends[i] belong together.
  std::vector<ULONG> starts(max), ends(max);
  for (size_t i = 0; i < max; ++i) {
    starts[i] = work[i].start;
    ends[i] = work[i].end;
  }
  // If the first array fails, the second is not tried and its VARIANT is still empty, which
  // VariantClear accepts. If the second fails, the first has to be released, so that the client
  // gets both or neither.
  if (FAILED(VtMakeUInt32Array(starts, startTimes)) || FAILED(VtMakeUInt32Array(ends, endTimes))) {
    VariantClear(startTimes);
    VariantClear(endTimes);
    *count = 0;
    return Refused("DssGetVerbalComments", E_BAD_STATUS, "the arrays cannot be created");
  }
  return hr;
}

HRESULT VtcfasvCtrl::DssSetVerbalComments(ULONG handle, VARIANT* startTimes, VARIANT* endTimes, ULONG count) {
  VT_CTRL_ENTER("DssSetVerbalComments");
  SAFEARRAY *starts = nullptr, *ends = nullptr;
  VARTYPE startType = VT_EMPTY, endType = VT_EMPTY;
  if (HRESULT hr = ListIn(startTimes, VT_UI4, VT_I4, &starts, &startType); FAILED(hr))
    return Refused("DssSetVerbalComments", hr, "the start times are no array of unsigned 32-bit values");
  if (HRESULT hr = ListIn(endTimes, VT_UI4, VT_I4, &ends, &endType); FAILED(hr))
    return Refused("DssSetVerbalComments", hr, "the end times are no array of unsigned 32-bit values");
  // A start without an end, or the reverse, is dropped: a count of 5 with 4 starts and 3 ends
  // sends 3 ranges.
  const ULONG n = std::min({count, VtArrayCount(starts), VtArrayCount(ends)});
  std::vector<uint32_t> s, e;
  // Every failure here becomes E_INVALIDARG, also an array that cannot be read, for which
  // DssSetIndexMarks gives E_BAD_STATUS.
  if (FAILED(ValuesIn(starts, startType, n, &s)) || FAILED(ValuesIn(ends, endType, n, &e)))
    return Refused("DssSetVerbalComments", E_INVALIDARG, "a time is negative or an array cannot be read");
  std::vector<VTCF_VERBAL_COMMENT_RANGE> ranges(n);
  // The order of start and end within a range is not checked here.
  for (ULONG i = 0; i < n; ++i) ranges[i] = {s[i], e[i]};
  return CheckedCall(Slot::DssSetVerbalComments,
                     m_loader.Call<Slot::DssSetVerbalComments>(uint32_t{handle}, ranges.data(), uint32_t{n}));
}

HRESULT VtcfasvCtrl::DssInsertVerbalComment(ULONG handle, ULONG* startTime, ULONG* endTime) {
  if (!startTime || !endTime) return Refused("DssInsertVerbalComment", E_POINTER, "no start or end time");
  VT_CTRL_ENTER("DssInsertVerbalComment");
  // Both times are only read, although they come by pointer; nothing is written back to the
  // client.
  const VTCF_VERBAL_COMMENT_RANGE range = {*startTime, *endTime};
  return CheckedCall(Slot::DssInsertVerbalComment,
                     m_loader.Call<Slot::DssInsertVerbalComment>(uint32_t{handle}, &range));
}

HRESULT VtcfasvCtrl::DssGetOptionItems(ULONG handle, VARIANT* names, VARIANT* ids, ULONG* count, ULONG max) {
  if (names) VariantInit(names);
  if (ids) VariantInit(ids);
  if (count) *count = 0;
  if (!names || !ids || !count) return Refused("DssGetOptionItems", E_POINTER, "no place for the items or the count");
  VT_CTRL_ENTER("DssGetOptionItems");
  std::vector<VTCF_OPTION_ITEM> work;
  const HRESULT hr = FetchList<Slot::DssGetOptionItems>(m_loader, handle, max, &work, count);
  if (hr != S_OK || *count == 0) return hr;
  // Unlike the marks and the verbal comments, these arrays are only as long as the number of items
  // found, not `max`.
  const ULONG n = *count;
  // The views point into `work` and copy nothing, so `work` must stay unchanged until both arrays
  // are built.
  std::vector<std::string_view> nameTexts(n), idTexts(n);
  for (size_t i = 0; i < n; ++i) {
    nameTexts[i] = FieldText(work[i].name, sizeof work[i].name);
    idTexts[i] = FieldText(work[i].id, sizeof work[i].id);
  }
  if (FAILED(VtMakeBstrArrayFromAnsi(nameTexts, names)) || FAILED(VtMakeBstrArrayFromAnsi(idTexts, ids))) {
    VariantClear(names);
    VariantClear(ids);
    *count = 0;
    return Refused("DssGetOptionItems", E_BAD_STATUS, "the arrays cannot be created");
  }
  return hr;
}

HRESULT VtcfasvCtrl::DssSetOptionItems(ULONG handle, VARIANT* names, VARIANT* ids, ULONG count) {
  VT_CTRL_ENTER("DssSetOptionItems");
  SAFEARRAY *nameArray = nullptr, *idArray = nullptr;
  // One variable serves both lists, since VT_BSTR is the only type that ListIn lets through here.
  VARTYPE type = VT_EMPTY;
  if (HRESULT hr = ListIn(names, VT_BSTR, VT_BSTR, &nameArray, &type); FAILED(hr))
    return Refused("DssSetOptionItems", hr, "the names are no array of strings");
  if (HRESULT hr = ListIn(ids, VT_BSTR, VT_BSTR, &idArray, &type); FAILED(hr))
    return Refused("DssSetOptionItems", hr, "the IDs are no array of strings");
  const ULONG n = std::min({count, VtArrayCount(nameArray), VtArrayCount(idArray)});
  // The zero fill matters: the copies below bring no terminator, so the byte after each text has
  // to be zero already.
  std::vector<VTCF_OPTION_ITEM> items(n, VTCF_OPTION_ITEM{});
  void *nameData = nullptr, *idData = nullptr;
  if (FAILED(SafeArrayAccessData(nameArray, &nameData))) return Refused("DssSetOptionItems", E_BAD_STATUS, "no names");
  if (FAILED(SafeArrayAccessData(idArray, &idData))) {
    // Each successful access locks the array and needs its own release; a client's array left
    // locked could not be destroyed.
    SafeArrayUnaccessData(nameArray);
    return Refused("DssSetOptionItems", E_BAD_STATUS, "no IDs");
  }
  HRESULT hr = S_OK;
  const char* why = nullptr;
  // Stops at the first entry that fails. The library is called only after the whole list has been
  // converted, so it never receives half a list.
  for (ULONG i = 0; i < n && SUCCEEDED(hr); ++i) {
    std::string name, id;
    if (FAILED(hr = VtBstrToAnsi(static_cast<BSTR*>(nameData)[i], &name)) ||
        FAILED(hr = VtBstrToAnsi(static_cast<BSTR*>(idData)[i], &id))) {
      why = "a name or ID does not convert";
    } else if (name.size() > sizeof items[i].name - 1 || id.size() > sizeof items[i].id - 1) {
      // One byte of each field is kept for the terminator. A name of 16 bytes passes and one of 17
      // is refused, not cut short.
      hr = E_INVALIDARG;
      why = "a name is longer than 16 or an ID longer than 20 ANSI characters";
    } else {
      std::memcpy(items[i].name, name.data(), name.size());
      std::memcpy(items[i].id, id.data(), id.size());
    }
  }
  // Both arrays are unlocked before the result is looked at, so a refused entry takes the same way
  // out as a good list.
  SafeArrayUnaccessData(idArray);
  SafeArrayUnaccessData(nameArray);
  if (FAILED(hr)) return Refused("DssSetOptionItems", hr, why);
  return CheckedCall(Slot::DssSetOptionItems,
                     m_loader.Call<Slot::DssSetOptionItems>(uint32_t{handle}, items.data(), uint32_t{n}));
}

// ---- the storage object --------------------------------------------------------------------

HRESULT CVTSPStorageOperation::NtDssOpenFile(ULONG* handle, BSTR path) noexcept {
  // Files supplies the controller, and the lambda's result becomes the method's. The methods are
  // noexcept, so an exception that came out of Files would end the process.
  return Files([&](VtcfasvCtrl& c) { return c.DssOpenFile(handle, path); });
}
HRESULT CVTSPStorageOperation::NtDssCloseFile(ULONG handle) noexcept {
  return Files([&](VtcfasvCtrl& c) { return c.DssCloseFile(handle); });
}

// Each macro defines one method that forwards to a controller template for one slot. The lists
// used further down supply the pairs of method name and slot, so a new property of the same kind
// needs an entry there and no new code here.
#define VT_DSS_DEFINE_NUMBER_GETTER(method, ex)                                          \
  HRESULT CVTSPStorageOperation::method(ULONG handle, ULONG* value) noexcept {           \
    return Files([&](VtcfasvCtrl& c) { return c.DssGetNumber<Slot::ex>(handle, value); }); \
  }
#define VT_DSS_DEFINE_NUMBER_SETTER(method, ex)                                          \
  HRESULT CVTSPStorageOperation::method(ULONG handle, ULONG value) noexcept {            \
    return Files([&](VtcfasvCtrl& c) { return c.DssSetNumber<Slot::ex>(handle, value); }); \
  }
// Sets the text to null before Files is entered, so the client has a defined value even if the
// controller method is not reached.
#define VT_DSS_DEFINE_TEXT_GETTER(method, ex)                                            \
  HRESULT CVTSPStorageOperation::method(ULONG handle, BSTR* text) noexcept {             \
    if (text) *text = nullptr;                                                           \
    return Files([&](VtcfasvCtrl& c) { return c.DssGetText<Slot::ex>(handle, text); });  \
  }
#define VT_DSS_DEFINE_TEXT_SETTER(method, ex)                                            \
  HRESULT CVTSPStorageOperation::method(ULONG handle, BSTR text) noexcept {              \
    return Files([&](VtcfasvCtrl& c) { return c.DssSetText<Slot::ex>(handle, text); });  \
  }
#define VT_DSS_DEFINE_DATE_GETTER(method, ex)                                               \
  HRESULT CVTSPStorageOperation::method(ULONG handle, DATE* dateTime) noexcept {            \
    return Files([&](VtcfasvCtrl& c) { return c.DssGetDate<Slot::ex>(handle, dateTime); }); \
  }
// These expansions also instantiate the controller's templates, whose bodies stand in this source
// file. They have to come after those definitions, and a slot used only from another source file
// would not link.
VT_DSS_NUMBER_GETTERS(VT_DSS_DEFINE_NUMBER_GETTER)
VT_DSS_NUMBER_SETTERS(VT_DSS_DEFINE_NUMBER_SETTER)
VT_DSS_TEXT_GETTERS(VT_DSS_DEFINE_TEXT_GETTER)
VT_DSS_TEXT_SETTERS(VT_DSS_DEFINE_TEXT_SETTER)
VT_DSS_DATE_GETTERS(VT_DSS_DEFINE_DATE_GETTER)

HRESULT CVTSPStorageOperation::NtDssSetRecEndDateTime(ULONG handle, DATE* dateTime) noexcept {
  return Files([&](VtcfasvCtrl& c) { return c.DssSetRecEndDateTime(handle, dateTime); });
}
HRESULT CVTSPStorageOperation::NtDssGetQualityDetail(ULONG handle, ULONG* quality, USHORT* Channels,
                                                     ULONG* SamplesPerSec, ULONG* BitsPerSec,
                                                     USHORT* BitsPerSample) noexcept {
  return Files([&](VtcfasvCtrl& c) {
    return c.DssGetQualityDetail(handle, quality, Channels, SamplesPerSec, BitsPerSec, BitsPerSample);
  });
}
HRESULT CVTSPStorageOperation::NtDssGetIndexMarks(ULONG handle, VARIANT* indexmarks, ULONG* count,
                                                  ULONG max) noexcept {
  return Files([&](VtcfasvCtrl& c) { return c.DssGetIndexMarks(handle, indexmarks, count, max); });
}
HRESULT CVTSPStorageOperation::NtDssSetIndexMarks(ULONG handle, VARIANT indexmarks, ULONG count) noexcept {
  // The VARIANT comes by value, as automation passes inputs, and the controller takes a pointer;
  // the copy lives until the call returns. It is not cleared here, because the caller keeps its
  // contents.
  return Files([&](VtcfasvCtrl& c) { return c.DssSetIndexMarks(handle, &indexmarks, count); });
}
HRESULT CVTSPStorageOperation::NtDssGetOptionItems(ULONG handle, VARIANT* Names, VARIANT* Ids, ULONG* count,
                                                   ULONG max) noexcept {
  return Files([&](VtcfasvCtrl& c) { return c.DssGetOptionItems(handle, Names, Ids, count, max); });
}
HRESULT CVTSPStorageOperation::NtDssSetOptionItems(ULONG handle, VARIANT Names, VARIANT Ids, ULONG count) noexcept {
  return Files([&](VtcfasvCtrl& c) { return c.DssSetOptionItems(handle, &Names, &Ids, count); });
}
HRESULT CVTSPStorageOperation::NtDssGetVerbalComments(ULONG handle, VARIANT* StartTimes, VARIANT* EndTimes,
                                                      ULONG* count, ULONG max) noexcept {
  return Files([&](VtcfasvCtrl& c) { return c.DssGetVerbalComments(handle, StartTimes, EndTimes, count, max); });
}
HRESULT CVTSPStorageOperation::NtDssSetVerbalComments(ULONG handle, VARIANT StartTimes, VARIANT EndTimes,
                                                      ULONG count) noexcept {
  return Files([&](VtcfasvCtrl& c) { return c.DssSetVerbalComments(handle, &StartTimes, &EndTimes, count); });
}
HRESULT CVTSPStorageOperation::NtDssInsertVerbalComment(ULONG handle, ULONG* StartTime, ULONG* EndTime) noexcept {
  return Files([&](VtcfasvCtrl& c) { return c.DssInsertVerbalComment(handle, StartTime, EndTime); });
}
