// Classes of the dispatch tests, built on vt::com::object from the test IDL.
#pragma once

#include <stdexcept>
#include <string>

#include "platform/holders.h"
#include "server/com/object.h"
#include "tests/server_dispatch/vttest.h"

namespace vt_test {

// Widens char by char, which is right for ASCII text only.
inline VtString Wide(const std::string& ascii) { return VtString(ascii.begin(), ascii.end()); }
// The caller owns the result and frees it with SysFreeString. The temporary wide string lives
// until SysAllocString has copied it.
inline BSTR Bstr(const std::string& ascii) { return SysAllocString(Wide(ascii).c_str()); }
// A null pointer gives an empty string. Each character is cut to one byte, so only ASCII survives,
// and the text ends at its first null character.
inline std::string Narrow(const OLECHAR* text) {
  std::string out;
  if (text)
    for (; *text; ++text) out += static_cast<char>(*text);
  return out;
}

// The text form with braces has 38 characters and a terminating null, so 39 of the 40 places are
// used.
inline std::string GuidText(const GUID& g) {
  OLECHAR text[40] = {};
  StringFromGUID2(g, text, 40);
  return Narrow(text);
}

// Declares no coclass, so it serves as the class without class information. Its Ping answers 42
// and that of CInnerOnly 1, which tells a caller which object replied.
class CPeer : public vt::com::object<CPeer, IVTTestPeer> {
 public:
  HRESULT STDMETHODCALLTYPE Ping(ULONG* pulValue) override {
    *pulValue = 42;
    return S_OK;
  }
};

// Implements every member of IVTTest (and its base) and records what it was given.
class CTest : public vt::com::object<CTest, IVTTest, IVTTestExtra> {
 public:
  using coclass = vt::idl::VTTest;

  // IVTTestBase
  HRESULT STDMETHODCALLTYPE get_Count(ULONG* pVal) override {
    ++calls;
    *pVal = 7;
    return S_OK;
  }
  // The new string belongs to the caller; a code of -5 gives "code=-5".
  HRESULT STDMETHODCALLTYPE Describe(LONG lCode, BSTR* pbstrText) override {
    ++calls;
    *pbstrText = Bstr("code=" + std::to_string(lCode));
    return *pbstrText ? S_OK : E_OUTOFMEMORY;
  }
  // IVTTest
  HRESULT STDMETHODCALLTYPE get_Level(ULONG* pVal) override {
    ++calls;
    *pVal = level;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_Level(ULONG newVal) override {
    ++calls;
    level = newVal;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Label(USHORT EntryNo, BSTR* pVal) override {
    ++calls;
    *pVal = nullptr;
    // Valid entries are 0 to 3. The out string is already null at this point, so a refused call
    // leaves nothing to free.
    if (EntryNo >= 4) return E_INVALIDARG;
    *pVal = SysAllocString(labels[EntryNo] ? labels[EntryNo].get() : W(""));
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_Label(USHORT EntryNo, BSTR newVal) override {
    ++calls;
    if (EntryNo >= 4) return E_INVALIDARG;
    // Stores a copy, since an [in] string stays the caller's, and frees the label that was there
    // before. A null string is stored as an empty one.
    SysReAllocString(labels[EntryNo].addressof(), newVal ? newVal : W(""));
    return S_OK;
  }
  // The short is sign-extended before it becomes unsigned: 5 and -7 give 5 + 0xFFFFFFF9 =
  // 0xFFFFFFFE, which is -2 as a LONG.
  HRESULT STDMETHODCALLTYPE Add(ULONG ulLeft, SHORT sRight, LONG* plSum) override {
    ++calls;
    // The sum wraps at 32 bits (unsigned arithmetic), as the long it goes into.
    *plSum = static_cast<LONG>(ulLeft + static_cast<ULONG>(static_cast<LONG>(sRight)));
    return S_OK;
  }
  // All three arguments are read and replaced: 41 with "ab" comes back as 42 with "ab!", and the
  // variant returns as a VT_I4 of 99 whatever it held.
  HRESULT STDMETHODCALLTYPE Swap(ULONG* pulValue, BSTR* pbstrText, VARIANT* pvarAny) override {
    ++calls;
    *pulValue += 1;
    // [in, out]: the old text and value are ours to free before the new ones go out.
    vt::unique_bstr old(*pbstrText);
    *pbstrText = Bstr(Narrow(old.get()) + "!");
    // The incoming type has to be noted before the variant is cleared and overwritten.
    swap_seen_vt = pvarAny->vt;
    vt::unique_variant(*pvarAny).reset();
    VariantInit(pvarAny);
    pvarAny->vt = VT_I4;
    pvarAny->lVal = 99;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Mix(BYTE bByte, DOUBLE dValue, DATE dtWhen, VARIANT_BOOL bFlag, BSTR bstrText,
                                VARIANT varAny, VARIANT* pvarResult) override {
    ++calls;
    mix_byte = bByte;
    mix_double = dValue;
    mix_date = dtWhen;
    mix_flag = bFlag;
    SysReAllocString(mix_text.addressof(), bstrText ? bstrText : W(""));
    mix_any_vt = varAny.vt;
    // iVal is meaningful only when the variant is a VT_I2; for other types 0 is recorded.
    mix_any_i2 = varAny.vt == VT_I2 ? varAny.iVal : 0;
    pvarResult->vt = VT_BSTR;
    pvarResult->bstrVal = Bstr("mixed");
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Attach(IVTTestPeer* pPeer, ULONG* pulPing) override {
    ++calls;
    *pulPing = 0;
    // The ping value was zeroed first, so the caller finds a defined result even when the peer is
    // missing.
    if (!pPeer) return E_POINTER;
    return pPeer->Ping(pulPing);
  }
  // The new peer is not aggregated, and the caller receives the reference that create_instance
  // hands out.
  HRESULT STDMETHODCALLTYPE CreatePeer(IVTTestPeer** ppPeer) override {
    ++calls;
    return vt::com::create_instance<CPeer>(nullptr, vt::com::iid_of<IVTTestPeer>, reinterpret_cast<void**>(ppPeer));
  }
  HRESULT STDMETHODCALLTYPE QueryPart(REFIID riid, void** ppObject) override {
    ++calls;
    return QueryInterface(riid, ppObject);
  }
  // Writes its value before returning the code the caller chose, so a failing call still leaves 5
  // behind.
  HRESULT STDMETHODCALLTYPE Fail(LONG lResult, ULONG* pulValue) override {
    ++calls;
    *pulValue = 5;
    return static_cast<HRESULT>(lResult);
  }
  // Keeps the pointer itself, not the value behind it, so a test can compare addresses.
  HRESULT STDMETHODCALLTYPE Initialize(ULONG* pContext) override {
    ++calls;
    initialized_with = pContext;
    return S_OK;
  }
  // The icon is the window handle plus one, a made-up value that shows the handle came through
  // whole; it is not a real icon.
  HRESULT STDMETHODCALLTYPE SetWindow(HWND hWnd, HICON* phIcon) override {
    ++calls;
    window = hWnd;
    *phIcon = reinterpret_cast<HICON>(reinterpret_cast<INT_PTR>(hWnd) + 1);
    return S_OK;
  }
  // The signed value is added modulo 2^64, so -1 and 10 give 9.
  HRESULT STDMETHODCALLTYPE Wide(LONGLONG llValue, ULONGLONG ullValue, DATE* pdtWhen, VARIANT* pvarIn,
                                 ULONGLONG* pullSum) override {
    ++calls;
    wide_date = *pdtWhen;
    wide_in_vt = pvarIn->vt;
    *pullSum = ullValue + static_cast<ULONGLONG>(llValue);
    return S_OK;
  }
  // The two recorded pointers carry no reference and serve for comparison only. The one handed out
  // does get its own AddRef, which the caller must release.
  HRESULT STDMETHODCALLTYPE Take(IUnknown* pUnknown, IDispatch* pDispatch, IUnknown** ppUnknown) override {
    ++calls;
    took_unknown = pUnknown;
    took_dispatch = pDispatch;
    *ppUnknown = pUnknown;
    if (pUnknown) pUnknown->AddRef();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Nothing() override {
    ++calls;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Step(ULONG* pulStep, ULONG* pulNext) override {
    ++calls;
    *pulNext = *pulStep + 1;
    return S_OK;
  }
  // Members without arguments that end as the test chooses, after they wrote their
  // retval (on failure Invoke frees what they left).
  HRESULT STDMETHODCALLTYPE get_Outcome(BSTR* pVal) override {
    ++calls;
    *pVal = Bstr("partial");
    return End();
  }
  HRESULT STDMETHODCALLTYPE get_Any(VARIANT* pVal) override {
    ++calls;
    pVal->vt = VT_BSTR;
    pVal->bstrVal = Bstr("any");
    return End();
  }
  // IVTTestExtra
  HRESULT STDMETHODCALLTYPE get_Tag(BSTR* pVal) override {
    *pVal = Bstr("test");
    return S_OK;
  }

  enum class ending { result, bad_alloc, runtime_error };
  // Called last by get_Outcome and get_Any, so their value is already written when this returns a
  // failure or throws. With the defaults it returns S_OK.
  HRESULT End() {
    if (end_with == ending::bad_alloc) throw std::bad_alloc();
    if (end_with == ending::runtime_error) throw std::runtime_error("the member failed");
    return outcome;
  }
  ending end_with = ending::result;
  HRESULT outcome = S_OK;

  int calls = 0;
  ULONG level = 0;
  vt::unique_bstr labels[4];
  BYTE mix_byte = 0;
  double mix_double = 0;
  DATE mix_date = 0;
  VARIANT_BOOL mix_flag = VARIANT_FALSE;
  vt::unique_bstr mix_text;
  // VT_ILLEGAL marks a type that was not recorded yet, as distinct from VT_EMPTY, which a caller
  // may really pass.
  VARTYPE mix_any_vt = VT_ILLEGAL;
  SHORT mix_any_i2 = 0;
  VARTYPE swap_seen_vt = VT_ILLEGAL;
  ULONG* initialized_with = nullptr;
  HWND window = nullptr;
  DATE wide_date = 0;
  VARTYPE wide_in_vt = VT_ILLEGAL;
  IUnknown* took_unknown = nullptr;
  IDispatch* took_dispatch = nullptr;
};

// Aggregates a CTest: its own IVTTestExtra, the inner object's IVTTest chain.
class COuter : public vt::com::object<COuter, IVTTestExtra> {
 public:
  // Passing the controlling unknown makes CTest part of this object. Only IUnknown may be asked
  // for here; another interface would fail with CLASS_E_NOAGGREGATION.
  HRESULT FinalConstruct() noexcept {
    return vt::com::create_instance<CTest>(controlling_unknown(), vt::com::iid_of<IUnknown>, inner.put_void());
  }
  void FinalRelease() noexcept { inner = nullptr; }
  // Asks the non-delegating unknown. A delegating interface of CTest would send the query back to
  // this object, and it would never end.
  HRESULT QueryInterfaceFallback(REFIID riid, void** ppv) noexcept { return inner->QueryInterface(riid, ppv); }

  HRESULT STDMETHODCALLTYPE get_Tag(BSTR* pVal) override {
    *pVal = Bstr("outer");
    return S_OK;
  }

  vt::com::com_ptr<IUnknown> inner;  // the inner object's non-delegating unknown
};

// A class that exists only inside an aggregate (created with create_aggregate_only).
class CInnerOnly : public vt::com::object<CInnerOnly, IVTTestPeer> {
 public:
  HRESULT STDMETHODCALLTYPE Ping(ULONG* pulValue) override {
    *pulValue = 1;
    return S_OK;
  }
};

// Creation failures: FinalConstruct fails, or the constructor throws.
class CFailing : public vt::com::object<CFailing, IVTTestPeer> {
 public:
  enum class mode { final_construct, bad_alloc, runtime_error };
  explicit CFailing(mode m) {
    if (m == mode::bad_alloc) throw std::bad_alloc();
    if (m == mode::runtime_error) throw std::runtime_error("construction failed");
  }
  // Reached only if the constructor did not throw, and then it fails for any mode.
  HRESULT FinalConstruct() noexcept { return E_ACCESSDENIED; }
  void FinalRelease() noexcept { ++final_releases; }
  HRESULT STDMETHODCALLTYPE Ping(ULONG* pulValue) override {
    *pulValue = 0;
    return S_OK;
  }
  // Static, because the object is already gone when a test reads the count.
  static inline int final_releases = 0;
};

}  // namespace vt_test
